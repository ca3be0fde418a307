#!/usr/bin/env python3
"""A stand-in npm registry on loopback: it serves one package, packed at start from the folder `package` beside it,
under the name and version given, with the packument and tarball npm asks for.

Usage: registry.py NAME VERSION LOG
Prints "PORT <n>" once it listens. Each request's path is appended to LOG as one line.
"""

import base64
import hashlib
import io
import json
import os
import sys
import tarfile
from http.server import BaseHTTPRequestHandler
from pathlib import Path
from urllib.parse import unquote

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from loopback_http import send_whole, serve  # noqa: E402


def pack(name, version):
    """The package folder as npm packs it: every file under "package/", package.json written for NAME@VERSION."""
    folder = Path(__file__).resolve().parent / "package"
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
        manifest = json.dumps({"name": name, "version": version, "os": ["linux"], "cpu": ["x64", "arm64"]}).encode()
        info = tarfile.TarInfo("package/package.json")
        info.size = len(manifest)
        info.mode = 0o644
        tar.addfile(info, io.BytesIO(manifest))
        for path in sorted(folder.iterdir()):
            tar.add(path, arcname="package/" + path.name)
    return buffer.getvalue()


def main(name, version, log):
    tarball = pack(name, version)
    integrity = "sha512-" + base64.b64encode(hashlib.sha512(tarball).digest()).decode()
    short = name.split("/")[-1]
    tarball_path = f"/{name}/-/{short}-{version}.tgz"

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            path = unquote(self.path.split("?")[0])
            with open(log, "a", encoding="utf-8") as f:
                f.write(path + "\n")
            origin = f"http://{self.headers.get('Host')}"
            if path == "/" + name:
                entry = {"name": name, "version": version, "os": ["linux"], "cpu": ["x64", "arm64"],
                         "dist": {"tarball": origin + tarball_path, "integrity": integrity}}
                body = {"name": name, "dist-tags": {"latest": version}, "versions": {version: entry}}
                return send_whole(self, 200, json.dumps(body).encode())
            if path == tarball_path:
                return send_whole(self, 200, tarball, "application/octet-stream")
            send_whole(self, 404, json.dumps({"error": "Not found"}).encode())

    serve(Handler)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
