"""The parameters of each method as the handlers read them: one TypedDict per method, the typed form of the
JSON Schema the method table (methods.json) gives under `params`. The tests hold the two to each other.

The parameters come from outside: a handler still checks each value it reads, and refuses a wrong one by name.
A key marked Required is one its handler refuses the request without. Values Orvo sends as null where it has
none are typed `... | None`.
"""

from typing import Any, Required, TypedDict

# A strategy spec (`mivor.strategy/1`, engine/strategy.py) or a backtest plan: objects their own readers check.
Spec = dict[str, Any]
Plan = dict[str, Any]


class SyncParams(TypedDict, total=False):
    source: Required[str]
    symbols: list[str]
    series: list[str]
    full: bool


class StatusParams(TypedDict, total=False):
    pass


class BarsParams(TypedDict, total=False):
    symbol: Required[str]
    adjusted: str | None
    start: str | None
    end: str | None
    maxRows: float


class CotParams(TypedDict, total=False):
    symbol: Required[str]
    start: str | None
    end: str | None
    maxRows: float


class FredParams(TypedDict, total=False):
    series: Required[str]
    start: str | None
    end: str | None
    asOf: str | None
    maxRows: float


class SecParams(TypedDict, total=False):
    ticker: Required[str]
    metrics: list[str] | None
    asOf: str | None


class FeaturesListParams(TypedDict, total=False):
    pass


class AnalysisParams(TypedDict, total=False):
    experimentId: Required[str]
    kind: Required[str]
    # The study's own parameters (engine/analysis.py's STUDIES lists them per kind).
    params: dict[str, Any]
    seed: int
    until: str | None
    holdoutStart: str | None


class CustomInputs(TypedDict, total=False):
    symbols: list[str]
    features: list[str]
    # True / false, or an object of zone-detector overrides.
    zones: bool | dict[str, Any]


class CustomParams(TypedDict, total=False):
    experimentId: Required[str]
    code: Required[str]
    inputs: CustomInputs
    purpose: str
    until: str | None
    holdoutStart: str | None


class ValidateParams(TypedDict, total=False):
    spec: Spec


class Trials(TypedDict, total=False):
    family: str
    n: int
    sharpes: list[float]
    tried: list[str]


class BacktestParams(TypedDict, total=False):
    backtestId: Required[str]
    strategyVersionId: str
    spec: Required[Spec]
    plan: Plan
    trials: Trials


class AuditContext(TypedDict, total=False):
    nTrials: int
    trialSharpes: list[float]
    holdoutEvaluations: int


class AuditParams(TypedDict, total=False):
    kind: Required[str]
    artifactDir: Required[str]
    spec: Spec
    context: AuditContext


class TradeChartParams(TypedDict, total=False):
    artifactDir: Required[str]
    tradeId: Required[str]
    padBars: int


# Each method's parameters, under its name in the method table.
PARAMS: dict[str, type] = {
    "data.sync": SyncParams,
    "data.status": StatusParams,
    "data.bars": BarsParams,
    "data.cot": CotParams,
    "data.fred": FredParams,
    "data.sec": SecParams,
    "features.list": FeaturesListParams,
    "analysis.run": AnalysisParams,
    "analysis.custom": CustomParams,
    "strategy.validate": ValidateParams,
    "backtest.run": BacktestParams,
    "audit.run": AuditParams,
    "backtest.trade_chart": TradeChartParams,
}
