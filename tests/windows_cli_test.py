#!/usr/bin/env python3
"""The Windows program, run under wine case by case from Linux.

    windows_cli_test.py BUILD_DIR

BUILD_DIR is a Windows build: nivrel.exe, and tests/windows/hold_open.exe, which holds a
file open with a share mode while another process meets it. NIVREL_WINE names the loader
(default /usr/lib/wine/wine64); keep one wineserver running (wineserver -p) with the same
WINEPREFIX, or each case pays for starting one. Names are given as a user types them, with
the scratch directory as the current directory (wine's drive Z: is /).

Messages go to standard error in text mode, each line ending in CR LF: expected texts are
written with "\\n" and compared as the platform writes them (UTF-8 in a file or a pipe; on a
console, a pseudo-terminal that wine makes one of, as the characters it shows). The cases
that need Linux's strace (Ctrl-C at a chosen call) or root (a full tmpfs) say so and skip
without them. Every program started here has a time limit and a file-size limit.
"""

import errno
import fcntl
import os
import pty
import re
import resource
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

# The source tree stays as it was: no bytecode cache of the modules imported from it.
sys.dont_write_bytecode = True
import limits  # noqa: E402
# A file that cannot be read for another reason than its absence fails the test.
from file_state import read_if_present as read  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
WINE = os.environ.get("NIVREL_WINE", "/usr/lib/wine/wine64")
NIVREL = os.path.join(BUILD or ".", "nivrel.exe")
HOLD_OPEN = os.path.join(BUILD or ".", "tests", "windows", "hold_open.exe")
ENV = dict(os.environ, WINEDEBUG="-all", LANG="C.UTF-8")
CTRL_C_STATUS = 0xC000013A & 0xFF  # the low byte is what wine's exit status keeps

USAGE = """Nivrel Version 1.0
  Usage: nivrel [options] <source file> [<target file>]
  Options:
    -a Append LF character after each CR character (mac2dos)
    -A Prepend CR character before each LF character (unix2dos)
    -k Kill all CR characters (dos2unix)
    -K Kill all LF characters (dos2mac)
    -r Replace each CR characters by LF character (mac2unix)
    -R Replace each LF characters by CR character (unix2mac)
    -u 'Undouble' CR characters
    -U 'Undouble' LF characters
    -v Increase verbosity
"""
TEXT = b"one\r\ntwo\r\n\x00\x1a\xff\r\r\n\n"


def console(text):
    """A message as the program writes it to standard error: CR LF line ends."""
    return text.replace("\n", "\r\n").encode()


def limit_file_size():
    """In each program started here: no file written past 256 MiB."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (256 << 20, 256 << 20))


def windows_name(path):
    """A Linux path as the program names it: wine's drive Z: is /."""
    return "Z:" + path.replace("/", "\\")


def write(path, data, read_only=False):
    with open(path, "wb") as f:
        f.write(data)
    # wine shows a file the user cannot write as read-only.
    os.chmod(path, 0o444 if read_only else 0o644)


def windows_temp_dir():
    """Where the program's temporary files go: TMP as wine sets it, under the prefix."""
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    users = os.path.join(prefix, "drive_c", "users")
    return [os.path.join(users, u, "Temp") for u in os.listdir(users)] if os.path.isdir(users) else []


def on_console(args, cwd):
    """Runs nivrel with a console as its standard streams: a pseudo-terminal, which wine
    makes a console of, wide enough that no line wraps. Returns the status and what the
    console shows, as text: the terminal sequences it is drawn with (a cursor moved right
    for each space) read back into characters, and CRs left out."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 2000, 0, 0))
    try:
        p = subprocess.Popen([WINE, NIVREL, *args], cwd=cwd, env=ENV, stdin=slave, stdout=slave,
                             stderr=slave, preexec_fn=limit_file_size)
    finally:
        os.close(slave)
    shown = b""
    deadline = time.monotonic() + 120
    try:
        # Until every holder of the terminal (the program, wine's console) has closed it.
        while time.monotonic() < deadline:
            if not select.select([master], [], [], deadline - time.monotonic())[0]:
                continue
            try:
                data = os.read(master, 65536)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                break
            if not data:
                break
            shown += data
        else:
            p.kill()
    finally:
        os.close(master)
    status = p.wait(timeout=60)
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), shown.decode())
    return status, re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text).replace("\r", "")


class Drive:
    """A drive letter of wine's for the directory root while the block runs."""

    def __init__(self, root):
        devices = os.path.join(os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")),
                               "dosdevices")
        for letter in "nopqrstuvwxy":
            self.link = os.path.join(devices, letter + ":")
            try:
                os.symlink(root, self.link)
            except FileExistsError:
                continue
            self.letter = letter.upper()
            return
        raise unittest.SkipTest("every drive letter from N: to Y: is taken in wine's prefix")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.remove(self.link)


class ReadOnly:
    """The directory path cannot take new files while the block runs: a read-only tmpfs
    over it for root, whom wine lets write anything else; its write bits taken away for
    any other user."""

    def __init__(self, case, path):
        self.path, self.mounted = path, os.geteuid() == 0
        if self.mounted:
            if not shutil.which("mount"):
                case.skipTest("needs mount for a read-only directory as root")
            subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", path],
                           check=True, timeout=60)
        else:
            os.chmod(path, 0o555)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.mounted:
            subprocess.run(["umount", "-l", self.path], check=True, timeout=60)
        else:
            os.chmod(self.path, 0o755)


def leftover_temp_files():
    return sorted(n for d in windows_temp_dir() if os.path.isdir(d)
                  for n in os.listdir(d) if n.startswith("nivrel."))


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nivrel-wine.")
        self.temp_before = leftover_temp_files()

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_nivrel(self, *args, stdin=None, input_bytes=None):
        p = subprocess.run([WINE, NIVREL, *args], cwd=self.dir, env=ENV, stdin=stdin,
                           input=input_bytes, capture_output=True, timeout=120,
                           preexec_fn=limit_file_size)
        return p.returncode, p.stdout, p.stderr

    def assert_no_new_temp_files(self):
        self.assertEqual(leftover_temp_files(), self.temp_before)

    def assert_three_blocks(self, err, temp):
        """err is what -vv -k notes.txt prints in place, with one temporary name matching
        the pattern temp in both of its blocks."""
        expected = ("\r\nSource     : notes\\.txt\r\nDestination: (%s)\r\nKill all CR characters\r\n"
                    "\r\nSource     : notes\\.txt\r\nDestination: notes\\.bak\r\nNo conversion\r\n"
                    "\r\nSource     : (%s)\r\nDestination: notes\\.txt\r\nNo conversion\r\n"
                    % (temp, temp))
        m = re.fullmatch(expected, err.decode())
        self.assertIsNotNone(m, err)
        self.assertEqual(m.group(1), m.group(2))


class Holder:
    """hold_open as a context: the file is held open until the block ends."""

    def __init__(self, case, how, name):
        self.p = subprocess.Popen([WINE, HOLD_OPEN, how, name], cwd=case.dir, env=ENV,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  preexec_fn=limit_file_size)
        line = self.p.stdout.readline()
        case.assertEqual(line.strip(), b"held", "hold_open did not open " + name)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.p.stdin.close()
        self.p.wait(timeout=60)


class TwoFileRun(Case):
    def test_table(self):
        # (arguments, files before, status, standard error, files after)
        cases = [
            ((), {}, 1, USAGE, {}),
            (("-x", "a", "b"), {"a": TEXT}, 1, "Illegal option -x\n" + USAGE, {"b": None}),
            (("-k", "-K", "a", "b"), {"a": TEXT}, 0, "Only one conversion allowed.\n",
             {"b": TEXT.replace(b"\n", b"")}),
            (("--", "-k", "b"), {"-k": TEXT}, 0, "", {"b": TEXT}),
            (("-vv", "a", "b"), {"a": TEXT}, 0,
             "\nSource     : a\nDestination: b\nNo conversion\n", {"b": TEXT}),
            (("-v", "-k", "a", "b"), {"a": TEXT}, 0, "Kill all CR characters\n",
             {"b": TEXT.replace(b"\r", b"")}),
            (("missing", "b"), {}, 1, "missing: No such file or directory\n", {"b": None}),
            (("a", "b", "c"), {"a": TEXT}, 1, USAGE, {"b": None}),
            # A directory is "Permission denied", source or destination.
            ((".", "b"), {}, 1, ".: Permission denied\n", {"b": None}),
            (("a", "sub"), {"a": TEXT, "sub/": None}, 1, "sub: Permission denied\n", {}),
            (("-A", "a", "b"), {"a": b"x\ny\r\n"}, 0, "", {"b": b"x\r\ny\r\r\n"}),
            # A letter outside ASCII is named whole, as typed: one UTF-16 unit or two.
            (("-é", "a", "b"), {"a": TEXT}, 1, "Illegal option -é\n" + USAGE, {"b": None}),
            (("-k名", "a", "b"), {"a": TEXT}, 1, "Illegal option -名\n" + USAGE, {"b": None}),
            (("-😀", "a", "b"), {"a": TEXT}, 1, "Illegal option -😀\n" + USAGE, {"b": None}),
        ]
        # wine lets root write a file whatever its bits, so that it is never read-only.
        if os.geteuid() != 0:
            cases.append((("a", "ro"), {"a": TEXT, "ro": b"kept"}, 1, "ro: Permission denied\n",
                          {"ro": b"kept"}))
        for args, before, status, stderr, after in cases:
            with self.subTest(args=args):
                for name in os.listdir(self.dir):
                    p = self.path(name)
                    os.chmod(p, 0o755)
                    shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
                for name, data in before.items():
                    if name.endswith("/"):
                        os.mkdir(self.path(name))
                    else:
                        write(self.path(name), data, read_only=name == "ro")
                got = self.run_nivrel(*args)
                self.assertEqual(got[0], status)
                self.assertEqual(got[1], b"")
                self.assertEqual(got[2], console(stderr))
                for name, data in after.items():
                    self.assertEqual(read(self.path(name)), data, name)

    def test_destination_that_is_the_source_refused_under_every_spelling(self):
        os.mkdir(self.path("sub"))
        spellings = ["sub\\notes.txt", "sub/notes.txt", ".\\sub\\notes.txt",
                     "sub\\..\\sub\\notes.txt", "SUB\\NOTES.TXT", "sub\\notes.txt.",
                     "Z:" + self.path("sub/notes.txt").replace("/", "\\"),
                     "Z:sub\\notes.txt"]
        for destination in spellings:
            with self.subTest(destination=destination):
                write(self.path("sub/notes.txt"), TEXT)
                got = self.run_nivrel("-k", "sub\\notes.txt", destination)
                self.assertEqual(got[0], 1)
                self.assertEqual(got[2], console(destination + ": Permission denied\n"))
                self.assertEqual(read(self.path("sub/notes.txt")), TEXT)

    def test_share_modes_between_two_processes(self):
        write(self.path("a"), TEXT)
        write(self.path("b"), b"old")
        # A source another program writes; a destination another program reads, not
        # sharing writes.
        with Holder(self, "write", "a"):
            self.assertEqual(self.run_nivrel("a", "c"), (1, b"", console("a: Permission denied\n")))
        self.assertIsNone(read(self.path("c")))
        with Holder(self, "read", "b"):
            self.assertEqual(self.run_nivrel("a", "b"), (1, b"", console("b: Permission denied\n")))
        self.assertEqual(read(self.path("b")), b"old")

    def test_destination_being_converted_in_place_refused(self):
        # A run converting b in place holds its lock: the copy into b waits for nothing
        # and writes nothing.
        write(self.path("a"), TEXT)
        write(self.path("b"), b"old")
        with Holder(self, "lock", "b"):
            self.assertEqual(self.run_nivrel("a", "b"),
                             (1, b"", console("b: Locked by another process; try again later\n")))
        self.assertEqual(read(self.path("b")), b"old")

    def test_standard_streams_carry_bytes_as_they_are(self):
        write(self.path("a"), TEXT)
        for name in ("/dev/stdout", "\\dev\\stdout"):
            with self.subTest(name=name):
                self.assertEqual(self.run_nivrel("-A", "a", name),
                                 (0, TEXT.replace(b"\n", b"\r\n"), b""))
        with open(self.path("a"), "rb") as f:
            self.assertEqual(self.run_nivrel("-k", "/dev/stdin", "out", stdin=f), (0, b"", b""))
        self.assertEqual(read(self.path("out")), TEXT.replace(b"\r", b""))
        # Standard error keeps text mode for the messages, which come first, but not for
        # the converted bytes: each LF stays one byte.
        for name in ("/dev/stderr", "\\dev\\stderr", "/dev/fd/2"):
            with self.subTest(name=name):
                self.assertEqual(self.run_nivrel("-v", "-k", "a", name),
                                 (0, b"", console("Kill all CR characters\n") +
                                  TEXT.replace(b"\r", b"")))

    def test_utf8_and_long_names(self):
        name = "ünïcødé 名前 ✓.txt"
        deep = os.path.join(*(["d" * 60] * 5))
        os.makedirs(self.path(deep))
        long_name = deep + "/" + "n" * 40 + ".txt"
        self.assertGreater(len(self.path(long_name)), 300)
        for source in (name, long_name.replace("/", "\\")):
            with self.subTest(source=source[:20]):
                write(self.path(source.replace("\\", "/")), TEXT)
                got = self.run_nivrel("-vv", "-k", source, source + ".out")
                self.assertEqual(got[0], 0, got[2])
                self.assertEqual(got[2], console("\nSource     : %s\nDestination: %s.out\n"
                                                 "Kill all CR characters\n" % (source, source)))
                self.assertEqual(read(self.path(source.replace("\\", "/") + ".out")),
                                 TEXT.replace(b"\r", b""))


class InPlaceRun(Case):
    def test_converts_with_a_backup_keeping_the_file(self):
        write(self.path("notes.txt"), TEXT)
        inode = os.stat(self.path("notes.txt")).st_ino
        self.assertEqual(self.run_nivrel("-v", "-k", "notes.txt"),
                         (0, b"", console("Kill all CR characters\n")))
        self.assertEqual(read(self.path("notes.txt")), TEXT.replace(b"\r", b""))
        self.assertEqual(read(self.path("notes.bak")), TEXT)
        self.assertEqual(os.stat(self.path("notes.txt")).st_ino, inode)
        self.assertEqual(sorted(os.listdir(self.dir)), ["notes.bak", "notes.txt"])
        self.assert_no_new_temp_files()

    def test_three_blocks_at_verbosity_two(self):
        write(self.path("notes.txt"), TEXT)
        status, _, err = self.run_nivrel("-vv", "-k", "notes.txt")
        self.assertEqual(status, 0)
        self.assert_three_blocks(err, r"[A-Z]:\\.*\\nivrel\.[1-9][0-9]*")

    def test_names_with_either_separator_and_a_drive(self):
        os.mkdir(self.path("old.d"))
        cases = [("old.d\\readme", "old.d/readme.bak"), ("old.d/notes.txt", "old.d/notes.bak"),
                 ("Z:drive.txt", "drive.bak"), ("ünï 名前.txt", "ünï 名前.bak")]
        for name, backup in cases:
            with self.subTest(name=name):
                file = name[2:] if name.startswith("Z:") else name.replace("\\", "/")
                write(self.path(file), TEXT)
                self.assertEqual(self.run_nivrel("-k", name), (0, b"", b""))
                self.assertEqual(read(self.path(file)), TEXT.replace(b"\r", b""))
                self.assertEqual(read(self.path(backup)), TEXT)

    def test_refusals_leave_the_file_unchanged(self):
        write(self.path("data.bak"), TEXT)
        write(self.path("DATA2.BAK"), TEXT)
        cases = [("data.bak", "data.bak: Permission denied\n"),
                 # The backup name DATA2.bak is the file itself where case is ignored.
                 ("DATA2.BAK", "DATA2.bak: Permission denied\n"),
                 ("missing.txt", "missing.txt: No such file or directory\n"),
                 (".", ".: Permission denied\n")]
        for name, stderr in cases:
            with self.subTest(name=name):
                self.assertEqual(self.run_nivrel("-k", name), (1, b"", console(stderr)))
        self.assertEqual(read(self.path("data.bak")), TEXT)
        self.assertEqual(read(self.path("DATA2.BAK")), TEXT)
        self.assertIsNone(read(self.path("missing.bak")))

    @unittest.skipIf(os.geteuid() == 0, "wine lets root write a file whatever its bits")
    def test_read_only_file_is_neither_rewritten_nor_restored(self):
        write(self.path("ro.txt"), TEXT, read_only=True)
        self.assertEqual(self.run_nivrel("-k", "ro.txt"),
                         (1, b"", console("ro.txt: Permission denied\n" * 2)))
        self.assertEqual(read(self.path("ro.txt")), TEXT)
        self.assertEqual(read(self.path("ro.bak")), TEXT)

    def test_another_program_writing_the_file(self):
        # The file may be read while another program has it open for writing, but not
        # written back: neither the rewrite nor the restore can open it, and it stays.
        write(self.path("busy.txt"), TEXT)
        with Holder(self, "write", "busy.txt"):
            self.assertEqual(self.run_nivrel("-k", "busy.txt"),
                             (1, b"", console("busy.txt: Permission denied\n" * 2)))
        self.assertEqual(read(self.path("busy.txt")), TEXT)

    def test_one_run_per_file(self):
        write(self.path("locked.txt"), TEXT)
        with Holder(self, "lock", "locked.txt"):
            self.assertEqual(self.run_nivrel("-k", "locked.txt"),
                             (1, b"", console("locked.txt: Locked by another process; "
                                              "try again later\n")))
        self.assertEqual(sorted(os.listdir(self.dir)), ["locked.txt"])
        self.assertEqual(read(self.path("locked.txt")), TEXT)
        self.assert_no_new_temp_files()

    def test_long_name(self):
        deep = os.path.join(*(["d" * 60] * 5))
        os.makedirs(self.path(deep))
        name = deep.replace("/", "\\") + "\\" + "n" * 40 + ".txt"
        write(self.path(name.replace("\\", "/")), TEXT)
        self.assertEqual(self.run_nivrel("-k", name), (0, b"", b""))
        self.assertEqual(read(self.path(name.replace("\\", "/"))), TEXT.replace(b"\r", b""))
        self.assertEqual(read(self.path(name.replace("\\", "/")[:-4] + ".bak")), TEXT)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("mount"), "needs root to mount a tmpfs")
    def test_write_back_failure_restores_the_file(self):
        # -A doubles a text of LFs: the file and its backup fit, the converted text does
        # not. wine cannot reserve space first, so the rewrite fails half-way and the file
        # is put back from the backup.
        disk = self.path("disk")
        os.mkdir(disk)
        limits.run(["mount", "-t", "tmpfs", "-o", "size=600k", "tmpfs", disk], check=True)
        try:
            old = b"\n" * (250 * 1024)
            write(os.path.join(disk, "full.txt"), old)
            status, _, err = self.run_nivrel("-A", "disk\\full.txt")
            self.assertEqual(status, 1)
            self.assertEqual(err, console("disk\\full.txt: No space left on device\n"))
            self.assertEqual(read(os.path.join(disk, "full.txt")), old)
            self.assertEqual(read(os.path.join(disk, "full.bak")), old)
        finally:
            limits.run(["umount", "-l", disk], check=True)


class Messages(Case):
    """Names in messages as typed: UTF-8 bytes in a file or a pipe, the characters
    themselves on a console."""

    NAME = "nope/naïve ✓.txt"

    def test_utf8_bytes_in_a_file_or_a_pipe(self):
        write(self.path("a"), TEXT)
        expected = console(self.NAME + ": No such file or directory\n")
        self.assertEqual(self.run_nivrel("a", self.NAME), (1, b"", expected))
        with tempfile.TemporaryFile(dir=self.dir) as err:
            p = subprocess.run([WINE, NIVREL, "a", self.NAME], cwd=self.dir, env=ENV,
                               stderr=err, timeout=120, preexec_fn=limit_file_size)
            err.seek(0)
            self.assertEqual((p.returncode, err.read()), (1, expected))

    def test_characters_on_a_console(self):
        write(self.path("naïve.txt"), TEXT)
        # Past the pieces of 512 bytes that the console is given, one ending within a
        # character's two bytes.
        long_name = "nope/" + "/".join(["é" * 100] * 3) + "/x"
        cases = [
            (("-k", "naïve.txt", self.NAME), 1, self.NAME + ": No such file or directory\n"),
            (("-vv", "-k", "naïve.txt", "naïve ✓.out"), 0,
             "\nSource     : naïve.txt\nDestination: naïve ✓.out\nKill all CR characters\n"),
            (("-é", "a", "b"), 1, "Illegal option -é\n" + USAGE),
            (("naïve.txt", long_name), 1, long_name + ": No such file or directory\n"),
        ]
        for args, status, shown in cases:
            with self.subTest(args=args[:2]):
                self.assertEqual(on_console(args, self.dir), (status, shown))
        self.assertEqual(read(self.path("naïve ✓.out")), TEXT.replace(b"\r", b""))


class TemporaryName(Case):
    """With no usable TMP the temporary file goes to the root of the current drive, and
    messages name it /nivrel.N. The current drive is one of wine's, mapped to a scratch
    directory, so that its root is not the machine's /; TMP is set through cmd, since
    wine gives its programs TMP from its registry."""

    def run_without_tmp(self, root, *args):
        words = [windows_name(NIVREL), *args]
        # wine quotes the command for cmd as a whole, and cmd reads no quotes within it.
        if any(c in word for word in words for c in ' "&|<>^%'):
            self.skipTest("a name that cmd would need quoted: %s" % words)
        with Drive(root) as drive:
            command = "set TMP=%s:\\no-such-dir&& %s" % (drive.letter, " ".join(words))
            p = subprocess.run([WINE, "cmd", "/c", command], cwd=root, env=ENV,
                               capture_output=True, timeout=120, preexec_fn=limit_file_size)
        return p.returncode, p.stdout, p.stderr

    def test_named_from_slash_in_the_verbose_report(self):
        root = self.path("drive")
        os.mkdir(root)
        write(os.path.join(root, "notes.txt"), TEXT)
        status, _, err = self.run_without_tmp(root, "-vv", "-k", "notes.txt")
        self.assertEqual(status, 0, err)
        self.assert_three_blocks(err, r"/nivrel\.[1-9][0-9]*")
        self.assertEqual(read(os.path.join(root, "notes.txt")), TEXT.replace(b"\r", b""))
        self.assertEqual(sorted(os.listdir(root)), ["notes.bak", "notes.txt"])

    def test_named_from_slash_in_an_error_line(self):
        # The drive's root takes no file: the one the name stands for, not the machine's /.
        root = self.path("drive")
        os.mkdir(root)
        write(self.path("notes.txt"), TEXT)
        with ReadOnly(self, root):
            status, _, err = self.run_without_tmp(root, "-k", windows_name(self.path("notes.txt")))
        self.assertEqual(status, 1)
        self.assertRegex(err.decode(), r"\A/nivrel\.[1-9][0-9]*: Permission denied\r\n\Z")
        self.assertEqual(read(self.path("notes.txt")), TEXT)
        self.assertEqual(sorted(os.listdir(self.dir)), ["drive", "notes.txt"])


@unittest.skipUnless(shutil.which("strace"), "needs strace")
class CtrlC(Case):
    """Ctrl-C (wine turns SIGINT into the console's Ctrl-C event) at a chosen write: strace
    sends the run SIGINT as it enters that call. The file's 9 MB are copied into the backup
    (several pwrite64 calls, before the held stretch), then its 6.6 MB converted are written
    back (several more, held): interrupted at the first of those, the run has most of its
    rewrite still to do when the event's thread starts, so that a rewrite not held would be
    cut. A first run, only traced, counts the backup's calls.

    Nothing waits on the trace: strace ends when the run and whatever it started have
    ended, and its status is the run's. Its standard error is a file, which a program the
    run started and left behind cannot hold open, and every wait is bounded."""

    OLD = TEXT * 600000
    TIMEOUT = 120

    def traced_run(self, strace_args, name):
        """Runs nivrel -k NAME under strace with strace_args; returns (status, stderr)."""
        with tempfile.TemporaryFile() as err:
            p = subprocess.Popen(["strace", "-f", "-qq"] + strace_args + [WINE, NIVREL, "-k", name],
                                 cwd=self.dir, env=ENV, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err, preexec_fn=limit_file_size)
            try:
                status = p.wait(timeout=self.TIMEOUT)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                self.fail("the traced run had not ended after %d s" % self.TIMEOUT)
            err.seek(0)
            return status, err.read().decode(errors="replace")

    def backup_writes(self):
        write(self.path("count.txt"), self.OLD)
        with tempfile.NamedTemporaryFile("r") as trace:
            status, err = self.traced_run(["-o", trace.name, "-e", "trace=pwrite64"], "count.txt")
            self.assertEqual(status, 0, err)
            fds = [m.group(1) for m in re.finditer(r"pwrite64\((\d+),", trace.read())]
        for name in ("count.txt", "count.bak"):
            os.remove(self.path(name))
        return fds.index(fds[-1]) if fds else 0

    def interrupt_at_write(self, nth):
        write(self.path("notes.txt"), self.OLD)
        status, err = self.traced_run(["-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                                       "inject=pwrite64:signal=SIGINT:when=%d" % nth], "notes.txt")
        self.assertEqual(status, CTRL_C_STATUS, err)
        return err

    def test_ctrl_c_while_held_waits_for_the_rewrite(self):
        self.interrupt_at_write(self.backup_writes() + 1)
        self.assertTrue(read(self.path("notes.txt")) == self.OLD.replace(b"\r", b""))
        self.assertTrue(read(self.path("notes.bak")) == self.OLD)
        self.assertEqual(sorted(os.listdir(self.dir)), ["notes.bak", "notes.txt"])
        self.assert_no_new_temp_files()

    def test_ctrl_c_before_the_backup_is_in_place_removes_what_the_run_made(self):
        self.interrupt_at_write(1)
        self.assertTrue(read(self.path("notes.txt")) == self.OLD)
        self.assertEqual(sorted(os.listdir(self.dir)), ["notes.txt"])
        self.assert_no_new_temp_files()


if __name__ == "__main__":
    if BUILD is None:
        sys.exit("usage: windows_cli_test.py BUILD_DIR")
    limits.limit_file_size()
    unittest.main(verbosity=2)
