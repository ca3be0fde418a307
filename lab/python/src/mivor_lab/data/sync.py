"""data.sync and data.status: fetching the four data services into the dataset store, and what the worker knows
of its connectors without asking any of them.

Massive REST gives daily OHLCV, split-adjusted ("prices/split/{SYMBOL}") and as traded ("prices/raw/{SYMBOL}"),
with the key only in the Authorization header, paced to the plan's requests per minute; only days not stored yet
are asked for. CFTC COT reports are keyless; FRED gives ALFRED vintages with a key and the latest vintage (a CSV
download) without; SEC EDGAR gets the owner's contact as User-Agent and at most 5 requests a second.
"""

import csv
import datetime as _dt
import io
import json
import math
import os
import re
import zoneinfo
from collections.abc import Mapping
from typing import Any

import numpy as np
import pandas as pd

from ..protocol.errors import WorkerError
from ..protocol.params import SyncParams
from . import datasets, paths, services
from .fetch import FetchError, Fetcher, scrub

SOURCES = ("massive", "cftc", "fred", "sec")
TICKER = re.compile(r"[A-Z0-9][A-Z0-9.-]{0,11}")
SERIES = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,39}")
NEW_YORK = zoneinfo.ZoneInfo("America/New_York")
HISTORY_YEARS = 2

# The futures market whose Commitments of Traders stand for an ETF: report, CFTC contract code, market.
COT_MARKETS = {
    "SPY": ("tff", "13874A", "E-mini S&P 500 (CME)"),
    "QQQ": ("tff", "209742", "Nasdaq mini (CME)"),
    "IWM": ("tff", "239742", "Russell E-mini (CME)"),
    "TLT": ("tff", "020601", "UST Bond (CBOT)"),
    "GLD": ("disaggregated", "088691", "Gold (COMEX)"),
}
# The public reporting datasets of the futures-only reports.
COT_DATASETS = {"tff": "gpe5-46if", "disaggregated": "72hh-3qpy"}
FRED_DEFAULT_SERIES = ("DGS10", "DGS2", "T10Y2Y", "FEDFUNDS", "CPIAUCSL", "UNRATE", "VIXCLS")
LABELS = {"massive": "Massive", "cftc": "CFTC COT", "fred": "FRED", "sec": "SEC EDGAR"}


class Outcome:
    def __init__(self):
        self.datasets, self.warnings, self.errors = [], [], []
        self.rows = 0
        self.fetchers = []

    def fetcher(self, *args, **kwargs) -> Fetcher:
        fetcher = Fetcher(*args, **kwargs)
        self.fetchers.append(fetcher)
        return fetcher

    def stored(self, key: str, new_rows: int) -> None:
        self.datasets.append(key)
        self.rows += int(new_rows)

    def value(self, source: str) -> dict:
        return {"source": source, "datasets": self.datasets, "warnings": self.warnings, "errors": self.errors,
                "requests": sum(f.requests for f in self.fetchers), "rows": self.rows}


def _env(name: str) -> str:
    return os.environ.get(name, "").strip()


def _rpm() -> int:
    try:
        return max(1, min(1000, int(_env("MIVOR_MASSIVE_RPM"))))
    except ValueError:
        return 5


def _list(params: Mapping[str, Any], name: str, pattern, upper: bool) -> list:
    value = params.get(name)
    if value is None:
        return []
    if not isinstance(value, list) or len(value) > 64:
        raise WorkerError("bad_request", f"{name} must be a list of at most 64 texts.")
    out: list[str] = []
    for item in value:
        text = item.strip().upper() if upper and isinstance(item, str) else item
        if not isinstance(text, str) or not pattern.fullmatch(text):
            raise WorkerError("bad_request", f"{item!r} is not a valid entry of {name}.")
        if text.upper() not in (o.upper() for o in out):
            out.append(text)
    return out


def shipped_markets() -> list:
    """The markets of the missions shipped with the package, in mission order, each once."""
    markets = []
    folder = services.MISSIONS_DIR
    for path in sorted(folder.glob("*.json")) if folder.is_dir() else []:
        try:
            mission = json.loads(path.read_text(encoding="utf-8"))
        except (OSError, ValueError):
            continue
        for market in mission.get("markets", []) if isinstance(mission, dict) else []:
            if isinstance(market, str) and TICKER.fullmatch(market.strip().upper()):
                if market.strip().upper() not in markets:
                    markets.append(market.strip().upper())
    return markets


def _day(text: str) -> _dt.date:
    return _dt.date.fromisoformat(str(text)[:10])


def last_complete_day(now: _dt.datetime) -> _dt.date:
    """The latest day whose daily bar is final: today in New York from 20:00 on, else yesterday."""
    local = now.astimezone(NEW_YORK)
    return local.date() if local.hour >= 20 else local.date() - _dt.timedelta(days=1)


def _years_before(day: _dt.date, years: int) -> _dt.date:
    try:
        return day.replace(year=day.year - years)
    except ValueError:  # 29 February
        return day.replace(year=day.year - years, day=28)


def _has_weekday(first: _dt.date, last: _dt.date) -> bool:
    return (last - first).days >= 2 or any((first + _dt.timedelta(d)).weekday() < 5
                                           for d in range((last - first).days + 1))


def missing_ranges(stored, earliest: _dt.date, last: _dt.date, full: bool) -> list:
    """The date ranges a price dataset still lacks: all of [earliest, last] when nothing is stored, else the days
    after its last stored day and, for a full sync, those before its first."""
    if stored is None or not len(stored):
        ranges = [(earliest, last)]
    else:
        first_stored, last_stored = _day(stored["date"].min()), _day(stored["date"].max())
        ranges = []
        if full and earliest < first_stored:
            ranges.append((earliest, first_stored - _dt.timedelta(days=1)))
        ranges.append((last_stored + _dt.timedelta(days=1), last))
    return [(a, b) for a, b in ranges if a <= b and _has_weekday(a, b)]


def _massive_bars(fetcher: Fetcher, symbol: str, adjusted: str, first: _dt.date, last: _dt.date) -> pd.DataFrame:
    base = services.MASSIVE_URL.rstrip("/")
    url: str | None = f"{base}/v2/aggs/ticker/{symbol}/range/1/day/{first.isoformat()}/{last.isoformat()}"
    params: dict[str, int | str] | None = {"adjusted": "true" if adjusted == "split" else "false", "sort": "asc",
                                           "limit": 50000}
    rows = []
    while url:
        body = fetcher.get_json(url, params=params, what=f"{symbol} ({adjusted})")
        if not isinstance(body, dict):
            raise FetchError("data", f"{symbol}: Massive answered in an unexpected shape.")
        for bar in body.get("results") or []:
            try:
                day = _dt.datetime.fromtimestamp(bar["t"] / 1000, NEW_YORK).date()
                rows.append({"date": day.isoformat(), "open": float(bar["o"]), "high": float(bar["h"]),
                             "low": float(bar["l"]), "close": float(bar["c"]), "volume": float(bar.get("v", 0.0))})
            except (KeyError, TypeError, ValueError, OverflowError):
                raise FetchError("data", f"{symbol}: Massive sent a bar without its date or prices.") from None
        following = body.get("next_url")
        # Only pages on the same service are followed; the key travels in the header, never in the URL.
        url = following if isinstance(following, str) and following.startswith(base + "/") else None
        params = None
    frame = pd.DataFrame(rows, columns=list(datasets.BAR_COLUMNS))
    return frame[(frame["date"] >= first.isoformat()) & (frame["date"] <= last.isoformat())]


def _rebase_split(stored_split, stored_raw, new_split, new_raw, symbol: str, out: Outcome):
    """Stored split-adjusted bars re-based for a split that happened after they were fetched: the ratio of raw to
    adjusted close on the first new day against the same ratio on the last stored day."""
    if stored_split is None or stored_raw is None or not len(new_split) or not len(new_raw):
        return stored_split
    last_day = stored_split["date"].max()
    old = stored_raw[stored_raw["date"] == last_day]
    first_new = new_split["date"].min()
    new = new_raw[new_raw["date"] == first_new]
    if not len(old) or not len(new):
        return stored_split
    old_ratio = float(old["close"].iloc[0]) / float(stored_split[stored_split["date"] == last_day]["close"].iloc[0])
    new_ratio = float(new["close"].iloc[0]) / float(new_split[new_split["date"] == first_new]["close"].iloc[0])
    factor = new_ratio / old_ratio
    if not math.isfinite(factor) or factor <= 0 or abs(factor - 1.0) < 1e-6:
        return stored_split
    rebased = stored_split.copy()
    for column in ("open", "high", "low", "close"):
        rebased[column] = rebased[column] / factor
    rebased["volume"] = rebased["volume"] * factor
    out.warnings.append(f"{symbol}: a split after {last_day} (factor {factor:g}) re-based the stored split-adjusted "
                        "bars.")
    return rebased


def sync_massive(params: SyncParams, progress, out: Outcome) -> None:
    key = _env("MASSIVE_API_KEY")
    if not key:
        raise WorkerError("needs_key", "No Massive API key reached the research runtime; add it in Data Sources — "
                                       "no requests were sent.")
    symbols = _list(params, "symbols", TICKER, upper=True) or shipped_markets()
    if not symbols:
        raise WorkerError("bad_request", "No symbols were given and no shipped mission names any market.")
    full = params.get("full") is True
    fetcher = out.fetcher("massive", "Massive", 60.0 / _rpm(), headers={"Authorization": f"Bearer {key}"},
                          secrets=[key])
    last = last_complete_day(services.CLOCK.now())
    earliest = _years_before(last, HISTORY_YEARS)
    for index, symbol in enumerate(symbols):
        try:
            stored, fetched = {}, {}
            for adjusted in datasets.ADJUSTMENTS:
                stored[adjusted] = datasets.load_dataset(datasets.price_key(symbol, adjusted))
                ranges = missing_ranges(stored[adjusted], earliest, last, full)
                parts = [_massive_bars(fetcher, symbol, adjusted, a, b) for a, b in ranges]
                fetched[adjusted] = (pd.concat(parts, ignore_index=True) if parts
                                     else pd.DataFrame(columns=list(datasets.BAR_COLUMNS)))
            as_fetched = stored["split"]
            stored["split"] = _rebase_split(as_fetched, stored["raw"], fetched["split"], fetched["raw"], symbol, out)
            new_days = 0
            for adjusted in datasets.ADJUSTMENTS:
                old, new = stored[adjusted], fetched[adjusted]
                if not len(new) and (adjusted == "raw" or stored["split"] is as_fetched):
                    continue
                merged = pd.concat([f for f in (old, new) if f is not None and len(f)], ignore_index=True)
                note = "split-adjusted daily bars" if adjusted == "split" else "daily bars as traded (not adjusted)"
                datasets.write_bars(symbol, merged, "massive", notes=note, adjusted=adjusted)
                out.stored(datasets.price_key(symbol, adjusted), len(new))
                new_days = max(new_days, len(new))
            if not len(fetched["split"]) and stored["split"] is None:
                out.warnings.append(f"{symbol}: Massive has no daily bars from {earliest} to {last}.")
            progress(f"{symbol}: {new_days} new day(s)", round(100.0 * (index + 1) / len(symbols), 1))
        except FetchError as error:
            out.errors.append(error.message)
            if error.code == "auth":
                out.errors.append("Stopped: every further request would be refused the same way.")
                break


def _cot_number(value):
    try:
        number = float(value)
    except (TypeError, ValueError):
        return None
    return number if math.isfinite(number) else None


def sync_cftc(params: SyncParams, progress, out: Outcome) -> None:
    symbols = _list(params, "symbols", TICKER, upper=True) or list(COT_MARKETS)
    token = _env("SOCRATA_APP_TOKEN")
    fetcher = out.fetcher("cftc", "CFTC public reporting", 1.0, headers={"X-App-Token": token} if token else {},
                          secrets=[token])
    mapped = [s for s in symbols if s in COT_MARKETS]
    for symbol in symbols:
        if symbol not in COT_MARKETS:
            out.warnings.append(f"{symbol}: no futures market is mapped to it for COT reports.")
    for index, symbol in enumerate(mapped):
        report, code, market = COT_MARKETS[symbol]
        key = f"cot/{symbol}"
        stored = datasets.load_dataset(key)
        where = f"cftc_contract_market_code='{code}'"
        if stored is not None and len(stored):
            where += f" AND report_date_as_yyyy_mm_dd > '{stored['reportDate'].max()}T00:00:00.000'"
        url = f"{services.CFTC_URL.rstrip('/')}/resource/{COT_DATASETS[report]}.json"
        try:
            body = fetcher.get_json(url, params={"$where": where, "$order": "report_date_as_yyyy_mm_dd",
                                            "$limit": 50000}, what=f"{symbol} COT")
        except FetchError as error:
            out.errors.append(error.message)
            continue
        rows = []
        for item in body if isinstance(body, list) else []:
            if not isinstance(item, dict) or not isinstance(item.get("report_date_as_yyyy_mm_dd"), str):
                continue
            day = _day(item["report_date_as_yyyy_mm_dd"])
            row = {"reportDate": day.isoformat(), "releaseDate": (day + _dt.timedelta(days=3)).isoformat(),
                   "availableFrom": (day + _dt.timedelta(days=6)).isoformat(), "report": report, "market": market,
                   "marketCode": code}
            for name, value in item.items():
                if name not in ("report_date_as_yyyy_mm_dd", "cftc_contract_market_code", "yyyy_report_week_ww",
                                "as_of_date_in_form_yymmdd", "cftc_market_code", "cftc_region_code",
                                "cftc_commodity_code", "id") and _cot_number(value) is not None:
                    row[name] = _cot_number(value)
            rows.append(row)
        if rows or stored is None:
            frame = pd.concat([f for f in (stored, pd.DataFrame(rows)) if f is not None and len(f)],
                              ignore_index=True) if rows else pd.DataFrame(columns=["reportDate"])
            if len(frame):
                frame = frame.drop_duplicates("reportDate", keep="last").sort_values("reportDate")
                datasets.write_dataset(key, frame, source="cftc", kind=f"cot_{report}", symbol=symbol,
                                       date_column="reportDate", point_in_time=True,
                                       notes=f"Commitments of Traders ({report}, futures only) of {market}")
                out.stored(key, len(rows))
            else:
                out.warnings.append(f"{symbol}: the CFTC has no reports of {market}.")
        progress(f"{symbol}: {len(rows)} new report(s)", round(100.0 * (index + 1) / len(mapped), 1))
    if not mapped:
        out.errors.append("None of the symbols has a futures market mapped for COT reports.")


def _fred_value(text):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return np.nan
    return value if math.isfinite(value) else np.nan


def _fred_vintages(fetcher: Fetcher, key: str, series: str) -> list:
    rows, offset = [], 0
    url = f"{services.FRED_API_URL.rstrip('/')}/fred/series/observations"
    while True:
        body = fetcher.get_json(url, params={"series_id": series, "api_key": key, "file_type": "json",
                                        "realtime_start": "1776-07-04", "realtime_end": "9999-12-31",
                                        "limit": 100000, "offset": offset}, what=series)
        observations = body.get("observations") if isinstance(body, dict) else None
        if not isinstance(observations, list):
            raise FetchError("data", f"{series}: FRED answered in an unexpected shape.")
        for item in observations:
            if isinstance(item, dict) and all(isinstance(item.get(k), str) for k in ("date", "realtime_start",
                                                                                     "realtime_end")):
                rows.append({"date": item["date"], "value": _fred_value(item.get("value")),
                             "realtimeStart": item["realtime_start"], "realtimeEnd": item["realtime_end"]})
        offset += len(observations)
        count = body.get("count")
        if not observations or not isinstance(count, int) or offset >= count:
            return rows


def _fred_latest(fetcher: Fetcher, series: str, today: str) -> list:
    url = f"{services.FRED_CSV_URL.rstrip('/')}/graph/fredgraph.csv"
    text = fetcher.get(url, params={"id": series}, what=series).text
    reader = csv.reader(io.StringIO(text))
    header = next(reader, None)
    if not header or len(header) < 2:
        raise FetchError("data", f"{series}: FRED sent no CSV columns.")
    return [{"date": row[0], "value": _fred_value(row[1]), "realtimeStart": today, "realtimeEnd": "9999-12-31"}
            for row in reader if len(row) >= 2 and re.fullmatch(r"\d{4}-\d{2}-\d{2}", row[0])]


def sync_fred(params: SyncParams, progress, out: Outcome) -> None:
    series_ids = [s.upper() for s in _list(params, "series", SERIES, upper=False)] or list(FRED_DEFAULT_SERIES)
    key = _env("FRED_API_KEY")
    fetcher = out.fetcher("fred", "FRED", 0.5, secrets=[key])
    today = services.CLOCK.now().date().isoformat()
    for index, series in enumerate(series_ids):
        try:
            rows = _fred_vintages(fetcher, key, series) if key else _fred_latest(fetcher, series, today)
        except FetchError as error:
            if key and error.code == "data" and "api_key" in error.message:
                error = FetchError("auth", f"{series}: FRED refused the API key.")
            out.errors.append(error.message)
            if error.code == "auth":
                break
            continue
        if not rows:
            out.warnings.append(f"{series}: FRED has no observations.")
            continue
        frame = pd.DataFrame(rows).sort_values(["date", "realtimeStart"]).reset_index(drop=True)
        entry_key = f"fred/{series}"
        datasets.write_dataset(entry_key, frame, source="fred", kind="economic_series" if key else
                               "economic_series_latest", symbol=series, point_in_time=bool(key),
                               notes="ALFRED vintages" if key else "latest vintage only (no FRED key)")
        out.stored(entry_key, len(frame))
        progress(f"{series}: {len(frame)} observation(s)", round(100.0 * (index + 1) / len(series_ids), 1))


def sync_sec(params: SyncParams, progress, out: Outcome) -> None:
    contact = _env("SEC_USER_AGENT")
    if not contact:
        raise WorkerError("needs_contact", "SEC EDGAR needs a contact e-mail as User-Agent; add it in Data Sources "
                                           "— no requests were sent.")
    tickers = _list(params, "symbols", TICKER, upper=True)
    if not tickers:
        raise WorkerError("bad_request", "A SEC EDGAR sync needs the tickers of the companies (symbols).")
    fetcher = out.fetcher("sec", "SEC EDGAR", 0.2, headers={"User-Agent": contact})
    try:
        directory = fetcher.get_json(f"{services.SEC_FILES_URL.rstrip('/')}/files/company_tickers.json",
                                what="company list")
    except FetchError as error:
        out.errors.append(error.message)
        return
    ciks: dict[str, tuple[int, Any]] = {}
    for item in directory.values() if isinstance(directory, dict) else []:
        if isinstance(item, dict) and isinstance(item.get("ticker"), str) and isinstance(item.get("cik_str"), int):
            ciks.setdefault(item["ticker"].upper(), (item["cik_str"], item.get("title")))
    for index, ticker in enumerate(tickers):
        found = ciks.get(ticker) or ciks.get(ticker.replace(".", "-"))
        if not found:
            out.warnings.append(f"{ticker}: SEC EDGAR lists no company with this ticker (ETFs file no company "
                                "facts).")
            continue
        cik, title = found
        try:
            body = fetcher.get_json(f"{services.SEC_DATA_URL.rstrip('/')}/api/xbrl/companyfacts/CIK{cik:010d}.json",
                               what=ticker)
        except FetchError as error:
            out.errors.append(error.message)
            continue
        rows = []
        facts = body.get("facts") if isinstance(body, dict) else None
        for taxonomy, metrics in (facts or {}).items():
            for metric, fact in (metrics or {}).items() if isinstance(metrics, dict) else []:
                units = fact.get("units") if isinstance(fact, dict) else None
                for unit, items in (units or {}).items() if isinstance(units, dict) else []:
                    for item in items if isinstance(items, list) else []:
                        if not isinstance(item, dict) or not isinstance(item.get("end"), str) or \
                                not isinstance(item.get("filed"), str):
                            continue
                        value = item.get("val")
                        rows.append({"taxonomy": taxonomy, "metric": metric, "unit": unit,
                                     "start": item.get("start") if isinstance(item.get("start"), str) else None,
                                     "end": item["end"], "filed": item["filed"],
                                     "value": float(value) if isinstance(value, (int, float)) else np.nan,
                                     "form": str(item.get("form") or ""), "fy": str(item.get("fy") or ""),
                                     "fp": str(item.get("fp") or ""), "accn": str(item.get("accn") or "")})
        if not rows:
            out.warnings.append(f"{ticker}: SEC EDGAR has no company facts.")
            continue
        frame = pd.DataFrame(rows).sort_values(["filed", "metric", "end"]).reset_index(drop=True)
        key = f"sec/{ticker}"
        datasets.write_dataset(key, frame, source="sec", kind="company_facts", symbol=ticker, date_column="filed",
                               point_in_time=True, notes=str(body.get("entityName") or title or ticker))
        out.stored(key, len(frame))
        progress(f"{ticker}: {len(frame)} fact(s)", round(100.0 * (index + 1) / len(tickers), 1))


SYNCS = {"massive": sync_massive, "cftc": sync_cftc, "fred": sync_fred, "sec": sync_sec}


def _state_path():
    return paths.data_dir() / "connectors.json"


def _read_state() -> dict:
    try:
        value = json.loads(_state_path().read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return {}
    return value if isinstance(value, dict) else {}


def _note_outcome(source: str, value: dict) -> None:
    """What the last sync of a source showed, for data.status."""
    state = _read_state()
    failed = bool(value["errors"]) and not value["datasets"]
    state[source] = {"at": services.CLOCK.now().strftime("%Y-%m-%dT%H:%M:%SZ"), "ok": not value["errors"],
                     "failed": failed, "detail": value["errors"][0] if value["errors"] else None}
    datasets._write_atomic(_state_path(), json.dumps(state, indent=1, sort_keys=True).encode("utf-8"))


def run(params: SyncParams, progress) -> dict:
    source = params.get("source")
    if source not in SOURCES:
        raise WorkerError("bad_request", f"source must be one of {', '.join(SOURCES)}.")
    out = Outcome()
    try:
        SYNCS[source](params, progress, out)
    finally:
        for fetcher in out.fetchers:
            fetcher.close()
    value = out.value(source)
    secrets = [_env(n) for n in ("MASSIVE_API_KEY", "FRED_API_KEY", "SOCRATA_APP_TOKEN")]
    for name in ("warnings", "errors"):
        value[name] = [scrub(text, secrets) for text in value[name]]
    _note_outcome(source, value)
    return value


def _connector(cid, name, state, configured, detail, docs, plan=None, limits=None) -> dict:
    return {"id": cid, "name": name, "state": state, "configured": configured, "detail": detail, "plan": plan,
            "limits": limits, "lastSyncAt": None, "docsUrl": docs}


def _checked(source: str, configured: bool, ready: str) -> tuple[str, str]:
    """The state and detail of a configured connector from its last sync."""
    last = _read_state().get(source)
    if not configured or not isinstance(last, dict):
        return "unknown", ready
    if last.get("ok"):
        return "ok", f"{ready} The last sync ({last.get('at')}) went through."
    detail = last.get("detail") or "unknown error"
    return ("error" if last.get("failed") else "ok"), f"{ready} The last sync ({last.get('at')}) reported: {detail}"


def status() -> dict:
    """The connectors as the worker sees them (keys, contact, plan, last sync) and the stored datasets; no request
    is sent."""
    massive_key, fred_key, contact = _env("MASSIVE_API_KEY"), _env("FRED_API_KEY"), _env("SEC_USER_AGENT")
    rpm = _rpm()
    limits = f"{rpm} requests/min · ~2 years of daily history · end-of-day · US stocks & ETFs (OHLCV)"
    if massive_key:
        state, detail = _checked("massive", True, "Key present; sent only as an Authorization header.")
    else:
        state, detail = "needs_key", "Add your Massive API key (Stocks Basic is free). No requests are sent without it."
    connectors = [_connector("massive_rest", "Massive REST (stocks)", state, bool(massive_key), detail,
                             services.MASSIVE_DOCS, plan=os.environ.get("MIVOR_MASSIVE_PLAN") or None, limits=limits)]
    host = re.sub(r"^https?://", "", services.CFTC_DOCS).strip("/")
    state, detail = _checked("cftc", True, f"Keyless public API ({host}); checked by the research runtime.")
    connectors.append(_connector("cftc", "CFTC Commitments of Traders", state, True, detail, services.CFTC_DOCS,
                                 limits="weekly reports (Tuesday positions, published Friday)"))
    if fred_key:
        state, detail = _checked("fred", True, "Key present — ALFRED vintages (point-in-time).")
    else:
        state, detail = _checked("fred", True, "No key: keyless CSV download, latest vintage only (not "
                                               "point-in-time). Add a FRED key for vintages.")
    connectors.append(_connector("fred", "FRED / ALFRED", state, bool(fred_key), detail, services.FRED_DOCS))
    if contact:
        state, detail = _checked("sec", True, "Contact set; checked by the research runtime (≤ 5 requests/s).")
    else:
        state, detail = "needs_contact", "SEC requires a contact e-mail in the User-Agent; no requests are sent " \
                                         "without it."
    connectors.append(_connector("sec", "SEC EDGAR", state, bool(contact), detail, services.SEC_DOCS,
                                 limits="≤ 5 requests/s"))
    secrets = [massive_key, fred_key, _env("SOCRATA_APP_TOKEN")]
    for connector in connectors:
        connector["detail"] = scrub(connector["detail"], secrets)
    rows = []
    for key, entry in sorted(datasets.read_manifest().items()):
        if not isinstance(entry, dict):
            continue
        text = lambda name: entry.get(name) if isinstance(entry.get(name), str) else None  # noqa: E731
        count = entry.get("rows")
        rows.append({"key": key, "source": text("source") or "", "kind": text("kind") or "", "symbol": text("symbol"),
                     "rows": int(count) if isinstance(count, (int, float)) and not isinstance(count, bool)
                     and math.isfinite(count) else 0,
                     "first": text("first"), "last": text("last"), "version": text("sha256"),
                     "updatedAt": text("updatedAt"), "pointInTime": entry.get("pointInTime") is True,
                     "notes": text("notes")})
    return {"connectors": connectors, "datasets": rows}
