#!/usr/bin/env python3
"""Signs many distinct invoices with `varnotte sign --jobs N` against the same run on one
thread, in one process each, alternately, so that both see the same machine load.

The token keeps the default key derivation (100,000 PBKDF2 iterations), which is nearly all of
a signing call. The one-thread run is the one-call rate; the target is that N jobs reach at
least 0.6 x N x that rate, for N up to the cores.

Usage: bench/cli/sign_many.py [--tool PATH] [--count 120] [--jobs 6] [--rounds 3]
  --tool   the varnotte program (default build/bench-cli/tools/varnotte/varnotte, built Release
           by the verify benchmark's builder when missing); a copy runs in a temporary folder,
           so that its log lands there and goes with it
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from verify_many import build_tool, distinct_invoices, report, run, set_up  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool")
    parser.add_argument("--count", type=int, default=120)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    tool = args.tool or build_tool()

    tmp = tempfile.mkdtemp(prefix="varnotte-bench-sign-")
    try:
        program, env = set_up(tmp, tool, [])
        paths = distinct_invoices(os.path.join(tmp, "unsigned"), args.count, 20000000)

        rates = {1: [], args.jobs: []}
        for round_ in range(args.rounds):
            for jobs in (1, args.jobs):
                out = os.path.join(tmp, "signed-%d-%d" % (round_, jobs))
                os.makedirs(out)
                start = time.perf_counter()
                run(program, env, "sign", "-q", "--jobs", str(jobs), "-o", out, *paths)
                rates[jobs].append(args.count / (time.perf_counter() - start))
        ratio = report(rates, args.count, args.rounds, 0.6, "%.1f")
        return 0 if ratio >= 0.6 else 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
