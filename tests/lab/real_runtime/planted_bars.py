"""Writes the bars of the trial-ledger test into the lab home named by MIVOR_LAB_HOME: three symbols with a
planted momentum (each day drifts the way the last 20 days went) and three of pure noise, ten years of business
days from 2015 each. Run with the research package on the path."""

import math

import numpy as np
import pandas as pd

from mivor_lab.data import datasets

SOUND_SYMBOLS = ["MOMA", "MOMB", "MOMC"]
NOISE_SYMBOLS = ["NZA", "NZB", "NZC"]
START, YEARS = "2015-01-05", 10


def planted(seed: int) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    dates = pd.bdate_range(start=START, periods=YEARS * 252)
    n = len(dates)
    r, close, c = np.zeros(n), np.zeros(n), 50.0
    for i in range(n):
        r[i] = 0.0015 * np.sign(r[max(0, i - 20):i].sum()) + rng.normal(0.0, 0.012)
        c *= math.exp(r[i])
        close[i] = c
    prev = np.concatenate(([close[0]], close[:-1]))
    open_ = prev * np.exp(rng.normal(0.0, 0.002, n))
    high = np.maximum(open_, close) * np.exp(np.abs(rng.normal(0.0, 0.004, n)))
    low = np.minimum(open_, close) * np.exp(-np.abs(rng.normal(0.0, 0.004, n)))
    return pd.DataFrame({"date": dates.strftime("%Y-%m-%d"), "open": open_, "high": high, "low": low,
                         "close": close, "volume": rng.integers(100_000, 2_000_000, n).astype(float)})


def write_all() -> None:
    for i, symbol in enumerate(SOUND_SYMBOLS):
        datasets.write_bars(symbol, planted(11 + i), "synthetic")
    for i, symbol in enumerate(NOISE_SYMBOLS):
        datasets.write_bars(symbol, datasets.synthetic_bars(symbol, start=START, years=YEARS, seed=40 + i, drift=0.0),
                            "synthetic")


if __name__ == "__main__":
    write_all()
