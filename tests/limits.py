"""The limits every Python test puts on what it starts, so that a fault fails the test in
seconds, saying what went wrong, instead of filling the disk or holding the run until
ctest's own limit kills it without a word.

A script imports this only after setting sys.dont_write_bytecode: the tests leave the
source tree as they found it, without a __pycache__ beside the scripts.
"""

import os
import resource
import signal
import subprocess

# Well above the largest file these tests write (a 64 MiB ext4 image; power_loss_test.py
# asks for more for its 300 MiB xfs image).
FILE_SIZE = 256 << 20

# What one program a test starts may take: each of them (a run of nivrel, under strace or
# not; mkfs, mount, fsck on a small image) ends in well under a second, even under
# sanitizers or an emulator.
SECONDS = 30


def limit_file_size(limit=FILE_SIZE):
    """Limits the size of every file this process and all it starts write (the limit is
    kept across fork, exec and a change of user, so setpriv, strace, unshare and sh pass
    it on): a write past it fails with "File too large", or ends a program that does not
    ignore SIGXFSZ. Set on the process itself rather than in each child, because a
    preexec_fn is not safe in a script that starts programs from several threads. Never
    above a limit set from outside."""
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)

    def lower(current):
        return limit if current == resource.RLIM_INFINITY else min(current, limit)

    resource.setrlimit(resource.RLIMIT_FSIZE, (lower(soft), lower(hard)))


class Hung(Exception):
    """A program a test started did not end in time."""


def stop(proc):
    """Kills proc and everything it started (its own session), reaps it, and returns what
    it had written to the pipes it was given, as communicate() does."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return proc.communicate()


def run(argv, timeout=SECONDS, input=None, capture_output=False, check=False, **kwargs):
    """subprocess.run, bounded: a program still running after timeout seconds is killed
    with all it started (strace and the program it traces, say), and Hung names it.
    Each program runs in a session of its own, so that nothing it started outlives it."""
    if capture_output:
        kwargs.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if input is not None:
        kwargs["stdin"] = subprocess.PIPE
    proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
    try:
        out, err = proc.communicate(input, timeout=timeout)
    except subprocess.TimeoutExpired:
        stop(proc)
        raise Hung(f"{' '.join(map(str, argv))}: still running after {timeout} s, killed "
                   "with all it started") from None
    except BaseException:
        stop(proc)
        raise
    done = subprocess.CompletedProcess(argv, proc.returncode, out, err)
    if check:
        done.check_returncode()
    return done


def wait(proc, what, timeout=SECONDS):
    """Waits for proc, started with start_new_session=True, to end; one that does not
    end in time is killed with all it started, and Hung says what it was."""
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        stop(proc)
        raise Hung(f"{what}: still running after {timeout} s, killed with all it "
                   "started") from None
