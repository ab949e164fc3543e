#!/usr/bin/env python3
"""nivrel-tree on a small tree: what it converts, skips and keeps, --check, --undo, kills
at chosen calls followed by the same command, and what nivrel makes of a file that a
stopped run left cut.

    tree_test.py NIVREL_TREE NIVREL

Any user; the kills need strace (skipped, saying so, without it).
"""

import fcntl
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
import limits  # noqa: E402
import strace_trace  # noqa: E402
from tree_fixture import FILES  # noqa: E402

TREE, NIVREL = sys.argv[1], sys.argv[2]
# Under the sanitizers: the buffers each worker thread keeps are not leaks.
os.environ["LSAN_OPTIONS"] = "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                            "tree_lsan.supp")

# What -k makes of each file of the fixture, where it converts it: all but these.
SKIPPED = {"data.bin", "utf16.txt", "mac.txt", "lf.txt", "sub/empty", ".git/config"}
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def make_tree(top):
    for rel, data in FILES.items():
        path = os.path.join(top, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.chmod(os.path.join(top, "notes.txt"), 0o640)
    os.symlink("README", os.path.join(top, "link"))


def state_of(top):
    """Every file below top but the stores: its bytes, inode, mode and owner."""
    state = {}
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames[:] = [d for d in dirnames if d != ".nivrel-tree"]
        for name in filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            data = os.readlink(path).encode() if stat.S_ISLNK(st.st_mode) else open(path, "rb").read()
            state[os.path.relpath(path, top)] = (data, st.st_ino, st.st_mode, st.st_uid, st.st_gid)
    return state


def run_tree(*words, **kwargs):
    return limits.run([TREE, *words], capture_output=True, **kwargs)


def stores(top):
    """The stores of runs on top; not one a kill left partly made, which keeps nothing."""
    where = os.path.join(top, ".nivrel-tree")
    names = os.listdir(where) if os.path.isdir(where) else []
    return sorted(os.path.join(where, n) for n in names if not n.endswith(".partial"))


def kill_at(call, n, top):
    """Runs -k on top in one thread, killed at its n-th call of call (under either of its
    names: ftruncate is ftruncate64 on 32-bit targets)."""
    names = "?ftruncate,?ftruncate64" if call == "ftruncate" else call
    limits.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={names}", "-e",
                f"inject={names}:signal=SIGKILL:when={n}", TREE, "-j", "1", "-k", top],
               capture_output=True)


def expect_converted(top, label):
    for rel, data in FILES.items():
        got = open(os.path.join(top, rel), "rb").read()
        want = data if rel in SKIPPED else data.replace(b"\r", b"")
        check(got == want, f"{label}: {rel} holds {got[:40]!r}, not {want[:40]!r}")


def test_convert_and_undo(scratch):
    top = os.path.join(scratch, "convert")
    make_tree(top)
    before = state_of(top)
    done = run_tree("-k", top)
    err = done.stderr.decode()
    check(done.returncode == 0, f"-k: status {done.returncode}: {err}")
    expect_converted(top, "-k")
    after = state_of(top)
    for rel in FILES:
        check(after[rel][1:] == before[rel][1:], f"-k: {rel} kept its inode, mode and owner")
    check(after["link"] == before["link"], "-k: the link is left as it is")
    check("mac.txt: Its line ends are all lone CRs" in err and "-r" in err, "-k: mac.txt named, with -r")
    check("Converted: 8 files (1 of mixed line ends" in err, f"-k: the summary's count: {err}")
    check("1 binary" in err and "1 UTF-16" in err and "1 symbolic links" in err,
          f"-k: the skipped ones counted: {err}")
    [store] = stores(top)
    check(f"nivrel-tree --undo {store}" in err, "-k: the summary gives the undo command")
    for rel, data in FILES.items():
        kept = os.path.join(store, "old", rel)
        if rel in SKIPPED:
            check(not os.path.exists(kept), f"-k: no backup of {rel}")
        else:
            check(open(kept, "rb").read() == data, f"-k: the backup of {rel} is its old text")
    check(stat.S_IMODE(os.stat(os.path.join(store, "old", "notes.txt")).st_mode) == 0o640,
          "-k: the backup of notes.txt has its access")
    check(not any(n.endswith(".bak") and n != "notes.bak" for n in os.listdir(top)),
          "-k: no backup beside the files")
    log = open(os.path.join(store, "log"), "rb").read().decode()
    check(log.rstrip().endswith("end") and "binary rel=data.bin" in log and "converted rel=sub/deeper/s.txt" in log,
          f"-k: the log says what the run did: {log}")
    again = run_tree("-k", top)
    check(again.returncode == 0 and "Converted: 0 files" in again.stderr.decode(),
          f"-k again: nothing to do: {again.stderr.decode()}")
    check(len(stores(top)) == 1, "-k again: no store left by a run that kept nothing")
    undone = run_tree("--undo", store)
    check(undone.returncode == 0, f"--undo: status {undone.returncode}: {undone.stderr.decode()}")
    check(state_of(top) == before, "--undo gives back the tree exactly")
    check(not os.path.exists(os.path.join(top, ".nivrel-tree")), "--undo removes the empty store")


def test_check(scratch):
    top = os.path.join(scratch, "check")
    make_tree(top)
    before = state_of(top)
    done = limits.run([TREE, "--check", "-k", top], capture_output=True)
    out = done.stdout.decode()
    check(done.returncode == 0, f"--check: status {done.returncode}")
    for rel, kind in [("README", "CR LF; -k changes 2 bytes"), ("lf.txt", "LF; -k leaves it as it is"),
                      ("mac.txt", "lone CR; -k skips it"), ("mixed.txt", "mixed; -k changes 2 bytes"),
                      ("data.bin", "binary"), ("utf16.txt", "UTF-16"), ("sub/empty", "none")]:
        check(f"{os.path.join(top, rel)}: {kind}" in out, f"--check says {rel}: {kind}: {out}")
    check("-k would change 8 files" in out, f"--check: the total: {out}")
    check(state_of(top) == before and not os.path.exists(os.path.join(top, ".nivrel-tree")),
          "--check changes nothing")


def kills_unusable():
    """Why the kills through strace cannot be made here, or None."""
    if os.environ.get("NIVREL_TEST_EMULATED"):
        return "under an emulator strace sees the emulator's calls, not the program's"
    return strace_trace.strace_unusable()


def test_kills(scratch):
    """A kill at each chosen call, then the same command, then --undo: nothing lost."""
    if kills_unusable():
        print("skipped the kills: " + kills_unusable())
        return
    cases = [("syncfs", n) for n in (1, 2, 3, 4, 5, 6)] + [("ftruncate", 1), ("pwrite64", 2),
                                                           ("fsetxattr", 3), ("write", 4)]
    for call, n in cases:
        top = os.path.join(scratch, f"kill-{call}-{n}")
        make_tree(top)
        before = state_of(top)
        kill_at(call, n, top)
        label = f"killed at {call} {n}"
        again = run_tree("-k", top)
        check(again.returncode == 0, f"{label}, run again: status {again.returncode}: {again.stderr.decode()}")
        expect_converted(top, label + ", run again")
        for s in stores(top):
            run_tree("--undo", s)
        check(state_of(top) == before, f"{label}: --undo gives back the tree exactly")


def test_cut_file_and_nivrel(scratch):
    """A file a stopped run left cut: nivrel refuses it, naming the store; put back from
    there, nivrel goes on; and the same command of nivrel-tree puts it right itself."""
    if kills_unusable():
        return
    top = os.path.join(scratch, "cut")
    make_tree(top)
    kill_at("ftruncate", 1, top)
    [store] = stores(top)
    path = os.path.join(top, "README")
    check(open(path, "rb").read() not in (FILES["README"], FILES["README"].replace(b"\r", b"")),
          "the first file written is cut")
    refused = limits.run([NIVREL, "-k", path], capture_output=True)
    kept = os.path.join(store, "old", "README")
    check(refused.returncode == 1 and f"its old text is in {kept}" in refused.stderr.decode(),
          f"nivrel refuses the cut file, naming its backup in the store: {refused.stderr.decode()}")
    resumed = run_tree("-k", top)
    err = resumed.stderr.decode()
    check(resumed.returncode == 0 and f"Carried on the stopped run {store}" in err,
          f"the same command carries on the stopped run: {err}")
    expect_converted(top, "carried on")
    # A second cut, put back by hand: nivrel goes on once the file is whole beside it.
    top2 = os.path.join(scratch, "cut-by-hand")
    make_tree(top2)
    kill_at("ftruncate", 1, top2)
    [store2] = stores(top2)
    path2 = os.path.join(top2, "README")
    shutil.copyfile(os.path.join(store2, "old", "README"), path2)
    gone_on = limits.run([NIVREL, "-k", path2], capture_output=True)
    check(gone_on.returncode == 0 and open(path2, "rb").read() == b"read\nme\n",
          f"nivrel goes on once the file is whole beside its backup: {gone_on.stderr.decode()}")


def test_undo_after_kill(scratch):
    """--undo straight after a kill, the store named relative to where it is run: a file
    left cut (its mark naming its backup) is put back with the rest."""
    if kills_unusable():
        return
    for call, n in [("ftruncate", 1), ("fsetxattr", 3), ("syncfs", 5)]:
        top = os.path.join(scratch, f"undo-after-{call}-{n}")
        make_tree(top)
        before = state_of(top)
        kill_at(call, n, top)
        label = f"--undo after a kill at {call} {n}"
        for s in stores(top):
            undone = run_tree("--undo", os.path.relpath(s, scratch), cwd=scratch)
            check(undone.returncode == 0, f"{label}: status {undone.returncode}: {undone.stderr.decode()}")
        check(state_of(top) == before, f"{label}: the tree as it was")
        check(stores(top) == [], f"{label}: the store removed")


def test_files_of_a_rewrite_of_nivrel(scratch):
    """A new backup and a record that a stopped nivrel left beside its file are its
    recovery's: left as they are and named, status 1; a name that only looks like one is
    converted."""
    top = os.path.join(scratch, "nivrel-files")
    os.makedirs(top)
    files = {".nivrel.0123456789abcdef": b"new\r\nbackup\r\n",
             ".nivrel.0123456789abcdef.record": b"record\r\n",
             "notes.bak.nivrel-rewriting": b"file=1:2:3:4\r\n",
             ".nivrel.notes": b"the user's\r\n"}
    for name, data in files.items():
        with open(os.path.join(top, name), "wb") as f:
            f.write(data)
    done = run_tree("-k", top)
    err = done.stderr.decode()
    check(done.returncode == 1, f"nivrel's files: status {done.returncode}: {err}")
    for name, data in files.items():
        got = open(os.path.join(top, name), "rb").read()
        if name == ".nivrel.notes":
            check(got == data.replace(b"\r", b""), f"{name} is converted: {got!r}")
        else:
            check(got == data and f"{name}: Made by a rewrite of nivrel's that has not ended" in err,
                  f"{name} is left as it is, and named: {err}")


def stopped_run(words, stop, fifo):
    """Starts nivrel-tree with words under strace, which stops it by SIGSTOP as stop (an
    inject's call and when) says, its log written into the FIFO made at fifo. Returns
    the process (in a session of its own), the log, read up to the stop, and the pid
    strace names there (0 where the run ended without one)."""
    os.mkfifo(fifo, 0o600)
    call, when = stop
    proc = subprocess.Popen(["strace", "-f", "-qq", "-o", fifo, "-e", f"trace={call}", "-e",
                             f"inject={call}:signal=SIGSTOP:when={when}", TREE, *words],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    log = open(fifo, "rb")
    for line in log:  # each read waits on strace's next line
        if b"--- stopped by SIGSTOP ---" in line:
            return proc, log, int(line.split()[0])
    return proc, log, 0


def continued(proc, log, stopped):
    """Lets the run stopped_run stopped go on, reads strace's log to its end, and returns
    what the run printed on its standard error."""
    if stopped:
        os.kill(stopped, signal.SIGCONT)
    log.read()
    log.close()
    try:
        _, err = proc.communicate(timeout=limits.SECONDS)
    except subprocess.TimeoutExpired:
        limits.stop(proc)
        raise limits.Hung("nivrel-tree, stopped and continued: still running") from None
    return err.decode()


def test_file_changed_during_the_run(scratch):
    """A line appended to a file between its conversion and its rewrite: the file is left
    as it is, with the line, and named; the rest converted; status 1; --undo then gives
    back every other file and leaves that one as it is."""
    if kills_unusable():
        print("skipped the file changed during the run: " + kills_unusable())
        return
    top = os.path.join(scratch, "changed")
    make_tree(top)
    before = state_of(top)
    # The second flush of the file system is the batch's first: its backups are made and
    # no file has been checked, marked or written yet.
    proc, log, stopped = stopped_run(["-j", "1", "-k", top], ("syncfs", 2),
                                     os.path.join(scratch, "changed.strace"))
    readme = os.path.join(top, "README")
    with open(readme, "ab") as f:
        f.write(b"appended\r\n")
    err = continued(proc, log, stopped)
    check(stopped != 0, "strace stopped the run at the batch's first flush")
    check(proc.returncode == 1 and
          "README: Changed by another program during the conversion; left as it is" in err,
          f"the changed file is named, status 1: {proc.returncode}: {err}")
    check(open(readme, "rb").read() == FILES["README"] + b"appended\r\n",
          "the changed file holds what the other program left")
    check(open(os.path.join(top, "notes.md"), "rb").read() == b"m\n", "the others are converted")
    for s in stores(top):
        run_tree("--undo", s)
    after = state_of(top)
    check({k: v for k, v in after.items() if k != "README"} ==
          {k: v for k, v in before.items() if k != "README"},
          "--undo gives back every other file exactly")
    check(open(readme, "rb").read() == FILES["README"] + b"appended\r\n",
          "--undo leaves the changed file as the other program left it")


def test_store_put_in_place_meanwhile(scratch):
    """A directory put in the store's place between its rename and the run's opening it
    again (where others may write beside the stores) is not taken for it: the run stops,
    nothing written into it, no file changed."""
    if kills_unusable():
        print("skipped the store put in place meanwhile: " + kills_unusable())
        return
    top = os.path.join(scratch, "swapped")
    make_tree(top)
    before = state_of(top)
    # The first rename of a run is its new store's, to its own name.
    proc, log, stopped = stopped_run(["-j", "1", "-k", top], ("?renameat,?renameat2", 1),
                                     os.path.join(scratch, "swapped.strace"))
    [store] = stores(top)
    os.rename(store, store + ".moved")
    os.mkdir(store)
    os.mkdir(os.path.join(store, "old"))
    shutil.copyfile(os.path.join(store + ".moved", "log"), os.path.join(store, "log"))
    err = continued(proc, log, stopped)
    check(stopped != 0, "strace stopped the run after its store's rename")
    check(proc.returncode == 1 and f"{store}: " in err,
          f"the run stops, naming the store: {proc.returncode}: {err}")
    check(sorted(os.listdir(store)) == ["log", "old"] and os.listdir(os.path.join(store, "old")) == [],
          "nothing written into the other directory")
    check(state_of(top) == before, "no file changed")


def test_locked_and_usage(scratch):
    top = os.path.join(scratch, "locked")
    make_tree(top)
    with open(os.path.join(top, "README"), "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        done = run_tree("-k", top)
    err = done.stderr.decode()
    check(done.returncode == 1 and "README: Locked by another process; try again later" in err,
          f"a locked file is left, said so, status 1: {err}")
    check(open(os.path.join(top, "README"), "rb").read() == FILES["README"], "the locked file is as it was")
    check(open(os.path.join(top, "notes.md"), "rb").read() == b"m\n", "the others are converted")
    for words in [[], ["-k"], ["-k", "-r", top], ["--check", "--backups", top, top], ["--undo"],
                  ["-x", top], ["-j", "0", "-k", top]]:
        bad = run_tree(*words)
        check(bad.returncode == 1 and "Usage: nivrel-tree" in bad.stderr.decode(),
              f"{words}: the usage screen, status 1")


def test_many_files_many_threads(scratch):
    top = os.path.join(scratch, "many")
    for d in range(10):
        os.makedirs(os.path.join(top, f"d{d}"))
        for i in range(50):
            with open(os.path.join(top, f"d{d}", f"f{i}.txt"), "wb") as f:
                f.write(b"line %d\r\n" % i * (i + 1))
    before = state_of(top)
    done = run_tree("-j", "4", "-k", top)
    check(done.returncode == 0 and "Converted: 500 files" in done.stderr.decode(),
          f"-j 4: 500 files converted: {done.stderr.decode()}")
    check(all(b"\r" not in v[0] for v in state_of(top).values()), "-j 4: every file converted")
    [store] = stores(top)
    run_tree("--undo", store)
    check(state_of(top) == before, "-j 4: --undo gives back the tree exactly")


def main():
    limits.limit_file_size()
    with tempfile.TemporaryDirectory(prefix="nivrel-tree-test.") as scratch:
        for test in [test_convert_and_undo, test_check, test_kills, test_cut_file_and_nivrel,
                     test_undo_after_kill, test_files_of_a_rewrite_of_nivrel,
                     test_file_changed_during_the_run, test_store_put_in_place_meanwhile,
                     test_locked_and_usage,
                     test_many_files_many_threads]:
            test(scratch)
    if failures:
        print(f"{len(failures)} failed")
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
