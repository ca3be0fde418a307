"""The worker method backtest.trade_chart: the chart of one trade of a finished backtest.

The request names the backtest's folder (`artifactDir`, inside the lab's artifacts folder), the trade (`tradeId`)
and how many bars to add on each side of it (`padBars`). The trade comes from the folder's results.json and its
zone from zones.json beside it (none for a backtest run before zones were kept). The bars are the stored
split-adjusted daily bars of the trade's symbol from `padBars` bars before its signal day to `padBars` bars after
its exit, never past the last day the backtest read, so a chart shows no bar the backtest did not see.

Markers: the signal at the signal day's close, the entry, the stop and the target (when the trade has one) on
the entry day, the exit on the exit day, and a touch on each bar between entry and exit whose range came back
to the zone's proximal line.
"""

import bisect
import json
import math
from pathlib import Path

from ..data import datasets, paths
from ..protocol.errors import WorkerError
from ..protocol.params import TradeChartParams

MAX_PAD_BARS = 500
# Beside results.json, written by backtest.run: {"schema": "mivor.zones/1", "zones": {tradeId: zone}}.
ZONES_FILE = "zones.json"


def _folder(text) -> Path:
    if not isinstance(text, str) or not text:
        raise WorkerError("bad_request", "backtest.trade_chart needs an artifactDir.")
    folder = Path(text).resolve()
    if folder.parent != paths.artifacts_dir().resolve():
        raise WorkerError("bad_request", "The artifactDir is not a backtest folder of this lab.")
    return folder


def _pad(value) -> int:
    if value is None:
        return 40
    if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= MAX_PAD_BARS:
        raise WorkerError("bad_request", f"padBars must be a whole number from 0 to {MAX_PAD_BARS}.")
    return value


def _read_json(path: Path):
    try:
        return json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        return None
    except (OSError, ValueError) as error:
        raise WorkerError("bad_results", f"{path.name} of {path.parent.name} cannot be read: {error}") from None


def _zone(folder: Path, trade_id: str):
    doc = _read_json(folder / ZONES_FILE)
    zones = doc.get("zones") if isinstance(doc, dict) else None
    zone = zones.get(trade_id) if isinstance(zones, dict) else None
    if not isinstance(zone, dict):
        return None
    return {key: zone.get(key) for key in ("proximal", "distal", "originDate", "knownDate", "direction", "score")}


def _finite(value) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def _bars(frame) -> list[dict]:
    out = []
    for row in frame.itertuples(index=False):
        values = [float(getattr(row, c)) for c in datasets.BAR_COLUMNS[1:]]
        if all(math.isfinite(v) for v in values):  # a bar with a hole is left out rather than drawn wrong
            out.append({"date": str(row.date), **dict(zip(datasets.BAR_COLUMNS[1:], values))})
    return out


def _markers(trade: dict, zone, bars: list[dict]) -> list[dict]:
    by_date = {b["date"]: b for b in bars}
    signal = by_date.get(trade["signalDate"])
    markers = [{"date": trade["signalDate"], "price": signal["close"] if signal else trade["entryPrice"],
                "kind": "signal", "label": f"{trade['direction']} signal"},
               {"date": trade["entryDate"], "price": trade["entryPrice"], "kind": "entry", "label": "entry"},
               {"date": trade["entryDate"], "price": trade["stop"], "kind": "stop", "label": "stop"}]
    if _finite(trade.get("target")):
        markers.append({"date": trade["entryDate"], "price": trade["target"], "kind": "target", "label": "target"})
    if zone and _finite(zone.get("proximal")):
        line = zone["proximal"]
        demand = zone.get("direction") == "demand"
        n = 0
        for bar in bars:
            if not trade["entryDate"] < bar["date"] <= trade["exitDate"]:
                continue
            if (bar["low"] <= line) if demand else (bar["high"] >= line):
                n += 1
                markers.append({"date": bar["date"], "price": line, "kind": "touch", "label": f"touch {n}"})
    markers.append({"date": trade["exitDate"], "price": trade["exitPrice"], "kind": "exit",
                    "label": f"exit ({trade['exitReason']})"})
    return markers


def trade_chart(params: TradeChartParams) -> dict:
    folder = _folder(params.get("artifactDir"))
    trade_id = params.get("tradeId")
    if not isinstance(trade_id, str) or not trade_id:
        raise WorkerError("bad_request", "backtest.trade_chart needs a tradeId.")
    pad = _pad(params.get("padBars"))
    results = _read_json(folder / "results.json")
    if not isinstance(results, dict):
        raise WorkerError("no_results", f"{folder.name} has no results yet.")
    trades = results.get("trades")
    if not isinstance(trades, list):
        trades = []
    trade = next((t for t in trades if isinstance(t, dict) and t.get("id") == trade_id), None)
    if trade is None:
        raise WorkerError("not_found", f"Trade {trade_id} is not among the trades of {folder.name}.")
    period = results.get("period")
    if not isinstance(period, dict):
        period = {}
    last_day = period.get("end") if isinstance(period.get("end"), str) else None
    try:
        frame = datasets.load_bars(trade["symbol"], until=last_day)
    except datasets.MissingData as error:
        raise WorkerError("not_found", str(error)) from None
    dates = frame["date"].astype(str).tolist()
    first = bisect.bisect_left(dates, trade["signalDate"])
    last = bisect.bisect_right(dates, trade["exitDate"]) - 1
    window = frame.iloc[max(0, first - pad):max(0, min(len(dates) - 1, last + pad)) + 1] if dates else frame
    bars = _bars(window)
    zone = _zone(folder, trade_id)
    return {"symbol": trade["symbol"], "bars": bars, "zone": zone, "trade": trade,
            "markers": _markers(trade, zone, bars)}
