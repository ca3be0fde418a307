"""The research worker: one JSON object per line on standard output, one request at a time from standard input.

The first line is the ready line; every request gets any number of progress lines and one reply carrying its id.
Tracebacks go to standard error, which Orvo only logs.
"""

import json
import platform
import sys
import traceback

from . import __version__, code_version
from .errors import WorkerError

# The methods Orvo sends. Those this version of the package cannot serve yet answer `bad_request`.
KNOWN_METHODS = (
    "data.sync",
    "data.status",
    "data.bars",
    "data.cot",
    "data.fred",
    "data.sec",
    "features.list",
    "analysis.run",
    "analysis.custom",
    "strategy.validate",
    "backtest.run",
    "audit.run",
    "backtest.trade_chart",
)

HANDLERS = {}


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


def _register() -> None:
    """The methods this version serves, imported on first use so the ready line is not held up."""
    from . import analysis, audit, backtest, chart, features, reads, strategy, sync

    def progress_of(request_id):
        return lambda message, pct=None: progress(request_id, message, pct)

    HANDLERS["strategy.validate"] = lambda rid, p: strategy.validate(p.get("spec"))
    HANDLERS["features.list"] = lambda rid, p: {"features": features.describe(), "studies": analysis.STUDIES,
                                                 "detectors": []}
    HANDLERS["backtest.run"] = lambda rid, p: backtest.run(p, progress_of(rid))
    HANDLERS["backtest.trade_chart"] = lambda rid, p: chart.trade_chart(p)
    HANDLERS["analysis.run"] = lambda rid, p: analysis.run(p)
    HANDLERS["analysis.custom"] = lambda rid, p: analysis.custom(p)
    HANDLERS["audit.run"] = lambda rid, p: audit.run(p)
    HANDLERS["data.sync"] = lambda rid, p: sync.run(p, progress_of(rid))
    HANDLERS["data.status"] = lambda rid, p: sync.status()
    HANDLERS["data.bars"] = lambda rid, p: reads.bars(p)
    HANDLERS["data.cot"] = lambda rid, p: reads.cot(p)
    HANDLERS["data.fred"] = lambda rid, p: reads.fred(p)
    HANDLERS["data.sec"] = lambda rid, p: reads.sec(p)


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
    if not HANDLERS:
        _register()
    handler = HANDLERS.get(method)
    if handler is None:
        if method in KNOWN_METHODS:
            raise WorkerError("bad_request", f"{method} is not available in research package {__version__} yet.")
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
