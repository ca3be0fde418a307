#!/usr/bin/env python3
"""A loopback stand-in for the fal.ai API.

Usage: fake_fal.py KEY LOG
POST /fal-ai/elevenlabs/tts/turbo-v2.5 answers {"audio": {"url": <this server>/audio/tts.mp3}}; POST /fal-ai/wizper
answers {"text": " orbo, what time is it "}. Both need "Authorization: Key KEY" (else 401); a body whose text is
"fail" gets 500 with {"detail": "broken"}, and one whose text names a shape below gets that 2xx answer instead. GET /audio/NAME answers MP3-looking bytes. Every request is noted as one
JSON line (path, authorization, body) in LOG. Prints "PORT <n>" once it listens on 127.0.0.1.
"""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback_http import send_whole, serve  # noqa: E402

KEY, LOG = sys.argv[1], sys.argv[2]

# Answers of the wrong shape that a broken or changed service might give with a 2xx status.
SHAPES = {
    "shape:array": [{"url": "x"}],
    "shape:string": "audio",
    "shape:null": None,
    "shape:empty": {},
    "shape:audio-array": {"audio": [{"url": "x"}]},
    "shape:audio-string": {"audio": "http://127.0.0.1/audio.mp3"},
    "shape:url-number": {"audio": {"url": 7}},
}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def note(self, body):
        with open(LOG, "a") as log:
            log.write(json.dumps({"path": self.path, "authorization": self.headers.get("Authorization"), "body": body}) + "\n")

    def do_GET(self):
        self.note(None)
        self.reply(200, b"ID3fal-audio", "audio/mpeg")

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"null")
        self.note(body)
        if self.headers.get("Authorization") != "Key " + KEY:
            return self.reply(401, json.dumps({"detail": "Unauthorized"}).encode())
        if isinstance(body, dict) and body.get("text") == "fail":
            return self.reply(500, json.dumps({"detail": "broken"}).encode())
        if isinstance(body, dict) and body.get("text") in SHAPES:
            return self.reply(200, json.dumps(SHAPES[body["text"]]).encode())
        port = self.server.server_address[1]
        if self.path == "/fal-ai/elevenlabs/tts/turbo-v2.5":
            return self.reply(200, json.dumps({"audio": {"url": "http://127.0.0.1:%d/audio/tts.mp3" % port}}).encode())
        if self.path == "/fal-ai/wizper":
            return self.reply(200, json.dumps({"text": " orbo, what time is it "}).encode())
        self.reply(404, b"{}")

    def reply(self, status, data, kind="application/json"):
        send_whole(self, status, data, kind)


serve(Handler)
