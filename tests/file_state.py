"""What a crash or a fault left of a file, for the Python tests that look at it."""

import os

MARK = "user.nivrel.rewriting"


def read(path):
    """The file's bytes, or None where it cannot be read (gone, or not a file)."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def has_mark(path):
    """Whether the file carries the rewrite mark."""
    try:
        os.getxattr(path, MARK, follow_symlinks=False)
        return True
    except OSError:
        return False
