#!/usr/bin/env python3
"""Writes a zip of the given files, each under its base name, that depends on their bytes
alone: every entry dated DATE (YYYY-MM-DD, midnight), readable by all, no extra fields.

    zip_files.py ZIP DATE FILE...
"""
import os
import sys
import zipfile

zip_path, date, files = sys.argv[1], sys.argv[2], sys.argv[3:]
year, month, day = (int(part) for part in date.split("-"))
with zipfile.ZipFile(zip_path + ".new", "w") as z:
    for path in files:
        entry = zipfile.ZipInfo(os.path.basename(path), (year, month, day, 0, 0, 0))
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.create_system = 3  # Unix, so that the permissions below are read
        entry.external_attr = 0o100644 << 16
        with open(path, "rb") as f:
            z.writestr(entry, f.read(), compresslevel=9)
os.replace(zip_path + ".new", zip_path)
