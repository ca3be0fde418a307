#!/usr/bin/env python3
"""The full-screen alarm in the real program on a desktop with a window manager (openbox): an alarm run now
takes the whole screen through the shell, and Stop gives the window back its size.

Usage: alarm_test.py PROGRAM
"""
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402

SCREEN = (1600, 1000)


def main_window_size(desktop):
    """(width, height) of the largest visible window named Orvo, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Orvo$"], env=desktop.env,
                           capture_output=True, text=True, timeout=30)
    sizes = []
    for wid in found.stdout.split():
        shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=desktop.env,
                               capture_output=True, text=True, timeout=30).stdout
        values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
        sizes.append((int(values["WIDTH"]), int(values["HEIGHT"])))
    return max(sizes) if sizes else None


def main(program):
    with Desktop("alarm", screen=f"{SCREEN[0]}x{SCREEN[1]}x24") as desktop:
        desktop.spawn("openbox", ["openbox", "--sm-disable"])
        with OrvoApp(desktop, program) as app:
            app.wait_home()
            before = wait_until(lambda: main_window_size(desktop), "the main window")
            assert before[0] < SCREEN[0] and before[1] < SCREEN[1], before
            made = app.invoke("automation_create", {"automation": {
                "id": "", "name": "Wake up", "description": "", "enabled": False,
                "trigger": {"type": "daily", "time": "07:00", "days": [1, 2, 3, 4, 5]},
                "actions": [{"type": "alarm", "label": "Rise and shine"}],
                "createdAt": "", "updatedAt": "", "lastRun": None, "nextRun": None, "template": None}})
            assert made["ok"], made
            ran = app.invoke("automation_run_now", {"id": made["value"]["id"]})
            assert ran["ok"], ran
            app.wait(".alarm-title", "Rise and shine")
            wait_until(lambda: main_window_size(desktop) == SCREEN, "the alarm to take the whole screen")
            wait_until(lambda: app.invoke("plugin:window|is_fullscreen").get("value") is True,
                       "the window to be full screen")
            app.click("button", "Stop")
            wait_until(lambda: main_window_size(desktop) == before, "the window to get its size back")
            app.quit_by_closing()
    print("ok: the alarm took the whole screen and gave it back")


if __name__ == "__main__":
    main(*sys.argv[1:])
