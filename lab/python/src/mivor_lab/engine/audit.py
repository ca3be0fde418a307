"""The worker method audit.run: the automated checks of one audit kind over a backtest's results.json.

A failed critical check makes the automated verdict `invalid` for data integrity and `fail` for the other
kinds; a failed major or minor check gives `pass_with_warnings`; otherwise `pass`.
"""

import json
import math
from pathlib import Path

import numpy as np
import pandas as pd
from scipy import stats as sps

from ..data import datasets, exchange
from ..protocol.errors import WorkerError
from ..protocol.params import AuditParams

JUMP = 0.35  # a close-to-close move of more than 35 % in either direction
# Price ratios of the common splits (k:1 and m:n) and reverse splits (1:k).
SPLIT_RATIOS = tuple(sorted({r for k in (2, 3, 4, 5, 8, 10, 20) for r in (1 / k, float(k))}
                            | {r for m, n in ((3, 2), (4, 3), (5, 4), (5, 2)) for r in (n / m, m / n)}))
SPLIT_NEAR = 0.07  # a move within 7 % of a split ratio may be one (the day's own move, a dividend beside it)
# The volume of a split left in steps by the inverse ratio at once and for good. Within VOLUME_HISTORY days on
# either side of the move, the log volume is fitted with a level, a trend, a pulse over the move's first
# VOLUME_PULSE days (the trading a move itself draws), a step over the VOLUME_DAYS days after it and a step from
# then on, with errors that persist from day to day as AR(1) (fitted by generalised least squares, so the steps
# are measured against the symbol's own day-to-day changes) and days far off the fit weighed down (Huber, at
# VOLUME_HUBER robust deviations). What else moved the volume is fitted beside: a yearly season, and the lasting
# steps and decaying bursts (news) that stand VOLUME_EVENT_Z standard errors out of either side of the move
# (after it, only steps that rise further). Both of the move's steps must
# stand at the inverse ratio within VOLUME_Z standard errors, never tighter than VOLUME_FLOOR nor looser than
# VOLUME_CAP of the step (the cap wins), and the later step VOLUME_APART_Z standard errors from no step at all
# (news that a trend or another move's step makes look lasting is measured loosely there). The trend and the
# later step are nearly one column, so the trend is kept where it stands VOLUME_TREND_Z standard errors out with
# the move's steps taken as one, and otherwise tried only when the split is not found without it. What else moved
# the volume is tried as lasting, as worn off and as a split of the move's ratio would leave it; the split is
# found when one of them shows it. News moves the volume for a while and then lets it settle: a burst from the
# move on, or a later step back, makes it news.
# Other split-ratio moves nearby are fitted as steps of their own, and those found to be splits are taken out
# at their ratio when the others are judged again.
VOLUME_DAYS = 60
VOLUME_HISTORY = 400
VOLUME_MIN_DAYS = 10  # the fewest days with volume a level is measured from
VOLUME_PULSE = 4
VOLUME_Z = 2.5
VOLUME_FLOOR = 0.1
VOLUME_CAP = 0.5
VOLUME_APART_Z = 2.0
VOLUME_TREND_Z = 2.0
VOLUME_HUBER = 1.5
VOLUME_ROBUST_ROUNDS = 3
VOLUME_SEASON_CHI2 = 13.8  # a season's two terms together, at the chi-square's 99.9 % quantile
VOLUME_EVENTS = 4  # the most steps and bursts found on each side
VOLUME_EVENT_Z = 4.0
VOLUME_BURSTS = (5.0, 10.0, 15.0, 22.0, 30.0, 43.0, 60.0, 90.0, 120.0)  # the decay times of a burst, in days
VOLUME_SHAPE_GAIN = 4.0  # how much better (in squared deviations) a burst must fit to be taken over a step
VOLUME_SETTLE = 10  # days after the pulse before a step back counts
FLAT_DAYS = 3  # this many days in a row without volume and without a price change
STALE_DAYS = 5  # this many days in a row with one and the same bar
SPIKE = 0.15  # a close this far from the closes around it, which the next close takes back
WICK = 0.5  # a low below half the bar's body, or a high above twice it

KINDS = ("data_integrity", "statistical", "execution")


def _check(id_, title, severity, passed, detail, metrics=None):
    return {"id": id_, "title": title, "severity": severity, "passed": bool(passed), "detail": detail,
            "metrics": metrics}


def data_checks(doc, spec, context, found=None):
    period = doc.get("period", {})
    holdout = period.get("holdoutStart")
    trades = doc.get("trades", [])
    late = [t["id"] for t in trades if holdout and doc.get("mode") != "final_holdout" and t["exitDate"] >= holdout]
    ahead = [t["id"] for t in trades if not t["signalDate"] < t["entryDate"] <= t["exitDate"]]
    bad_prices = [t["id"] for t in trades if not (t["entryPrice"] > 0 and t["exitPrice"] > 0)]
    found = bar_findings(doc) if found is None else found
    return [
        _check("holdout_untouched", "No research trade reaches into the holdout", "critical", not late,
               f"{len(late)} trades reach the holdout." if late else "No trade reaches the holdout.",
               {"trades": len(late)}),
        _check("no_lookahead", "Every trade enters after its signal", "critical", not ahead,
               f"{len(ahead)} trades enter on or before their signal day." if ahead else "All entries follow signals."),
        _check("positive_prices", "Prices are positive", "major", not bad_prices,
               f"{len(bad_prices)} trades have a price of zero or below." if bad_prices else "All prices are positive."),
        _check("data_versions", "Every input has a data version", "minor", bool(doc.get("dataVersions")),
               "The run names its data versions." if doc.get("dataVersions") else "No data versions were recorded."),
        *[_check(id_, title, severity, not found[id_], _listed(found[id_], none), {"days": len(found[id_])})
          for id_, title, severity, none in BAR_CHECKS],
    ]


BAR_CHECKS = (
    ("split_left", "No split is left in the adjusted bars", "critical",
     "No move has a split's signature (its price ratio with the volume scaled by the inverse at once and for "
     "good)."),
    ("bar_consistency", "Every bar's open, high, low and close agree", "critical",
     "Every bar has positive prices, its high at or above its low and its open and close between them."),
    ("bad_ticks", "No high or low far outside its bar's body", "critical",
     f"No low under {WICK:g} times its bar's body and no high over {1 / WICK:g} times it."),
    ("adjustment", "The adjusted and raw bars differ only by split ratios", "major",
     "The raw bars differ from the adjusted ones only where a split was applied."),
    ("reverting_spikes", "No one-day close that the next close takes back", "major",
     f"No close moved more than {SPIKE:.0%} and came back the next day."),
    ("stale_bars", f"No bar repeated {STALE_DAYS} days in a row", "major", "No bar repeats."),
    ("flat_volume", f"No {FLAT_DAYS} days in a row without volume or a price change", "major",
     "No flat stretch without volume."),
    ("missing_volume", "Every bar that traded has a volume", "major", "Every bar that moved has a volume."),
    ("missing_days", "No missing trading days", "major",
     "No exchange trading day or day the other symbols traded is missing."),
    ("price_jumps", f"No close-to-close move beyond {JUMP:.0%}", "minor", f"No move beyond {JUMP:.0%}."),
)


def bar_findings(doc) -> dict:
    """The findings over the run's stored bars (adjusted, and raw where the store has them) from its first to its
    last day."""
    period = doc.get("period", {})
    symbols = [k.rsplit("/", 1)[-1] for k in doc.get("dataVersions", {})]
    frames: dict[str, pd.DataFrame] = {}
    raws: dict[str, pd.DataFrame] = {}
    for s in symbols:
        for adjusted, into in (("split", frames), ("raw", raws)):
            try:
                bars = datasets.load_bars(s, until=period.get("end"), adjusted=adjusted)
            except datasets.MissingData:
                continue
            into[s] = bars[bars["date"] >= period.get("start", "")].reset_index(drop=True)
    return findings_of(frames, raws)


def _pinv(a: np.ndarray) -> np.ndarray:
    """The pseudo-inverse of a symmetric positive semi-definite matrix (a cross-product of columns, some of which
    may be zeros), from its eigenvalues: numpy's, at a fraction of its cost on small matrices."""
    values, vectors = np.linalg.eigh(a)
    keep = values > 1e-15 * max(float(values[-1]), 0.0)
    return (vectors[:, keep] / values[keep]) @ vectors[:, keep].T


def _gls(y: np.ndarray, x: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The coefficients of y on the columns of x and their covariance, with AR(1) errors (Prais-Winsten, the
    persistence from the least-squares residuals)."""
    beta = _pinv(x.T @ x) @ (x.T @ y)
    r = y - x @ beta
    square = float(r @ r)
    rho = float(np.clip((r[1:] @ r[:-1]) / square, 0.0, 0.99)) if square > 0 else 0.0
    w = math.sqrt(1.0 - rho * rho)
    ys = np.concatenate(([w * y[0]], y[1:] - rho * y[:-1]))
    xs = np.vstack((w * x[:1], x[1:] - rho * x[:-1]))
    inverse = _pinv(xs.T @ xs)
    beta = inverse @ (xs.T @ ys)
    r = ys - xs @ beta
    return beta, float(r @ r) / max(len(ys) - x.shape[1], 1) * inverse


def _robust_gls(y: np.ndarray, x: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """`_gls` made robust to days far off the fit (a Huber M-estimate by pseudo-observations: each residual
    clipped at VOLUME_HUBER robust deviations and the fit made again)."""
    beta, cov = _gls(y, x)
    inside = 1.0
    for _ in range(VOLUME_ROBUST_ROUNDS):
        fit = x @ beta
        r = y - fit
        scale = 1.4826 * float(np.median(np.abs(r - np.median(r))))
        if scale <= 0:
            break
        bound = VOLUME_HUBER * scale
        inside = max(float(np.mean(np.abs(r) < bound)), 0.5)
        beta, cov = _gls(fit + np.clip(r, -bound, bound), x)
    # The clipped residuals understate the spread: Huber's correction by the share of days inside the bound.
    return beta, cov / (inside * inside)


def _events(t: np.ndarray, r: np.ndarray, free: np.ndarray, bursts: np.ndarray, rising_after: int,
            sign: float) -> list[tuple[int, float | None]]:
    """The lasting step and the decaying burst that best fit the residuals `r` on days `t`, each as its first day
    and its decay time (None for a step). Steps start where `free` holds, those from `rising_after` on only in
    the direction `sign` (a step back would be the move itself wearing off); bursts start where `bursts` holds."""
    n = len(r)
    if n < 3:
        return []
    found: list[tuple[int, float | None]] = []
    # A step from index i on: the difference of the means after and before, scaled to a z-like score.
    head = np.cumsum(r)[:-1]
    i = np.arange(1, n)
    diff = (float(r.sum()) - head) / (n - i) - head / i
    score = np.where(free[1:] & ((t[1:] < rising_after) | (np.sign(diff) == sign)),
                     np.abs(diff) * np.sqrt(i * (n - i) / n), -1.0)
    k = int(np.argmax(score))
    if score[k] > 0:
        found.append((int(t[k + 1]), None))
    # A burst from index i on, exp(-(t - t_i) / tau): its fit to the residuals, each sum over the days from i
    # on taken as exp(t_i / tau) times a sum from the end (the exponents stay within a double's range).
    since = (t - t[0]).astype(float)
    best, burst = 0.0, None
    for tau in VOLUME_BURSTS:
        fit = np.exp(since / tau) * np.cumsum((r * np.exp(-since / tau))[::-1])[::-1]
        norm = np.exp(2.0 * since / tau) * np.cumsum(np.exp(-2.0 * since / tau)[::-1])[::-1]
        score = np.where(bursts, fit / np.sqrt(norm), -1.0)
        k = int(np.argmax(score))
        if score[k] > best:
            best, burst = float(score[k]), (int(t[k]), tau)
    if burst is not None:
        found.append(burst)
    return found


def _event_column(t: np.ndarray, start: int, tau: float | None) -> np.ndarray:
    if tau is None:
        return (t >= start).astype(float)
    return np.where(t >= start, np.exp(-np.maximum(t - start, 0) / tau), 0.0)


def _spread(r: np.ndarray) -> tuple[float, float]:
    """The sum of squares of residuals and their robust deviation."""
    return float(r @ r), 1.4826 * float(np.median(np.abs(r - np.median(r))))


def _shaped(fits: list) -> tuple:
    """Of fits (sum of squares, robust deviation, decay time or None for a lasting step, …) of one event, the
    lasting step's unless a burst's fits clearly better (by VOLUME_SHAPE_GAIN squared deviations)."""
    step = next((f for f in fits if f[2] is None), None)
    burst = min((f for f in fits if f[2] is not None), key=lambda f: f[0], default=None)
    if burst is None or step is not None and burst[0] > step[0] - VOLUME_SHAPE_GAIN * step[1] ** 2:
        return step if step is not None else fits[0]
    return burst


def _side_events(y: np.ndarray, t: np.ndarray, x: np.ndarray, free: np.ndarray, bursts: np.ndarray, day: int,
                 expected: float) -> list[tuple[int, float | None]]:
    """The steps and bursts (`_events`) that stand out of one side of a move's volume, fitted with the columns
    `x`, each kept while it stands VOLUME_EVENT_Z standard errors from nothing (a burst only upwards)."""
    used = np.abs(x).sum(axis=0) > 0
    x = x[:, used]
    beta, _ = _robust_gls(y, x)
    kept: list[tuple[int, float | None]] = []
    for _ in range(VOLUME_EVENTS):
        best = None
        for start, tau in _events(t, y - x @ beta, free, bursts, day, math.copysign(1.0, expected)):
            trial = np.column_stack((x, _event_column(t, start, tau)))
            b, c = _robust_gls(y, trial)
            z = b[-1] / math.sqrt(max(c[-1, -1], 1e-300))
            wrong = z < 0 if tau is not None else (start >= day and z * expected < 0)
            if not wrong and abs(z) >= VOLUME_EVENT_Z and (best is None or abs(z) > best[0]):
                best = (abs(z), trial, b, (start, tau))
        if best is None:
            break
        # Its shape, a lasting step or a burst of one of the decay times, as this side fits it best.
        start = best[3][0]
        fits = []
        for tau in (None, *VOLUME_BURSTS):
            trial = np.column_stack((x, _event_column(t, start, tau)))
            b, _ = _robust_gls(y, trial)
            if (tau is not None or start >= day) and b[-1] * (expected if tau is None else 1.0) < 0:
                continue
            fits.append((*_spread(y - trial @ b), tau, trial, b))
        if fits:
            _, _, tau, x, beta = _shaped(fits)
        else:
            tau, x, beta = best[3][1], best[1], best[2]
        kept.append((start, tau))
    return kept


def volume_steps(volume: np.ndarray, day: int, split: float, others=(), known=(),
                 lasting: bool = True) -> list[bool] | None:
    """Whether the volume right after `day` and the volume later on each stand at the split's inverse ratio to
    the volume before it; None when the days before or right after are too few to tell, and one answer when no
    later days are there. `others` are the days of other moves with a split's ratio, fitted as steps of their own
    (one lasting step each, or with `lasting` False a step right after and one later, as news may move it);
    `known` (day, ratio) those taken to be splits, whose steps are taken out at their ratio."""
    lo, hi = max(day - VOLUME_HISTORY, 0), min(day + VOLUME_HISTORY, len(volume))
    v = np.asarray(volume[lo:hi], float)
    t = np.arange(lo, hi)
    ok = np.isfinite(v) & (v > 0)

    def count(a, b):
        return int(ok[max(a - lo, 0):max(b - lo, 0)].sum())

    if count(day - VOLUME_HISTORY, day) < VOLUME_MIN_DAYS or \
            count(day + VOLUME_PULSE, day + VOLUME_DAYS) < VOLUME_MIN_DAYS:
        return None
    later = count(day + VOLUME_DAYS, hi) >= VOLUME_MIN_DAYS
    y = np.log(np.where(ok, v, 1.0))
    for m, ratio in known:
        y = y - (t >= m) * math.log(1.0 / ratio)
    pulses = [((t >= m) & (t < m + VOLUME_PULSE)) for m in (day, *others) if lo < m + VOLUME_PULSE and m < hi]
    steps = [c for m in others if lo < m < hi
             for c in (((t >= m + VOLUME_PULSE),) if lasting else
                       ((t >= m + VOLUME_PULSE) & (t < m + VOLUME_DAYS), t >= m + VOLUME_DAYS))]
    expected = math.log(1.0 / split)
    base = np.column_stack([np.ones(len(t)), (t - day) / 252.0, *pulses, *steps]).astype(float)[ok]
    y, t = y[ok], t[ok]
    own = [((t >= day + VOLUME_PULSE) & ((t < day + VOLUME_DAYS) if later else True)).astype(float)]
    if later:
        own.append((t >= day + VOLUME_DAYS).astype(float))
    joint = np.column_stack([base[:, 0], base[:, 1], *own, base[:, 2:]])
    candidates, news = _what_else(y, t, base, joint, day, expected)
    x = np.column_stack((joint, *candidates[0]))
    # A yearly season, kept where it stands out; then what else moved the volume is looked for again beside it.
    angle = 2 * math.pi * (t - day) / 252.0
    season = np.column_stack((np.sin(angle), np.cos(angle)))
    b, c = _robust_gls(y, np.column_stack((x, season)))
    if float(b[-2:] @ np.linalg.pinv(c[-2:, -2:]) @ b[-2:]) >= VOLUME_SEASON_CHI2:
        base, joint = np.column_stack((base, season)), np.column_stack((joint, season))
        candidates, news = _what_else(y, t, base, joint, day, expected)
        x = np.column_stack((joint, *candidates[0]))
    # The split is judged on each shape of what else moved the volume (`_what_else`), each with the trend as
    # `_trend_choices` gives it; the first fit whose volume does not wear off as news does and whose steps both
    # stand at the split's is taken.
    out = None
    for columns in candidates:
        full = np.column_stack((joint, *columns))
        for x in _trend_choices(y, full, len(own)):
            beta, cov = _robust_gls(y, x)
            got = [False] * len(own) if _wears_off(y, t, x, beta, news, day, expected) else \
                _own_steps(beta, cov, len(own), expected)
            if got == [True] * len(own):
                return got
            out = got if out is None else out
    return out


def _trend_choices(y: np.ndarray, x: np.ndarray, count: int) -> list[np.ndarray]:
    """The columns `x` (a level, the trend, the move's `count` steps, …) as they stand when the trend stands
    VOLUME_TREND_Z standard errors out with the move's steps taken as one lasting step (there a trend is told
    apart from a split's step, which lasts), else without the trend (a column of zeros) and then with it: beside
    the two steps the trend and the later step are nearly one column, and a trend fitted where there is none
    widens that step's error."""
    one = np.column_stack((x[:, :2], x[:, 2:2 + count].sum(axis=1), x[:, 2 + count:]))
    beta, cov = _robust_gls(y, one)
    flat = x.copy()
    flat[:, 1] = 0.0
    if abs(beta[1]) >= VOLUME_TREND_Z * math.sqrt(max(cov[1, 1], 0.0)):
        return [x]
    return [flat, x]


def _own_steps(beta: np.ndarray, cov: np.ndarray, count: int, expected: float) -> list[bool]:
    """Whether each of the move's own steps (the columns from 2 on) stands within its tolerance of the split's
    step, the last of them also apart from no step at all."""
    sign = math.copysign(1.0, expected)
    out = []
    for k in range(2, 2 + count):
        se = math.sqrt(max(cov[k, k], 0.0))
        tolerance = min(max(VOLUME_Z * se, VOLUME_FLOOR), VOLUME_CAP * abs(expected))
        apart = VOLUME_APART_Z * se if k == 1 + count else 0.0
        out.append(bool(abs(beta[k] - expected) <= tolerance and sign * beta[k] >= apart))
    return out


def _wears_off(y: np.ndarray, t: np.ndarray, x: np.ndarray, beta: np.ndarray, burst: np.ndarray | None, day: int,
               expected: float) -> bool:
    """Whether the volume of the move on `day`, fitted by `x`, wears off as news does: the burst from the move on
    that its side alone showed (`burst`) still stands out beside everything else, or the volume steps back
    later (a split's step never does)."""
    sign = math.copysign(1.0, expected)
    trials = []
    if burst is not None:
        trials.append((burst, 1.0))
    after = t >= day + VOLUME_PULSE + VOLUME_SETTLE
    back = _events(t, y - x @ beta, after, np.zeros(len(t), bool), day, -sign)
    if back and back[0][1] is None:
        trials.append((_event_column(t, back[0][0], None), -sign))
    for column, direction in trials:
        b, c = _robust_gls(y, np.column_stack((x, column)))
        if direction * b[-1] >= VOLUME_EVENT_Z * math.sqrt(max(c[-1, -1], 0.0)):
            return True
    return False


def _what_else(y: np.ndarray, t: np.ndarray, base: np.ndarray, joint: np.ndarray, day: int,
               expected: float) -> tuple[list[list[np.ndarray]], np.ndarray | None]:
    """The columns of what else moved the volume around a move on `day`, in the shapes it may have: the steps
    and bursts each side of it shows on its own (`_side_events`), each shaped as the whole window (`joint`, with
    the move's own steps) shows it best, a lasting step unless a burst fits clearly better, since one side alone
    may not show whether it wears off; the same with each shaped as it fits best; and each shaped as it fits
    best with the move held to the split's step (each shape once). And the burst from the move on that the side
    after it shows, if any."""
    free = (t < day - VOLUME_PULSE) | (t >= day + VOLUME_DAYS + VOLUME_PULSE)
    first = t[t >= day].min()
    found: list[tuple[int, float | None]] = []
    news = None
    # The side after the move is searched about the trend of the whole window: its own days alone, with the
    # move's steps in them, would confuse a trend with a step.
    flat = y - _robust_gls(y, joint)[0][1] * base[:, 1]
    level = np.delete(base, 1, axis=1)
    for side, starts, ys, xs in ((t < day, free, y, base), (t >= day, free | (t == first), flat, level)):
        for start, tau in _side_events(ys[side], t[side], xs[side], free[side], starts[side], day, expected):
            if tau is not None and start == first:
                news = _event_column(t, start, tau)
            else:
                found.append((start, tau))
    columns = [_event_column(t, start, tau) for start, tau in found]
    bursts, as_split = list(columns), list(columns)
    # The volume as a split of the move's ratio would leave it: a lasting step just before the move and a burst
    # there fit the window alike when the move's steps are free (they make up the difference), not when the move
    # is held to the split's step.
    split_y = y - expected * (t >= day + VOLUME_PULSE)
    for k, (start, tau) in enumerate(found):
        fits: list[tuple] = []
        split_fits: list[tuple] = []
        for shape in (None, *VOLUME_BURSTS):
            columns[k] = as_split[k] = _event_column(t, start, shape)
            if shape is not None or start >= day:
                keep = 1.0 if shape is not None else expected
            else:
                keep = 0.0
            for target, xs, out in ((y, joint, fits), (split_y, base, split_fits)):
                trial = np.column_stack((xs, *(columns if out is fits else as_split)))
                b, _ = _robust_gls(target, trial)
                if b[xs.shape[1] + k] * keep >= 0:
                    out.append((*_spread(target - trial @ b), shape))
        columns[k] = _event_column(t, start, _shaped(fits)[2] if fits else tau)
        bursts[k] = _event_column(t, start, min(fits, key=lambda f: f[0])[2] if fits else tau)
        as_split[k] = _event_column(t, start, min(split_fits, key=lambda f: f[0])[2] if split_fits else tau)
    candidates = [columns]
    for other in (bursts, as_split):
        if not any(all(np.array_equal(a, b) for a, b in zip(other, c)) for c in candidates):
            candidates.append(other)
    return candidates, news


def split_steps(volume: np.ndarray, moves: list[tuple[int, float]]) -> dict[int, list[bool] | None]:
    """`volume_steps` of each move (day, split ratio) of one symbol. A split soon after another hides whether the
    first one's step lasts, and news soon after a split blurs it: each move is judged with the others fitted as
    lasting steps, then again with those whose volume stepped as a split's at once and for good taken out at
    their ratio and the rest fitted as news; a split's steps in either fit make it one."""
    def judged(known, lasting):
        return {day: volume_steps(volume, day, split, [m for m, _ in moves if m != day and m not in known],
                                  [(m, r) for m, r in moves if m != day and m in known], lasting)
                for day, split in moves}
    first = judged(set(), True)
    if len(moves) < 2:
        return first
    again = judged({day for day, steps in first.items() if steps == [True, True]}, False)
    return {day: first[day] if first[day] == [True, True] or again[day] is None else again[day] for day in again}


def split_judgement(close: np.ndarray, volume: np.ndarray, applied: np.ndarray | None = None) \
        -> dict[int, list[bool] | None]:
    """`split_steps` of the moves of one symbol's closes by a split's ratio, but for the days in `applied` (where
    the raw bars show a split applied), by the day of the move."""
    with np.errstate(invalid="ignore", divide="ignore"):
        off = np.abs(np.log((close[1:] / close[:-1])[:, None] / np.asarray(SPLIT_RATIOS)[None, :]))
    off = np.where(np.isfinite(off), off, np.inf)
    nearest = off.argmin(axis=1)
    moves = [(int(i + 1), SPLIT_RATIOS[nearest[i]])
             for i in np.flatnonzero(off.min(axis=1) < math.log1p(SPLIT_NEAR))
             if not (applied is not None and applied[i + 1])]
    return split_steps(volume, moves)


def _split_near(ratio: float, near: float):
    """The split ratio nearest `ratio` when it is within `near` of it, else None."""
    off, r = min((abs(math.log(ratio / r)), r) for r in SPLIT_RATIOS)
    return r if off < math.log1p(near) else None


def findings_of(frames: dict, raws: dict | None = None) -> dict:
    """What each symbol's bars show. A move alone cannot tell a split from news: a split left in scales the
    price by its ratio and the volume by the inverse at once and for good (`volume_steps`), where news moves the
    volume for a while; and where the raw bars are kept, their ratio to the adjusted ones changes on exactly the
    days a split was applied. A bare large move is only noted."""
    raws = raws or {}
    found: dict[str, list] = {id_: [] for id_, *_ in BAR_CHECKS}
    traded = set().union(*[set(f["date"]) for f in frames.values()]) if frames else set()
    for s, bars in frames.items():
        dates = bars["date"].to_numpy(str)
        o, h, lo, c = (bars[k].to_numpy(float) for k in ("open", "high", "low", "close"))
        volume = bars["volume"].to_numpy(float)
        n = len(c)
        with np.errstate(invalid="ignore", divide="ignore"):
            bad = ~(np.isfinite(o) & np.isfinite(h) & np.isfinite(lo) & np.isfinite(c)) | (lo <= 0) | (h < lo) \
                | (o > h * (1 + 1e-9)) | (o < lo * (1 - 1e-9)) | (c > h * (1 + 1e-9)) | (c < lo * (1 - 1e-9))
            wick = ~bad & ((lo < WICK * np.minimum(o, c)) | (h > np.maximum(o, c) / WICK))
            ratio = c[1:] / c[:-1]
        found["bar_consistency"] += [f"{s} {d}" for d in dates[bad]]
        found["bad_ticks"] += [f"{s} {d}" for d in dates[wick]]
        raw = raws.get(s)
        factor = None
        if raw is not None:
            joined = bars[["date", "close"]].merge(raw[["date", "close"]], on="date", suffixes=("", "_raw"))
            factor = pd.Series((joined["close_raw"] / joined["close"]).to_numpy(), index=joined["date"])
            step = (factor / factor.shift(1)).iloc[1:]
            odd = step[(np.abs(step - 1.0) > 0.01) & ~step.map(lambda v: _split_near(v, 0.005) is not None)]
            found["adjustment"] += [f"{s} {d} (raw/adjusted x{v:.3g})" for d, v in odd.items()]
        applied = np.zeros(n, bool)  # the days the raw bars show a split applied
        if factor is not None:
            known = factor.reindex(dates).to_numpy(float)
            with np.errstate(invalid="ignore"):
                applied[1:] = np.abs(known[1:] / known[:-1] - 1.0) > 0.01
        judged = split_judgement(c, volume, applied)
        for i in np.flatnonzero(np.isfinite(ratio)):
            move = ratio[i]
            day = i + 1
            label = f"{s} {dates[day]} ({move - 1:+.0%})"
            steps = judged.get(day)
            if steps is not None:
                if steps == [True, True]:
                    found["split_left"].append(label)
                    continue
            if steps == [True]:
                # The volume stepped as a split's would, but no later days show whether it stays there.
                found["price_jumps"].append(f"{label} (a split's ratio and volume step; too few later days to "
                                            "tell it from news)")
            elif abs(move - 1.0) > JUMP:
                found["price_jumps"].append(label)
        back = c[2:] / c[:-2] - 1.0 if n > 2 else np.array([])
        with np.errstate(invalid="ignore"):
            first = ratio[:-1] - 1.0 if n > 2 else np.array([])
            spikes = np.flatnonzero((np.abs(first) > SPIKE) & (np.abs(back) < 0.3 * np.abs(first)))
        found["reverting_spikes"] += [f"{s} {dates[i + 1]} ({first[i]:+.0%})" for i in spikes]
        same = np.concatenate(([False], (o[1:] == o[:-1]) & (h[1:] == h[:-1]) & (lo[1:] == lo[:-1])
                               & (c[1:] == c[:-1]) & (volume[1:] == volume[:-1]) & (volume[1:] > 0)))
        still = (~(volume > 0)) & np.concatenate(([False], ratio == 1.0))
        # A stale stretch starts at the bar the repeats copy; a flat one at its first day without volume.
        for flags, need, back_to, key in ((same, STALE_DAYS - 1, STALE_DAYS - 1, "stale_bars"),
                                          (still, FLAT_DAYS, FLAT_DAYS - 1, "flat_volume")):
            run = 0
            for i, flag in enumerate(flags):
                run = run + 1 if flag else 0
                if run == need:
                    found[key].append(f"{s} from {dates[i - back_to]}")
        moved = np.concatenate(([True], ratio != 1.0)) | (h != lo)
        found["missing_volume"] += [f"{s} {d}" for d in dates[moved & ~(volume > 0)]]
        have = set(dates)
        expected_days = set(exchange.trading_days(dates[0], dates[-1])) if n else set()
        expected_days |= {d for d in traded if dates[0] <= d <= dates[-1]}
        missing = sorted(expected_days - have)
        found["missing_days"] += [f"{s} {d}" for d in missing]
    return found


def _listed(items, none: str) -> str:
    if not items:
        return none
    return f"{len(items)}: " + ", ".join(items[:10]) + (" …" if len(items) > 10 else "")


def _distinct_trials(stats) -> str:
    """The trials the deflated Sharpe ratio was taken over, and the count of the ledger's where repeats made it fewer."""
    counted = stats.get("nTrials")
    distinct = (stats.get("trialSharpeVariance") or {}).get("trials")
    if isinstance(distinct, int) and isinstance(counted, int) and distinct < counted:
        return f"{distinct} distinct (of {counted} counted)"
    return f"{counted}"


def stats_checks(doc, spec, context):
    trades = doc.get("trades", [])
    stats = doc.get("stats", {})
    dsr = stats.get("deflatedSharpe")
    t = stats.get("tStatR")
    critical = float(sps.t.ppf(0.975, len(trades) - 1)) if len(trades) > 1 else None
    return [
        _check("enough_trades", "At least 30 trades", "major", len(trades) >= 30, f"{len(trades)} trades.",
               {"trades": len(trades)}),
        _check("deflated_sharpe", "Deflated Sharpe ratio of 0.95 or more", "major", dsr is not None and dsr >= 0.95,
               f"Deflated Sharpe ratio {dsr} over {_distinct_trials(stats)} trials.", {"deflatedSharpe": dsr}),
        _check("t_stat", "t statistic of the trades' R beyond its 5 % critical value", "minor",
               t is not None and critical is not None and t > critical,
               f"t statistic {t} against {critical:.3f}, the t distribution's 97.5 % quantile at {len(trades) - 1} "
               f"degrees of freedom." if critical is not None else f"t statistic {t}; too few trades for a test.",
               {"tStatR": t, "critical": critical}),
        _check("trials_counted", "Earlier trials are counted", "critical",
               isinstance(stats.get("nTrials"), int) and stats["nTrials"] >= int(context.get("nTrials", 0) or 0),
               f"nTrials {stats.get('nTrials')} against {context.get('nTrials')} recorded for this run (the trials "
               f"before it and its own variants)."),
    ]


def exec_checks(doc, spec, context):
    trades = doc.get("trades", [])
    costs = sum(t.get("costs", 0) for t in trades)
    ambiguous = sum(1 for t in trades if t.get("ambiguous"))
    share = ambiguous / len(trades) if trades else 0.0
    holding = [t["id"] for t in trades if t.get("holdingBars", 0) < 0]
    return [
        _check("costs_applied", "Trading costs are charged", "critical", costs > 0 or not trades,
               f"Costs of {costs:.2f} over {len(trades)} trades.", {"costs": costs}),
        _check("ambiguous_bars", "Few trades hit stop and target in one bar", "major", share <= 0.1,
               f"{ambiguous} ambiguous trades ({share:.1%}).", {"share": share}),
        _check("holding_bars", "Holding times are not negative", "critical", not holding,
               f"{len(holding)} trades with negative holding times." if holding else "All holding times are sound."),
    ]


def verdict(kind: str, checks: list) -> str:
    failed = {c["severity"] for c in checks if not c["passed"]}
    if "critical" in failed:
        return "invalid" if kind == "data_integrity" else "fail"
    if failed & {"major", "minor"}:
        return "pass_with_warnings"
    return "pass"


def run(params: AuditParams) -> dict:
    kind = params.get("kind")
    if kind not in KINDS:
        raise WorkerError("bad_request", f"Unknown audit kind {kind}.")
    folder = params.get("artifactDir")
    if not isinstance(folder, str):
        raise WorkerError("bad_request", "audit.run needs the backtest's artifactDir.")
    path = Path(folder) / "results.json"
    try:
        doc = json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        raise WorkerError("bad_request", f"{path} does not exist; the backtest has no results to audit.") from None
    context = params.get("context")
    if not isinstance(context, dict):
        context = {}
    spec = params.get("spec")
    if not isinstance(spec, dict):
        spec = {}
    checks = {"data_integrity": data_checks, "statistical": stats_checks, "execution": exec_checks}[kind](
        doc, spec, context)
    v = verdict(kind, checks)
    failed = [c["id"] for c in checks if not c["passed"]]
    summary = f"{len(checks) - len(failed)} of {len(checks)} checks passed" + (
        f"; failed: {', '.join(failed)}." if failed else ".")
    return {"checks": checks, "verdict": v, "summary": summary}
