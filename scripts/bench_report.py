#!/usr/bin/env python3
"""Turns the results of scripts/bench.sh (Google Benchmark JSON files and the markdown tables
of the plain programs) into one markdown report on standard output."""
import json
import pathlib
import platform
import subprocess
import sys
import time

# What each program shows; a program not listed here is shown under its own name.
TITLES = {
    "bench_xml": "XML index (CXmlDoc) against pugixml and tinyxml2",
    "bench_invoice": "Invoice handlers: ParseInvoice + BuildSignText against pugixml",
    "bench_entry": "SignEX with the recording fake device; the log record",
    "bench_device": "Software device calls against the crypto limit",
    "bench_scale": "Cost against invoice size, 4 KB to 50 MB",
    "bench_peak_memory": "Peak memory of one call on a 200 MB invoice",
    "bench_sm2": "Software device SM2 sign and verify against bare libgcrypt (x86_64)",
    "bench_sm2_wine": "Software device SM2 sign and verify against bare libgcrypt (i686, Wine)",
}
ORDER = list(TITLES)
STANDARD = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads",
            "iterations", "real_time", "cpu_time", "time_unit", "family_index",
            "per_family_instance_index", "aggregate_name", "aggregate_unit", "label",
            "bytes_per_second", "items_per_second", "error_occurred", "error_message"}
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def duration(value, unit):
    ns = value * TO_NS[unit]
    for name, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, name)
    return "%.3g ns" % ns


def rate(bytes_per_second):
    if bytes_per_second >= 1 << 30:
        return "%.2f GiB/s" % (bytes_per_second / (1 << 30))
    return "%.1f MiB/s" % (bytes_per_second / (1 << 20))


def number(value):
    return "%d" % value if float(value).is_integer() else "%.4g" % value


def machine():
    try:
        lines = subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines()
        info = dict(line.split(":", 1) for line in lines if ":" in line)
        model = info.get("Model name", "").strip()
        cpus = info.get("CPU(s)", "").strip()
    except OSError:
        model, cpus = platform.processor(), "?"
    return "%s, %s CPUs (`lscpu`), %s" % (model, cpus, platform.platform())


def table(data):
    rows = ["| benchmark | time | CPU | throughput | counters |", "|---|---|---|---|---|"]
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            rows.append("| %s | failed: %s | | | |" % (b["name"], b.get("error_message", "")))
            continue
        unit = b.get("time_unit", "ns")
        throughput = rate(b["bytes_per_second"]) if "bytes_per_second" in b else ""
        if "items_per_second" in b:
            throughput += (" " if throughput else "") + "%.3g items/s" % b["items_per_second"]
        counters = ", ".join("%s %s" % (k, number(v)) for k, v in b.items()
                             if k not in STANDARD and isinstance(v, (int, float)))
        rows.append("| %s | %s | %s | %s | %s |" % (
            b["name"], duration(b["real_time"], unit), duration(b["cpu_time"], unit), throughput,
            counters))
    return "\n".join(rows)


def main():
    results = pathlib.Path(sys.argv[1])
    files = sorted(results.iterdir(),
                   key=lambda p: (ORDER.index(p.stem) if p.stem in ORDER else len(ORDER), p.stem))
    out = ["# Varnotte benchmarks", "",
           "- date: %s" % time.strftime("%Y-%m-%d %H:%M %Z"),
           "- machine: %s" % machine(),
           "- build: Release (`scripts/bench.sh`)", ""]
    for path in files:
        out += ["## %s (`%s`)" % (TITLES.get(path.stem, path.stem), path.stem), ""]
        if path.suffix == ".json":
            out.append(table(json.loads(path.read_text())))
        else:
            out.append(path.read_text().strip())
        out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
