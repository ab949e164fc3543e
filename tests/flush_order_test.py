#!/usr/bin/env python3
"""Power loss during an in-place run on the weakest file system POSIX allows.

A real file system writes more, and earlier, than it must (ext4 commits a rename with the
data it waits on, btrfs and xfs flush their logs with what came before), so a flush taken
out or moved late can go unseen on it for a long while. This test gives the run none of
that help: after a power loss, each change the run made may or may not be on the disk
unless a flush covered it. A file's bytes and size are kept as of its last fsync or
fdatasync, its extended attributes as of its last fsync, and a directory's names as of
its last fsync; every later change may have reached the disk, or not, each on its own,
and a file whose bytes were changed since its last flush may hold any mix of the two.

The run is traced with strace (nivrel -k and -a on a file with the backup of an earlier
run beside it), and after each of its calls every crash state the model allows is built
in the run's own directory, from the run's own files (so that each mark names the file it
named in the run), with representative bytes for a change cut short or torn; the same
command is run again there. The oracle judges each state (once the run has said 0, as that
run's end: the new text must be on the disk) and what the run again did. Besides, the
backup name must hold the earlier backup or the whole old text (the oracle follows the
file's text, not what was at its backup name before), and the run again must end with
status 0 or 1, a refusal changing nothing; it must not refuse a whole file, nor say 0 and
leave a new backup or a record behind.

    flush_order_test.py NIVREL ORACLE
"""

import codecs
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The source tree stays as it was: no bytecode cache of the modules imported from it.
sys.dont_write_bytecode = True
import limits  # noqa: E402
from file_state import MARK, read  # noqa: E402
from oracle_command import NOTED, Sequence, run_again  # noqa: E402
from strace_trace import skipped_without_strace  # noqa: E402

SKIP = 77

OLD = b"".join(b"line %d of the old text\r\n" % i for i in range(3000))
EARLIER_BACKUP = b"the backup an earlier run left\n"

# The calls that change or flush what the model follows, and for those that change a
# file's bytes, which argument is that file's descriptor.
# (ftruncate64 and sendfile64 on 32-bit targets.)
CALLS = ["openat", "open", "creat", "write", "pwrite64", "writev", "pwritev", "pwritev2",
         "copy_file_range", "sendfile", "sendfile64", "ftruncate", "ftruncate64", "ioctl",
         "fsync", "fdatasync", "syncfs", "sync", "renameat", "renameat2", "rename", "unlink",
         "unlinkat", "fsetxattr", "fremovexattr", "close"]
WRITES = {"write": 0, "pwrite64": 0, "writev": 0, "pwritev": 0, "pwritev2": 0,
          "copy_file_range": 2, "sendfile": 0, "sendfile64": 0, "ftruncate": 0,
          "ftruncate64": 0, "ioctl": 0}

LINE = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)(?:<([^>]*)>)?")
FD = re.compile(r"^(-?\d+|AT_FDCWD)(?:<([^>]*)>)?$")


def split_args(text):
    """The call's arguments, split at the commas outside brackets and quotes."""
    args, depth, quoted, current = [], 0, False, ""
    for i, c in enumerate(text):
        if quoted:
            quoted = not (c == '"' and text[i - 1] != "\\")
        elif c == '"':
            quoted = True
        elif c in "[{":
            depth += 1
        elif c in "]}":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(current.strip())
            current = ""
            continue
        current += c
    args.append(current.strip())
    return args


def fd_of(arg):
    """The descriptor an argument names and the path strace shows for it."""
    m = FD.match(arg)
    return (m.group(1), m.group(2)) if m else (None, None)


class Calls:
    """The run's changes and flushes read off its trace, as tuples: ("create", path,
    inode), ("change", inode), ("fsync", inode), ("fdatasync", inode), ("dirsync",
    directory), ("syncall",), ("rename", from, to, inode), ("unlink", path, inode) and
    ("mark", inode, the mark's bytes, or None where it was removed). The inodes are "file"
    (f.txt), "earlier" (the earlier f.bak) and "new N" for the files the run creates beside
    them; None for a name the model does not follow."""

    def __init__(self, work):
        self.work = work
        self.names = {os.path.join(work, "f.txt"): "file",
                      os.path.join(work, "f.bak"): "earlier"}
        self.fds = {}
        self.found = []

    def read(self, lines):
        for line in lines:
            m = LINE.match(line)
            if not m or int(m.group(3)) < 0:
                continue
            call, args = m.group(1), split_args(m.group(2))
            if call in ("openat", "open", "creat"):
                self.opened(call, args, m.group(3), m.group(4))
            elif call in ("sync", "syncfs"):
                self.found.append(("syncall",))
            elif call in ("rename", "renameat", "renameat2", "unlink", "unlinkat"):
                self.renamed(call, args)
            else:
                self.used(call, args)
        return self.found

    def path(self, dir_arg, name_arg):
        """The path a directory argument (None: the working directory) and a name give."""
        return os.path.join(fd_of(dir_arg)[1] or self.work if dir_arg else self.work,
                            unquote(name_arg))

    def opened(self, call, args, fd, path):
        flags = args[2] if call == "openat" else args[1] if call == "open" else "O_CREAT"
        if "O_DIRECTORY" in flags or (path and os.path.isdir(path)):
            self.fds[fd] = ("dir", path)
        elif path in self.names:
            self.fds[fd] = ("file", self.names[path])
        elif "O_CREAT" in flags and path and os.path.dirname(path) == self.work:
            inode = f"new {len(self.found)}"
            self.names[path] = inode
            self.fds[fd] = ("file", inode)
            self.found.append(("create", path, inode))

    def renamed(self, call, args):
        if call == "unlink":
            path = self.path(None, args[0])
        elif call == "unlinkat":
            path = self.path(args[0], args[1])
        else:
            old = self.path(None, args[0]) if call == "rename" else self.path(args[0], args[1])
            new = self.path(None, args[1]) if call == "rename" else self.path(args[2], args[3])
            inode = self.names.pop(old, None)
            if inode:
                self.names[new] = inode
            self.found.append(("rename", old, new, inode))
            return
        self.found.append(("unlink", path, self.names.pop(path, None)))

    def used(self, call, args):
        """A call on a descriptor: a change of bytes, a flush, the mark, a close."""
        fd = fd_of(args[WRITES.get(call, 0)])[0]
        if call == "close":
            self.fds.pop(fd, None)
        if fd not in self.fds:
            return
        kind, what = self.fds[fd]
        if call in WRITES and kind == "file" and (call != "ioctl" or "FICLONE" in args[1]):
            self.found.append(("change", what))
        elif call in ("fsync", "fdatasync"):
            self.found.append(("dirsync", what) if kind == "dir" else (call, what))
        elif call in ("fsetxattr", "fremovexattr") and unquote(args[1]) == MARK:
            self.found.append(("mark", what, unescaped(args[2]) if call == "fsetxattr" else None))


def unquote(arg):
    return arg[1:-1] if arg.startswith('"') else arg


def unescaped(arg):
    """The bytes of a string as strace shows it, quoted, with C's escapes."""
    return codecs.escape_decode(unquote(arg).encode("latin-1"))[0]


class Disk:
    """What is on the disk and what may be, as the run's changes and flushes go by. An
    inode's content is a word: "old" (the file's old text), "earlier" (the earlier
    backup), "empty", "partial" while the run changes it, "final" once it is done; or
    ("torn", now, kept), a mix of what it holds and what its last flush kept. Its mark is
    the mark's bytes, or None."""

    def __init__(self, work):
        self.names = {os.path.join(work, "f.txt"): "file", os.path.join(work, "f.bak"):
                      "earlier"}
        self.kept_names = dict(self.names)
        # The changes of names since their directory's last flush, in order.
        self.pending = []
        self.content = {"file": "old", "earlier": "earlier"}
        self.kept_content = dict(self.content)
        self.mark = {"file": None, "earlier": None}
        self.kept_mark = dict(self.mark)

    def apply(self, event, last_change):
        kind = event[0]
        if kind == "create":
            _, path, inode = event
            self.names[path] = inode
            for table in (self.content, self.kept_content):
                table[inode] = "empty"
            self.mark[inode] = self.kept_mark[inode] = None
            self.pending.append(event)
        elif kind == "change":
            inode = event[1]
            self.content[inode] = "final" if last_change[inode] is event else "partial"
        elif kind == "fsync":
            self.kept_content[event[1]] = self.content[event[1]]
            self.kept_mark[event[1]] = self.mark[event[1]]
        elif kind == "fdatasync":
            self.kept_content[event[1]] = self.content[event[1]]
        elif kind == "dirsync":
            # A change of names is kept by a flush of the directory of its (new) name: the
            # names followed here are all in one directory.
            for path in set(self.names) | set(self.kept_names):
                if os.path.dirname(path) == event[1]:
                    self.kept_names.pop(path, None)
                    if path in self.names:
                        self.kept_names[path] = self.names[path]
            self.pending = [e for e in self.pending if os.path.dirname(e[-2]) != event[1]]
        elif kind == "syncall":
            self.kept_names = dict(self.names)
            self.kept_content = dict(self.content)
            self.kept_mark = dict(self.mark)
            self.pending = []
        elif kind in ("rename", "unlink") and event[-1]:
            rename_or_unlink(self.names, event)
            self.pending.append(event)
        elif kind == "mark":
            self.mark[event[1]] = event[2]

    def possible_names(self):
        """Every naming a power loss now can leave: the kept names, with any of the changes
        since (in their order) applied."""
        seen = set()
        for k in range(len(self.pending) + 1):
            for chosen in itertools.combinations(self.pending, k):
                names = dict(self.kept_names)
                for event in chosen:
                    if event[0] == "create":
                        names[event[1]] = event[2]
                    else:
                        rename_or_unlink(names, event)
                if frozenset(names.items()) not in seen:
                    seen.add(frozenset(names.items()))
                    yield names

    def versions(self, inode):
        """Every (content, mark) the inode may have after a power loss now."""
        now, kept = self.content[inode], self.kept_content[inode]
        contents = [now] if now == kept else [now, kept, ("torn", now, kept)]
        marks = list(dict.fromkeys([self.mark[inode], self.kept_mark[inode]]))
        return [(c, m) for c in contents for m in marks]

    def states(self):
        """Every crash state a power loss now can leave, as a sorted tuple of (name,
        inode, content, mark) for each name followed."""
        for names in self.possible_names():
            inodes = sorted(set(names.values()))
            for chosen in itertools.product(*(self.versions(i) for i in inodes)):
                version = dict(zip(inodes, chosen))
                yield tuple(sorted((os.path.basename(path), inode) + version[inode]
                                   for path, inode in names.items()))


def rename_or_unlink(names, event):
    """Applies a rename or an unlink of the inode it names to names."""
    if names.get(event[1]) == event[-1]:
        del names[event[1]]
    if event[0] == "rename":
        names[event[2]] = event[-1]


def text_of(inode, content, old, new):
    """The bytes a content stands for: the file's old and new text; the new backup's text
    as it is filled, the old one; a change cut short or torn in the middle, the first half
    of what it writes over what was there."""
    if isinstance(content, tuple):
        now, kept = (text_of(inode, c, old, new) for c in content[1:])
        return now[:len(now) // 2] + kept[len(now) // 2:]
    final, before = (new, old) if inode == "file" else (old, b"")
    return {"old": old, "earlier": EARLIER_BACKUP, "empty": b"", "final": final,
            "partial": final[:len(final) // 2] + before[len(final) // 2:]}[content]


def described(state):
    """A crash state in words."""
    def content(c):
        return f"torn between {c[1]} and {c[2]}" if isinstance(c, tuple) else c
    return ", ".join(f"{name}: {inode} {content(c)}{', marked' if mark else ''}"
                     for name, inode, c, mark in state)


def described_event(event):
    """A change or flush of the run in words: its kind and what it concerns, by name."""
    if event[0] == "mark":
        return f"the mark of {event[1]} {'set' if event[2] else 'removed'}"
    return " ".join([event[0]] + [os.path.basename(str(a)) if "/" in str(a) else str(a)
                                  for a in event[1:3]])


def run_env(work):
    """The environment of a run in work: its temporary file in work/tmp, one thread."""
    env = dict(os.environ, TMP=os.path.join(work, "tmp"), NIVREL_TEST_PIPELINE="0",
               ASAN_OPTIONS="detect_leaks=0")
    env.pop("TMPDIR", None)
    return env


def trace_run(nivrel, work, trace, mode):
    """Runs nivrel MODE f.txt in work under strace, its trace in the file trace; returns its
    status, all it printed and the trace. The marks' texts are traced whole."""
    proc = limits.run(["strace", "-f", "-qq", "-y", "-s", "4096", "-o", trace, "-e",
                       "trace=" + ",".join("?" + c for c in CALLS), nivrel, mode, "f.txt"],
                      cwd=work, env=run_env(work), stdin=subprocess.DEVNULL,
                      capture_output=True)
    with open(trace) as f:
        return proc.returncode, proc.stdout + proc.stderr, f.read().splitlines()


class Rebuilt:
    """Crash states built one at a time in the traced run's own directory, each judged with
    the command run again there: f.txt is the traced file itself, and each file the run
    made is kept under a second name outside that directory, so that every mark names the
    file it named in the run (a mark names a file by its identity)."""

    def __init__(self, work, keep, created):
        self.work, self.keep = work, keep
        os.mkdir(keep)
        for path, inode in created.items():
            os.link(path, os.path.join(keep, inode))

    def build(self, state, old, new):
        """Makes the directory hold state: its names, their bytes and marks."""
        if ("f.txt", "file") not in {s[:2] for s in state}:
            raise RuntimeError("a crash state without the file at its name: " + described(state))
        for name in os.listdir(self.work):
            if name != "f.txt":
                path = os.path.join(self.work, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)
        os.mkdir(os.path.join(self.work, "tmp"))
        for name, inode, content, mark in state:
            path = os.path.join(self.work, name)
            if inode.startswith("new "):
                os.link(os.path.join(self.keep, inode), path)
            with open(path, "r+b" if os.path.exists(path) else "wb") as f:
                f.write(text_of(inode, content, old, new))
                f.truncate()
            if mark is not None:
                os.setxattr(path, MARK, mark)
            elif MARK in os.listxattr(path):
                os.removexattr(path, MARK)


def check_mode(nivrel, oracle, root, mode, convert):
    """Traces one run and checks every crash state it may leave after each change, running
    the command again on each. Returns the failures."""
    work = os.path.join(root, mode)
    os.makedirs(os.path.join(work, "tmp"))
    with open(os.path.join(work, "f.txt"), "wb") as f:
        f.write(OLD)
    with open(os.path.join(work, "f.bak"), "wb") as f:
        f.write(EARLIER_BACKUP)
    status, printed, lines = trace_run(nivrel, work, os.path.join(root, mode + ".trace"), mode)
    new = convert(OLD)
    if status != 0 or read(os.path.join(work, "f.bak")) != OLD:
        return [f"{mode}: the traced run failed: status {status}"]
    calls = Calls(work)
    found = calls.read(lines)
    created = {e[2] for e in found if e[0] == "create"}
    at_end = {p: i for p, i in calls.names.items() if i in created}
    if set(at_end.values()) != created:
        return [f"{mode}: a file the run made is gone by its end, so the states that hold it "
                "cannot be built"]
    rebuilt = Rebuilt(work, os.path.join(root, mode + ".kept"), at_end)
    scratch = os.path.join(root, mode + ".oracle")
    os.mkdir(scratch)
    last_change = {}
    for event in found:
        if event[0] == "change":
            last_change[event[1]] = event
    disk = Disk(work)
    failures, checked = [], set()
    for i, event in enumerate(found):
        disk.apply(event, last_change)
        # After its last call the run has said 0: a power loss then comes after its end.
        finished = i == len(found) - 1
        for state in disk.states():
            if (state, finished) in checked:
                continue
            checked.add((state, finished))
            rebuilt.build(state, OLD, new)
            sequence = Sequence(oracle, mode, OLD, scratch)
            problems = sequence.after_run(work, 0, printed, OLD) if finished else \
                sequence.after_crash(work)
            # The oracle follows the file's text, not what was at its backup name before.
            if read(os.path.join(work, "f.bak")) not in (EARLIER_BACKUP, OLD):
                problems.append("the backup name holds neither the earlier backup nor the "
                                "old text")
            if not problems:
                problems, notes = run_again(sequence, [nivrel, mode, "f.txt"], work,
                                            run_env(work), (OLD, new))
                problems += [f"run again: {NOTED[n]}" for n in sorted(notes)]
            failures += [f"{mode}, after {described_event(event)} (change {i + 1} of "
                         f"{len(found)}), {described(state)}: {p}" for p in problems]
    print(f"nivrel {mode}: {len(found)} changes and flushes, a power loss after each: "
          f"{len(checked)} crash states, the command run again on each; {len(failures)} "
          f"problems")
    return failures


def main():
    nivrel, oracle = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    limits.limit_file_size()
    if skipped_without_strace():
        return SKIP
    if os.environ.get("NIVREL_TEST_EMULATED"):
        print("skipped: the program runs under an emulator, whose own calls strace traces")
        return SKIP
    root = tempfile.mkdtemp(prefix="nivrel-flush-order.")
    try:
        probe = os.path.join(root, "probe")
        open(probe, "w").close()
        try:
            os.setxattr(probe, MARK, b"1")
        except OSError:
            print("skipped: the file system here takes no user extended attributes, and "
                  "the mark is what keeps a damaged file's old text findable")
            return SKIP
        failures = []
        for mode, convert in (("-k", lambda t: t.replace(b"\r", b"")),
                              ("-a", lambda t: t.replace(b"\r", b"\r\n"))):
            failures += check_mode(nivrel, oracle, root, mode, convert)
        for f in failures:
            print(f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
