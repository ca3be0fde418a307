#!/usr/bin/env python3
"""After a summon, the page gives its sound output back: on a sound server of the test's own, with
"Keep running in the tray" on, the main window is closed, the summon shortcut (xdotool standing for the
keyboard) brings it back listening, Cancel ends the listening and the owner goes Home. Then no playback
stream of the program's processes stays on the server, and the process tree's idle cost on Home comes back
to what it was after the start.

Usage: summon_audio_test.py PROGRAM
"""
import os
import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "bench"))

from bench_desktop import process_tree  # noqa: E402
from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from quick_test import xdotool  # noqa: E402
from voice_test import SoundServer  # noqa: E402
from webdriver import TimedOut, wait_until  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
# The streams are the proof; the idle cost is a backstop against anything left running after a summon, with
# a bound generous enough for a loaded machine (a stream left mixing silence costs one to two percent of a
# core on top).
MEASURE_SECONDS = 20


def cpu_ticks(pids):
    out = {}
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            out[pid] = int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return out


def idle_cost(root):
    """The tree's CPU time over MEASURE_SECONDS of wall time, in percent of one core."""
    before = cpu_ticks(process_tree(root))
    began = time.monotonic()
    time.sleep(MEASURE_SECONDS)  # a measuring window, not a wait for an event
    after = cpu_ticks(process_tree(root))
    wall = time.monotonic() - began
    return 100.0 * sum(t - before.get(pid, 0) for pid, t in after.items()) / TICKS / wall


def playback_streams(sound, pids):
    """The sink inputs of the given processes, each as (process id, corked)."""
    listed = sound.pactl("list", "sink-inputs").stdout.decode(errors="replace")
    streams = []
    for block in listed.split("Sink Input #")[1:]:
        owner = re.search(r'application\.process\.id = "(\d+)"', block)
        corked = re.search(r"Corked: (\w+)", block)
        if owner and int(owner.group(1)) in pids:
            streams.append((int(owner.group(1)), corked.group(1) if corked else "?"))
    return streams


def shown(desktop):
    found = xdotool(desktop, "search", "--onlyvisible", "--name", "^Orvo$")
    return found.returncode == 0 and bool(found.stdout.split())


def main(program):
    with Desktop("summon-audio") as desktop:
        # A window manager, so that the window the shortcut brings back takes the keyboard.
        desktop.spawn("openbox", ["openbox", "--sm-disable"])
        sound = SoundServer(desktop)
        sound.start()
        try:
            with OrvoApp(desktop, program, env={"PULSE_SERVER": sound.server}) as app:
                app.wait_home()
                settings = app.invoke("settings_get")["value"]
                settings["voice"].update(enabled=True)
                settings["startup"].update(closeToTray=True)
                settings["summonShortcut"] = "Ctrl+Alt+V"
                saved = app.invoke("settings_set", {"settings": settings})
                assert saved["ok"], saved

                ours = lambda: set(process_tree(app.pid))  # noqa: E731
                assert playback_streams(sound, ours()) == [], playback_streams(sound, ours())
                fresh = idle_cost(app.pid)

                # Clicked from the page, a moment after the call returns: the driver's own click waits for an
                # answer from a window that has gone.
                app.wait("header.titlebar button", "Close")
                app.execute("setTimeout(() => document.querySelector('header.titlebar button.close').click(), 100);")
                wait_until(lambda: not shown(desktop), "the main window to hide to the tray")
                xdotool(desktop, "key", "--clearmodifiers", "ctrl+alt+v")
                app.wait(".voice-overlay", "Listening…", contains=True)
                app.click(".voice-overlay button", "Cancel")
                app.wait_gone(".voice-overlay")
                app.open_screen("Home", ".home-headline")

                try:
                    wait_until(lambda: playback_streams(sound, ours()) == [],
                               "the page's playback stream to go after the listening was cancelled", timeout=30)
                except TimedOut:
                    raise AssertionError(f"streams (process, corked) left on the sound server: "
                                         f"{playback_streams(sound, ours())}") from None
                summoned = idle_cost(app.pid)
                print(f"idle cost on Home: {fresh:.2f} % of a core after the start, {summoned:.2f} % after a summon")
                assert summoned <= max(2 * fresh, fresh + 1.5), (fresh, summoned)
                settings["startup"].update(closeToTray=False)
                assert app.invoke("settings_set", {"settings": settings})["ok"]
                app.quit_by_closing()
        finally:
            sound.stop()
    print("ok: after a summon and Cancel no playback stream stayed and Home idled as after the start")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    main(str(Path(sys.argv[1]).resolve()))
