#!/usr/bin/env python3
"""Times nivrel against cat, cp and sed on the same files, in the same run.

Makes a deterministic corpus, runs every row with its comparison alternating, and prints
a Markdown table: throughput, wall and CPU time ratios, and peak memory. Only ratios
measured side by side mean anything on a noisy machine.

    python3 bench/run.py [--nivrel build/nivrel] [--size-mib 256] [--runs 5]
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MODES = ["", "-a", "-A", "-k", "-K", "-r", "-R", "-u", "-U"]


def make_text(rng, size, line_end):
    """Lines of 0 to 100 letters, each ended by line_end, repeated up to size bytes."""
    letters = b"abcdefghijklmnopqrstuvwxyz     ETAOIN"
    to_letters = bytes(letters[b % len(letters)] for b in range(256))
    chunk = bytearray()
    while len(chunk) < 4 << 20:
        chunk += rng.randbytes(rng.randrange(101)).translate(to_letters) + line_end
    return repeat_to(bytes(chunk), size)


def repeat_to(chunk, size):
    return (chunk * (size // len(chunk) + 1))[:size]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def timed(argv, stdout=None):
    """Runs argv; returns (wall seconds, CPU seconds, peak resident KiB)."""
    out = open(stdout, "wb") if stdout else subprocess.DEVNULL
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if stdout:
        out.close()
    if proc.returncode != 0:
        sys.exit(f"{argv} failed with status {proc.returncode}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def race(runs, ours, theirs, before=None):
    """Alternates the two commands runs times; returns the medians of both."""
    results = ([], [])
    for _ in range(runs):
        for i, cmd in enumerate((ours, theirs)):
            if before:
                before(i)
            results[i].append(cmd())
    med = lambda rs, k: statistics.median(r[k] for r in rs)
    return [tuple(med(rs, k) for k in range(3)) for rs in results]


def row(cells):
    return "| " + " | ".join(cells) + " |"


def ratio_row(what, against, size, ours, theirs):
    mib = size / (1 << 20)
    return row([what, against, f"{mib / ours[0]:.0f}", f"{mib / theirs[0]:.0f}",
                f"{ours[0] / theirs[0]:.2f}x", f"{ours[1] / max(theirs[1], 1e-3):.2f}x",
                f"{ours[2] / 1024:.1f} MiB"])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--nivrel", default=os.path.join(here, "..", "build", "nivrel"))
    ap.add_argument("--size-mib", type=int, default=256)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--small-files", type=int, default=10000)
    ap.add_argument("--dir", default=None, help="where the corpus goes (default: a temp dir)")
    ap.add_argument("--only", default="", help="comma-separated: text,other,inplace,small")
    args = ap.parse_args()
    nivrel = os.path.abspath(args.nivrel)
    size = args.size_mib << 20
    only = set(filter(None, args.only.split(",")))
    want = lambda part: not only or part in only
    work = tempfile.mkdtemp(prefix="nivrel-bench.", dir=args.dir)
    rng = random.Random(20261221)
    try:
        inputs = {"CR LF text": make_text(rng, size, b"\r\n")}
        if want("other"):
            inputs["LF text"] = make_text(rng, size, b"\n")
            inputs["CR text"] = make_text(rng, size, b"\r")
            inputs["random bytes"] = repeat_to(rng.randbytes(4 << 20), size)
        src, dst = os.path.join(work, "src"), os.path.join(work, "dst")
        print(f"{args.size_mib} MiB files, median of {args.runs} alternating runs, "
              f"{os.cpu_count()} cores\n")
        print(row(["run", "against", "nivrel MiB/s", "other MiB/s", "wall ratio",
                   "CPU ratio", "nivrel peak memory"]))
        print(row(["---"] * 7))
        for name, data in inputs.items():
            if name == "CR LF text" and not (want("text") or want("other")):
                continue
            if name != "CR LF text" and not want("other"):
                continue
            write(src, data)
            for mode in MODES:
                argv = [nivrel] + ([mode] if mode else []) + [src, dst]
                ours, cat = race(args.runs, lambda: timed(argv),
                                 lambda: timed(["cat", src], stdout=dst))
                print(ratio_row(f"{name}, {mode or 'no option'}", "cat", size, ours, cat),
                      flush=True)
            if name == "CR LF text":
                ours, cp = race(args.runs, lambda: timed([nivrel, src, dst]),
                                lambda: timed(["cp", src, dst]))
                print(ratio_row(f"{name}, no option", "cp", size, ours, cp), flush=True)
        if want("inplace"):
            in_place(args, nivrel, work, inputs["CR LF text"], size)
        if want("small"):
            small_files(args, nivrel, work)
        memory(nivrel, work, inputs["CR LF text"])
    finally:
        shutil.rmtree(work)


def in_place(args, nivrel, work, data, size):
    original, target = os.path.join(work, "original.txt"), os.path.join(work, "f.txt")
    write(original, data)

    def fresh(_):
        shutil.copyfile(original, target)

    ours, sed = race(args.runs, lambda: timed([nivrel, "-k", target]),
                     lambda: timed(["sed", "-i.bak", r"s/\r$//", target]), before=fresh)
    print(ratio_row("in place, -k", "sed -i.bak", size, ours, sed), flush=True)


def small_files(args, nivrel, work):
    d = os.path.join(work, "small")
    os.mkdir(d)
    small = ((b"x" * 30 + b"\r\n") * 40)[:1024]
    for i in range(args.small_files):
        write(os.path.join(d, f"{i}.txt"), small)
    loop = 'for f in "$1"/*.txt; do %s; done'
    ours_cmd = loop % f'"{nivrel}" -k "$f" "$f.out"'
    cat_cmd = loop % 'cat "$f" > "$f.out"'
    ours, cat = race(max(1, args.runs // 2), lambda: timed(["bash", "-c", ours_cmd, "-", d]),
                     lambda: timed(["bash", "-c", cat_cmd, "-", d]))
    total = args.small_files * 1024
    print(ratio_row(f"{args.small_files} files of 1 KiB, -k", "cat", total, ours, cat),
          flush=True)


def memory(nivrel, work, data):
    small, big = os.path.join(work, "small.txt"), os.path.join(work, "big.txt")
    write(small, data[: 1 << 20])
    write(big, data)
    dst = os.path.join(work, "dst")
    print()
    for mode in MODES:
        argv = [nivrel] + ([mode] if mode else [])
        peak_small = timed(argv + [small, dst])[2]
        peak_big = timed(argv + [big, dst])[2]
        print(f"peak memory {mode or 'no option'}: {peak_small} KiB on 1 MiB, "
              f"{peak_big} KiB on {len(data) >> 20} MiB")


if __name__ == "__main__":
    main()
