"""The dataset store in the lab's data folder.

Daily bars of one symbol live in `bars/{SYMBOL}.arrow` (an Arrow IPC file with the columns date, open, high,
low, close and volume); `manifest.json` describes every dataset under its key ("bars:{SYMBOL}"), with its source,
kind, symbol, row count, first and last date, the SHA-256 of its file and when it was written. Readers ask for
bars up to a cut-off date and never see a later row.
"""

import datetime as _dt
import hashlib
import json
import os
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.ipc as ipc

from . import paths

BAR_COLUMNS = ("date", "open", "high", "low", "close", "volume")


def bars_key(symbol: str) -> str:
    return f"bars:{symbol}"


def _manifest_path(root: Path) -> Path:
    return root / "manifest.json"


def read_manifest(root: Path | None = None) -> dict:
    root = root or paths.data_dir()
    try:
        value = json.loads(_manifest_path(root).read_text(encoding="utf-8"))
    except FileNotFoundError:
        return {}
    return value if isinstance(value, dict) else {}


def _write_atomic(path: Path, data: bytes) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=path.parent, prefix=path.name, suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.replace(tmp, path)
    except BaseException:
        Path(tmp).unlink(missing_ok=True)
        raise


def write_bars(symbol: str, frame: pd.DataFrame, source: str, root: Path | None = None, notes: str | None = None) -> dict:
    """Stores one symbol's bars (sorted by date) and its manifest entry; returns the entry."""
    root = root or paths.data_dir()
    frame = frame.loc[:, list(BAR_COLUMNS)].copy()
    frame["date"] = pd.to_datetime(frame["date"]).dt.strftime("%Y-%m-%d")
    frame = frame.sort_values("date").reset_index(drop=True)
    table = pa.Table.from_pandas(frame, preserve_index=False)
    sink = pa.BufferOutputStream()
    with ipc.new_file(sink, table.schema) as writer:
        writer.write_table(table)
    data = sink.getvalue().to_pybytes()
    _write_atomic(root / "bars" / f"{symbol}.arrow", data)
    entry = {
        "source": source,
        "kind": "bars",
        "symbol": symbol,
        "rows": int(len(frame)),
        "first": frame["date"].iloc[0] if len(frame) else None,
        "last": frame["date"].iloc[-1] if len(frame) else None,
        "sha256": hashlib.sha256(data).hexdigest(),
        "updatedAt": _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "pointInTime": False,
    }
    if notes:
        entry["notes"] = notes
    manifest = read_manifest(root)
    manifest[bars_key(symbol)] = entry
    _write_atomic(_manifest_path(root), json.dumps(manifest, indent=1, sort_keys=True).encode("utf-8"))
    return entry


class MissingData(Exception):
    pass


def load_bars(symbol: str, until: str | None = None, root: Path | None = None) -> pd.DataFrame:
    """The stored bars of `symbol` dated on or before `until` (all when None)."""
    root = root or paths.data_dir()
    path = root / "bars" / f"{symbol}.arrow"
    if not path.is_file():
        raise MissingData(f"No bars of {symbol} in the lab's data folder; sync them first.")
    with ipc.open_file(pa.memory_map(str(path), "r")) as reader:
        table = reader.read_all()
    frame = table.to_pandas()
    if until is not None:
        frame = frame[frame["date"] <= until]
    return frame.reset_index(drop=True)


def data_version(symbol: str, root: Path | None = None) -> str:
    entry = read_manifest(root).get(bars_key(symbol), {})
    return str(entry.get("sha256", "unknown"))


def synthetic_bars(symbol: str, start: str = "2000-01-03", years: float = 20, seed: int = 1,
                   drift: float = 0.0003, vol: float = 0.015) -> pd.DataFrame:
    """A reproducible random walk of business-day bars, for tests and benchmarks."""
    rng = np.random.default_rng(seed)
    dates = pd.bdate_range(start=start, periods=int(round(years * 252)))
    n = len(dates)
    close = 50.0 * np.exp(np.cumsum(rng.normal(drift, vol, n)))
    prev = np.concatenate(([close[0]], close[:-1]))
    open_ = prev * np.exp(rng.normal(0.0, vol / 5, n))
    high = np.maximum(open_, close) * np.exp(np.abs(rng.normal(0.0, vol / 3, n)))
    low = np.minimum(open_, close) * np.exp(-np.abs(rng.normal(0.0, vol / 3, n)))
    volume = rng.integers(100_000, 2_000_000, n).astype(np.float64)
    return pd.DataFrame({"date": dates.strftime("%Y-%m-%d"), "open": open_, "high": high, "low": low,
                         "close": close, "volume": volume})
