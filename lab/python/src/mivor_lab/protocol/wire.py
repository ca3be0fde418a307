"""The JSON lines between Orvo and the worker: one JSON object per line on standard output, one request at a time
from standard input.

The first line is the ready line; every request gets any number of progress lines and one reply carrying its id.
Tracebacks go to standard error, which Orvo only logs.
"""

import json
import platform
import sys
import traceback
from collections.abc import Callable, Iterable, Mapping
from typing import Any, TextIO

from .. import code_version
from .errors import WorkerError

# A method's handler: the request's id (for its progress lines) and its parameters, to the reply's result.
Handler = Callable[[Any, dict[str, Any]], Any]
Progress = Callable[..., None]


def write_line(value: Any, out: TextIO | None = None) -> None:
    out = out or sys.stdout
    out.write(json.dumps(value, separators=(",", ":"), ensure_ascii=False, allow_nan=False))
    out.write("\n")
    out.flush()


def progress(request_id: str, message: str, pct: float | None = None) -> None:
    body: dict[str, Any] = {"message": message}
    if pct is not None:
        body["pct"] = pct
    write_line({"id": request_id, "progress": body})


def progress_of(request_id: str) -> Progress:
    return lambda message, pct=None: progress(request_id, message, pct)


def handle(request: Any, handlers: Mapping[str, Handler]) -> Any:
    """The reply's result for one decoded request line."""
    if not isinstance(request, dict):
        raise WorkerError("bad_request", "A request must be a JSON object.")
    request_id = request.get("id")
    method = request.get("method")
    params = request.get("params", {})
    if not isinstance(method, str):
        raise WorkerError("bad_request", "A request needs a method name.")
    if params is None:
        params = {}
    if not isinstance(params, dict):
        raise WorkerError("bad_request", f"The parameters of {method} must be an object.")
    handler = handlers.get(method)
    if handler is None:
        raise WorkerError("bad_request", f"Unknown method {method}.")
    return handler(request_id, params)


def serve(handlers: Mapping[str, Handler], stdin: Iterable[str] | None = None) -> int:
    stdin = stdin or sys.stdin
    write_line({"ready": True, "python": platform.python_version(), "codeVersion": code_version()})
    for raw in stdin:
        line = raw.strip()
        if not line:
            continue
        request_id = None
        try:
            request = json.loads(line)
            if isinstance(request, dict) and isinstance(request.get("id"), str):
                request_id = request["id"]
            result = handle(request, handlers)
            reply = {"id": request_id, "ok": True, "result": result}
        except WorkerError as error:
            reply = {"id": request_id, "ok": False, "error": {"code": error.code, "message": error.message}}
        except json.JSONDecodeError as error:
            reply = {"id": request_id, "ok": False, "error": {"code": "bad_request", "message": f"Not JSON: {error}"}}
        except Exception as error:  # the worker stays up; the caller sees the failure
            traceback.print_exc(file=sys.stderr)
            sys.stderr.flush()
            reply = {"id": request_id, "ok": False,
                     "error": {"code": "internal", "message": f"{type(error).__name__}: {error}"}}
        try:
            write_line(reply)
        except ValueError as error:  # a result that JSON cannot carry (NaN, infinity)
            write_line({"id": request_id, "ok": False,
                        "error": {"code": "internal", "message": f"The result could not be sent: {error}"}})
    return 0
