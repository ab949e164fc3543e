#!/usr/bin/env python3
"""Fails, one at a time, every system call an in-place run makes after start-up, and
interrupts the run at each of them, through strace's fault injection. After each run:

- status 0: the file is converted and the backup holds the old text;
- status 1: a message was printed and the file holds the old text;
- a signal the run catches (INT, TERM, PIPE, USR1, XCPU): the file is old or converted,
  and no temporary file or partial backup is left; SIGXFSZ is ignored, so the run ends
  as without it;
- SIGKILL: the file is old or converted, or the backup holds the whole old text; and the
  same command run again never loses that text: it converts the file, or refuses and
  keeps the backup.

    fault_injection.py NIVREL

With NIVREL_TEST_PIPELINE=1 in the environment the conversion runs through two threads;
the calls of both are failed, each thread's counted on its own, as strace counts them.
"""

import collections
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile

# The source tree stays as it was: no bytecode cache of the modules imported from it.
sys.dont_write_bytecode = True
import limits  # noqa: E402
# A file that cannot be read for another reason than its absence fails the test.
from file_state import read_if_present as read  # noqa: E402
from strace_trace import program_calls, skipped_without_strace  # noqa: E402

SKIP = 77  # ctest's skip code

# A little over two blocks of 128 KiB, so that the read and write loops turn more than once.
OLD = b"one\r\ntwo\r\n" * 27000
CONVERTED = OLD.replace(b"\r", b"")

# Errors to inject, by call; every other call gets EIO.
ERRORS = {
    "read": ["EIO", "EINTR"],
    "write": ["EIO", "ENOSPC", "EINTR"],
    "copy_file_range": ["EIO", "ENOSPC", "EXDEV"],
    "openat": ["EACCES", "EIO"],
    "fsync": ["EIO", "ENOSPC"],
    "ftruncate": ["EIO", "EPERM"],
    "rename": ["EACCES", "EIO"],
    "renameat": ["EACCES", "EIO"],
    "renameat2": ["EACCES", "EIO"],
    "fdatasync": ["EIO", "ENOSPC"],
    "fallocate": ["ENOSPC", "EOPNOTSUPP", "EIO"],
    "fsetxattr": ["ENOTSUP", "ENOSPC", "EIO"],
    # (ENXIO from lseek is not a failure: it says only a hole follows.)
    "lseek": ["EIO", "EINVAL"],
    "flock": ["EIO", "EWOULDBLOCK"],
    "close": ["EIO", "EINTR"],
    # A second thread that cannot be had: the conversion goes on in one.
    "clone3": ["EAGAIN", "ENOMEM"],
}
SIGNALS = ["SIGINT", "SIGTERM", "SIGKILL", "SIGPIPE", "SIGUSR1", "SIGXCPU", "SIGXFSZ"]
CAUGHT = [-signal.SIGINT, -signal.SIGTERM, -signal.SIGPIPE, -signal.SIGUSR1, -signal.SIGXCPU]
# The end of the process; the memory the runtime (or a sanitizer) maps for itself, since
# running out of memory is not a file error; and the C library's own locks and waits,
# whose failures it treats as fatal because the kernel never returns them.
# The handlers set up at the start, whose failures the program ignores by design, before
# it has created anything (a signal there is met at the calls around them).
UNTESTED = {"exit_group", "brk", "mmap", "munmap", "mprotect", "madvise", "mremap", "futex",
            "rt_sigaction"}


def prepare(work):
    """A fresh file to convert in work, with an empty temporary directory."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "tmp"))
    with open(os.path.join(work, "f.txt"), "wb") as f:
        f.write(OLD)


def traced_env(work):
    """The environment of a traced run in work; LeakSanitizer cannot work under ptrace."""
    env = dict(os.environ, TMP=os.path.join(work, "tmp"), ASAN_OPTIONS="detect_leaks=0")
    env.pop("TMPDIR", None)
    return env


def run(nivrel, work, injection):
    """Runs nivrel -k f.txt in work under strace with injection; returns the process."""
    argv = ["strace", "-f", "-qq", "-o", "/dev/null"]
    argv += ["-e", "inject=" + injection] if injection else []
    argv += [nivrel, "-k", "f.txt"]
    env = traced_env(work)
    return limits.run(argv, cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True)


def calls_after_start(nivrel, work):
    """The calls a clean run makes after start-up that an injection can single out, as
    (name, nth of that name in its thread)."""
    prepare(work)
    trace = os.path.join(work, "trace")
    env = traced_env(work)
    limits.run(["strace", "-f", "-qq", "-o", trace, nivrel, "-k", "f.txt"], cwd=work,
               env=env, stdin=subprocess.DEVNULL, capture_output=True, check=True)
    calls = []
    for _, name, nth, injectable in program_calls(trace):
        if injectable and name not in UNTESTED and (name, nth) not in calls:
            calls.append((name, nth))
    return calls


def leftovers(work):
    return os.listdir(os.path.join(work, "tmp")) + [
        n for n in os.listdir(work) if n.startswith(".nivrel.")]


def check(proc, work, nivrel):
    """What is wrong after the run, or None."""
    text, backup = read(os.path.join(work, "f.txt")), read(os.path.join(work, "f.bak"))
    status = proc.returncode
    if status == 0:
        if text != CONVERTED or backup != OLD:
            return "status 0, but the file or the backup is not what it should be"
    elif status == 1:
        if not proc.stderr:
            return "status 1 without a message"
        if text != OLD:
            return "status 1, but the file is not the old text"
    elif status in CAUGHT:
        if text not in (OLD, CONVERTED):
            return f"interrupted, and the file is neither old nor converted ({len(text)} bytes)"
        if leftovers(work):
            return f"interrupted, and left {leftovers(work)}"
    elif status == -signal.SIGKILL:
        if text not in (OLD, CONVERTED) and backup != OLD:
            return "killed, with the file cut and no whole backup"
        return check_run_again(nivrel, work)
    else:
        return f"unexpected status {status}: {proc.stderr!r}"
    return None


def check_run_again(nivrel, work):
    """After a kill: what is wrong once the same command has run again, or None."""
    proc = run(nivrel, work, None)
    text, backup = read(os.path.join(work, "f.txt")), read(os.path.join(work, "f.bak"))
    if proc.returncode == 0 and text == CONVERTED:
        return None
    if proc.returncode == 1 and OLD in (text, backup):
        return None
    return (f"killed, then run again: status {proc.returncode}, and the old text is in "
            f"neither the file nor the backup: {proc.stderr!r}")


def one_fault(nivrel, root, index, injection):
    work = os.path.join(root, str(index))
    prepare(work)
    proc = run(nivrel, work, injection)
    problem = check(proc, work, nivrel)
    shutil.rmtree(work, ignore_errors=True)
    return injection, problem, proc.stderr.decode(errors="replace"), proc.returncode


def main():
    nivrel = os.path.abspath(sys.argv[1])
    limits.limit_file_size()
    if skipped_without_strace():
        return SKIP
    root = tempfile.mkdtemp(prefix="nivrel-faults.")
    try:
        calls = calls_after_start(nivrel, os.path.join(root, "clean"))
        injections = []
        for name, nth in calls:
            for err in ERRORS.get(name, ["EIO"]):
                injections.append(f"{name}:error={err}:when={nth}")
            for sig in SIGNALS:
                injections.append(f"{name}:signal={sig}:when={nth}")
        failures, outcomes = [], collections.Counter()
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            jobs = [pool.submit(one_fault, nivrel, root, i, inj)
                    for i, inj in enumerate(injections)]
            for job in jobs:
                injection, problem, stderr, status = job.result()
                outcomes[f"signal {signal.Signals(-status).name}" if status < 0
                         else f"status {status}"] += 1
                if problem:
                    failures.append(f"{injection}: {problem}\n    stderr: {stderr!r}")
        print(f"injected {len(injections)} faults at {len(calls)} system calls "
              f"of an in-place run; {len(failures)} broke a promise")
        print("outcomes: " + ", ".join(f"{k}: {v}" for k, v in sorted(outcomes.items())))
        for f in failures:
            print(f)
        if not injections:
            print("no fault was injected: the trace showed none of the program's own calls")
            return 1
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
