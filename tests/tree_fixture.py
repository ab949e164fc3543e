"""The small tree nivrel-tree's tests convert, on Linux and under wine: path -> bytes."""

FILES = {
    "README": b"read\r\nme\r\n",
    "README.Debian": b"debian\r\nnotes\r\n",  # shares nivrel's backup name README.bak
    "notes.txt": b"n\r\n",
    "notes.md": b"m\r\n",  # shares notes.bak with notes.txt
    "notes.bak": b"the user's own\r\n",  # converted as any other file, never replaced
    "data.bin": b"bin\0ary\r\n",
    "utf16.txt": b"\xff\xfea\0\r\0\n\0",
    "mac.txt": b"old\rmac\r",
    "mixed.txt": b"a\r\nb\rc\n",
    "lf.txt": b"already\n",
    "sub/deeper/s.txt": b"s\r\n" * 1000,
    "sub/empty": b"",
    ".git/config": b"[core]\r\n",
    "large.txt": b"large line\r\n" * 200000,  # past what is converted in memory
}
