#!/usr/bin/env python3
"""A loopback stand-in for the model hub, the release host and the release list.

Usage: fake_hub.py ROOT
  GET /files/NAME     ROOT/NAME with its length        GET /chunked/NAME  the same without a length
  GET /stall/NAME     half of ROOT/NAME, then silence   GET /big/N         N zero bytes, streamed
  GET /empty          200 with no body                  GET /repos/ggml-org/whisper.cpp/releases  ROOT/releases.json
Anything else is 404. Every request's path goes on a line of ROOT/requests.log. Prints "PORT <n>".
"""
import os
import sys
import time
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback_http import send_whole, serve  # noqa: E402

ROOT = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        path = self.path.split("?", 1)[0]
        kind, _, name = path.strip("/").partition("/")
        file = os.path.join(ROOT, os.path.basename(name)) if name else None
        if kind == "files" and file and os.path.isfile(file):
            return self.whole(open(file, "rb").read())
        if kind == "chunked" and file and os.path.isfile(file):
            data = open(file, "rb").read()
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 4096):
                piece = data[i:i + 4096]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        if kind == "stall" and file and os.path.isfile(file):
            data = open(file, "rb").read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            time.sleep(30)
            return
        if kind == "big" and name.isdigit():
            size = int(name)
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            block = bytes(1 << 16)
            sent = 0
            while sent < size:
                piece = block[: min(len(block), size - sent)]
                self.wfile.write(piece)
                sent += len(piece)
            return
        if kind == "empty":
            return self.whole(b"")
        if path == "/repos/ggml-org/whisper.cpp/releases" and os.path.isfile(os.path.join(ROOT, "releases.json")):
            return self.whole(open(os.path.join(ROOT, "releases.json"), "rb").read(), "application/json")
        self.whole(b"not here", status=404)

    def whole(self, data, kind="application/octet-stream", status=200):
        send_whole(self, status, data, kind)


serve(Handler)
