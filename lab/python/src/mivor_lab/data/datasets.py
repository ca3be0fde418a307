"""The dataset store in the lab's data folder.

Every dataset is one Arrow IPC file `{key}.arrow` under the data folder, and `manifest.json` describes it under
its key with its source, kind, symbol, row count, first and last date, the SHA-256 of its file (its version),
when it was written, whether it is point-in-time data and optional notes. Daily bars of a symbol (the columns
date, open, high, low, close and volume) are "prices/split/{SYMBOL}" (split-adjusted, what research reads) and
"prices/raw/{SYMBOL}" (as traded); COT reports are "cot/{SYMBOL}", FRED series "fred/{SERIES}" and SEC company
facts "sec/{TICKER}". Readers ask for bars up to a cut-off date and never see a later row.
"""

import contextlib
import datetime as _dt
import fcntl
import hashlib
import json
import os
import re
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.ipc as ipc

from . import paths

BAR_COLUMNS = ("date", "open", "high", "low", "close", "volume")
ADJUSTMENTS = ("split", "raw")
# A dataset key: path segments of letters, digits, ".", "-" and "_", so a key never leaves the data folder.
_KEY = re.compile(r"[A-Za-z0-9_-][A-Za-z0-9._-]*(/[A-Za-z0-9_-][A-Za-z0-9._-]*)*")


def price_key(symbol: str, adjusted: str = "split") -> str:
    return f"prices/{adjusted}/{symbol}"


def bars_key(symbol: str) -> str:
    """The key of the bars research reads: the split-adjusted ones."""
    return price_key(symbol, "split")


def _manifest_path(root: Path) -> Path:
    return root / "manifest.json"


def dataset_path(key: str, root: Path | None = None) -> Path:
    if not _KEY.fullmatch(key):
        raise ValueError(f"{key!r} is not a dataset key.")
    return (root or paths.data_dir()) / f"{key}.arrow"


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


@contextlib.contextmanager
def _manifest_lock(root: Path):
    """Held around every change of the manifest: data workers of different syncs write it side by side."""
    root.mkdir(parents=True, exist_ok=True)
    with open(root / "manifest.lock", "a") as handle:
        fcntl.flock(handle, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(handle, fcntl.LOCK_UN)


def _now_text() -> str:
    return _dt.datetime.now(_dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def write_dataset(key: str, frame: pd.DataFrame, *, source: str, kind: str, symbol: str | None,
                  date_column: str = "date", point_in_time: bool = False, notes: str | None = None,
                  root: Path | None = None) -> dict:
    """Stores one dataset (its rows in the order given) and its manifest entry; returns the entry."""
    root = root or paths.data_dir()
    path = dataset_path(key, root)
    table = pa.Table.from_pandas(frame.reset_index(drop=True), preserve_index=False)
    sink = pa.BufferOutputStream()
    with ipc.new_file(sink, table.schema) as writer:
        writer.write_table(table)
    data = sink.getvalue().to_pybytes()
    dates = frame[date_column].dropna().astype(str) if len(frame) else pd.Series([], dtype=str)
    entry = {
        "source": source,
        "kind": kind,
        "symbol": symbol,
        "rows": int(len(frame)),
        "first": dates.min() if len(dates) else None,
        "last": dates.max() if len(dates) else None,
        "sha256": hashlib.sha256(data).hexdigest(),
        "updatedAt": _now_text(),
        "pointInTime": bool(point_in_time),
    }
    if notes:
        entry["notes"] = notes
    with _manifest_lock(root):
        _write_atomic(path, data)
        manifest = read_manifest(root)
        manifest[key] = entry
        _write_atomic(_manifest_path(root), json.dumps(manifest, indent=1, sort_keys=True).encode("utf-8"))
    return entry


def load_dataset(key: str, root: Path | None = None) -> pd.DataFrame | None:
    """The stored rows of a dataset, or None when there is none."""
    path = dataset_path(key, root)
    if not path.is_file():
        return None
    with ipc.open_file(pa.memory_map(str(path), "r")) as reader:
        return reader.read_all().to_pandas()


def write_bars(symbol: str, frame: pd.DataFrame, source: str, root: Path | None = None, notes: str | None = None,
               adjusted: str = "split") -> dict:
    """Stores one symbol's daily bars (sorted by date, one row a day) and its manifest entry; returns the entry."""
    frame = frame.loc[:, list(BAR_COLUMNS)].copy()
    frame["date"] = pd.to_datetime(frame["date"]).dt.strftime("%Y-%m-%d")
    frame = frame.drop_duplicates("date", keep="last").sort_values("date").reset_index(drop=True)
    for column in BAR_COLUMNS[1:]:
        frame[column] = frame[column].astype(np.float64)
    kind = "daily_prices" if adjusted == "split" else "daily_prices_raw"
    return write_dataset(price_key(symbol, adjusted), frame, source=source, kind=kind, symbol=symbol, notes=notes,
                         root=root)


class MissingData(Exception):
    pass


def load_bars(symbol: str, until: str | None = None, root: Path | None = None,
              adjusted: str = "split") -> pd.DataFrame:
    """The stored bars of `symbol` dated on or before `until` (all when None)."""
    path = dataset_path(price_key(symbol, adjusted), root)
    if not path.is_file():
        raise MissingData(f"No bars of {symbol} in the lab's data folder; sync them first.")
    # The bar columns straight to arrays: the general conversion to a frame costs more than reading.
    with ipc.open_file(pa.memory_map(str(path), "r")) as reader:
        table = reader.read_all()
    frame = pd.DataFrame({name: np.array(table.column(name).to_numpy(zero_copy_only=False))  # a writable copy
                          for name in table.column_names})
    if until is not None:
        frame = frame[frame["date"] <= until]
    return frame.reset_index(drop=True)


def data_version(symbol: str, root: Path | None = None) -> str:
    return data_versions([symbol], root)[bars_key(symbol)]


def data_versions(symbols, root: Path | None = None) -> dict:
    """The version of each symbol's bars under their key, from one read of the manifest."""
    manifest = read_manifest(root)
    return {bars_key(s): str(manifest.get(bars_key(s), {}).get("sha256", "unknown")) for s in symbols}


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
