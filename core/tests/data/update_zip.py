#!/usr/bin/env python3
"""Writes an update archive with Python's zipfile.

    update_zip.py OUT SPEC...

    update_zip.py --json < [{"out": OUT, "specs": [SPEC...], "flags": [...]}, ...]

SPEC is NAME=TEXT (a file), NAME/ (a folder), NAME@TARGET (a symbolic link
entry), NAME+x=TEXT (an executable file) or NAME%=SIZE (SIZE bytes of data
that does not compress). Afterwards --truncate cuts the archive in half and
--flip changes one byte of the first file's data.
"""
import json
import os
import stat
import sys
import zipfile

def write(out, specs, flags):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for spec in specs:
            if "@" in spec:
                name, target = spec.split("@", 1)
                info = zipfile.ZipInfo(name)
                info.create_system = 3
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                z.writestr(info, target)
            elif spec.endswith("/"):
                z.writestr(zipfile.ZipInfo(spec), b"")
            elif "%=" in spec:
                name, size = spec.split("%=", 1)
                info = zipfile.ZipInfo(name)
                info.create_system = 3
                info.external_attr = (stat.S_IFREG | 0o644) << 16
                z.writestr(info, os.urandom(int(size)), zipfile.ZIP_STORED)
            else:
                name, text = spec.split("=", 1)
                mode = 0o644
                if name.endswith("+x"):
                    name, mode = name[:-2], 0o755
                info = zipfile.ZipInfo(name)
                info.create_system = 3
                info.external_attr = (stat.S_IFREG | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, text.encode())
    if "--truncate" in flags:
        size = os.path.getsize(out)
        with open(out, "r+b") as f:
            f.truncate(size // 2)
    if "--flip" in flags:
        with zipfile.ZipFile(out) as z:
            first = z.infolist()[0]
        with open(out, "r+b") as f:
            f.seek(first.header_offset + 30 + len(first.filename.encode()) + len(first.extra))
            byte = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([byte[0] ^ 0x55]))


if sys.argv[1:] == ["--json"]:
    for item in json.load(sys.stdin):
        write(item["out"], item["specs"], item.get("flags", []))
else:
    args = sys.argv[2:]
    write(sys.argv[1], [a for a in args if not a.startswith("--")],
          [a for a in args if a.startswith("--")])
