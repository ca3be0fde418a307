"""Features computed from daily bars. A feature's value on a day uses that day's bar and earlier ones only.

Names are a family and, for most families, a window length: `sma_20`, `rsi_14`, `high_55`. `close`, `open`,
`high`, `low` and `volume` are the bar's own columns.
"""

import re
from typing import Any

import numpy as np
import pandas as pd

FAMILIES = {
    "sma": "Simple moving average of the close over N days.",
    "ema": "Exponential moving average of the close with span N.",
    "ret": "Return of the close over the last N days.",
    "atr": "Average true range over N days (simple mean).",
    "rsi": "Relative strength index of the close over N days (simple means of gains and losses).",
    "zscore": "Distance of the close from its N-day mean, in N-day standard deviations.",
    "high": "Highest high of the N days before this one (a breakout level).",
    "low": "Lowest low of the N days before this one.",
    "volume_ratio": "Volume divided by its N-day mean.",
}
COLUMNS = ("open", "high", "low", "close", "volume")
NAME = re.compile(r"^([a-z_]+?)_(\d{1,3})$")
MIN_WINDOW, MAX_WINDOW = 2, 400


def describe() -> list[dict]:
    out: list[dict[str, Any]] = [{"name": c, "description": f"The bar's {c}.", "window": None} for c in COLUMNS]
    for family, text in FAMILIES.items():
        out.append({"name": f"{family}_N", "description": text, "window": [MIN_WINDOW, MAX_WINDOW]})
    return out


def parse(name: str):
    """(family, window) of a valid feature name, or None."""
    if name in COLUMNS:
        return name, None
    m = NAME.match(name)
    if not m or m.group(1) not in FAMILIES:
        return None
    window = int(m.group(2))
    if not MIN_WINDOW <= window <= MAX_WINDOW:
        return None
    return m.group(1), window


def compute(bars: pd.DataFrame, name: str) -> np.ndarray:
    parsed = parse(name)
    if parsed is None:
        raise ValueError(f"Unknown feature {name}.")
    family, n = parsed
    close = bars["close"].astype(float)
    if n is None:
        return bars[family].to_numpy(dtype=float)
    if family == "sma":
        v = close.rolling(n).mean()
    elif family == "ema":
        v = close.ewm(span=n, adjust=False, min_periods=n).mean()
    elif family == "ret":
        v = close / close.shift(n) - 1.0
    elif family == "atr":
        high, low = bars["high"].to_numpy(float), bars["low"].to_numpy(float)
        prev = np.concatenate(([np.nan], close.to_numpy()[:-1]))
        # The largest of the three, and NaN when one is (the first day has no previous close).
        tr = np.maximum(high - low, np.maximum(np.abs(high - prev), np.abs(low - prev)))
        v = pd.Series(tr).rolling(n).mean()
    elif family == "rsi":
        d = close.diff()
        gain = d.clip(lower=0).rolling(n).mean()
        loss = (-d.clip(upper=0)).rolling(n).mean()
        v = 100.0 - 100.0 / (1.0 + gain / loss.replace(0.0, np.nan))
        v = v.where(loss != 0, 100.0).where(gain.notna())
    elif family == "zscore":
        mean = close.rolling(n).mean()
        std = close.rolling(n).std(ddof=0)
        v = (close - mean) / std.replace(0.0, np.nan)
    elif family == "high":
        v = bars["high"].astype(float).rolling(n).max().shift(1)
    elif family == "low":
        v = bars["low"].astype(float).rolling(n).min().shift(1)
    else:  # volume_ratio
        vol = bars["volume"].astype(float)
        v = vol / vol.rolling(n).mean().replace(0.0, np.nan)
    return v.to_numpy(dtype=float)


def frame(bars: pd.DataFrame, names) -> pd.DataFrame:
    out = pd.DataFrame({"date": bars["date"]})
    for name in names:
        out[name] = compute(bars, name)
    return out
