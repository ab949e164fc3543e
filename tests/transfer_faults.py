#!/usr/bin/env python3
"""A read error or a write error at a chosen block gives the same result whether one
thread converts, two do, or two hand over to one after a gathering each: the same
error line, the same status, and the destination holding exactly the same bytes, a prefix
of the whole conversion.

    transfer_faults.py NIVREL
"""

import os
import re
import shutil
import sys
import tempfile

# The source tree stays as it was: no bytecode cache of the modules imported from it.
sys.dont_write_bytecode = True
import limits  # noqa: E402
from strace_trace import program_calls, skipped_without_strace  # noqa: E402

SKIP = 77  # ctest's skip code
BLOCK = 128 * 1024

# Seven megabytes: each of the two threads takes several turns.
LINE = b"a line of text\r\n"
SOURCE = LINE * (7 * 1024 * 1024 // len(LINE))
CONVERTED = {"-k": SOURCE.replace(b"\r", b""), "-a": SOURCE.replace(b"\r", b"\r\n"),
             "-r": SOURCE.replace(b"\r", b"\n")}


def nivrel_run(nivrel, work, mode, pipeline, strace_args):
    """Runs nivrel under strace, NIVREL_TEST_PIPELINE set to pipeline."""
    env = dict(os.environ, NIVREL_TEST_PIPELINE=pipeline,
               ASAN_OPTIONS="detect_leaks=0")
    dst = os.path.join(work, "dst")
    if os.path.exists(dst):
        os.unlink(dst)
    argv = ["strace", "-f", "-qq"] + strace_args + [nivrel, mode, "src", "dst"]
    return limits.run(argv, cwd=work, env=env, capture_output=True)


def injected_call(nivrel, work, mode, pipeline, call, k):
    """(when, j): the count strace's when= gives the k-th call such as 'read(3,' that the
    program makes after start-up, and which of those calls (j, at most k) an injection at
    that count fails. Each thread's calls are counted apart, so with two threads taking
    turns another thread may reach the count first. None when a clean run makes fewer, or
    when the injection would fail a call of start-up or of another descriptor."""
    trace = os.path.join(work, "trace")
    nivrel_run(nivrel, work, mode, pipeline, ["-o", trace])
    calls = program_calls(trace)
    matching = [i for i, c in enumerate(calls) if c[0].startswith(call)]
    if len(matching) < k:
        return None
    _, name, nth, injectable = calls[matching[k - 1]]
    first = next(i for i, c in enumerate(calls) if c[1] == name and c[2] == nth)
    if not injectable or first not in matching:
        return None
    return nth, matching.index(first) + 1


def opened_descriptors(nivrel, work):
    """The descriptors a clean run reads the source from and writes the destination to."""
    trace = os.path.join(work, "trace")
    nivrel_run(nivrel, work, "-k", "0", ["-o", trace])
    opened = {}
    for text, name, _, _ in program_calls(trace):
        m = re.match(r'openat\(\w+, "(src|dst)", ([^)]*)\) = (\d+)', text)
        # The looks at a name (O_PATH) open nothing to read or write.
        if m and "O_PATH" not in m.group(2):
            opened[m.group(1)] = int(m.group(3))
    return opened["src"], opened["dst"]


def main():
    nivrel = os.path.abspath(sys.argv[1])
    limits.limit_file_size()
    if skipped_without_strace():
        return SKIP
    work = tempfile.mkdtemp(prefix="nivrel-transfer.")
    failures, compared = [], 0
    try:
        with open(os.path.join(work, "src"), "wb") as f:
            f.write(SOURCE)
        source, destination = opened_descriptors(nivrel, work)
        cases = [(f"read({source},", "src", k) for k in (1, 2, 3, 9, 20, 50)]
        cases += [(f"write({destination},", "dst", k) for k in (1, 2, 5, 7)]
        for mode in CONVERTED:
            for call, path, k in cases:
                results = []
                # The call an injection fails with two threads, then the same call of one.
                two_threads = injected_call(nivrel, work, mode, "1", call, k)
                one_thread = handed_over = None
                if two_threads:
                    k = two_threads[1]
                    one_thread = injected_call(nivrel, work, mode, "0", call, k)
                    handed_over = injected_call(nivrel, work, mode, "2", call, k)
                for pipeline, injected in (("0", one_thread), ("1", two_threads),
                                           ("2", handed_over)):
                    if not injected:
                        break
                    inject = f"{call.split('(')[0]}:error=EIO:when={injected[0]}"
                    proc = nivrel_run(nivrel, work, mode, pipeline,
                                      ["-o", "/dev/null", "-e", "inject=" + inject])
                    with open(os.path.join(work, "dst"), "rb") as f:
                        results.append((proc.returncode, proc.stderr, f.read()))
                if len(results) < 3:
                    continue
                compared += 1
                label = f"{mode}, {call} number {k} failing"
                one = results[0]
                differing = [f"{label}: one thread gave status {one[0]}, {one[1]!r}, "
                             f"{len(one[2])} bytes; {what} gave {other[0]}, {other[1]!r}, "
                             f"{len(other[2])} bytes"
                             for what, other in (("two", results[1]),
                                                 ("two handing over to one", results[2]))
                             if other != one]
                if differing:
                    failures += differing
                elif one[0] != 1 or one[1] != f"{path}: Input/output error\n".encode():
                    failures.append(f"{label}: status {one[0]}, {one[1]!r}")
                elif not CONVERTED[mode].startswith(one[2]):
                    failures.append(f"{label}: the destination is not a prefix of the "
                                    "conversion")
        print(f"{compared} failures compared between one thread, two, and two handing over; "
              f"{len(failures)} differed")
        for f in failures:
            print(f)
        return 1 if failures or compared == 0 else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
