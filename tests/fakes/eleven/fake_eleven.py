#!/usr/bin/env python3
"""A loopback stand-in for the ElevenLabs API: speech recognition only.

Usage: fake_eleven.py KEY LOG [TEXT]
Checks the xi-api-key header against KEY, notes every request (path, header, form parts in order with
their sizes, file name and type) as one JSON line in LOG, and answers {"text": TEXT}. A wrong key gets
401 with an invalid_api_key detail. Prints "PORT <n>" once it listens on 127.0.0.1.
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

KEY, LOG = sys.argv[1], sys.argv[2]
TEXT = sys.argv[3] if len(sys.argv) > 3 else "hello from the fake"


def parts_of(body, content_type):
    boundary = content_type.split("boundary=", 1)[1].encode()
    parts = []
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, data = chunk[2:].partition(b"\r\n\r\n")
        data = data[:-2] if data.endswith(b"\r\n") else data
        headers = head.decode("utf-8", "replace").split("\r\n")
        disposition = next(h for h in headers if h.lower().startswith("content-disposition"))
        name = disposition.split('name="', 1)[1].split('"', 1)[0]
        record = {"name": name, "size": len(data)}
        if 'filename="' in disposition:
            record["filename"] = disposition.split('filename="', 1)[1].split('"', 1)[0]
            record["type"] = next((h.split(":", 1)[1].strip() for h in headers if h.lower().startswith("content-type")), None)
        else:
            record["value"] = data.decode("utf-8", "replace")
        parts.append(record)
    return parts


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        record = {"path": self.path, "key": self.headers.get("xi-api-key")}
        try:
            record["parts"] = parts_of(body, self.headers.get("Content-Type", ""))
        except Exception as error:  # a malformed form is noted, not fatal
            record["error"] = str(error)
        with open(LOG, "a") as log:
            log.write(json.dumps(record) + "\n")
        if self.headers.get("xi-api-key") != KEY:
            self.answer(401, {"detail": {"status": "invalid_api_key", "message": "Invalid API key"}})
            return
        self.answer(200, {"text": TEXT, "language_code": "en"})

    def answer(self, status, payload):
        data = json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
