"""The `mivor.strategy/1` format: one JSON object with the keys schema, name, universe, regime, bias, zones,
entry, filters, risk, exit and costs.

    schema    "mivor.strategy/1"
    name      text, 1 to 120 characters
    universe  {"symbols": [1 to 50 tickers]}
    regime    null, or a condition that must hold on the signal day
    bias      "long" (default), "short" or "both" (short on the opposite of the entry condition)
    zones     null or an object, kept as given
    entry     a condition: {"feature", "op", "value"}; op is one of > >= < <= crosses_above crosses_below;
              value is a number or {"feature": name}
    filters   a list of conditions, all of which must hold (default [])
    risk      {"stopAtr": ATR multiple of the stop (default 2), "riskPerTrade": share of capital risked,
               above 0 and at most 0.05 (default 0.01), "maxGross": the cap on the gross notional of all open
               positions as a multiple of equity, above 0 and at most 10 (default 1, no leverage)}
    exit      {"maxBars": 1 to 500 (default 20), "targetR": a target in multiples of the risk, or null}
    costs     {"commissionBps": default 1, "slippageBps": default 2}, both at least 0, per side; optional
              "financingBps": the yearly rate charged on borrowed cash (default the cash rate, 0)

The normalised spec has every default filled in, tickers upper-cased, and the keys sorted; its hash is the
SHA-256 of its compact JSON text.
"""

import hashlib
import json
import math
import re
from typing import Any, TypeGuard

from . import features

SCHEMA = "mivor.strategy/1"
KEYS = ("schema", "name", "universe", "regime", "bias", "zones", "entry", "filters", "risk", "exit", "costs")
OPS = (">", ">=", "<", "<=", "crosses_above", "crosses_below")
TICKER = re.compile(r"^[A-Z][A-Z0-9.\-]{0,11}$")


def _number(value) -> TypeGuard[int | float]:
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def _condition(value, where: str, errors: list):
    if not isinstance(value, dict):
        errors.append(f"{where} must be an object {{feature, op, value}}.")
        return None
    out: dict[str, Any] = {}
    name = value.get("feature")
    if not isinstance(name, str) or features.parse(name) is None:
        errors.append(f"{where}.feature {json.dumps(name)} is not a feature (see features.list).")
    else:
        out["feature"] = name
    op = value.get("op")
    if op not in OPS:
        errors.append(f"{where}.op must be one of {', '.join(OPS)}.")
    else:
        out["op"] = op
    target = value.get("value")
    if _number(target):
        out["value"] = float(target)
    elif isinstance(target, dict) and set(target) == {"feature"} and isinstance(target["feature"], str) \
            and features.parse(target["feature"]) is not None:
        out["value"] = {"feature": target["feature"]}
    else:
        errors.append(f"{where}.value must be a finite number or {{\"feature\": name}}.")
    for key in value:
        if key not in ("feature", "op", "value"):
            errors.append(f"{where} has an unknown key {key}.")
    return out


def _bounded(section: dict, key: str, default, low, high, where: str, errors: list, integer=False, inclusive_low=True):
    value = section.get(key, default)
    if value is None and default is None:
        return None
    if not _number(value) or (integer and float(value) != int(value)):
        errors.append(f"{where}.{key} must be {'a whole number' if integer else 'a number'}.")
        return default
    ok_low = value >= low if inclusive_low else value > low
    if not ok_low or value > high:
        errors.append(f"{where}.{key} must be {'at least' if inclusive_low else 'above'} {low} and at most {high}.")
    return int(value) if integer else float(value)


def _section(spec: dict, key: str, allowed: tuple, errors: list) -> dict:
    value = spec.get(key, {})
    if value is None:
        value = {}
    if not isinstance(value, dict):
        errors.append(f"{key} must be an object.")
        return {}
    for k in value:
        if k not in allowed:
            errors.append(f"{key} has an unknown key {k}.")
    return value


def validate(spec) -> dict:
    """{ok, normalized, specHash, errors}."""
    errors: list[str] = []
    if not isinstance(spec, dict):
        return {"ok": False, "errors": ["The spec must be a JSON object."]}
    for key in spec:
        if key not in KEYS:
            errors.append(f"Unknown key {key} (the format has {', '.join(KEYS)}).")
    out: dict = {"schema": SCHEMA}
    if spec.get("schema") != SCHEMA:
        errors.append(f"schema must be \"{SCHEMA}\".")
    name = spec.get("name")
    if not isinstance(name, str) or not name.strip() or len(name.strip()) > 120:
        errors.append("name must be a text of 1 to 120 characters.")
    else:
        out["name"] = name.strip()
    universe = _section(spec, "universe", ("symbols",), errors)
    symbols = universe.get("symbols")
    clean = []
    if not isinstance(symbols, list) or not 1 <= len(symbols) <= 50:
        errors.append("universe.symbols must list 1 to 50 tickers.")
    else:
        for s in symbols:
            t = s.strip().upper() if isinstance(s, str) else None
            if not t or not TICKER.match(t):
                errors.append(f"universe.symbols: {json.dumps(s)} is not a ticker.")
            elif t not in clean:
                clean.append(t)
    out["universe"] = {"symbols": clean}
    bias = spec.get("bias", "long")
    if bias not in ("long", "short", "both"):
        errors.append("bias must be long, short or both.")
    out["bias"] = bias
    regime = spec.get("regime")
    out["regime"] = None if regime is None else _condition(regime, "regime", errors)
    zones = spec.get("zones")
    if zones is not None and not isinstance(zones, dict):
        errors.append("zones must be null or an object.")
    out["zones"] = zones
    if "entry" not in spec:
        errors.append("entry is required.")
    else:
        out["entry"] = _condition(spec["entry"], "entry", errors)
    filters = spec.get("filters", [])
    if not isinstance(filters, list):
        errors.append("filters must be a list of conditions.")
        filters = []
    out["filters"] = [_condition(f, f"filters[{i}]", errors) for i, f in enumerate(filters)]
    risk = _section(spec, "risk", ("stopAtr", "riskPerTrade", "maxGross"), errors)
    out["risk"] = {"stopAtr": _bounded(risk, "stopAtr", 2.0, 0.0, 20.0, "risk", errors, inclusive_low=False),
                   "riskPerTrade": _bounded(risk, "riskPerTrade", 0.01, 0.0, 0.05, "risk", errors,
                                            inclusive_low=False)}
    if "maxGross" in risk:  # only when given, so that specs without it keep their hash
        out["risk"]["maxGross"] = _bounded(risk, "maxGross", 1.0, 0.0, 10.0, "risk", errors, inclusive_low=False)
    exit_ = _section(spec, "exit", ("maxBars", "targetR"), errors)
    out["exit"] = {"maxBars": _bounded(exit_, "maxBars", 20, 1, 500, "exit", errors, integer=True),
                   "targetR": _bounded(exit_, "targetR", None, 0.0, 100.0, "exit", errors, inclusive_low=False)}
    costs = _section(spec, "costs", ("commissionBps", "slippageBps", "financingBps"), errors)
    out["costs"] = {"commissionBps": _bounded(costs, "commissionBps", 1.0, 0.0, 1000.0, "costs", errors),
                    "slippageBps": _bounded(costs, "slippageBps", 2.0, 0.0, 1000.0, "costs", errors)}
    if "financingBps" in costs:  # only when given, so that specs without it keep their hash
        out["costs"]["financingBps"] = _bounded(costs, "financingBps", 0.0, 0.0, 5000.0, "costs", errors)
    if errors:
        return {"ok": False, "errors": errors}
    normalized = json.loads(json.dumps(out, sort_keys=True))
    return {"ok": True, "normalized": normalized, "specHash": spec_hash(normalized), "errors": []}


def spec_hash(normalized: dict) -> str:
    text = json.dumps(normalized, sort_keys=True, separators=(",", ":"), ensure_ascii=False, allow_nan=False)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def feature_names(spec: dict) -> list[str]:
    """Every feature a normalised spec reads, ATR of the stop included."""
    names = {"atr_14"}
    conditions = [spec.get("entry"), spec.get("regime"), *spec.get("filters", [])]
    for c in conditions:
        if not c:
            continue
        names.add(c["feature"])
        if isinstance(c["value"], dict):
            names.add(c["value"]["feature"])
    return sorted(names)
