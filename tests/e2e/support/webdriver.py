"""A small W3C WebDriver client over the standard library, enough to drive the program's own pages
through WebKitWebDriver: sessions, elements, clicks, keys and scripts, with waits that poll a condition.
"""
import base64
import json
import time
import urllib.error
import urllib.request

# The key under which the protocol carries an element reference.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

# How long a single request may take: starting a session launches the program.
REQUEST_TIMEOUT_SECONDS = 120


class WebDriverError(Exception):
    """An error answer of the driver: its `error` code and message."""

    def __init__(self, code, message, status):
        super().__init__(f"{code}: {message} (HTTP {status})")
        self.code = code
        self.status = status


class TimedOut(AssertionError):
    pass


def wait_until(condition, what, timeout=30.0, interval=0.1):
    """Polls `condition` until it gives a true value, and returns that value; fails naming `what`.
    Errors raised by the condition count as not yet (the page may be between renders); the last one
    is reported when the time is up."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
            last_error = None
        except WebDriverError as error:
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise TimedOut(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


class Element:
    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def _path(self, tail=""):
        return f"/element/{self.id}{tail}"

    def click(self):
        self.session.request("POST", self._path("/click"), {})

    def send_keys(self, text):
        self.session.request("POST", self._path("/value"), {"text": text})

    def clear(self):
        self.session.request("POST", self._path("/clear"), {})

    def text(self):
        """The rendered text, as the owner reads it."""
        return self.session.request("GET", self._path("/text"))

    def attribute(self, name):
        return self.session.request("GET", self._path(f"/attribute/{name}"))

    def property(self, name):
        return self.session.request("GET", self._path(f"/property/{name}"))

    def __repr__(self):
        return f"Element({self.id})"


class Session:
    """One WebDriver session. `request` takes a path relative to the session."""

    def __init__(self, driver_url, capabilities):
        self.base = driver_url.rstrip("/")
        answer = _call("POST", f"{self.base}/session", {"capabilities": capabilities})
        self.id = answer["sessionId"]
        self.capabilities = answer.get("capabilities", {})

    def request(self, method, path, body=None):
        return self._decode(_call(method, f"{self.base}/session/{self.id}{path}", body))

    def delete(self):
        try:
            _call("DELETE", f"{self.base}/session/{self.id}")
        except (WebDriverError, OSError):
            pass  # the program may already have ended, taking the session with it

    # Elements: CSS selectors, the only strategy the tests use.
    def find(self, css):
        return self.request("POST", "/element", {"using": "css selector", "value": css})

    def find_all(self, css):
        return self.request("POST", "/elements", {"using": "css selector", "value": css})

    def execute(self, script, *args):
        """Runs `script` as a function body with `args` (elements travel as references both ways)."""
        return self.request("POST", "/execute/sync", {"script": script, "args": [self._encode(a) for a in args]})

    def execute_async(self, script, *args):
        """Runs `script` as a function body whose last argument is the callback that answers it."""
        return self.request("POST", "/execute/async", {"script": script, "args": [self._encode(a) for a in args]})

    def title(self):
        return self.request("GET", "/title")

    def url(self):
        return self.request("GET", "/url")

    def screenshot(self, path):
        data = self.request("GET", "/screenshot")
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def _encode(self, value):
        if isinstance(value, Element):
            return {ELEMENT_KEY: value.id}
        if isinstance(value, (list, tuple)):
            return [self._encode(v) for v in value]
        if isinstance(value, dict):
            return {k: self._encode(v) for k, v in value.items()}
        return value

    def _decode(self, value):
        if isinstance(value, dict):
            if ELEMENT_KEY in value and len(value) == 1:
                return Element(self, value[ELEMENT_KEY])
            return {k: self._decode(v) for k, v in value.items()}
        if isinstance(value, list):
            return [self._decode(v) for v in value]
        return value


def _call(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method)
    if data is not None:
        request.add_header("Content-Type", "application/json; charset=utf-8")
    try:
        with urllib.request.urlopen(request, timeout=REQUEST_TIMEOUT_SECONDS) as response:
            answer = json.loads(response.read() or b"{}")
    except urllib.error.HTTPError as failure:
        try:
            value = json.loads(failure.read()).get("value", {})
        except ValueError:
            value = {}
        raise WebDriverError(value.get("error", "unknown error"), value.get("message", ""), failure.code) from None
    return answer.get("value")
