#!/usr/bin/env python3
"""Times nivrel against cat, cp and sed on the same files, in the same run.

Makes a deterministic corpus, runs every row with its comparison alternating, and prints
a Markdown table: throughput, wall and CPU time ratios, and peak memory. Only ratios
measured side by side mean anything on a noisy machine.

    python3 bench/run.py [--nivrel build/nivrel] [--old OLD] [--size-mib 256] [--runs 5]
                         [--dir DIR]...

By default it makes one table on the disk that holds the program (a scratch directory
beside it) and one on tmpfs (/dev/shm). With --old, every run of nivrel alternates with
the same run of another build of it as well, whose ratios to the same comparison are
given in two more columns: the way to tell whether a change wins.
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


def timed(argv, env=None, output=None):
    """Runs argv (in env, if given, with its standard output into a new or emptied file
    output, if given, as a shell's redirection opens it); returns (wall seconds, CPU
    seconds)."""
    start = time.perf_counter()
    out = subprocess.DEVNULL
    if output:
        out = os.open(output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL, env=env)
    if output:
        os.close(out)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{argv} failed with status {proc.returncode}")
    return wall, usage.ru_utime + usage.ru_stime


def cat(src, dst, pin=()):
    """cat src > dst (held to the CPUs of pin, a taskset prefix, if given). Into a new file,
    cat is started as a shell starts it, the redirection's open timed with it (a shell of
    its own would add its own start to cat's time); over an existing file a shell opens
    it, so that emptying the file counts in the run's processor time."""
    if os.path.exists(dst):
        return timed(list(pin) + ["sh", "-c", 'exec cat "$1" > "$2"', "-", src, dst])
    return timed(list(pin) + ["cat", src], output=dst)


# The other build that --old names, or None.
old_nivrel = None


def race(runs, ours, theirs, before=None):
    """Alternates the commands runs times: ours (a function of the nivrel to run, called
    with the build under test and, with --old, the other build too) and theirs. Returns
    the medians: ours, theirs, and the other build's or None."""
    cmds = [lambda: ours(nivrel_under_test), theirs]
    if old_nivrel:
        cmds.append(lambda: ours(old_nivrel))
    results = [[] for _ in cmds]
    for _ in range(runs):
        for i, cmd in enumerate(cmds):
            if before:
                before(i)
            results[i].append(cmd())
    med = lambda rs, k: statistics.median(r[k] for r in rs)
    medians = [tuple(med(rs, k) for k in range(2)) for rs in results]
    return medians[0], medians[1], medians[2] if old_nivrel else None


# The build under test (--nivrel), made absolute.
nivrel_under_test = None


def row(cells):
    return "| " + " | ".join(cells) + " |"


def header():
    cells = ["run", "against", "nivrel MiB/s", "other MiB/s", "wall ratio", "CPU ratio"]
    if old_nivrel:
        cells += ["old wall ratio", "old CPU ratio"]
    return row(cells) + "\n" + row(["---"] * len(cells))


def ratio_row(what, against, size, ours, theirs, old=None):
    mib = size / (1 << 20)
    rate = lambda seconds: f"{mib / seconds:.0f}" if mib / seconds >= 10 else f"{mib / seconds:.1f}"
    ratios = lambda r: [f"{r[0] / theirs[0]:.2f}x", f"{r[1] / max(theirs[1], 1e-3):.2f}x"]
    return row([what, against, rate(ours[0]), rate(theirs[0])] + ratios(ours) +
               (ratios(old) if old else []))


def race_row(runs, what, against, size, ours, theirs, before=None):
    """Races ours against theirs (as race does) and prints the row."""
    print(ratio_row(what, against, size, *race(runs, ours, theirs, before)), flush=True)


def main():
    global nivrel_under_test, old_nivrel
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--nivrel", default=os.path.join(here, "..", "build", "nivrel"))
    ap.add_argument("--old", default=None,
                    help="another build of nivrel, run beside --nivrel in every row")
    ap.add_argument("--size-mib", type=int, default=256)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--mib-runs", type=int, default=50,
                    help="runs of each 1 MiB row, whose times are a few milliseconds")
    ap.add_argument("--small-files", type=int, default=10000)
    ap.add_argument("--cpu", type=int, default=0,
                    help="the CPU the one-CPU rows run on (the two-CPU rows: it and the next)")
    ap.add_argument("--dir", action="append", default=None,
                    help="where a corpus goes, once per table (default: a scratch directory "
                         "beside the program, on its disk, and /dev/shm)")
    ap.add_argument("--only", default="",
                    help="comma-separated: text,other,cpus,modes2,mib,many,sizes,inplace,small")
    args = ap.parse_args()
    nivrel_under_test = os.path.abspath(args.nivrel)
    old_nivrel = os.path.abspath(args.old) if args.old else None
    dirs = args.dir or [os.path.dirname(nivrel_under_test), "/dev/shm"]
    for i, where in enumerate(dirs):
        if i:
            print()
        table(args, where, last=i == len(dirs) - 1)


def file_system(path):
    out = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    return out.stdout.strip() or "unknown"


def table(args, where, last):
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
        mib_runs = f" ({args.mib_runs} on the 1 MiB rows)" if want("mib") else ""
        print(f"{args.size_mib} MiB files in {where} ({file_system(work)}), median of "
              f"{args.runs} alternating runs{mib_runs}, {os.cpu_count()} cores\n")
        print(header())
        for name, make in makers.items():
            if name == "CR LF text" and not want("text"):
                continue
            src = crlf
            if name != "CR LF text":
                src = os.path.join(work, "src")
                write(src, make())
            for mode in MODES:
                argv = ([mode] if mode else []) + [src, dst]
                race_row(args.runs, f"{name}, {mode or 'no option'}", "cat", size,
                         lambda exe: timed([exe] + argv), lambda: cat(src, dst), before=new_dst)
            if name == "CR LF text":
                race_row(args.runs, f"{name}, no option", "cp", size,
                         lambda exe: timed([exe, src, dst]), lambda: timed(["cp", src, dst]),
                         before=new_dst)
                race_row(args.runs, f"{name}, -k, existing destination", "cat", size,
                         lambda exe: timed([exe, "-k", src, dst]), lambda: cat(src, dst))
        if want("cpus"):
            cpus(args, crlf, dst, size, new_dst)
        if want("modes2"):
            modes_on_two_cpus(args, crlf, dst, size, new_dst)
        if want("mib"):
            one_mib(args, work, crlf, dst, new_dst)
        if want("many"):
            many_files(args, work, rng)
        if want("sizes"):
            sizes(args, work, rng, dst, new_dst)
        if want("inplace"):
            in_place(args, work, crlf, size)
            small_in_place(args, work)
        if want("small"):
            small_files(args, work)
        if last:
            memory(nivrel_under_test, work, crlf)
    finally:
        shutil.rmtree(work)


def runnable_kernels(nivrel, work):
    """The kernels this processor can take, as the program lists them when NIVREL_KERNELS
    names none of them."""
    out = subprocess.run([nivrel, "-k", os.devnull, os.path.join(work, "kernels")],
                         env=dict(os.environ, NIVREL_KERNELS="?"), capture_output=True, text=True)
    found = re.search(r"is not one of (.*); ", out.stderr)
    return found.group(1).split(", ") if found else []


def cpus(args, src, dst, size, new_dst):
    """-k and -a held to one CPU (where they convert in one thread, as each run of
    find | xargs -P "$(nproc)" gets) and to two, each against cat held the same way, into a
    new destination and over an existing one. On one CPU also the limit of any program that
    reads and writes (dd bs=1M) and every kernel the processor can take."""
    dd_argv = ["dd", f"if={src}", f"of={dst}", "bs=1M", "status=none"]
    kernels = runnable_kernels(nivrel_under_test, os.path.dirname(dst))
    for cpu_list, what in ((f"{args.cpu},{args.cpu + 1}", "2 CPUs"), (f"{args.cpu}", "1 CPU")):
        pin = ["taskset", "-c", cpu_list]
        runs = [(mode, None) for mode in ("-k", "-a")]
        if what == "1 CPU":
            runs = [("dd", None)] + runs + [(mode, k) for k in kernels for mode in ("-k", "-a")]
        for mode, kernel in runs:
            env = dict(os.environ, NIVREL_KERNELS=kernel) if kernel else None
            ours = lambda exe: timed(pin + [exe, mode, src, dst], env)
            if mode == "dd":
                # Not nivrel: with --old, its other column is dd again.
                ours = lambda exe: timed(pin + dd_argv)
            for before, where in ((new_dst, "new"), (None, "existing")):
                name = "dd bs=1M" if mode == "dd" else f"CR LF text, {mode}"
                name += f", {what}, {where} destination" + (f", {kernel} kernel" if kernel else "")
                race_row(args.runs, name, "cat", size, ours, lambda: cat(src, dst, pin),
                         before=before)


def modes_on_two_cpus(args, src, dst, size, new_dst):
    """Every mode held to two CPUs (--cpu and the next), against cat held the same way: the
    CPU ratio is what the second thread costs."""
    pin = ["taskset", "-c", f"{args.cpu},{args.cpu + 1}"]
    for mode in MODES:
        argv = ([mode] if mode else []) + [src, dst]
        race_row(args.runs, f"CR LF text, {mode or 'no option'}, 2 CPUs", "cat", size,
                 lambda exe: timed(pin + [exe] + argv), lambda: cat(src, dst, pin), before=new_dst)


def one_mib(args, work, big, dst, new_dst):
    """-k and -a on a file of 1 MiB (the first of the big one), on one CPU, against cat:
    --mib-runs runs, since each takes a few milliseconds, most of it starting the program."""
    src = os.path.join(work, "crlf-1")
    with open(big, "rb") as f:
        write(src, f.read(1 << 20))
    pin = ["taskset", "-c", f"{args.cpu}"]
    for mode in ("-k", "-a"):
        race_row(args.mib_runs, f"CR LF text, {mode}, 1 MiB, 1 CPU", "cat", 1 << 20,
                 lambda exe: timed(pin + [exe, mode, src, dst]), lambda: cat(src, dst, pin),
                 before=new_dst)
    os.unlink(src)


def many_files(args, work, rng):
    """-k on 64 files of 32 MiB under xargs -n 1 -P "$(nproc)", where every CPU is busy:
    against one thread for each file (NIVREL_TEST_PIPELINE=0) and against cat, each
    writing new files."""
    d = os.path.join(work, "many")
    os.mkdir(d)
    count, mib = 64, 32
    one = make_text(rng, mib << 20, b"\r\n")
    names = [os.path.join(d, f"{i}.txt") for i in range(count)]
    for name in names:
        with open(name, "wb") as f:
            f.write(one)
    os.sync()
    listing = os.path.join(work, "many.list")
    with open(listing, "w") as f:
        f.write("".join(name + "\n" for name in names))
    # As many at once as the CPUs this run may use, as "$(nproc)" gives under taskset.
    jobs = len(os.sched_getaffinity(0))
    xargs = ["xargs", "-n", "1", "-P", str(jobs), "-a", listing]

    def no_outputs(_):
        for name in os.listdir(d):
            if name.endswith(".out"):
                os.unlink(os.path.join(d, name))

    each = lambda exe: ["sh", "-c", f'exec "{exe}" -k "$1" "$1.out"', "-"]
    total = count * (mib << 20)
    one_thread = dict(os.environ, NIVREL_TEST_PIPELINE="0")
    what = f"{count} files of {mib} MiB, -k, xargs -P {jobs}"
    race_row(args.runs, what, "one thread per file", total, lambda exe: timed(xargs + each(exe)),
             lambda: timed(xargs + each(nivrel_under_test), one_thread), before=no_outputs)
    race_row(args.runs, what, "cat", total, lambda exe: timed(xargs + each(exe)),
             lambda: timed(xargs + ["sh", "-c", 'exec cat "$1" > "$1.out"', "-"]),
             before=no_outputs)
    shutil.rmtree(d)


def sizes(args, work, rng, dst, new_dst):
    """-k on smaller and larger files than the rest of the table, to show how the ratio
    moves with size."""
    for mib in (16, 1024):
        src = os.path.join(work, f"crlf-{mib}")
        write(src, make_text(rng, mib << 20, b"\r\n"))
        race_row(args.runs, f"CR LF text, -k, {mib} MiB", "cat", mib << 20,
                 lambda exe: timed([exe, "-k", src, dst]), lambda: cat(src, dst), before=new_dst)
        os.unlink(src)


SED_CR = r"s/\r$//"


def in_place(args, work, original, size):
    """In place on one large file, beside sed -i.bak alone and followed by sync FILE (nivrel
    flushes the backup and the file; sed flushes nothing)."""
    target = os.path.join(work, "f.txt")

    def fresh(_):
        shutil.copyfile(original, target)
        os.sync()

    for against, cmd in (("sed -i.bak", ["sed", "-i.bak", SED_CR, target]),
                         ("sed -i.bak + sync", ["sh", "-c", 'sed -i.bak "$1" "$2" && sync "$2"',
                                                "-", SED_CR, target])):
        race_row(args.runs, "in place, -k", against, size, lambda exe: timed([exe, "-k", target]),
                 lambda: timed(cmd), before=fresh)


def small_in_place(args, work):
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
    ours = lambda exe: timed(["bash", "-c", loop % f'"{exe}" -k "$f"', "-", d])
    for against, each in (("sed -i.bak", f'sed -i.bak "{SED_CR}" "$f"'),
                          ("sed -i.bak + sync", f'sed -i.bak "{SED_CR}" "$f" && sync "$f"')):
        race_row(max(1, args.runs // 2), f"{count} files of 3 KiB, in place, -k", against,
                 count * 3072, ours, lambda: timed(["bash", "-c", loop % each, "-", d]),
                 before=fresh)


def small_files(args, work):
    d = os.path.join(work, "small")
    os.mkdir(d)
    small = ((b"x" * 30 + b"\r\n") * 40)[:1024]
    for i in range(args.small_files):
        with open(os.path.join(d, f"{i}.txt"), "wb") as f:
            f.write(small)
    os.sync()
    loop = 'for f in "$1"/*.txt; do %s; done'
    cat_cmd = loop % 'cat "$f" > "$f.out"'
    # Every timed run writes new destinations, as the other rows do.
    def no_outputs(_):
        for name in os.listdir(d):
            if name.endswith(".out"):
                os.unlink(os.path.join(d, name))

    ours = lambda exe: timed(["bash", "-c", loop % f'"{exe}" -k "$f" "$f.out"', "-", d])
    race_row(max(1, args.runs // 2), f"{args.small_files} files of 1 KiB, -k", "cat",
             args.small_files * 1024, ours, lambda: timed(["bash", "-c", cat_cmd, "-", d]),
             before=no_outputs)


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
