#!/usr/bin/env python3
"""nivrel-tree.exe, run under wine case by case from Linux, beside the native nivrel-tree.

    windows_tree_test.py BUILD_DIR NATIVE_NIVREL_TREE

BUILD_DIR is a Windows build (nivrel-tree.exe); NIVREL_WINE names the loader (default
/usr/lib/wine/wine64); keep one wineserver running (wineserver -p) with the same
WINEPREFIX. Names are given as a user types them, relative to the scratch directory, the
current directory (wine's drive Z: is /).

The program keeps the mark of a file being rewritten in a named stream, which wine's
drives do not keep: there it converts nothing, and says so for each file, leaving the
tree as it was and no store behind. What needs no mark runs as on NTFS and is compared
with the native program's: the walk (its order, what it passes over, a file given alone),
--check, the usage screen; and --undo puts back a tree that the native program converted,
ending the file it is in when Ctrl-C comes (the kill needs strace: skipped, saying so,
without it). Every program started here has a time limit and
the file-size limit this process sets itself.
"""

import os
import re
import shutil
import stat
import sys
import tempfile
import unittest

# The source tree stays as it was: no bytecode cache of the modules imported from it.
sys.dont_write_bytecode = True
import limits  # noqa: E402
import strace_trace  # noqa: E402
from tree_fixture import FILES  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
NATIVE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
WINE = os.environ.get("NIVREL_WINE", "/usr/lib/wine/wine64")
TREE = os.path.join(BUILD or ".", "nivrel-tree.exe")
ENV = dict(os.environ, WINEDEBUG="-all", LANG="C.UTF-8")
CTRL_C_STATUS = 0xC000013A & 0xFF  # the low byte is what wine's exit status keeps

# The files a run looks at, of the fixture (which has no link: wine shows a link of
# Linux's as what it leads to, where Windows shows a link): all but the version control
# system's.
WALKED = sorted(n for n in FILES if not n.startswith(".git/"))

NO_MARKS = ("Its file system keeps no marks of a rewrite in progress, so a crash could not "
            "be told apart from its text; left as it is")


def as_native(text):
    """What the Windows program writes, as the native one writes it: LF line ends, "/"
    between the names of a path."""
    return text.replace(b"\r\n", b"\n").replace(b"\\", b"/")


def state_of(top):
    """Every entry below top: its bytes (a link's target), mode and inode."""
    state = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                data = os.readlink(path).encode()
            elif stat.S_ISDIR(st.st_mode):
                data = b""
            else:
                with open(path, "rb") as f:
                    data = f.read()
            state[os.path.relpath(path, top)] = (data, st.st_mode, st.st_ino)
    return state


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nivrel-tree-wine.")
        self.top = os.path.join(self.dir, "top")
        for rel, data in FILES.items():
            path = os.path.join(self.top, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_windows(self, *args):
        p = limits.run([WINE, TREE, *args], cwd=self.dir, env=ENV, capture_output=True,
                       timeout=120)
        return p.returncode, p.stdout, p.stderr

    def run_native(self, *args):
        p = limits.run([NATIVE, *args], cwd=self.dir, capture_output=True)
        return p.returncode, p.stdout, p.stderr


class Check(Case):
    def test_as_the_native_program(self):
        """The same lines as the native program's, in the same order: every file walked,
        sorted, the version control system's passed over; nothing changed."""
        before = state_of(self.top)
        cases = [["--check", "top"], ["--check", "-k", "top"], ["--check", "-A", "top\\sub\\"],
                 ["--check", "-u", "top\\README"], ["--check", "-r", "top", "top\\sub"]]
        for words in cases:
            status, out, err = self.run_windows(*words)
            native = self.run_native(*[w.replace("\\", "/") for w in words])
            self.assertEqual((status, as_native(out), as_native(err)), native, words)
        self.assertIn(b"top\\sub\\deeper\\s.txt: CR LF", self.run_windows("--check", "top")[1])
        self.assertEqual(state_of(self.top), before)

    def test_usage(self):
        """The usage screen, as the native program's, for words it cannot make out."""
        for words in [[], ["-k"], ["--check"], ["-x", "top"], ["--undo"]]:
            status, out, err = self.run_windows(*words)
            self.assertEqual(status, 1, words)
            self.assertEqual((status, as_native(out), as_native(err)), self.run_native(*words),
                             words)


class Convert(Case):
    def test_nothing_converted_where_no_marks_are_kept(self):
        """Each file refused, saying why; the tree as it was, and no store left, at the
        top or in --backups."""
        before = state_of(self.top)
        backups = os.path.join(self.dir, "backups")
        os.mkdir(backups)
        for words in [["-k", "top"], ["--backups", "backups", "-A", "top"]]:
            status, out, err = self.run_windows(*words)
            self.assertEqual(status, 1, words)
            refused = sorted(re.findall(rb"^(.*): " + NO_MARKS.encode() + rb"\r$", err,
                                        re.MULTILINE))
            self.assertEqual(refused, sorted(b"top\\" + n.replace("/", "\\").encode()
                                             for n in WALKED), err)
            self.assertIn(b"Converted: 0 files", out + err)
            self.assertEqual(state_of(self.top), before, words)
            self.assertEqual(os.listdir(backups), [], words)

    def test_undo_of_a_native_run_gives_the_tree_back(self):
        """A run of the native program undone here: every file as it was, with its
        identity and mode, README and README.Debian each from its own backup; the store
        and .nivrel-tree gone, named with either separator."""
        before = state_of(self.top)
        status, out, err = self.run_native("-k", "top")
        if status != 0:
            self.skipTest("the native run converts nothing here: %s" % err.decode())
        found = re.search(rb"--undo (\S+)", out + err)
        converted = re.search(rb"Converted: (\d+) files", out + err)
        self.assertTrue(found and converted, out + err)
        self.assertNotEqual(state_of(self.top), before)
        # As a user of Windows names it: relative, with backslashes.
        store = os.path.relpath(found.group(1).decode(), self.dir).replace("/", "\\")
        status, out, err = self.run_windows("--undo", store)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, b"Put back: %s files; already as they were: 0\r\n" %
                         converted.group(1))
        self.assertEqual(state_of(self.top), before)

    def test_ctrl_c_during_an_undo(self):
        """Ctrl-C (wine's console event for SIGINT, which strace sends as the first file is
        written back): that file is put back whole, no other is begun, and the run ends as
        Ctrl-C ends a program; the same undo again puts back the rest."""
        why = strace_trace.strace_unusable()
        if why:
            self.skipTest(why)
        before = state_of(self.top)
        status, out, err = self.run_native("-k", "top")
        found = re.search(rb"--undo (\S+)", out + err)
        if status != 0 or not found:
            self.skipTest("the native run converts nothing here: %s" % err.decode())
        store = found.group(1).decode()
        converted = state_of(self.top)
        changed = [rel for rel in FILES if converted[rel] != before[rel]]
        stopped = limits.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                              "-e", "inject=pwrite64:signal=SIGINT:when=1", WINE, TREE, "--undo",
                              store], cwd=self.dir, env=ENV, capture_output=True, timeout=120)
        err = stopped.stderr
        self.assertEqual(stopped.returncode, CTRL_C_STATUS, err)
        self.assertIn(b"Put back: 1 files; already as they were: 0\r\n", err)
        now = state_of(self.top)
        back = [rel for rel in changed if now[rel] == before[rel]]
        left = [rel for rel in changed if now[rel] == converted[rel]]
        self.assertEqual((len(back), len(back) + len(left)), (1, len(changed)), (back, left))
        status, out, err = self.run_windows("--undo", store)
        self.assertEqual(status, 0, err)
        self.assertEqual(state_of(self.top), before)


if __name__ == "__main__":
    if BUILD is None or NATIVE is None:
        sys.exit("usage: windows_tree_test.py BUILD_DIR NATIVE_NIVREL_TREE")
    limits.limit_file_size()
    unittest.main(verbosity=2)
