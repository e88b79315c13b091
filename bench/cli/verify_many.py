#!/usr/bin/env python3
"""Verifies many distinct invoices with `varnotte verify --jobs N` against the same run on one
thread, in one process each, alternately, so that both see the same machine load.

The one-thread run is the one-call rate: VerifySignEX calls one after another, with everything
the tool does around each call (reading the file, the input checks, the log record). The
figure is the parallel rate against cores x that rate; the target is at least 0.7.

Usage: bench/cli/verify_many.py [--tool PATH] [--wine] [--count 10000] [--jobs N]
                                [--also-jobs 2,4,8] [--rounds 3]
  --tool   the varnotte program (default build/bench-cli/tools/varnotte/varnotte, built Release
           by this script when missing; with --wine build/win32/tools/varnotte/varnotte.exe); a
           copy runs in a temporary folder, so that the 10,000 log files land there and go
           with it
  --wine   the 32-bit Windows build under Wine: the tool and the DLLs of the build beside it
           (source scripts/wine-env.sh first, for the prefix)
  --jobs   default: the cores nproc reports
  --also-jobs  more job counts, measured in the same rounds: none of them may be slower than
           --jobs 1
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PIN = "246810"


def build_tool():
    build = os.path.join(ROOT, "build", "bench-cli")
    tool = os.path.join(build, "tools", "varnotte", "varnotte")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DVARNOTTE_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(min(6, os.cpu_count() or 1)),
                    "--target", "varnotte"], check=True, stdout=subprocess.DEVNULL)
    return tool


WINE = []  # ["wine"] with --wine


def run(tool, env, *args, stdin=None):
    p = subprocess.run([*WINE, tool, *args], env=env, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    if p.returncode != 0:
        sys.exit("varnotte %s failed (%d): %s" % (args[0], p.returncode,
                                                   p.stderr.decode(errors="replace")[-2000:]))
    return p.stdout


def set_up(tmp, tool, kdf_args):
    """A copy of the tool in tmp/bin (its log lands there), a fresh token, and the environment
    that names them."""
    program = os.path.join(tmp, "bin", os.path.basename(tool))
    os.makedirs(os.path.dirname(program))
    shutil.copy(tool, program)
    if WINE:
        # The host's folder holds the module and the software device, as a shop's would.
        build = os.path.dirname(os.path.dirname(os.path.dirname(tool)))
        for dll in ("src/api/Varnotte.dll", "softdevice/CRYP_API.dll",
                    "softdevice/decodecert.dll"):
            shutil.copy(os.path.join(build, dll), os.path.dirname(program))
    env = dict(os.environ, VARNOTTE_SOFTDEVICE_DIR=os.path.join(tmp, "token"),
               VARNOTTE_PIN=PIN, LC_ALL="C.UTF-8")
    run(program, env, "softdevice", "init", *kdf_args)
    return program, env


def distinct_invoices(folder, count, first):
    """count copies of the type 004 example with invoice numbers from first on, so that no two
    share a log file."""
    with open(os.path.join(ROOT, "examples", "invoice-004.xml"), "rb") as f:
        template = f.read()
    assert re.search(rb"<fphm>\d+</fphm>", template)
    os.makedirs(folder)
    paths = []
    for i in range(count):
        path = os.path.join(folder, "%05d.xml" % i)
        with open(path, "wb") as f:
            f.write(re.sub(rb"<fphm>\d+</fphm>", b"<fphm>%08d</fphm>" % (first + i), template,
                           count=1))
        paths.append(path)
    return paths


def median(values):
    return sorted(values)[len(values) // 2]


def report(rates, count, rounds, target, figure, jobs=None):
    """Prints the table of the rates of every job count and the ratio of --jobs N; returns it."""
    jobs = jobs or max(rates)
    ratio = median(rates[jobs]) / (jobs * median(rates[1]))
    print("invoices: %d distinct, rounds: %d (medians), load average before the end: %.1f"
          % (count, rounds, os.getloadavg()[0]))
    print("| run | invoices/s (each round) | median |")
    print("|---|---|---|")
    for n in sorted(rates):
        print(("| --jobs %d | %s | " + figure + " |")
              % (n, ", ".join(figure % r for r in rates[n]), median(rates[n])))
    print("parallel rate / (%d x one-thread rate) = %.2f (target at least %.2f)"
          % (jobs, ratio, target))
    return ratio


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool")
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--also-jobs", default="")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if args.wine:
        WINE.append("wine")
        tool = args.tool or os.path.join(ROOT, "build", "win32", "tools", "varnotte",
                                         "varnotte.exe")
    else:
        tool = args.tool or build_tool()
    counts = sorted({1, args.jobs, *(int(n) for n in args.also_jobs.split(",") if n)})

    tmp = tempfile.mkdtemp(prefix="varnotte-bench-cli-")
    try:
        # A cheap KDF makes signing the set quick; verification does not use the KDF.
        program, env = set_up(tmp, tool, ["--kdf-iterations", "1000"])
        if WINE:
            # Short relative names: a Windows command line holds at most 32,767 characters.
            os.chdir(tmp)
        paths = distinct_invoices("u" if WINE else os.path.join(tmp, "unsigned"), args.count,
                                  10000000)
        signed = "s" if WINE else os.path.join(tmp, "signed")
        run(program, env, "sign", "--jobs", str(args.jobs), "-o", signed, *paths)
        files = [os.path.join(signed, os.path.basename(p)) for p in paths]

        rates = {n: [] for n in counts}
        for _ in range(args.rounds):
            for jobs in counts:
                start = time.perf_counter()
                out = run(program, env, "verify", "--jobs", str(jobs), *files)
                elapsed = time.perf_counter() - start
                summary = out.decode().strip().splitlines()[-1]
                expected = "%d invoices: %d valid, 0 invalid, 0 errors" % (args.count, args.count)
                if summary != expected:
                    sys.exit("unexpected summary: " + summary)
                rates[jobs].append(args.count / elapsed)

        ratio = report(rates, args.count, args.rounds, 0.7, "%.0f", args.jobs)
        slower = [n for n in counts if median(rates[n]) < median(rates[1])]
        if slower:
            print("slower than --jobs 1: --jobs " + ", ".join(map(str, slower)))
        return 0 if ratio >= 0.7 and not slower else 1
    finally:
        os.chdir(ROOT)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
