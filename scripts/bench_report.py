#!/usr/bin/env python3
"""Turns the results of scripts/bench.sh (Google Benchmark JSON files and the markdown tables
of the plain programs) into one markdown report on standard output. A program run on both
targets (NAME.json natively, NAME_wine.json for 32-bit Windows under Wine) gets one table with
the two side by side."""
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
    "bench_p11": "SignDataEX through the PKCS#11 device library and SoftHSM2 against a plain "
                 "PKCS#11 client (x86_64 only)",
    "bench_sm2": "Software device SM2 sign and verify against bare libgcrypt (x86_64)",
    "bench_sm2_wine": "Software device SM2 sign and verify against bare libgcrypt (i686, Wine)",
    "bench_crypto": "libgcrypt against OpenSSL's libcrypto (x86_64)",
    "bench_crypto_wine": "libgcrypt against OpenSSL's libcrypto (i686, Wine)",
    "bench_verify_floor": "VerifySignEX and VerifySignDataEX against their floor (x86_64)",
    "bench_verify_floor_wine": "VerifySignEX and VerifySignDataEX against their floor (i686, Wine)",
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


def wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True,
                              text=True).stdout.strip() or "Wine"
    except OSError:
        return "Wine"


def table(data):
    rows = ["| benchmark | time | CPU | throughput | counters |", "|---|---|---|---|---|"]
    for b in data["benchmarks"]:
        if not shown(b):
            continue
        if b.get("error_occurred"):
            rows.append("| %s | failed: %s | | | |" % (row_name(b), b.get("error_message", "")))
            continue
        unit = b.get("time_unit", "ns")
        throughput = rate(b["bytes_per_second"]) if "bytes_per_second" in b else ""
        if "items_per_second" in b:
            throughput += (" " if throughput else "") + "%.3g items/s" % b["items_per_second"]
        rows.append("| %s | %s | %s | %s | %s |" % (
            row_name(b), duration(b["real_time"], unit), duration(b["cpu_time"], unit), throughput,
            counters(b)))
    return "\n".join(rows)


def shown(b):
    """Whether a result is a row of the table: single runs and the medians of repetitions."""
    return b.get("run_type") != "aggregate" or b.get("aggregate_name") == "median"


def row_name(b):
    """A median of repetitions under the benchmark's own name: it is the row's one figure."""
    if b.get("run_type") == "aggregate":
        return b.get("run_name", b["name"]) + " (median of %d)" % b.get("repetitions", 0)
    return b["name"]


def counters(b):
    return ", ".join("%s %s" % (k, number(v)) for k, v in b.items()
                     if k not in STANDARD and isinstance(v, (int, float)))


def wall_rate(b):
    """Throughput over the wall-clock time. Google Benchmark divides by the CPU time, which Wine
    counts in 10 ms ticks; the wall clock is what both targets measure alike."""
    if not b.get("real_time"):
        return ""
    scale = b["cpu_time"] / b["real_time"]
    out = rate(b["bytes_per_second"] * scale) if "bytes_per_second" in b else ""
    if "items_per_second" in b:
        out += (" " if out else "") + "%.3g items/s" % (b["items_per_second"] * scale)
    return out


def cells(b):
    """Time, throughput and counters of one result; dashes when the target has no such row."""
    if b is None:
        return ["—", "", ""]
    if b.get("error_occurred"):
        return ["failed: %s" % b.get("error_message", ""), "", ""]
    return [duration(b["real_time"], b.get("time_unit", "ns")), wall_rate(b), counters(b)]


def side_by_side(native, wine):
    """One row per benchmark of either target, in the native run's order; the ratio is the
    32-bit build's wall-clock time over the native one's."""
    rows = ["| benchmark | x86_64 | i686, Wine | i686 / x86_64 | x86_64 throughput "
            "| i686 throughput | x86_64 counters | i686 counters |",
            "|---|---|---|---|---|---|---|---|"]
    by_name = {}
    names = []
    for target, data in (("native", native), ("wine", wine)):
        for b in data["benchmarks"]:
            if not shown(b):
                continue
            name = row_name(b)
            if name not in by_name:
                by_name[name] = {}
                names.append(name)
            by_name[name][target] = b
    for name in names:
        n = by_name[name].get("native")
        w = by_name[name].get("wine")
        ratio = ""
        if n and w and not n.get("error_occurred") and not w.get("error_occurred"):
            ns = n["real_time"] * TO_NS[n.get("time_unit", "ns")]
            ws = w["real_time"] * TO_NS[w.get("time_unit", "ns")]
            ratio = "%.2f" % (ws / ns) if ns > 0 else ""
        nc, wc = cells(n), cells(w)
        rows.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            name, nc[0], wc[0], ratio, nc[1], wc[1], nc[2], wc[2]))
    return "\n".join(rows)


def results_of(path):
    """A program's JSON results; none when a filter matched nothing (an empty file)."""
    text = path.read_text()
    if not text.strip():
        return {"benchmarks": []}
    return json.loads(text)


def main():
    results = pathlib.Path(sys.argv[1])
    files = sorted(results.iterdir(),
                   key=lambda p: (ORDER.index(p.stem) if p.stem in ORDER else len(ORDER), p.stem))
    out = ["# Varnotte benchmarks", "",
           "- date: %s" % time.strftime("%Y-%m-%d %H:%M %Z"),
           "- machine: %s" % machine(),
           "- build: x86_64 Release; i686 (32-bit Windows, mingw) RelWithDebInfo, `-O2 -msse2` "
           "as the module ships, under %s (`scripts/bench.sh`)" % wine_version(), ""]
    for path in files:
        if path.suffix == ".json" and path.stem.endswith("_wine"):
            native = path.with_name(path.stem[:-len("_wine")] + ".json")
            if native.exists():
                continue  # shown beside the native run
        out += ["## %s (`%s`)" % (TITLES.get(path.stem, path.stem), path.stem), ""]
        wine = path.with_name(path.stem + "_wine.json")
        if path.suffix == ".json" and wine.exists():
            out += ["Wall-clock times, both targets pinned to the same core.", "",
                    side_by_side(results_of(path), results_of(wine))]
        elif path.suffix == ".json":
            out.append(table(results_of(path)))
        else:
            out.append(path.read_text().strip())
        out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
