#!/usr/bin/env python3
"""Builds a test ZIP archive: make_zip.py OUT NAME=SOURCE... (an empty SOURCE writes the name as text)."""
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for item in sys.argv[2:]:
        name, _, source = item.partition("=")
        info = zipfile.ZipInfo(name)
        info.external_attr = 0o644 << 16
        archive.writestr(info, open(source, "rb").read() if source else name.encode())
