"""What a crash or a fault left of a file, for the Python tests that look at it."""

import os

MARK = "user.nivrel.rewriting"


def read_if_present(path):
    """The file's bytes, or None where nothing is at path; any other failure to read it is
    raised, so that it is not taken for a missing file."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def read(path):
    """The file's bytes, or None where it cannot be read (gone, or not a file)."""
    try:
        return read_if_present(path)
    except OSError:
        return None


def has_mark(path):
    """Whether the file carries the rewrite mark."""
    try:
        os.getxattr(path, MARK, follow_symlinks=False)
        return True
    except OSError:
        return False
