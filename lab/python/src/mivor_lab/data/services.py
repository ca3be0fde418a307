"""The data services the worker fetches from, and the clock that paces its requests.

The base URLs are constants of the package: nothing in the worker's environment can point the data sync at
another host. Tests start the worker from a source folder whose package replaces these constants (and the clock)
with loopback fakes before any request is sent.
"""

import datetime as _dt
import time
from pathlib import Path

MASSIVE_URL = "https://api.massive.com"
CFTC_URL = "https://publicreporting.cftc.gov"
FRED_API_URL = "https://api.stlouisfed.org"
FRED_CSV_URL = "https://fred.stlouisfed.org"
SEC_DATA_URL = "https://data.sec.gov"
SEC_FILES_URL = "https://www.sec.gov"

MASSIVE_DOCS = "https://massive.com/docs"
CFTC_DOCS = "https://publicreporting.cftc.gov/"
FRED_DOCS = "https://fred.stlouisfed.org/docs/api/fred/"
SEC_DOCS = "https://www.sec.gov/search-filings/edgar-application-programming-interfaces"

# The shipped missions, whose markets a Massive sync without symbols fetches: lab/missions beside lab/python/src.
MISSIONS_DIR = Path(__file__).resolve().parents[4] / "missions"

# How long one request may take before it counts as a network failure.
REQUEST_SECONDS = 60.0


class Clock:
    """Wall-clock time and real pauses."""

    def monotonic(self) -> float:
        return time.monotonic()

    def sleep(self, seconds: float) -> None:
        if seconds > 0:
            time.sleep(seconds)

    def now(self) -> _dt.datetime:
        return _dt.datetime.now(_dt.timezone.utc)

    def note(self, service: str) -> None:
        """Called as each request leaves, after its pause."""


class VirtualClock(Clock):
    """A clock whose pauses only move its own time forward, for tests: `requests` notes the moment of every
    request that the pacing let through."""

    def __init__(self, now: _dt.datetime | None = None):
        self.time = 0.0
        self.start = now or _dt.datetime(2025, 1, 6, 23, 0, tzinfo=_dt.timezone.utc)
        self.requests: list[tuple[str, float]] = []

    def monotonic(self) -> float:
        return self.time

    def sleep(self, seconds: float) -> None:
        if seconds > 0:
            self.time += seconds

    def now(self) -> _dt.datetime:
        return self.start + _dt.timedelta(seconds=self.time)

    def note(self, service: str) -> None:
        self.requests.append((service, self.time))


CLOCK = Clock()
