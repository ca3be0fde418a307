"""Runs code with full Python inside the worker's own sandbox, past the gate and the stand-ins: what the sandbox
holds when both fail (or, with "sealed", with the stand-ins, past the gate only). Reads {"code", "limits",
"sealed"} as JSON on standard input and prints {"result"} or {"error"}, how the memory cap was held
({"memoryCap"}) and {"ended"}: whether the sandbox's processes all end once the run has returned (this process adopts them, as a
subreaper, and waits for each). Started by the tests as the user whose sandbox they try: as root, or as an
unprivileged user, whose sandbox has a user namespace of its own."""

import ctypes
import json
import os
import signal
import sys
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))

from mivor_lab import sandbox  # noqa: E402
from mivor_lab.data import datasets  # noqa: E402
from mivor_lab.protocol.errors import WorkerError  # noqa: E402
from mivor_lab.sandbox import bubblewrap, limits  # noqa: E402

# Hands the code the real modules and built-ins.
REAL_MODULES = """
import builtins, math, statistics
import numpy as np, pandas as pd
from scipy import stats
def modules():
    return {"numpy": np, "pandas": pd, "math": math, "statistics": statistics, "scipy.stats": stats}
def safe_builtins(given):
    return builtins.__dict__
CUSTOM_FILE = "<custom>"
def seal():
    pass
"""

PR_SET_CHILD_SUBREAPER = 36


def run(code: str, changed: dict, sealed: bool = False) -> dict:
    bars = datasets.synthetic_bars("AAA", years=1, seed=1)
    inputs = {"symbols": ["AAA"], "bars": {"AAA": bars}, "features": {"AAA": bars[["date"]]}, "zones": None,
              "until": None}
    report: dict = {}
    stand_ins = bubblewrap.exposed_source() if sealed else REAL_MODULES
    with mock.patch.object(bubblewrap, "exposed_source", return_value=stand_ins), \
            mock.patch.multiple(limits, **{"WALL_SECONDS": limits.WALL_SECONDS, **changed}):
        try:
            return {"result": sandbox.run(code, inputs, report=report), **report}
        except WorkerError as error:
            return {"error": [error.code, error.message], **report}


def reap() -> bool:
    """Waits for every process left below this one; the alarm ends the wait for one that does not end."""
    def late(*_):
        raise TimeoutError()
    signal.signal(signal.SIGALRM, late)
    signal.alarm(20)
    try:
        while True:
            os.waitpid(-1, 0)
    except ChildProcessError:
        return True
    except TimeoutError:
        return False
    finally:
        signal.alarm(0)


def main() -> None:
    request = json.load(sys.stdin)
    ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    out = run(request["code"], request.get("limits", {}), bool(request.get("sealed")))
    out["ended"] = reap()
    print(json.dumps(out))


if __name__ == "__main__":
    main()
