"""The worker's reads of stored datasets: data.bars, data.cot, data.fred and data.sec.

Each answer is an object whose `rows` run oldest first and hold at most the newest `maxRows` rows of the range,
so that Orvo, which cuts long answers from the oldest row on, keeps the newest. Dates are YYYY-MM-DD texts; a
missing start or end leaves that side open. Orvo already holds every end date before the mission's holdout.
"""

import math
import re
from collections.abc import Mapping
from typing import Any

import pandas as pd

from ..protocol.errors import WorkerError
from ..protocol.params import BarsParams, CotParams, FredParams, SecParams
from . import datasets

_DATE = re.compile(r"\d{4}-\d{2}-\d{2}")
_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,39}")
_METRIC = re.compile(r"[A-Za-z0-9_]{1,60}")


def _date(params: Mapping[str, Any], name: str) -> str | None:
    value = params.get(name)
    if value is None:
        return None
    if not isinstance(value, str) or not _DATE.fullmatch(value):
        raise WorkerError("bad_request", f"{name} must be a date YYYY-MM-DD.")
    return value


def _name(params: Mapping[str, Any], name: str, upper: bool = True) -> str:
    value = params.get(name)
    if not isinstance(value, str) or not _NAME.fullmatch(value.strip()):
        raise WorkerError("bad_request", f"{name} must be a ticker or series id.")
    value = value.strip()
    return value.upper() if upper else value


def _max_rows(params: Mapping[str, Any], default: int, most: int) -> int:
    value = params.get("maxRows")
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        return default
    return max(1, min(most, int(round(value))))


def _in_range(frame: pd.DataFrame, column: str, start: str | None, end: str | None) -> pd.DataFrame:
    dates = frame[column].astype(str)
    keep = pd.Series(True, index=frame.index)
    if start is not None:
        keep &= dates >= start
    if end is not None:
        keep &= dates <= end
    return frame[keep]


def _records(frame: pd.DataFrame) -> list:
    """The rows as JSON objects; a missing number is null."""
    out = []
    for row in frame.to_dict("records"):
        out.append({k: (None if isinstance(v, float) and not math.isfinite(v) else
                        (v.item() if hasattr(v, "item") else v)) for k, v in row.items()})
    return out


def _stored(key: str, what: str, hint: str) -> tuple[pd.DataFrame, dict]:
    frame = datasets.load_dataset(key)
    if frame is None:
        raise WorkerError("not_found", f"No dataset {key} is stored ({what}); {hint}")
    return frame, datasets.read_manifest().get(key, {})


def _answer(key: str, entry: dict, frame: pd.DataFrame, max_rows: int, **extra) -> dict:
    shown = frame.tail(max_rows)
    answer = {"dataset": key, "version": entry.get("sha256"), "updatedAt": entry.get("updatedAt"),
              "rowsInRange": int(len(frame)), "rowsShown": int(len(shown))}
    answer.update(extra)
    answer["rows"] = _records(shown)
    return answer


def bars(params: BarsParams) -> dict:
    symbol = _name(params, "symbol")
    adjusted = params.get("adjusted") or "split"
    if adjusted not in datasets.ADJUSTMENTS:
        raise WorkerError("bad_request", "adjusted must be split or raw.")
    start, end = _date(params, "start"), _date(params, "end")
    key = datasets.price_key(symbol, adjusted)
    label = "split-adjusted" if adjusted == "split" else "raw"
    frame, entry = _stored(key, f"{label} daily bars of {symbol}", "sync Massive for it first.")
    frame = _in_range(frame, "date", start, end)
    return _answer(key, entry, frame, _max_rows(params, 120, 500), symbol=symbol, adjusted=adjusted)


def cot(params: CotParams) -> dict:
    symbol = _name(params, "symbol")
    start, end = _date(params, "start"), _date(params, "end")
    key = f"cot/{symbol}"
    frame, entry = _stored(key, f"COT report of {symbol}'s futures market", "sync CFTC COT first.")
    frame = _in_range(frame, "reportDate", start, end)
    return _answer(key, entry, frame, _max_rows(params, 60, 300), symbol=symbol,
                   note="Positions are as of each Tuesday (reportDate), published the following Friday "
                        "(releaseDate); use them from availableFrom on.")


def fred(params: FredParams) -> dict:
    series = _name(params, "series", upper=False).upper()
    start, end, as_of = _date(params, "start"), _date(params, "end"), _date(params, "asOf")
    key = f"fred/{series}"
    frame, entry = _stored(key, f"FRED series {series}", "sync FRED for it first.")
    point_in_time = bool(entry.get("pointInTime"))
    warnings = []
    if point_in_time:
        # The vintage that was current on asOf (today's when none is asked for).
        if as_of is not None:
            frame = frame[(frame["realtimeStart"] <= as_of) & (frame["realtimeEnd"] >= as_of)]
        else:
            frame = frame.sort_values(["date", "realtimeStart"]).drop_duplicates("date", keep="last")
    else:
        if as_of is not None:
            frame = frame[frame["date"] <= as_of]
            warnings.append("Latest vintage only (no FRED key): past values may include later revisions.")
    frame = _in_range(frame.sort_values("date"), "date", start, end)
    answer = _answer(key, entry, frame[["date", "value", "realtimeStart"]], _max_rows(params, 120, 500),
                     series=series, pointInTime=point_in_time, asOf=as_of)
    if warnings:
        answer["warnings"] = warnings
    return answer


def sec(params: SecParams) -> dict:
    ticker = _name(params, "ticker")
    as_of = _date(params, "asOf")
    metrics = params.get("metrics")
    if metrics is not None:
        if not isinstance(metrics, list) or not all(isinstance(m, str) and _METRIC.fullmatch(m) for m in metrics):
            raise WorkerError("bad_request", "metrics must be a list of metric names.")
    key = f"sec/{ticker}"
    frame, entry = _stored(key, f"SEC company facts of {ticker}", "sync SEC EDGAR for it first.")
    if as_of is not None:
        frame = frame[frame["filed"] <= as_of]
    # A fact repeated by later filings counts from its first filing, as it was known then.
    frame = frame.sort_values(["filed", "accn"]).drop_duplicates(["metric", "unit", "start", "end"], keep="first")
    if metrics:
        frame = frame[frame["metric"].isin(metrics)]
        missing = sorted(set(metrics) - set(frame["metric"]))
    else:
        # Without names: the latest value of every metric, to choose from.
        frame = frame.sort_values(["end", "filed"]).drop_duplicates(["metric", "unit"], keep="last")
        missing = []
    frame = frame.sort_values(["filed", "end", "metric"])
    answer = _answer(key, entry, frame, len(frame) or 1, ticker=ticker, asOf=as_of,
                     entity=entry.get("notes"), latestPerMetric=not metrics)
    if missing:
        answer["missingMetrics"] = missing
    return answer
