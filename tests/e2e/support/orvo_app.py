"""The real program under WebKitWebDriver on a private desktop: starting it with automation on,
finding what the owner sees by its accessible name, clicking and typing as the owner does, calling
commands through the page's own bridge, and quitting it the way the owner does.

    with Desktop("name", keyring=True) as desktop:           # private home, X server, keyring
        with OrvoApp(desktop, program, env={...}) as app:    # the program, started by the driver
            app.wait_home()
            app.open_screen("Vault", ".vault-page")
            app.click("button", "Add item")
            app.quit_by_closing()

The program must be a test build (ORVO_TEST_HOOKS): it is started with --automation, which such a
build needs before it lets a WebDriver session in.
"""
import os
import shutil
import socket
import urllib.request
from pathlib import Path

from desktop import stop_process, wait_for_exit
from webdriver import Session, WebDriverError, wait_until

# Waits for what the program does by itself (start-up, the intro, a save) are generous: CI machines
# are slow and shared, and each wait ends as soon as its condition holds.
START_TIMEOUT = 120
STEP_TIMEOUT = 30

DRIVER = os.environ.get("ORVO_WEBDRIVER", "WebKitWebDriver")

# Finds the first visible element matching a CSS selector whose name is `name`: its aria-label,
# its title, its placeholder, the text of the label element that names it, or its trimmed text.
# With `contains`, the name needs only to contain `name`. `within` narrows the search.
_FIND_SCRIPT = r"""
const [css, name, contains, within] = arguments;
// An option of a closed list has no box of its own: it counts as visible when its list is.
const visible = (e) => e.getClientRects().length > 0 || (e.tagName === 'OPTION' && visible(e.closest('select')));
const names = (e) => {
  const out = [];
  for (const a of ['aria-label', 'title', 'placeholder']) if (e.getAttribute(a)) out.push(e.getAttribute(a));
  const labelledBy = e.getAttribute('aria-labelledby');
  if (labelledBy) for (const id of labelledBy.split(/\s+/)) {
    const l = document.getElementById(id);
    if (l) out.push(l.textContent.trim());
  }
  if (e.labels) for (const l of e.labels) out.push(l.textContent.trim());
  out.push((e.textContent || '').replace(/\s+/g, ' ').trim());
  return out;
};
const matches = (e) => name === null || names(e).some((n) => contains ? n.includes(name) : n === name);
const root = within || document;
return [...root.querySelectorAll(css)].find((e) => visible(e) && matches(e)) || null;
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class OrvoApp:
    """One run of the program: a WebKitWebDriver of its own and a session that started the program."""

    runs = 0

    def __init__(self, desktop, program, env=None, args=()):
        self.desktop = desktop
        self.program = str(Path(program).resolve())
        self.extra_env = dict(env or {})
        self.args = list(args)
        self.driver = None
        self.session = None
        self.pid = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self._stop()
            raise
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None and self.session:
            try:
                self.session.screenshot(str(self.desktop.log_path(f"failure-{OrvoApp.runs}.png")))
            except (WebDriverError, OSError):
                pass
        self._stop()
        return False

    def _start(self):
        OrvoApp.runs += 1
        if not shutil.which(DRIVER):
            raise RuntimeError(f"{DRIVER} is missing (Debian package webkit2gtk-driver)")
        env = dict(self.desktop.env, **self.extra_env)
        # The free port is only free when it is picked: a driver that lost it to another test ends at
        # once, and the next one gets another.
        for attempt in range(3):
            port = free_port()
            self.driver = self.desktop.spawn(f"driver-{OrvoApp.runs}", [DRIVER, f"--port={port}", "--host=local"],
                                             env=env)
            url = f"http://127.0.0.1:{port}"
            if wait_until(lambda: self._driver_ready(url), "WebKitWebDriver to listen", timeout=STEP_TIMEOUT):
                if self.driver.poll() is None:
                    break
            self.desktop.forget(self.driver)
        else:
            raise RuntimeError("WebKitWebDriver did not stay up on a free port")
        capabilities = {
            "alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": self.program, "args": ["--automation", *self.args]},
            }
        }
        self.session = Session(url, capabilities)
        self.pid = wait_until(self._program_pid, "the program's process", timeout=STEP_TIMEOUT)
        # The page is the program's own: the bridge must be there before anything else is looked at.
        wait_until(lambda: self.execute("return Boolean(window.__ORVO__);"), "the page's bridge",
                   timeout=START_TIMEOUT)

    def _driver_ready(self, url):
        if self.driver.poll() is not None:
            return "ended"
        try:
            with urllib.request.urlopen(f"{url}/status", timeout=5) as response:
                return response.status == 200
        except OSError:
            return False

    def _program_pid(self):
        """The program as the driver's child (the driver started it; it is not ours to wait for)."""
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                if int(fields[1]) == self.driver.pid and os.readlink(entry / "exe") == self.program:
                    return int(entry.name)
            except (OSError, IndexError, ValueError):
                continue
        return None

    def _stop(self):
        if self.session:
            self.session.delete()
            self.session = None
        if self.driver:
            # The driver's process group holds the program and its web processes too.
            stop_process(self.driver)
            self.desktop.forget(self.driver)
            self.driver = None

    # What the owner sees.
    def find(self, css, name=None, contains=False, within=None):
        return self.session.execute(_FIND_SCRIPT, css, name, contains, within)

    def wait(self, css, name=None, contains=False, within=None, timeout=STEP_TIMEOUT):
        what = f"{css!r}" + (f" named {name!r}" if name is not None else "")
        return wait_until(lambda: self.find(css, name, contains, within), what, timeout=timeout)

    def wait_gone(self, css, name=None, contains=False, within=None, timeout=STEP_TIMEOUT):
        what = f"{css!r}" + (f" named {name!r}" if name is not None else "") + " to go"
        wait_until(lambda: self.find(css, name, contains, within) is None, what, timeout=timeout)

    def click(self, css, name=None, contains=False, within=None, timeout=STEP_TIMEOUT):
        element = self.wait(css, name, contains, within, timeout)
        # A click can land while the element is still being laid out or covered by a closing overlay;
        # the driver then refuses it, so it is tried again until the wait runs out.
        wait_until(lambda: self._try_click(element), f"a click on {css!r} {name or ''}", timeout=timeout)
        return element

    @staticmethod
    def _try_click(element):
        element.click()
        return True

    def type_into(self, element, text):
        element.clear()
        element.send_keys(text)

    def texts(self, css, within=None):
        return self.execute(
            "const [css, within] = arguments;"
            "return [...(within || document).querySelectorAll(css)].map((e) => e.textContent);", css, within)

    def execute(self, script, *args):
        return self.session.execute(script, *args)

    def invoke(self, command, args=None):
        """Calls a command through the page's bridge, as the UI does; answers {ok, value} or {ok, error}."""
        return self.session.execute_async(
            "const [cmd, args, done] = arguments;"
            "window.__ORVO__.invoke(cmd, args).then((value) => done({ ok: true, value }),"
            " (error) => done({ ok: false, error }));", command, args or {})

    # The program's main screens.
    def wait_home(self):
        """Waits through the intro to the home screen (the intro always ends by itself)."""
        return self.wait(".home-headline", timeout=START_TIMEOUT)

    def open_screen(self, name, page_css):
        self.click("button", name, within=self.wait("aside.sidebar"))
        return self.wait(page_css)

    def quit_by_closing(self):
        """Closes the main window from its title bar, which quits while "Keep running in the tray" is off."""
        button = self.wait("header.titlebar button", "Close")
        try:
            button.click()
        except WebDriverError:
            pass  # the click's answer may be lost with the window it closed; the exit below is the proof
        wait_for_exit(self.pid, "the program to end after its window was closed", timeout=STEP_TIMEOUT)
        self._stop()
