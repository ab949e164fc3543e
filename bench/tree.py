#!/usr/bin/env python3
"""Times nivrel-tree against a process per file and against sed, durably, on an ext4
image, and checks it on a copy of /usr/share/doc: the targets of the tree's issue.

    sudo taskset -c 10-14 python3 bench/tree.py [--build build] [--runs 3] [--files 10000]

Rows (each the median of --runs, the runs of a row alternating with their anchors):
  - --files files of 3 KiB of CR LF text, -k in place, durable: nivrel-tree against
    `find | xargs -0 -n 1 -P N nivrel -k` and against `find | xargs -0 -P N sed -i -e
    's/\\r$//'` followed by one `sync` (N: the CPUs the process may use);
  - one 256 MiB file: nivrel-tree -k against nivrel -k;
  - peak memory of nivrel-tree on the small files and on the large one, and on a tenth of
    the small files;
  - a copy of /usr/share/doc (cp -a): every text file byte-equal to nivrel's output on it,
    every binary untouched, --undo giving back contents, inodes, modes and owners.
Needs root (a loop device and a mount), mkfs.ext4.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LINE = b"a line of text, sixty or so bytes long, as a README has them\r\n"


def sh(cmd, **kwargs):
    return subprocess.run(cmd, shell=True, check=True, **kwargs)


def make_small(top, count):
    text = (LINE * (3072 // len(LINE) + 1))[:3070] + b"\r\n"
    for d in range(count // 100):
        os.makedirs(os.path.join(top, f"d{d:03}"))
        for i in range(100):
            with open(os.path.join(top, f"d{d:03}", f"f{i:02}.txt"), "wb") as f:
                f.write(text)
    os.sync()


def timed(cmd):
    start = time.perf_counter()
    sh(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_kib(cmd):
    out = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", cmd + " 2>/dev/null"],
                         check=True, capture_output=True).stderr.decode().strip().splitlines()
    return int(out[-1])


def small_rows(mnt, args, cpus):
    tree, nivrel = os.path.join(args.build, "nivrel-tree"), os.path.join(args.build, "nivrel")
    ways = {
        "nivrel-tree -k": f"{tree} -k {{top}}",
        "xargs -n 1 -P N nivrel -k": f"find {{top}} -type f -print0 | xargs -0 -n 1 -P {cpus} {nivrel} -k",
        "xargs -P N sed -i, sync": f"find {{top}} -type f -print0 | xargs -0 -P {cpus} sed -i -e 's/\\r$//' && sync",
    }
    times = {k: [] for k in ways}
    for run in range(args.runs):
        for name, cmd in ways.items():
            top = os.path.join(mnt, "small")
            shutil.rmtree(top, ignore_errors=True)
            make_small(top, args.files)
            times[name].append(timed(cmd.format(top=top)))
            shutil.rmtree(top)
            os.sync()
    return {k: statistics.median(v) for k, v in times.items()}


def large_rows(mnt, args):
    tree, nivrel = os.path.join(args.build, "nivrel-tree"), os.path.join(args.build, "nivrel")
    data = (LINE * ((256 << 20) // len(LINE) + 1))[: 256 << 20]
    times = {"nivrel-tree -k": [], "nivrel -k": []}
    for run in range(args.runs):
        for name in times:
            d = os.path.join(mnt, "large")
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
            with open(os.path.join(d, "big.txt"), "wb") as f:
                f.write(data)
            os.sync()
            cmd = f"{tree} -k {d}" if name.startswith("nivrel-tree") else f"{nivrel} -k {d}/big.txt"
            times[name].append(timed(cmd))
            shutil.rmtree(d)
            os.sync()
    return {k: statistics.median(v) for k, v in times.items()}


def memory_rows(mnt, args):
    tree = os.path.join(args.build, "nivrel-tree")
    rows = {}
    for count in (args.files // 10, args.files):
        top = os.path.join(mnt, "mem")
        shutil.rmtree(top, ignore_errors=True)
        make_small(top, count)
        rows[f"{count} files of 3 KiB"] = peak_kib(f"{tree} -k {top}")
        shutil.rmtree(top)
    d = os.path.join(mnt, "memlarge")
    os.makedirs(d)
    with open(os.path.join(d, "big.txt"), "wb") as f:
        f.write((LINE * ((256 << 20) // len(LINE) + 1))[: 256 << 20])
    rows["one file of 256 MiB"] = peak_kib(f"{tree} -k {d}")
    shutil.rmtree(d)
    return rows


def tree_state(top):
    state = {}
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames[:] = [d for d in dirnames if d != ".nivrel-tree"]
        for name in filenames:
            p = os.path.join(dirpath, name)
            st = os.lstat(p)
            data = os.readlink(p) if os.path.islink(p) else open(p, "rb").read()
            state[os.path.relpath(p, top)] = (data, st.st_ino, st.st_mode, st.st_uid, st.st_gid)
    return state


def share_doc(mnt, args):
    """The /usr/share/doc row: returns a list of lines saying what held."""
    tree, nivrel = os.path.join(args.build, "nivrel-tree"), os.path.join(args.build, "nivrel")
    top = os.path.join(mnt, "doc")
    sh(f"cp -a /usr/share/doc {top}")
    before = tree_state(top)
    done = subprocess.run([tree, "-k", top], capture_output=True)
    summary = done.stderr.decode()
    after = tree_state(top)
    store = re.search(r"--undo (\S+)", summary)
    text = binaries = 0
    wrong = []
    scratch = tempfile.mkdtemp(dir=mnt)
    for rel, (data, *_) in before.items():
        if isinstance(data, str):
            continue
        now = after[rel][0]
        is_binary = b"\0" in data or data[:2] in (b"\xff\xfe", b"\xfe\xff")
        if is_binary:
            binaries += 1
            if now != data:
                wrong.append(f"binary {rel} changed")
            continue
        cr_only = b"\r" in data and b"\n" not in data.replace(b"\r\n", b"")
        if cr_only and b"\r\n" not in data:
            if now != data:
                wrong.append(f"CR-only {rel} changed")
            continue
        text += 1
        src, out = os.path.join(scratch, "in"), os.path.join(scratch, "out")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run([nivrel, "-k", src, out], check=True)
        if open(out, "rb").read() != now:
            wrong.append(f"text {rel} differs from nivrel's output")
    shutil.rmtree(scratch)
    undone = subprocess.run([tree, "--undo", store.group(1)], capture_output=True) if store else None
    back = tree_state(top) == before
    shutil.rmtree(top)
    return [f"{len(before)} files ({text} text, {binaries} binary), status {done.returncode}",
            summary.strip().replace("\n", " / "),
            f"text files byte-equal to nivrel's output, binaries untouched: {'yes' if not wrong else wrong[:5]}",
            f"--undo: status {undone.returncode if undone else None}, tree given back exactly "
            f"(contents, inodes, modes, owners): {'yes' if back else 'NO'}"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--files", type=int, default=10000)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    cpus = len(os.sched_getaffinity(0))
    work = tempfile.mkdtemp(prefix="nivrel-tree-bench.")
    image, mnt = os.path.join(work, "ext4.img"), os.path.join(work, "mnt")
    os.makedirs(mnt)
    sh(f"truncate -s 3G {image} && mkfs.ext4 -q {image} && mount -o loop {image} {mnt}")
    try:
        small = small_rows(mnt, args, cpus)
        large = large_rows(mnt, args)
        memory = memory_rows(mnt, args)
        doc = share_doc(mnt, args)
    finally:
        sh(f"umount {mnt}")
        shutil.rmtree(work)
    t = small["nivrel-tree -k"]
    print(f"CPUs: {cpus}, runs: {args.runs}, ext4 on a loop image\n")
    print("| row | anchor | anchor s | nivrel-tree s | ratio |")
    print("| --- | --- | --- | --- | --- |")
    for anchor in ("xargs -n 1 -P N nivrel -k", "xargs -P N sed -i, sync"):
        print(f"| {args.files} files of 3 KiB, -k | {anchor} | {small[anchor]:.2f} | {t:.2f} | "
              f"{small[anchor] / t:.2f}x faster |")
    print(f"| one 256 MiB file, -k | nivrel -k | {large['nivrel -k']:.2f} | "
          f"{large['nivrel-tree -k']:.2f} | {large['nivrel-tree -k'] / large['nivrel -k']:.3f}x the time |")
    print("\nPeak memory (max RSS) of nivrel-tree -k:")
    for k, v in memory.items():
        print(f"- {k}: {v / 1024:.1f} MiB")
    print("\nA copy of /usr/share/doc:")
    for line in doc:
        print("- " + line)


if __name__ == "__main__":
    main()
