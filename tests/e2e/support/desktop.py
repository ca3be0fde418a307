"""A private desktop for one end-to-end test: a temporary home with its own XDG folders, an X server
of its own (the shared test display carries other suites' windows and clipboard), and on request a
D-Bus session with an unlocked gnome-keyring for the vault's master key. Everything it starts it
stops again, by process id. On a failure it prints the logs of what it started and of the program;
with ORVO_E2E_KEEP set it also keeps the test's folder (home, data, logs, screenshots) for a look.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from webdriver import wait_until

APP_ID = "app.orvo.desktop"
KEYRING_PASSWORD = "e2e-keyring-password"


class Desktop:
    def __init__(self, name, keyring=False, screen="1600x1000x24"):
        self.name = name
        self.keyring = keyring
        self.screen = screen
        self.root = Path(tempfile.mkdtemp(prefix=f"orvo-e2e-{name}-"))
        self.children = []  # (name, Popen), stopped in reverse order
        self.env = {}

    # Folders the program uses under this desktop's home.
    @property
    def data_dir(self):
        return self.root / "data" / APP_ID

    @property
    def log_file(self):
        return self.root / "state" / APP_ID / "logs" / "Orvo.log"

    def log_path(self, name):
        return self.root / "logs" / name

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, trace):
        for name, process in reversed(self.children):
            stop_process(process)
        self.children.clear()
        if kind is not None:
            self.dump_logs()
        if kind is None or not os.environ.get("ORVO_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            print(f"kept the test's folder: {self.root}", file=sys.stderr)
        return False

    def _start(self):
        (self.root / "logs").mkdir()
        home = self.root / "home"
        home.mkdir()
        runtime = self.root / "run"
        runtime.mkdir(mode=0o700)
        env = {
            key: value
            for key, value in os.environ.items()
            if key in ("PATH", "LANG", "LC_ALL", "TZ", "USER", "LOGNAME", "ORVO_WEB_CONSOLE")
        }
        env.update(
            HOME=str(home),
            XDG_RUNTIME_DIR=str(runtime),
            XDG_CONFIG_HOME=str(self.root / "config"),
            XDG_DATA_HOME=str(self.root / "data"),
            XDG_STATE_HOME=str(self.root / "state"),
            XDG_CACHE_HOME=str(self.root / "cache"),
            NO_AT_BRIDGE="1",
            GDK_BACKEND="x11",
            DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent",
        )
        env.setdefault("USER", "orvo-e2e")
        self.env = env
        self._start_x_server()
        if self.keyring:
            self._start_keyring()

    def spawn(self, name, argv, stdin=subprocess.DEVNULL, env=None, **kwargs):
        log = open(self.log_path(f"{name}.log"), "ab")
        process = subprocess.Popen(argv, env=env or self.env, stdin=stdin, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True, **kwargs)
        log.close()
        self.children.append((name, process))
        return process

    def forget(self, process):
        self.children = [(n, p) for n, p in self.children if p is not process]

    def _start_x_server(self):
        read_end, write_end = os.pipe()
        xvfb = self.spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
                                   "-nolisten", "tcp"], pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            # Xvfb writes its display number once it accepts connections.
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError(f"Xvfb ended before reporting its display (exit {xvfb.poll()})")
                number += chunk
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def start_silent_keyring(self, program):
        """A session bus whose secrets service is `program`, a keyring that takes every call and answers none."""
        self._start_session_bus()
        keyring = self.spawn("silent-keyring", [program])
        wait_until(lambda: self._bus_has("org.freedesktop.secrets") or self._ended(keyring),
                   "the silent keyring to own the secrets service", timeout=30)
        if keyring.poll() is not None:
            raise RuntimeError(f"the silent keyring ended with {keyring.returncode}")

    def _start_keyring(self):
        self._start_session_bus()
        # Started before anything asks for the secrets service, so the bus never activates a locked one.
        keyring = self.spawn("keyring", ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                             stdin=subprocess.PIPE)
        keyring.stdin.write(KEYRING_PASSWORD.encode())
        keyring.stdin.close()
        wait_until(lambda: self._bus_has("org.freedesktop.secrets") or self._ended(keyring),
                   "gnome-keyring to own the secrets service", timeout=30)
        if keyring.poll() is not None:
            raise RuntimeError(f"gnome-keyring-daemon ended with {keyring.returncode}")

    def _start_session_bus(self):
        # The bus prints its address on standard output; read it from a pipe, log the rest.
        log = open(self.log_path("dbus.log"), "ab")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                               env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log,
                               start_new_session=True)
        log.close()
        self.children.append(("dbus", bus))
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError(f"dbus-daemon gave no address (exit {bus.poll()})")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    @staticmethod
    def _ended(process):
        return process.poll() is not None

    def _bus_has(self, name):
        answer = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            env=self.env, capture_output=True, text=True, timeout=10)
        return answer.returncode == 0 and "boolean true" in answer.stdout

    def clipboard(self):
        """The text the X clipboard holds, or None when nobody holds any."""
        answer = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env, capture_output=True,
                                timeout=10)
        return answer.stdout.decode() if answer.returncode == 0 else None

    def dump_logs(self):
        for path in sorted((self.root / "logs").glob("*.log")) + [self.log_file]:
            if path.exists():
                text = path.read_text(errors="replace")
                print(f"--- {path.name} (last 80 lines)", file=sys.stderr)
                print("\n".join(text.splitlines()[-80:]), file=sys.stderr)


def json_lines(path):
    """The records a stand-in has appended to `path` so far; a last line without its line feed is still being
    written and waits for the next read."""
    if not path.exists():
        return []
    text = path.read_text()
    return [json.loads(line) for line in text[: text.rfind("\n") + 1].splitlines() if line]


def stop_process(process, grace=10.0):
    """SIGTERM, then SIGKILL after `grace` seconds; only the process given (its own group)."""
    if process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


def wait_for_exit(pid, what, timeout=30.0):
    """Waits until a process that is not our child has ended (gone, or a zombie its parent has yet to reap)."""

    def ended():
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
        except (FileNotFoundError, ProcessLookupError):
            # Gone between the lookup and the read.
            return True

    wait_until(ended, what, timeout=timeout)
