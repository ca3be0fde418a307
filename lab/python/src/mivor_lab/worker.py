"""The research worker: one JSON object per line on standard output, one request at a time from standard input.

The first line is the ready line; every request gets any number of progress lines and one reply carrying its id.
Tracebacks go to standard error, which Orvo only logs.
"""

import importlib
import json
import platform
import sys
import traceback
from pathlib import Path

from . import code_version
from .errors import WorkerError

# The methods Orvo sends, one table that Orvo's build reads as well: each with its pool, its time limit and
# whether it sends progress lines.
METHOD_TABLE = Path(__file__).with_name("methods.json")
with open(METHOD_TABLE, encoding="utf-8") as _table:
    KNOWN_METHODS = tuple(entry["name"] for entry in json.load(_table)["methods"])


def write_line(value, out=None) -> None:
    out = out or sys.stdout
    out.write(json.dumps(value, separators=(",", ":"), ensure_ascii=False, allow_nan=False))
    out.write("\n")
    out.flush()


def progress(request_id: str, message: str, pct=None) -> None:
    body = {"message": message}
    if pct is not None:
        body["pct"] = pct
    write_line({"id": request_id, "progress": body})


def progress_of(request_id):
    return lambda message, pct=None: progress(request_id, message, pct)


def _module(name):
    """A module of the package, imported on first use so the ready line is not held up."""
    return importlib.import_module(f".{name}", __package__)


HANDLERS = {
    "strategy.validate": lambda rid, p: _module("strategy").validate(p.get("spec")),
    "features.list": lambda rid, p: {"features": _module("features").describe(),
                                     "studies": _module("analysis").STUDIES, "detectors": []},
    "backtest.run": lambda rid, p: _module("backtest").run(p, progress_of(rid)),
    "backtest.trade_chart": lambda rid, p: _module("chart").trade_chart(p),
    "analysis.run": lambda rid, p: _module("analysis").run(p),
    "analysis.custom": lambda rid, p: _module("analysis").custom(p),
    "audit.run": lambda rid, p: _module("audit").run(p),
    "data.sync": lambda rid, p: _module("sync").run(p, progress_of(rid)),
    "data.status": lambda rid, p: _module("sync").status(),
    "data.bars": lambda rid, p: _module("reads").bars(p),
    "data.cot": lambda rid, p: _module("reads").cot(p),
    "data.fred": lambda rid, p: _module("reads").fred(p),
    "data.sec": lambda rid, p: _module("reads").sec(p),
}


def check_handlers(known, handlers) -> None:
    """Stops the worker before its ready line when the method table and the handlers disagree."""
    unserved = [name for name in known if name not in handlers]
    unlisted = [name for name in handlers if name not in known]
    if unserved or unlisted:
        raise RuntimeError(f"The worker's method table and its handlers differ: without a handler {unserved}, "
                           f"not in {METHOD_TABLE.name} {unlisted}.")


check_handlers(KNOWN_METHODS, HANDLERS)


def handle(request) -> dict:
    """The reply for one decoded request line."""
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
    handler = HANDLERS.get(method)
    if handler is None:
        raise WorkerError("bad_request", f"Unknown method {method}.")
    return handler(request_id, params)


def serve(stdin=None) -> int:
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
            result = handle(request)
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


if __name__ == "__main__":
    sys.exit(serve())
