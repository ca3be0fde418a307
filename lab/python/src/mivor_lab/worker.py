"""The research worker Orvo starts (`python -m mivor_lab.worker`): the method table's handlers over the JSON-lines
loop of protocol/wire.py.

Each handler imports its layer's module on first use, so the ready line is not held up.
"""

import importlib
import sys
from collections.abc import Iterable
from types import ModuleType
from typing import Any

from .protocol import wire
from .protocol.methods import KNOWN_METHODS, METHOD_TABLE, check_handlers

__all__ = ["HANDLERS", "KNOWN_METHODS", "METHOD_TABLE", "check_handlers", "handle", "serve"]


def _module(name: str) -> ModuleType:
    """A module of the package (`engine.backtest`), imported on first use."""
    return importlib.import_module(f".{name}", __package__)


HANDLERS: dict[str, wire.Handler] = {
    "strategy.validate": lambda rid, p: _module("engine.strategy").validate(p.get("spec")),
    "features.list": lambda rid, p: {"features": _module("engine.features").describe(),
                                     "studies": _module("engine.analysis").STUDIES, "detectors": []},
    "backtest.run": lambda rid, p: _module("engine.backtest").run(p, wire.progress_of(rid)),
    "backtest.trade_chart": lambda rid, p: _module("engine.chart").trade_chart(p),
    "analysis.run": lambda rid, p: _module("engine.analysis").run(p),
    "analysis.custom": lambda rid, p: _module("engine.analysis").custom(p),
    "audit.run": lambda rid, p: _module("engine.audit").run(p),
    "data.sync": lambda rid, p: _module("data.sync").run(p, wire.progress_of(rid)),
    "data.status": lambda rid, p: _module("data.sync").status(),
    "data.bars": lambda rid, p: _module("data.reads").bars(p),
    "data.cot": lambda rid, p: _module("data.reads").cot(p),
    "data.fred": lambda rid, p: _module("data.reads").fred(p),
    "data.sec": lambda rid, p: _module("data.reads").sec(p),
}

check_handlers(KNOWN_METHODS, HANDLERS)


def handle(request: Any) -> Any:
    """The reply's result for one decoded request line."""
    return wire.handle(request, HANDLERS)


def serve(stdin: Iterable[str] | None = None) -> int:
    return wire.serve(HANDLERS, stdin)


if __name__ == "__main__":
    sys.exit(serve())
