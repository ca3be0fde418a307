"""What the data-service fakes share: the request log and their command line."""
import argparse
import json
import os
import sys
import threading
from urllib.parse import parse_qs, urlsplit

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from loopback_http import send_whole, serve  # noqa: E402,F401

_lock = threading.Lock()


def options(extra=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    for name, kwargs in (extra or {}).items():
        parser.add_argument(name, **kwargs)
    return parser.parse_args()


def note(handler, log):
    """Appends the request as one JSON line {"method", "path", "query", "headers"}; returns (path, query)."""
    parts = urlsplit(handler.path)
    query = {k: v[-1] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}
    with _lock, open(log, "a", encoding="utf-8") as f:
        f.write(json.dumps({"method": handler.command, "path": parts.path, "query": query,
                            "headers": {k.lower(): v for k, v in handler.headers.items()}}) + "\n")
    return parts.path, query


def send_json(handler, status, value):
    send_whole(handler, status, json.dumps(value).encode())
