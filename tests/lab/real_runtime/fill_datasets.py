"""Fills the dataset store of the lab home in MIVOR_LAB_HOME for the data-tool tests on the real worker: raw bars
of SPY beside the split-adjusted ones already there, weekly COT reports of SPY's futures market, two vintages of
every monthly DGS10 observation, and AAPL's quarterly revenues as filed."""
import datetime as dt

import pandas as pd

from mivor_lab.data import datasets

split = datasets.load_bars("SPY")
raw = split.copy()
for column in ("open", "high", "low", "close"):
    raw[column] = raw[column] * 2
datasets.write_bars("SPY", raw, "massive", adjusted="raw")

tuesdays = pd.date_range("2023-06-06", "2024-06-25", freq="W-TUE")
cot = pd.DataFrame({"reportDate": tuesdays.strftime("%Y-%m-%d"),
                    "releaseDate": (tuesdays + pd.Timedelta(days=3)).strftime("%Y-%m-%d"),
                    "availableFrom": (tuesdays + pd.Timedelta(days=6)).strftime("%Y-%m-%d"),
                    "report": "tff", "market": "E-mini S&P 500 (CME)", "marketCode": "13874A",
                    "open_interest_all": [float(100000 + i) for i in range(len(tuesdays))]})
datasets.write_dataset("cot/SPY", cot, source="cftc", kind="cot_tff", symbol="SPY", date_column="reportDate",
                       point_in_time=True)


def month(day, n):
    return dt.date(day.year + (day.month - 1 + n) // 12, (day.month - 1 + n) % 12 + 1, 1)


rows = []
for n in range(18):
    day = month(dt.date(2023, 1, 1), n)
    rows.append({"date": day.isoformat(), "value": float(day.month), "realtimeStart": month(day, 1).isoformat(),
                 "realtimeEnd": (month(day, 3) - dt.timedelta(days=1)).isoformat()})
    rows.append({"date": day.isoformat(), "value": day.month + 0.5, "realtimeStart": month(day, 3).isoformat(),
                 "realtimeEnd": "9999-12-31"})
datasets.write_dataset("fred/DGS10", pd.DataFrame(rows), source="fred", kind="economic_series", symbol="DGS10",
                       point_in_time=True)

facts = []
for year in (2023, 2024):
    for quarter, end in enumerate(("03-31", "06-30", "09-30", "12-31"), 1):
        end_day = dt.date.fromisoformat(f"{year}-{end}")
        facts.append({"taxonomy": "us-gaap", "metric": "Revenues", "unit": "USD",
                      "start": f"{year}-{3 * quarter - 2:02d}-01", "end": end_day.isoformat(),
                      "filed": (end_day + dt.timedelta(days=40)).isoformat(), "value": float(1000 * year + quarter),
                      "form": "10-Q", "fy": str(year), "fp": f"Q{quarter}", "accn": f"0000320193-{year}-{quarter}"})
datasets.write_dataset("sec/AAPL", pd.DataFrame(facts), source="sec", kind="company_facts", symbol="AAPL",
                       date_column="filed", point_in_time=True, notes="Apple Inc.")
