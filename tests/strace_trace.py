"""Reading strace -f traces of nivrel, for the tests that inject faults through strace."""

import collections
import re
import shutil

import limits


def strace_unusable():
    """Why strace cannot be used here, or None when it can."""
    if shutil.which("strace") is None:
        return "strace is not installed"
    probe = limits.run(["strace", "-qq", "-o", "/dev/null", "true"], capture_output=True)
    if probe.returncode != 0:
        return "strace cannot trace here: " + probe.stderr.decode().strip()
    return None


def skipped_without_strace():
    """Where strace cannot be used here, says why (as ctest shows a skip) and returns
    True: the test then exits with its skip code."""
    why = strace_unusable()
    if why:
        print("skipped: " + why)
    return why is not None


def program_calls(trace):
    """The calls in trace from the program's own first one on (its check of descriptor 0
    at start-up), as (text, name, nth, injectable). nth is the number strace's when= gives
    the call: each thread's calls of a name are counted apart. A call is not injectable
    when start-up made as many calls of its name, since an injection would hit that one
    too."""
    seen, at_start = collections.Counter(), collections.Counter()
    calls, started = [], False
    with open(trace) as f:
        for line in f:
            m = re.match(r"(\d+) +((\w+)\(.*)", line)
            if not m:
                continue
            pid, text, name = m.groups()
            seen[pid, name] += 1
            # fcntl64 on 32-bit targets.
            started = started or re.match(r"fcntl(64)?\(0, F_GETFD", text) is not None
            if not started:
                at_start[name] += 1
            else:
                nth = seen[pid, name]
                calls.append((text, name, nth, nth > at_start[name]))
    return calls
