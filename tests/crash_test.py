#!/usr/bin/env python3
"""Power loss during an in-place run, on a real ext4 file system.

The run is traced with ptrace and stopped at the first system call at which a chosen
state holds (the backup in place, the file no longer its old text, ...). The disk image
is then copied as it is on disk, which is what a power loss at that moment leaves, and
copied again after the kernel has written back all it holds (a power loss a little
later, the run never going on), and the run is killed. The copy is mounted (its journal
replayed), and the same command is run there again; the oracle judges what the copy holds
and what the run again did. That run must also end with status 0 or 1, a refusal changing
nothing; it must not refuse a whole file, nor say 0 and leave a new backup or a record
behind.

    crash_test.py NIVREL ORACLE

Needs root (loop devices and mounts), mkfs.ext4 and losetup; skips otherwise.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile

# The source tree stays as it was: no bytecode cache of the modules imported from it.
sys.dont_write_bytecode = True
import limits  # noqa: E402
from file_state import MARK, has_mark, read  # noqa: E402
from oracle_command import NOTED, Sequence, run_again  # noqa: E402

SKIP = 77

OLD = b"".join(b"line %d of the old text\r\n" % i for i in range(60000))
CONVERTED = OLD.replace(b"\r", b"")

PTRACE_TRACEME, PTRACE_SYSCALL, PTRACE_SETOPTIONS = 0, 24, 0x4200
PTRACE_O_TRACESYSGOOD, PTRACE_O_EXITKILL = 0x1, 0x100000

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]


# The states to stop at, each checked at every system call of the run.
STOPS = {
    "temporary file begun": lambda d: bool(os.listdir(os.path.join(d, "tmp"))),
    "new backup begun": lambda d: any(n.startswith(".nivrel.") for n in os.listdir(d)),
    "backup in place": lambda d: read(os.path.join(d, "f.bak")) == OLD,
    "file no longer old": lambda d: read(os.path.join(d, "f.txt")) != OLD,
    "file converted": lambda d: read(os.path.join(d, "f.txt")) == CONVERTED,
    "mark cleared": lambda d: (read(os.path.join(d, "f.bak")) == OLD
                               and not has_mark(os.path.join(d, "f.bak"))),
}


def hung(signum, frame):
    raise limits.Hung()


def traced_run(argv, cwd, env, stop_when, on_stop):
    """Runs argv under ptrace; at the first system-call stop where stop_when() holds,
    calls on_stop() and kills the run. Returns True when it stopped there. A run that
    neither ends nor stops in time is killed, and Hung says so."""
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            libc.ptrace(PTRACE_TRACEME, 0, None, None)
            os.kill(os.getpid(), signal.SIGSTOP)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    signal.signal(signal.SIGALRM, hung)
    signal.alarm(limits.SECONDS)
    try:
        os.waitpid(pid, 0)
        libc.ptrace(PTRACE_SETOPTIONS, pid, None,
                    ctypes.c_void_p(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL))
        deliver = 0
        while True:
            libc.ptrace(PTRACE_SYSCALL, pid, None, ctypes.c_void_p(deliver))
            _, status = os.waitpid(pid, 0)
            if os.WIFEXITED(status) or os.WIFSIGNALED(status):
                return False
            sig = os.WSTOPSIG(status)
            deliver = 0 if sig in (signal.SIGTRAP, signal.SIGTRAP | 0x80) else sig
            if sig == signal.SIGTRAP | 0x80 and stop_when():
                on_stop()
                os.kill(pid, signal.SIGKILL)
                libc.ptrace(PTRACE_SYSCALL, pid, None, None)
                os.waitpid(pid, 0)
                return True
    except limits.Hung:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        raise limits.Hung(f"{' '.join(argv)}, traced: neither ended nor reached the state "
                          f"in {limits.SECONDS} s, killed") from None
    finally:
        signal.alarm(0)


def prepare(d):
    for name in os.listdir(d):
        path = os.path.join(d, name)
        shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)
    os.mkdir(os.path.join(d, "tmp"))
    with open(os.path.join(d, "f.txt"), "wb") as f:
        f.write(OLD)
    os.sync()


def check_after_power_loss(nivrel, oracle, d, env, scratch):
    """What is wrong on the file system a power loss left, and after the run again there,
    or None. scratch: an empty directory outside d."""
    sequence = Sequence(oracle, "-k", OLD, scratch)
    problems = sequence.after_crash(d)
    if not problems:
        os.makedirs(os.path.join(d, "tmp"), exist_ok=True)
        problems, notes = run_again(sequence, [nivrel, "-k", "f.txt"], d, env, (OLD, CONVERTED))
        problems += [f"run again: {NOTED[n]}" for n in sorted(notes)]
    return "; ".join(problems) or None


def mount(image, at):
    limits.run(["mount", "-o", "loop", image, at], check=True, capture_output=True)


def main():
    nivrel, oracle = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    limits.limit_file_size()
    if os.geteuid() != 0:
        print("skipped: needs root for loop devices and mounts")
        return SKIP
    if not shutil.which("mkfs.ext4") or not shutil.which("losetup"):
        print("skipped: mkfs.ext4 or losetup is not installed")
        return SKIP
    root = tempfile.mkdtemp(prefix="nivrel-crash.")
    image, live, after = (os.path.join(root, n) for n in ("disk.img", "live", "after"))
    os.mkdir(live)
    os.mkdir(after)
    failures, mounted = [], False
    try:
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        limits.run(["mkfs.ext4", "-q", image], check=True)
        try:
            mount(image, live)
        except subprocess.CalledProcessError as e:
            print("skipped: cannot mount a loop device here: " + e.stderr.decode().strip())
            return SKIP
        mounted = True
        if not has_xattrs(live):
            print("skipped: the ext4 image takes no user extended attributes")
            return SKIP
        for name, state in STOPS.items():
            prepare(live)
            env = dict(os.environ, TMP=os.path.join(live, "tmp"), NIVREL_TEST_PIPELINE="0",
                       ASAN_OPTIONS="detect_leaks=0")
            env.pop("TMPDIR", None)
            copies = [os.path.join(root, n) for n in ("at-stop.img", "written-back.img")]

            def take_copies():
                shutil.copyfile(image, copies[0])
                limits.run(["sync", "-f", live], check=True)
                shutil.copyfile(image, copies[1])

            stopped = traced_run([nivrel, "-k", "f.txt"], live, env, lambda: state(live),
                                 take_copies)
            if not stopped:
                failures.append(f"{name}: the run never reached that state")
                continue
            for copy, when in zip(copies, ("as on disk", "written back")):
                mount(copy, after)
                scratch = tempfile.mkdtemp(dir=root)
                try:
                    env_after = dict(env, TMP=os.path.join(after, "tmp"))
                    problem = check_after_power_loss(nivrel, oracle, after, env_after, scratch)
                finally:
                    limits.run(["umount", after], check=True)
                    os.unlink(copy)
                    shutil.rmtree(scratch)
                print(f"{name}, {when}: {problem or 'nothing lost, nor by the run again'}")
                if problem:
                    failures.append(f"{name}, {when}: {problem}")
        print(f"{2 * len(STOPS)} power-loss points, {len(failures)} failed")
        for f in failures:
            print(f)
        return 1 if failures else 0
    finally:
        if mounted:
            limits.run(["umount", live])
        shutil.rmtree(root, ignore_errors=True)


def has_xattrs(d):
    probe = os.path.join(d, "probe")
    open(probe, "w").close()
    try:
        os.setxattr(probe, MARK, b"1")
        return True
    except OSError:
        return False
    finally:
        os.unlink(probe)


if __name__ == "__main__":
    sys.exit(main())
