"""The trading days of the US stock exchanges: weekdays less the regular holidays and the days the markets
closed for events. Bars of US-listed symbols are expected on every one of them."""

import datetime as _dt
from functools import lru_cache

# Whole-day closures outside the regular holidays.
CLOSURES = ("1994-04-27", "2001-09-11", "2001-09-12", "2001-09-13", "2001-09-14", "2004-06-11", "2007-01-02",
            "2012-10-29", "2012-10-30", "2018-12-05", "2025-01-09")


def _easter(year: int) -> _dt.date:
    a, b, c = year % 19, year // 100, year % 100
    d, e = b // 4, b % 4
    f = (b + 8) // 25
    g = (b - f + 1) // 3
    h = (19 * a + b - d - g + 15) % 30
    i, k = c // 4, c % 4
    lr = (32 + 2 * e + 2 * i - h - k) % 7
    m = (a + 11 * h + 22 * lr) // 451
    month = (h + lr - 7 * m + 114) // 31
    day = (h + lr - 7 * m + 114) % 31 + 1
    return _dt.date(year, month, day)


def _nth_weekday(year: int, month: int, weekday: int, n: int) -> _dt.date:
    first = _dt.date(year, month, 1)
    return first + _dt.timedelta(days=(weekday - first.weekday()) % 7 + 7 * (n - 1))


def _last_weekday(year: int, month: int, weekday: int) -> _dt.date:
    last = _dt.date(year + month // 12, month % 12 + 1, 1) - _dt.timedelta(days=1)
    return last - _dt.timedelta(days=(last.weekday() - weekday) % 7)


def _observed(day: _dt.date) -> _dt.date:
    """A holiday on a Saturday is kept on the Friday before, one on a Sunday on the Monday after."""
    if day.weekday() == 5:
        return day - _dt.timedelta(days=1)
    if day.weekday() == 6:
        return day + _dt.timedelta(days=1)
    return day


@lru_cache(maxsize=None)
def holidays(year: int) -> frozenset:
    days = []
    new_year = _dt.date(year, 1, 1)
    if new_year.weekday() != 5:  # a Saturday New Year's Day closes no Friday in December
        days.append(_observed(new_year))
    if year >= 1998:
        days.append(_nth_weekday(year, 1, 0, 3))
    days.append(_nth_weekday(year, 2, 0, 3))
    days.append(_easter(year) - _dt.timedelta(days=2))
    days.append(_last_weekday(year, 5, 0))
    if year >= 2022:
        days.append(_observed(_dt.date(year, 6, 19)))
    days.append(_observed(_dt.date(year, 7, 4)))
    days.append(_nth_weekday(year, 9, 0, 1))
    days.append(_nth_weekday(year, 11, 3, 4))
    days.append(_observed(_dt.date(year, 12, 25)))
    return frozenset(d.isoformat() for d in days) | frozenset(c for c in CLOSURES if c.startswith(str(year)))


def trading_days(first: str, last: str) -> list[str]:
    """Every exchange trading day from `first` to `last`, both included, as ISO dates."""
    start, end = _dt.date.fromisoformat(first), _dt.date.fromisoformat(last)
    out = []
    day = start
    while day <= end:
        text = day.isoformat()
        if day.weekday() < 5 and text not in holidays(day.year):
            out.append(text)
        day += _dt.timedelta(days=1)
    return out
