"""The oracle of the crash tests (oracle.h; the command oracle_main.cpp makes of it), as the
Python scripts ask it whether a crash, and each run of the command after it, lost the user
anything; and what those scripts check of a run after a crash besides.

A sequence keeps its files (the old text as the oracle follows it, a run's message, the
file's text as that run began) in a directory of its own, outside the directory of the
file: the oracle reads every word of a message as a place the old text may be, relative to
the file's directory, and none of them may find the sequence's own copy there.
"""

import os

import limits
from file_state import read


class Sequence:
    """A crash and the runs after it, on FILE (backup name BACKUP) in a directory, judged
    by the oracle: ORACLE is the command, OPTION the runs' conversion option, OLD the file's
    text as the crashed run began, SCRATCH an empty directory of the sequence's own."""

    def __init__(self, oracle, option, old, scratch, file="f.txt", backup="f.bak"):
        self.oracle, self.option, self.file, self.backup = oracle, option, file, backup
        self.old, self.message, self.began = (os.path.join(scratch, n)
                                              for n in ("old", "message", "began"))
        with open(self.old, "wb") as f:
            f.write(old)

    def ask(self, d, *run):
        """The oracle's problems with what is in the directory d now, after a run (status,
        message file, began file) where one is given."""
        asked = limits.run([self.oracle, self.option, self.old, self.file, self.backup,
                            *map(str, run)], cwd=d, capture_output=True)
        if asked.returncode not in (0, 1):
            raise RuntimeError(f"oracle: status {asked.returncode}: "
                               f"{asked.stderr.decode(errors='replace').strip()}")
        return asked.stdout.decode(errors="replace").splitlines()

    def after_crash(self, d):
        """What the crash lost, as the oracle sees it in the directory d."""
        return self.ask(d)

    def after_run(self, d, status, printed, began):
        """What the run that ended with status, having printed printed (bytes) and begun on
        the file holding began (None where there was none), lost or did wrong."""
        for path, text in ((self.message, printed), (self.began, began or b"")):
            with open(path, "wb") as f:
                f.write(text)
        return self.ask(d, status, self.message, self.began)


def leftovers(d):
    """What in the directory d a run of the program may leave behind: new backups under the
    claim's name, and records (under their private names or in place)."""
    return sorted(n for n in os.listdir(d)
                  if n.startswith(".nivrel.") or n.endswith(".nivrel-rewriting"))


# The notes of run_again, in words.
NOTED = {"refused": "refused with the file whole",
         "left": "said 0 and left a new backup or a record behind"}


def run_again(sequence, argv, d, env, whole):
    """Runs argv (the crashed command) again in the directory d, the file and backup names
    those of sequence, and judges it: the oracle's problems, and besides them a status
    other than 0 or 1 and a refusal that changed the file or its backup (a refusal changes
    nothing). Returns (problems, notes): the notes say "refused" for a refusal of a file
    that was whole (its text one of whole), and "left" for a run that said 0 and left a new
    backup or a record behind; neither loses anything, and each script says whether
    they fail it."""
    file, backup = os.path.join(d, sequence.file), os.path.join(d, sequence.backup)
    before = read(file), read(backup)
    proc = limits.run(argv, cwd=d, env=env, capture_output=True)
    problems = sequence.after_run(d, proc.returncode, proc.stdout + proc.stderr, before[0])
    said = (proc.stdout + proc.stderr).decode(errors="replace").strip()
    notes = set()
    if proc.returncode == 1:
        if (read(file), read(backup)) != before:
            problems.append(f"status 1 ({said}), and it changed the file or its backup")
        if before[0] in whole:
            notes.add("refused")
    elif proc.returncode == 0:
        if leftovers(d):
            notes.add("left")
    else:
        problems.append(f"status {proc.returncode} ({said})")
    return [f"run again: {p}" for p in problems], notes
