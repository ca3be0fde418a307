"""The variants a backtest shows, as the lab's trial ledger counts them: one key for each set of rules and days
the engine trades alike, with the variant's Sharpe ratio.

A variant is a normalised spec run over a span of trading days. Its key leaves out what changes no trade (the
name, the costs, whose stress tries nothing new) and writes the rest in one form: the defaults filled, an empty
zones object as none, the filters (all of which must hold) in one order and each once, every number as a float. The days are
the first and last day the run read, so a start on a day without bars and the next day with bars are one span.
"""

import hashlib
import json

# The most variants of one run the ledger names one by one; past it the studies' variants are named together by
# a digest of their keys, which a re-run of the same studies repeats.
MAX_KEYED_VARIANTS = 10_000


def _floats(value):
    if isinstance(value, bool) or value is None or isinstance(value, str):
        return value
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, list):
        return [_floats(v) for v in value]
    if isinstance(value, dict):
        return {k: _floats(v) for k, v in value.items()}
    return value


def _text(value) -> str:
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False, allow_nan=False)


def rules_of(spec: dict) -> dict:
    """What of a normalised spec decides its trades, in one form."""
    rules = _floats({k: v for k, v in spec.items() if k not in ("name", "costs")})
    rules["risk"] = {"maxGross": 1.0, **(rules.get("risk") or {})}
    if rules.get("zones") == {}:
        rules["zones"] = None
    # All filters must hold, so a filter listed twice is one filter.
    rules["filters"] = [json.loads(t) for t in sorted({_text(f) for f in rules.get("filters") or []})]
    return rules


def variant_key(spec: dict, first_day: str, last_day: str) -> str:
    return hashlib.sha256(_text({"rules": rules_of(spec), "days": [str(first_day), str(last_day)]})
                          .encode("utf-8")).hexdigest()


class Shown:
    """The distinct variants a run shows, in the order first shown, each with its annualised Sharpe ratio."""

    def __init__(self):
        self.sharpes: dict[str, float | None] = {}

    def add(self, spec: dict, first_day: str, last_day: str, sharpe) -> None:
        key = variant_key(spec, first_day, last_day)
        if key not in self.sharpes:
            self.sharpes[key] = float(sharpe) if sharpe is not None else None

    def entries(self) -> list[dict]:
        """The ledger's entries {key, count, sharpe}: each variant, or past MAX_KEYED_VARIANTS the first (the run's
        own) and one digest of the others' keys that stands for all of them."""
        items = list(self.sharpes.items())
        if len(items) <= MAX_KEYED_VARIANTS:
            return [{"key": k, "count": 1, "sharpe": s} for k, s in items]
        (own, sharpe), rest = items[0], items[1:]
        digest = hashlib.sha256(("variants:" + ",".join(sorted(k for k, _ in rest))).encode("utf-8")).hexdigest()
        return [{"key": own, "count": 1, "sharpe": sharpe}, {"key": digest, "count": len(rest), "sharpe": None}]

    def new(self, tried) -> tuple[int, list[float]]:
        """How many of the variants the family has not tried (their entries' keys are not in `tried`), and the
        known Sharpe ratios of those."""
        tried = set(tried)
        n, sharpes = 0, []
        entries = self.entries()
        for e in entries:
            if e["key"] in tried:
                continue
            n += e["count"]
            members = [e["sharpe"]] if e["count"] == 1 else [s for _, s in list(self.sharpes.items())[1:]]
            sharpes += [s for s in members if s is not None]
        return n, sharpes
