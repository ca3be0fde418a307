#!/usr/bin/env python3
"""The quick window and the shortcuts of the real program, with xdotool standing for the keyboard and the
fake Claude Code program on PATH: a quick-chat shortcut shows `quick` at 440x700 beside the left edge of a
1920x1080 screen and hides it again, an instruction shortcut's text reaches the fake as the first message
of a quick conversation, and the summon shortcut tells the main window to listen.

Usage: quick_test.py PROGRAM FAKE_CLAUDE
"""
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from chat_test import fake_bin, fake_log  # noqa: E402
from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402

INSTRUCTION = "Plan my day around the dentist"


def xdotool(desktop, *args):
    return subprocess.run(["xdotool", *args], env=desktop.env, capture_output=True, text=True, timeout=30)


def quick_window(desktop):
    """The shown window of the quick chat's size: (window id, (x, y, width, height)), or None."""
    found = xdotool(desktop, "search", "--onlyvisible", "--name", "^Orvo$")
    for wid in found.stdout.split():
        shape = xdotool(desktop, "getwindowgeometry", "--shell", wid).stdout
        values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
        box = tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        if box[2:] == (440, 700):
            return wid, box
    return None


def quick_geometry(desktop):
    shown = quick_window(desktop)
    return shown[1] if shown else None


def quick_focused(desktop):
    shown = quick_window(desktop)
    return shown and xdotool(desktop, "getwindowfocus").stdout.strip() == shown[0]


def main(program, fake_claude):
    with Desktop("quick", screen="1920x1080x24") as desktop:
        # A window manager, so that the shown quick window has the keyboard focus the second press looks for.
        desktop.spawn("openbox", ["openbox", "--sm-disable"])
        folder = fake_bin(desktop.root, fake_claude)
        env = {"PATH": f"{folder}:{desktop.env.get('PATH', '/usr/bin:/bin')}"}
        with OrvoApp(desktop, program, env=env) as app:
            app.wait_home()
            wait_until(lambda: (app.invoke("claude_status", {"refresh": False}).get("value") or {}).get("ready"),
                       "the connection to be ready")
            settings = app.invoke("settings_get")["value"]
            settings["shortcuts"] = [
                {"id": "quick", "name": "Quick chat", "keys": "Ctrl+Alt+Q", "enabled": True,
                 "action": {"type": "quickChat"}},
                {"id": "plan", "name": "Plan", "keys": "Ctrl+Alt+P", "enabled": True,
                 "action": {"type": "instruction", "text": INSTRUCTION}},
            ]
            settings["summonShortcut"] = "Ctrl+Alt+V"
            saved = app.invoke("settings_set", {"settings": settings})
            assert saved["ok"], saved

            xdotool(desktop, "key", "--clearmodifiers", "ctrl+alt+q")
            box = wait_until(lambda: quick_geometry(desktop), "the quick window to show")
            assert box == (20, 190, 440, 700), box
            # The window takes the keyboard focus as it shows; in front, the same shortcut hides it.
            wait_until(lambda: quick_focused(desktop), "the quick window to have the focus")
            xdotool(desktop, "key", "--clearmodifiers", "ctrl+alt+q")
            wait_until(lambda: quick_geometry(desktop) is None, "the quick window to hide")

            xdotool(desktop, "key", "--clearmodifiers", "ctrl+alt+p")
            wait_until(lambda: quick_geometry(desktop), "the quick window to show for the instruction")
            sent = wait_until(lambda: [r for r in fake_log(desktop.root) if INSTRUCTION in r.get("stdin", "")],
                              "the instruction to reach Claude Code")
            assert sent, fake_log(desktop.root)
            conversations = app.invoke("conversations_list")["value"]
            assert len(conversations) == 1, conversations

            app.execute("window.__summons = []; window.__ORVO__.listen('app://summon', (p) => window.__summons.push(p));")
            xdotool(desktop, "key", "--clearmodifiers", "ctrl+alt+v")
            summons = wait_until(lambda: app.execute("return window.__summons;"), "app://summon")
            assert summons[-1] == {"listen": True}, summons
            app.quit_by_closing()
    print("ok: the quick window showed beside the edge and hid, the instruction reached Claude Code, summon listens")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
