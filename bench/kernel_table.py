#!/usr/bin/env python3
"""Turns kernels_bench's JSON output into a Markdown table: GB/s for each kernel, input and
size (rows) in each mode (columns), the best of the repetitions where there are several.
The kernels are those the benchmark ran, named by its labels, in the order of the
program's table.

    build-bench/bench/kernels_bench --benchmark_format=json --benchmark_repetitions=4 > k.json
    python3 bench/kernel_table.py k.json
"""

import json
import sys

MODES = ["no option", "-a", "-A", "-k", "-K", "-r", "-R", "-u", "-U"]
CORPORA = ["CR LF text", "no target byte", "all targets"]


def main():
    with open(sys.argv[1]) as f:
        runs = json.load(f)["benchmarks"]
    rates, names = {}, {}
    for run in runs:
        if "error_occurred" in run or run.get("run_type") == "aggregate":
            continue
        place, mode, corpus, size = (int(x) for x in run["name"].split("/")[1:5])
        names[place] = run["label"].split(",")[0]
        key = place, corpus, size, mode
        rates[key] = max(rates.get(key, 0), run["bytes_per_second"] / 1e9)
    print("| kernel | input | size | " + " | ".join(MODES) + " |")
    print("| --- " * (3 + len(MODES)) + "|")
    for place, corpus, size in sorted({key[:3] for key in rates}):
        where = "64 KiB" if size <= 64 << 10 else f"{size >> 20} MiB"
        cells = [f"{rates[place, corpus, size, m]:.1f}" for m in range(len(MODES))]
        print(f"| {names[place]} | {CORPORA[corpus]} | {where} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
