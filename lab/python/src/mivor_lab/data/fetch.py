"""HTTP requests of the data sync: paced per service on the clock of `services`, retried after a 429, and failures
turned into texts that never carry a key."""

import httpx

from . import services

# When each service may be asked next, on the services clock; kept for the worker's life so that syncs one after
# another keep the rate too.
_next_at: dict[str, float] = {}
RETRIES_429 = 3


class FetchError(Exception):
    def __init__(self, code: str, message: str):
        super().__init__(message)
        self.code = code
        self.message = message


def scrub(text: str, secrets) -> str:
    for secret in secrets:
        if secret:
            text = text.replace(secret, "[redacted]")
    return text


class Fetcher:
    """One service's requests: at most one per `interval` seconds."""

    def __init__(self, service: str, label: str, interval: float, headers: dict | None = None, secrets=()):
        self.service = service
        self.label = label
        self.interval = interval
        self.secrets = [s for s in secrets if s]
        self.requests = 0
        # The proxy and certificate variables that Orvo hands the data worker apply (httpx reads them).
        self.client = httpx.Client(timeout=services.REQUEST_SECONDS, follow_redirects=False,
                                   headers=headers or {})

    def close(self) -> None:
        self.client.close()

    def _pace(self) -> None:
        clock = services.CLOCK
        wait = _next_at.get(self.service, 0.0) - clock.monotonic()
        if wait > 0:
            clock.sleep(wait)
        _next_at[self.service] = clock.monotonic() + self.interval
        clock.note(self.service)

    def get(self, url: str, params: dict | None = None, what: str = "") -> httpx.Response:
        """The answer of a GET with a 2xx status; other answers and failures raise FetchError."""
        what = what or self.label
        for attempt in range(RETRIES_429 + 1):
            self._pace()
            self.requests += 1
            try:
                response = self.client.get(url, params=params)
            except httpx.TimeoutException:
                raise FetchError("network", f"{what}: {self.label} did not answer in time.") from None
            except httpx.HTTPError as error:
                raise FetchError("network", scrub(f"{what}: {self.label} could not be reached ({type(error).__name__}: "
                                                  f"{error}).", self.secrets)) from None
            status = response.status_code
            if status == 429 and attempt < RETRIES_429:
                services.CLOCK.sleep(_retry_after(response, self.interval))
                continue
            if 200 <= status < 300:
                return response
            raise FetchError(_code(status), scrub(f"{what}: {self.label} answered HTTP {status}"
                                                  f"{_reason(response)}.", self.secrets))
        raise AssertionError("unreachable")

    def get_json(self, url: str, params: dict | None = None, what: str = ""):
        response = self.get(url, params=params, what=what)
        try:
            return response.json()
        except ValueError:
            raise FetchError("data", f"{what or self.label}: {self.label} answered with something other than JSON.") \
                from None


def _retry_after(response: httpx.Response, interval: float) -> float:
    try:
        return max(interval, min(300.0, float(response.headers.get("retry-after", ""))))
    except ValueError:
        return max(interval, 60.0)


def _code(status: int) -> str:
    if status in (401, 403):
        return "auth"
    if status == 404:
        return "not_found"
    if status == 429:
        return "rate_limit"
    return "network" if status >= 500 else "data"


def _reason(response: httpx.Response) -> str:
    """A short reason from the body, when the service gives one."""
    try:
        body = response.json()
    except ValueError:
        return ""
    if isinstance(body, dict):
        for name in ("error", "message", "error_message"):
            if isinstance(body.get(name), str) and body[name].strip():
                return f" ({body[name].strip()[:200]})"
    return ""
