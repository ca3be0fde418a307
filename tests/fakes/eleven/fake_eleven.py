#!/usr/bin/env python3
"""A loopback stand-in for the ElevenLabs API: speech recognition only.

Usage: fake_eleven.py KEY LOG [TEXT [PAGES]]
Checks the xi-api-key header against KEY and notes every request (path, header, form parts in order with
their sizes, file name and type, or the JSON body) as one JSON line in LOG. A wrong key gets 401 with an
invalid_api_key detail. POST /v1/speech-to-text answers {"text": TEXT}; GET /v2/voices answers the pages
of the JSON list in PAGES (the first, or "pN" for the page of that token); POST /v1/text-to-speech/ID
answers MP3-looking bytes, none for the voice "emptyVoice". Prints "PORT <n>" once it listens on 127.0.0.1.
"""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback_http import send_whole, serve  # noqa: E402

KEY, LOG = sys.argv[1], sys.argv[2]
TEXT = sys.argv[3] if len(sys.argv) > 3 else "hello from the fake"
PAGES = sys.argv[4] if len(sys.argv) > 4 else None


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

    def note(self, record):
        with open(LOG, "a") as log:
            log.write(json.dumps(record) + "\n")

    def refused(self):
        if self.headers.get("xi-api-key") == KEY:
            return False
        self.answer(401, {"detail": {"status": "invalid_api_key", "message": "Invalid API key"}})
        return True

    def do_GET(self):
        self.note({"path": self.path, "key": self.headers.get("xi-api-key")})
        if self.refused():
            return
        pages = json.load(open(PAGES)) if PAGES else [{"voices": []}]
        token = self.path.partition("next_page_token=")[2]
        index = int(token[1:]) if token.startswith("p") else 0
        self.answer(200, pages[min(index, len(pages) - 1)])

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        record = {"path": self.path, "key": self.headers.get("xi-api-key"), "accept": self.headers.get("Accept")}
        if self.path.startswith("/v1/text-to-speech/"):
            record["body"] = json.loads(body or b"null")
        else:
            try:
                record["parts"] = parts_of(body, self.headers.get("Content-Type", ""))
            except Exception as error:  # a malformed form is noted, not fatal
                record["error"] = str(error)
        self.note(record)
        if self.refused():
            return
        if self.path.startswith("/v1/text-to-speech/"):
            audio = b"" if "/emptyVoice" in self.path else b"ID3fake-mp3-bytes"
            send_whole(self, 200, audio, "audio/mpeg")
            return
        self.answer(200, {"text": TEXT, "language_code": "en"})

    def answer(self, status, payload):
        send_whole(self, status, json.dumps(payload).encode())


serve(Handler)
