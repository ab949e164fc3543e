#!/usr/bin/env python3
"""Turns kernels_bench's JSON output into a Markdown table: GB/s for each path, input and
size (rows) in each mode (columns).

    build-bench/bench/kernels_bench --benchmark_format=json > k.json
    python3 bench/kernel_table.py k.json
"""

import json
import sys

MODES = ["no option", "-a", "-A", "-k", "-K", "-r", "-R", "-u", "-U"]
PATHS = ["portable", "ssse3", "avx2", "neon"]
CORPORA = ["CR LF text", "no target byte", "all targets"]


def main():
    with open(sys.argv[1]) as f:
        runs = json.load(f)["benchmarks"]
    rates = {}
    for run in runs:
        if "error_occurred" in run:
            continue
        path, mode, corpus, size = (int(x) for x in run["name"].split("/")[1:5])
        rates[path, corpus, size, mode] = run["bytes_per_second"] / 1e9
    print("| path | input | size | " + " | ".join(MODES) + " |")
    print("| --- " * (3 + len(MODES)) + "|")
    for path, corpus, size in sorted({key[:3] for key in rates}):
        where = "64 KiB" if size <= 64 << 10 else f"{size >> 20} MiB"
        cells = [f"{rates[path, corpus, size, m]:.1f}" for m in range(len(MODES))]
        print(f"| {PATHS[path]} | {CORPORA[corpus]} | {where} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
