#!/usr/bin/env python3
"""A loopback stand-in for the Anthropic Messages API, for end-to-end tests of the real Claude Code program.

Point the program at it with ANTHROPIC_BASE_URL=http://127.0.0.1:<port> and any ANTHROPIC_API_KEY. Every request
is logged; every POST /v1/messages is answered from a script of turns, as server-sent events when the request
asks for a stream and as one JSON message otherwise.

Usage: messages_standin.py --script FILE --log FILE [--port N]
Prints "PORT <n>" on its own line once it listens on 127.0.0.1 (on N when given, so a test can point the program
at the port before anything listens there).

Script: {"turns": [turn, ...], "default": turn}
  A turn answers one request: {"blocks": [block, ...], "stop_reason": "end_turn" | "tool_use" | ...,
  "match": text}. A turn with "match" is used only for a request whose body contains that text; turns are taken
  in order, each once; a request no remaining turn fits gets "default" (a short text when the script has none).
  Blocks: {"text": "..."} (streamed in pieces of a few words), {"tool_use": {"name", "input", "id"}},
  {"thinking": "..."}. Other fields: "usage" {"input_tokens", "output_tokens"}, "status" (an HTTP error status,
  answered with an Anthropic error body), "error_type" and "error_message" for that body.

Log: one JSON line per request, {"method", "path", "headers", "body"} with the body parsed when it is JSON; the
x-api-key and authorization headers are written as "<redacted>".
"""

import argparse
import http.server
import json
import sys
import threading
import uuid


class Script:
    def __init__(self, data):
        self.turns = list(data.get("turns", []))
        self.default = data.get("default") or {"blocks": [{"text": "OK."}], "stop_reason": "end_turn"}
        self.lock = threading.Lock()

    def next_for(self, raw_body):
        with self.lock:
            for i, turn in enumerate(self.turns):
                match = turn.get("match")
                if match is None or match in raw_body:
                    return self.turns.pop(i)
            return self.default


def sse(event, data):
    return ("event: %s\ndata: %s\n\n" % (event, json.dumps(data, separators=(",", ":")))).encode()


def pieces(text, words=3):
    parts = text.split(" ")
    out = []
    for i in range(0, len(parts), words):
        chunk = " ".join(parts[i:i + words])
        out.append(chunk if i + words >= len(parts) else chunk + " ")
    return out or [""]


def content_of(turn):
    content = []
    for block in turn.get("blocks", []):
        if "text" in block:
            content.append({"type": "text", "text": block["text"]})
        elif "thinking" in block:
            content.append({"type": "thinking", "thinking": block["thinking"], "signature": "standin"})
        elif "tool_use" in block:
            use = block["tool_use"]
            content.append({"type": "tool_use", "id": use.get("id") or "toolu_" + uuid.uuid4().hex[:20],
                            "name": use["name"], "input": use.get("input", {})})
    return content


def stream_events(turn, model):
    message_id = "msg_" + uuid.uuid4().hex[:20]
    usage = turn.get("usage", {"input_tokens": 12, "output_tokens": 8})
    yield sse("message_start", {"type": "message_start", "message": {
        "id": message_id, "type": "message", "role": "assistant", "model": model, "content": [],
        "stop_reason": None, "stop_sequence": None,
        "usage": {"input_tokens": usage.get("input_tokens", 0), "output_tokens": 1}}})
    for index, block in enumerate(content_of(turn)):
        kind = block["type"]
        if kind == "text":
            yield sse("content_block_start", {"type": "content_block_start", "index": index,
                                              "content_block": {"type": "text", "text": ""}})
            for piece in pieces(block["text"]):
                yield sse("content_block_delta", {"type": "content_block_delta", "index": index,
                                                  "delta": {"type": "text_delta", "text": piece}})
        elif kind == "thinking":
            yield sse("content_block_start", {"type": "content_block_start", "index": index,
                                              "content_block": {"type": "thinking", "thinking": ""}})
            yield sse("content_block_delta", {"type": "content_block_delta", "index": index,
                                              "delta": {"type": "thinking_delta", "thinking": block["thinking"]}})
            yield sse("content_block_delta", {"type": "content_block_delta", "index": index,
                                              "delta": {"type": "signature_delta", "signature": "standin"}})
        else:
            yield sse("content_block_start", {"type": "content_block_start", "index": index, "content_block": {
                "type": "tool_use", "id": block["id"], "name": block["name"], "input": {}}})
            yield sse("content_block_delta", {"type": "content_block_delta", "index": index, "delta": {
                "type": "input_json_delta", "partial_json": json.dumps(block["input"])}})
        yield sse("content_block_stop", {"type": "content_block_stop", "index": index})
    yield sse("message_delta", {"type": "message_delta",
                                "delta": {"stop_reason": turn.get("stop_reason", "end_turn"), "stop_sequence": None},
                                "usage": {"output_tokens": usage.get("output_tokens", 0)}})
    yield sse("message_stop", {"type": "message_stop"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    options = parser.parse_args()
    with open(options.script, encoding="utf-8") as f:
        script = Script(json.load(f))
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def record(self, raw):
            try:
                body = json.loads(raw) if raw else None
            except ValueError:
                body = raw
            headers = {k.lower(): v for k, v in self.headers.items()}
            for secret in ("x-api-key", "authorization"):
                if secret in headers:
                    headers[secret] = "<redacted>"
            with log_lock, open(options.log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"method": self.command, "path": self.path, "headers": headers,
                                    "body": body}) + "\n")
            return body

        def reply_json(self, status, value):
            data = json.dumps(value).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def read_body(self):
            length = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(length).decode("utf-8", "replace") if length else ""

        def do_GET(self):
            self.record("")
            self.reply_json(404, {"type": "error", "error": {"type": "not_found_error", "message": "Not found"}})

        def do_HEAD(self):
            self.record("")
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_POST(self):
            raw = self.read_body()
            body = self.record(raw)
            path = self.path.split("?")[0]
            if path == "/v1/messages/count_tokens":
                self.reply_json(200, {"input_tokens": 100})
                return
            if path != "/v1/messages" or not isinstance(body, dict):
                self.reply_json(404, {"type": "error", "error": {"type": "not_found_error", "message": "Not found"}})
                return
            turn = script.next_for(raw)
            if turn.get("status"):
                self.reply_json(turn["status"], {"type": "error", "error": {
                    "type": turn.get("error_type", "api_error"), "message": turn.get("error_message", "Stand-in error")}})
                return
            model = body.get("model", "claude-standin")
            if body.get("stream"):
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.send_header("Cache-Control", "no-cache")
                self.send_header("Connection", "close")
                self.end_headers()
                for chunk in stream_events(turn, model):
                    self.wfile.write(chunk)
                    self.wfile.flush()
                self.close_connection = True
                return
            usage = turn.get("usage", {"input_tokens": 12, "output_tokens": 8})
            self.reply_json(200, {"id": "msg_" + uuid.uuid4().hex[:20], "type": "message", "role": "assistant",
                                  "model": model, "content": content_of(turn),
                                  "stop_reason": turn.get("stop_reason", "end_turn"), "stop_sequence": None,
                                  "usage": usage})

    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
