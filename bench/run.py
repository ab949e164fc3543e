#!/usr/bin/env python3
"""Times nivrel against cat, cp and sed on the same files, in the same run.

Makes a deterministic corpus, runs every row with its comparison alternating, and prints
a Markdown table: throughput, wall and CPU time ratios, and peak memory. Only ratios
measured side by side mean anything on a noisy machine.

    python3 bench/run.py [--nivrel build/nivrel] [--size-mib 256] [--runs 5] [--dir DIR]...

By default it makes one table on the disk that holds the program (a scratch directory
beside it) and one on tmpfs (/dev/shm).
"""

import argparse
import os
import random
import re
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
    # Written out now, so that no run pays for flushing the corpus.
    os.sync()


def timed(argv, env=None):
    """Runs argv (in env, if given); returns (wall seconds, CPU seconds)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{argv} failed with status {proc.returncode}")
    return wall, usage.ru_utime + usage.ru_stime


def cat(src, dst):
    """cat src > dst as a shell runs it."""
    return timed(["sh", "-c", 'cat "$1" > "$2"', "-", src, dst])


def race(runs, ours, theirs, before=None):
    """Alternates the two commands runs times; returns the medians of both."""
    results = ([], [])
    for _ in range(runs):
        for i, cmd in enumerate((ours, theirs)):
            if before:
                before(i)
            results[i].append(cmd())
    med = lambda rs, k: statistics.median(r[k] for r in rs)
    return [tuple(med(rs, k) for k in range(2)) for rs in results]


def row(cells):
    return "| " + " | ".join(cells) + " |"


def ratio_row(what, against, size, ours, theirs):
    mib = size / (1 << 20)
    rate = lambda seconds: f"{mib / seconds:.0f}" if mib / seconds >= 10 else f"{mib / seconds:.1f}"
    return row([what, against, rate(ours[0]), rate(theirs[0]),
                f"{ours[0] / theirs[0]:.2f}x", f"{ours[1] / max(theirs[1], 1e-3):.2f}x"])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--nivrel", default=os.path.join(here, "..", "build", "nivrel"))
    ap.add_argument("--size-mib", type=int, default=256)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--small-files", type=int, default=10000)
    ap.add_argument("--cpu", type=int, default=0,
                    help="the CPU the one-CPU rows run on (the two-CPU rows: it and the next)")
    ap.add_argument("--dir", action="append", default=None,
                    help="where a corpus goes, once per table (default: a scratch directory "
                         "beside the program, on its disk, and /dev/shm)")
    ap.add_argument("--only", default="",
                    help="comma-separated: text,other,cpus,sizes,inplace,small")
    args = ap.parse_args()
    nivrel = os.path.abspath(args.nivrel)
    dirs = args.dir or [os.path.dirname(nivrel), "/dev/shm"]
    for i, where in enumerate(dirs):
        if i:
            print()
        table(args, nivrel, where, last=i == len(dirs) - 1)


def file_system(path):
    out = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    return out.stdout.strip() or "unknown"


def table(args, nivrel, where, last):
    """One table of every row, with the corpus in a scratch directory under where."""
    size = args.size_mib << 20
    only = set(filter(None, args.only.split(",")))
    want = lambda part: not only or part in only
    work = tempfile.mkdtemp(prefix="nivrel-bench.", dir=where)
    rng = random.Random(20261221)
    makers = {"CR LF text": lambda: make_text(rng, size, b"\r\n")}
    if want("other"):
        makers["LF text"] = lambda: make_text(rng, size, b"\n")
        makers["CR text"] = lambda: make_text(rng, size, b"\r")
        makers["random bytes"] = lambda: repeat_to(rng.randbytes(4 << 20), size)
    try:
        crlf = os.path.join(work, "crlf")
        write(crlf, makers["CR LF text"]())
        dst = os.path.join(work, "dst")
        # Every timed run writes a new file, as cat src > dst into a new name does.
        new_dst = lambda _: os.path.exists(dst) and os.unlink(dst)
        print(f"{args.size_mib} MiB files in {where} ({file_system(work)}), median of "
              f"{args.runs} alternating runs, {os.cpu_count()} cores\n")
        print(row(["run", "against", "nivrel MiB/s", "other MiB/s", "wall ratio",
                   "CPU ratio"]))
        print(row(["---"] * 6))
        for name, make in makers.items():
            if name == "CR LF text" and not want("text"):
                continue
            src = crlf
            if name != "CR LF text":
                src = os.path.join(work, "src")
                write(src, make())
            for mode in MODES:
                argv = [nivrel] + ([mode] if mode else []) + [src, dst]
                ours, theirs = race(args.runs, lambda: timed(argv), lambda: cat(src, dst),
                                    before=new_dst)
                print(ratio_row(f"{name}, {mode or 'no option'}", "cat", size, ours, theirs),
                      flush=True)
            if name == "CR LF text":
                ours, cp = race(args.runs, lambda: timed([nivrel, src, dst]),
                                lambda: timed(["cp", src, dst]), before=new_dst)
                print(ratio_row(f"{name}, no option", "cp", size, ours, cp), flush=True)
                ours, theirs = race(args.runs, lambda: timed([nivrel, "-k", src, dst]),
                                    lambda: cat(src, dst))
                print(ratio_row(f"{name}, -k, existing destination", "cat", size, ours, theirs),
                      flush=True)
        if want("cpus"):
            cpus(args, nivrel, crlf, dst, size, new_dst)
        if want("sizes"):
            sizes(args, nivrel, work, rng, dst, new_dst)
        if want("inplace"):
            in_place(args, nivrel, work, crlf, size)
            small_in_place(args, nivrel, work)
        if want("small"):
            small_files(args, nivrel, work)
        if last:
            memory(nivrel, work, crlf)
    finally:
        shutil.rmtree(work)


def runnable_kernels(nivrel, work):
    """The kernels this processor can take, as the program lists them when NIVREL_KERNELS
    names none of them."""
    out = subprocess.run([nivrel, "-k", os.devnull, os.path.join(work, "kernels")],
                         env=dict(os.environ, NIVREL_KERNELS="?"), capture_output=True, text=True)
    found = re.search(r"is not one of (.*); ", out.stderr)
    return found.group(1).split(", ") if found else []


def cpus(args, nivrel, src, dst, size, new_dst):
    """-k and -a held to one CPU (where they convert in one thread, as each run of
    find | xargs -P "$(nproc)" gets) and to two, each against cat held the same way, into a
    new destination and over an existing one. On one CPU also the limit of any program that
    reads and writes (dd bs=1M) and every kernel the processor can take."""
    cat_argv = ["sh", "-c", 'cat "$1" > "$2"', "-", src, dst]
    dd_argv = ["dd", f"if={src}", f"of={dst}", "bs=1M", "status=none"]
    kernels = runnable_kernels(nivrel, os.path.dirname(dst))
    for cpu_list, what in ((f"{args.cpu},{args.cpu + 1}", "2 CPUs"), (f"{args.cpu}", "1 CPU")):
        pin = ["taskset", "-c", cpu_list]
        runs = [(mode, None) for mode in ("-k", "-a")]
        if what == "1 CPU":
            runs = [("dd", None)] + runs + [(mode, k) for k in kernels for mode in ("-k", "-a")]
        for mode, kernel in runs:
            argv = dd_argv if mode == "dd" else [nivrel, mode, src, dst]
            env = dict(os.environ, NIVREL_KERNELS=kernel) if kernel else None
            for before, where in ((new_dst, "new"), (None, "existing")):
                ours, theirs = race(args.runs, lambda: timed(pin + argv, env),
                                    lambda: timed(pin + cat_argv), before=before)
                name = "dd bs=1M" if mode == "dd" else f"CR LF text, {mode}"
                name += f", {what}, {where} destination" + (f", {kernel} kernel" if kernel else "")
                print(ratio_row(name, "cat", size, ours, theirs), flush=True)


def sizes(args, nivrel, work, rng, dst, new_dst):
    """-k on smaller and larger files than the rest of the table, to show how the ratio
    moves with size."""
    for mib in (16, 1024):
        src = os.path.join(work, f"crlf-{mib}")
        write(src, make_text(rng, mib << 20, b"\r\n"))
        ours, theirs = race(args.runs, lambda: timed([nivrel, "-k", src, dst]),
                            lambda: cat(src, dst), before=new_dst)
        print(ratio_row(f"CR LF text, -k, {mib} MiB", "cat", mib << 20, ours, theirs),
              flush=True)
        os.unlink(src)


SED_CR = r"s/\r$//"


def in_place(args, nivrel, work, original, size):
    """In place on one large file, beside sed -i.bak alone and followed by sync FILE (nivrel
    flushes the backup and the file; sed flushes nothing)."""
    target = os.path.join(work, "f.txt")

    def fresh(_):
        shutil.copyfile(original, target)
        os.sync()

    ours_cmd = lambda: timed([nivrel, "-k", target])
    for against, cmd in (("sed -i.bak", ["sed", "-i.bak", SED_CR, target]),
                         ("sed -i.bak + sync", ["sh", "-c", 'sed -i.bak "$1" "$2" && sync "$2"',
                                                "-", SED_CR, target])):
        ours, theirs = race(args.runs, ours_cmd, lambda: timed(cmd), before=fresh)
        print(ratio_row("in place, -k", against, size, ours, theirs), flush=True)


def small_in_place(args, nivrel, work):
    """In place on 1000 files of 3 KiB, one run each, beside sed -i.bak with and without
    sync FILE."""
    d = os.path.join(work, "small-in-place")
    os.mkdir(d)
    count, text = 1000, ((b"y" * 46 + b"\r\n") * 64)[:3072]

    def fresh(_):
        for name in os.listdir(d):
            os.unlink(os.path.join(d, name))
        for i in range(count):
            with open(os.path.join(d, f"{i}.txt"), "wb") as f:
                f.write(text)
        os.sync()

    loop = 'for f in "$1"/*.txt; do %s; done'
    ours_cmd = ["bash", "-c", loop % f'"{nivrel}" -k "$f"', "-", d]
    for against, each in (("sed -i.bak", f'sed -i.bak "{SED_CR}" "$f"'),
                          ("sed -i.bak + sync", f'sed -i.bak "{SED_CR}" "$f" && sync "$f"')):
        ours, theirs = race(max(1, args.runs // 2), lambda: timed(ours_cmd),
                            lambda: timed(["bash", "-c", loop % each, "-", d]), before=fresh)
        print(ratio_row(f"{count} files of 3 KiB, in place, -k", against, count * 3072, ours,
                        theirs), flush=True)


def small_files(args, nivrel, work):
    d = os.path.join(work, "small")
    os.mkdir(d)
    small = ((b"x" * 30 + b"\r\n") * 40)[:1024]
    for i in range(args.small_files):
        with open(os.path.join(d, f"{i}.txt"), "wb") as f:
            f.write(small)
    os.sync()
    loop = 'for f in "$1"/*.txt; do %s; done'
    ours_cmd = loop % f'"{nivrel}" -k "$f" "$f.out"'
    cat_cmd = loop % 'cat "$f" > "$f.out"'
    # Every timed run writes new destinations, as the other rows do.
    def no_outputs(_):
        for name in os.listdir(d):
            if name.endswith(".out"):
                os.unlink(os.path.join(d, name))

    ours, cat = race(max(1, args.runs // 2), lambda: timed(["bash", "-c", ours_cmd, "-", d]),
                     lambda: timed(["bash", "-c", cat_cmd, "-", d]), before=no_outputs)
    total = args.small_files * 1024
    print(ratio_row(f"{args.small_files} files of 1 KiB, -k", "cat", total, ours, cat),
          flush=True)


def peak_kib(argv):
    """Peak resident memory of argv alone, as /usr/bin/time sees it."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, check=True, text=True)
    return int(out.stderr.strip().splitlines()[-1])


def memory(nivrel, work, big):
    """Peak memory of each mode on a 1 MiB file and on the big one."""
    if not os.path.exists("/usr/bin/time"):
        print("\n(peak memory needs /usr/bin/time: apt-get install time)")
        return
    small = os.path.join(work, "small.txt")
    with open(big, "rb") as f:
        write(small, f.read(1 << 20))
    dst = os.path.join(work, "dst")
    size = os.path.getsize(big) >> 20
    print(f"\n| mode | peak memory, 1 MiB file | peak memory, {size} MiB file |")
    print("| --- | --- | --- |")
    for mode in MODES:
        argv = [nivrel] + ([mode] if mode else [])
        print(f"| {mode or 'no option'} | {peak_kib(argv + [small, dst])} KiB "
              f"| {peak_kib(argv + [big, dst])} KiB |")
    print(f"| in place, -k | {peak_kib([nivrel, '-k', small])} KiB "
          f"| {peak_kib([nivrel, '-k', big])} KiB |")


if __name__ == "__main__":
    main()
