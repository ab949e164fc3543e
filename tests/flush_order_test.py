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
run beside it), and after each of its calls every crash state the model allows is
checked: the file holds its old or its new text, or it is damaged while the backup holds
the whole old text and carries the rewrite mark; the backup name holds the earlier
backup or the whole old text. Once the run has said 0, the new text must be on the disk.

    flush_order_test.py NIVREL
"""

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
    directory), ("syncall",), ("rename", from, to), ("unlink", path) and ("mark", inode,
    set or not). The inodes are "file" (f.txt), "earlier" (the earlier f.bak) and
    "new N" for the files the run creates beside them."""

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
            if old in self.names:
                self.names[new] = self.names.pop(old)
            self.found.append(("rename", old, new))
            return
        self.names.pop(path, None)
        self.found.append(("unlink", path))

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
            self.found.append(("mark", what, call == "fsetxattr"))


def unquote(arg):
    return arg[1:-1] if arg.startswith('"') else arg


class Disk:
    """What is on the disk and what may be, as the run's changes and flushes go by. An
    inode's content is a word: "old" (the file's old text), "earlier" (the earlier
    backup), "empty", "partial" while the run changes it, "final" once it is done."""

    def __init__(self, work):
        self.names = {os.path.join(work, "f.txt"): "file", os.path.join(work, "f.bak"):
                      "earlier"}
        self.kept_names = dict(self.names)
        self.content = {"file": "old", "earlier": "earlier"}
        self.kept_content = dict(self.content)
        self.mark = {"file": False, "earlier": False}
        self.kept_mark = dict(self.mark)

    def apply(self, event, last_change):
        kind = event[0]
        if kind == "create":
            _, path, inode = event
            self.names[path] = inode
            for table in (self.content, self.kept_content):
                table[inode] = "empty"
            self.mark[inode] = self.kept_mark[inode] = False
        elif kind == "change":
            inode = event[1]
            self.content[inode] = "final" if last_change[inode] is event else "partial"
        elif kind == "fsync":
            self.kept_content[event[1]] = self.content[event[1]]
            self.kept_mark[event[1]] = self.mark[event[1]]
        elif kind == "fdatasync":
            self.kept_content[event[1]] = self.content[event[1]]
        elif kind == "dirsync":
            for path in set(self.names) | set(self.kept_names):
                if os.path.dirname(path) == event[1]:
                    self.kept_names.pop(path, None)
                    if path in self.names:
                        self.kept_names[path] = self.names[path]
        elif kind == "syncall":
            self.kept_names = dict(self.names)
            self.kept_content = dict(self.content)
            self.kept_mark = dict(self.mark)
        elif kind == "rename":
            _, old, new = event
            if old in self.names:
                self.names[new] = self.names.pop(old)
        elif kind == "unlink":
            self.names.pop(event[1], None)
        elif kind == "mark":
            self.mark[event[1]] = event[2]

    def possible(self, path):
        """Every (inode, content, marked) the name may have after a power loss now."""
        for inode in {self.names.get(path), self.kept_names.get(path)}:
            if inode is None:
                yield None, None, False
                continue
            now, kept = self.content[inode], self.kept_content[inode]
            for content in {now, kept} | ({"torn"} if now != kept else set()):
                for marked in {self.mark[inode], self.kept_mark[inode]}:
                    yield inode, content, marked


def losses(disk, work, backup_inode, finished):
    """What a power loss now can lose, in words."""
    found = set()
    for _, text, _ in disk.possible(os.path.join(work, "f.txt")):
        for inode, content, marked in disk.possible(os.path.join(work, "f.bak")):
            whole = inode == backup_inode and content == "final"
            if not whole and (inode, content) != ("earlier", "earlier"):
                found.add(f"the backup name holds {content or 'nothing'}")
            if text not in ("old", "final") and not (whole and marked):
                found.add(f"the file is {text} and the backup "
                          f"{'whole' if whole else content or 'gone'}"
                          f"{', marked' if marked else ', unmarked'}")
            if finished and text != "final":
                found.add(f"the run said 0 and the file is {text}")
    return found


def trace_run(nivrel, work, mode):
    """Runs nivrel MODE f.txt in work under strace; returns its status and the trace."""
    trace = os.path.join(work, "trace")
    env = dict(os.environ, TMP=os.path.join(work, "tmp"), NIVREL_TEST_PIPELINE="0",
               ASAN_OPTIONS="detect_leaks=0")
    env.pop("TMPDIR", None)
    proc = limits.run(["strace", "-f", "-qq", "-y", "-o", trace, "-e",
                       "trace=" + ",".join("?" + c for c in CALLS), nivrel, mode, "f.txt"],
                      cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    with open(trace) as f:
        return proc.returncode, f.read().splitlines()


def check_mode(nivrel, root, mode):
    """Traces one run and checks it after each change. Returns the failures."""
    work = os.path.join(root, mode)
    os.makedirs(os.path.join(work, "tmp"))
    with open(os.path.join(work, "f.txt"), "wb") as f:
        f.write(OLD)
    with open(os.path.join(work, "f.bak"), "wb") as f:
        f.write(EARLIER_BACKUP)
    status, lines = trace_run(nivrel, work, mode)
    if status != 0 or read(os.path.join(work, "f.bak")) != OLD:
        return [f"{mode}: the traced run failed: status {status}"]
    calls = Calls(work)
    found = calls.read(lines)
    backup_inode = calls.names.get(os.path.join(work, "f.bak"))
    last_change = {}
    for event in found:
        if event[0] == "change":
            last_change[event[1]] = event
    disk = Disk(work)
    failures = []
    for i, event in enumerate(found):
        disk.apply(event, last_change)
        for problem in sorted(losses(disk, work, backup_inode, i == len(found) - 1)):
            failures.append(f"{mode}, after {' '.join(map(str, event))} "
                            f"(change {i + 1} of {len(found)}): {problem}")
    print(f"nivrel {mode}: {len(found)} changes and flushes, a power loss after each; "
          f"{len(failures)} ways to lose what the user had")
    return failures


def main():
    nivrel = os.path.abspath(sys.argv[1])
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
        for mode in ("-k", "-a"):
            failures += check_mode(nivrel, root, mode)
        for f in failures:
            print(f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
