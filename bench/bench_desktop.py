"""What the desktop benchmarks share: a private X server, a private environment for the program under test,
window lookups and the program's process tree. Every wait here has a limit and says, when it runs out,
what it waited for."""
import os
import signal
import subprocess
import sys
import time

# A lookup of the window list; under a heavy load one can take seconds, never this long.
XDOTOOL_SECONDS = 20


def fail(bench, text):
    sys.exit(f"{bench}: {text}")


def start_display(bench, limit=60):
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + limit
    with os.fdopen(read_end, "rb") as pipe:
        os.set_blocking(pipe.fileno(), False)
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline:
                server.kill()
                fail(bench, f"Xvfb did not report its display within {limit} s")
            chunk = pipe.read(1)
            if chunk is None:
                time.sleep(0.01)
                continue
            if not chunk:
                fail(bench, "Xvfb ended without reporting its display")
            number += chunk
    return server, ":" + number.decode().strip()


def private_env(display, root):
    env = dict(os.environ)
    for key in ("WAYLAND_DISPLAY", "ORVO_WEB_CONSOLE"):
        env.pop(key, None)
    run = os.path.join(root, "run")
    os.makedirs(run, mode=0o700)
    env.update(DISPLAY=display, HOME=root, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(root, "config"),
               XDG_DATA_HOME=os.path.join(root, "data"), XDG_STATE_HOME=os.path.join(root, "state"),
               XDG_CACHE_HOME=os.path.join(root, "cache"), NO_AT_BRIDGE="1",
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
    return env


def visible_count(bench, display, title):
    try:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                               env={**os.environ, "DISPLAY": display}, capture_output=True, text=True,
                               timeout=XDOTOOL_SECONDS)
    except subprocess.TimeoutExpired:
        fail(bench, f"xdotool did not answer within {XDOTOOL_SECONDS} s when looking for the windows named {title!r}")
    return len(found.stdout.split()) if found.returncode == 0 else 0


def mapped(bench, display, windows):
    """Whether every (title, count) of `windows` has at least that many visible windows."""
    return all(visible_count(bench, display, title) >= count for title, count in windows)


def wait_until(bench, child, done, what, limit):
    """Polls `done` until it holds; ends the benchmark when `child` ends first or `limit` seconds pass."""
    began = time.monotonic()
    while not done():
        if child.poll() is not None:
            fail(bench, f"{child.args[0]} ended with {child.returncode} while waiting for {what}")
        if time.monotonic() - began > limit:
            child.kill()
            child.wait(timeout=30)
            fail(bench, f"{child.args[0]}: no {what} within {limit} s")
        time.sleep(0.05)


def process_tree(root_pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses; the parent's pid follows the last ")".
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
    tree, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def stop(child, grace=30):
    """SIGTERM, then SIGKILL after `grace` seconds."""
    child.send_signal(signal.SIGTERM)
    try:
        child.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait(timeout=30)
