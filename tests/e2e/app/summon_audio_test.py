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


class SummonedDesktop:
    """A desktop with a window manager and a sound server, and the program on it with voice on, "Keep running in
    the tray" on and a summon shortcut: `summon_and_cancel` closes the window, summons it and cancels the
    listening, and leaves it on Home."""

    def __init__(self, desktop, program):
        self.desktop = desktop
        self.program = program
        self.sound = None
        self.app = None
        self.settings = None

    def __enter__(self):
        # A window manager, so that the window the shortcut brings back takes the keyboard.
        self.desktop.spawn("openbox", ["openbox", "--sm-disable"])
        self.sound = SoundServer(self.desktop)
        self.sound.start()
        try:
            self.app = OrvoApp(self.desktop, self.program, env={"PULSE_SERVER": self.sound.server}).__enter__()
            self.app.wait_home()
            self.settings = self.app.invoke("settings_get")["value"]
            self.settings["voice"].update(enabled=True)
            self.settings["startup"].update(closeToTray=True)
            self.settings["summonShortcut"] = "Ctrl+Alt+V"
            saved = self.app.invoke("settings_set", {"settings": self.settings})
            assert saved["ok"], saved
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, trace):
        try:
            if self.app:
                self.app.__exit__(kind, value, trace)
        finally:
            self.sound.stop()
        return False

    def streams(self):
        return playback_streams(self.sound, set(process_tree(self.app.pid)))

    def summon_and_cancel(self):
        app, desktop = self.app, self.desktop
        # Clicked from the page, a moment after the call returns: the driver's own click waits for an answer
        # from a window that has gone.
        app.wait("header.titlebar button", "Close")
        app.execute("setTimeout(() => document.querySelector('header.titlebar button.close').click(), 100);")
        wait_until(lambda: not shown(desktop), "the main window to hide to the tray")
        xdotool(desktop, "key", "--clearmodifiers", "ctrl+alt+v")
        app.wait(".voice-overlay", "Listening…", contains=True)
        app.click(".voice-overlay button", "Cancel")
        app.wait_gone(".voice-overlay")
        app.open_screen("Home", ".home-headline")

    def quit(self):
        self.settings["startup"].update(closeToTray=False)
        assert self.app.invoke("settings_set", {"settings": self.settings})["ok"]
        self.app.quit_by_closing()


def main(program):
    with Desktop("summon-audio") as desktop, SummonedDesktop(desktop, program) as run:
        assert run.streams() == [], run.streams()
        fresh = idle_cost(run.app.pid)
        run.summon_and_cancel()
        try:
            wait_until(lambda: run.streams() == [], "the page's playback stream to go after the listening was cancelled",
                       timeout=30)
        except TimedOut:
            raise AssertionError(f"streams (process, corked) left on the sound server: {run.streams()}") from None
        # Home settles back to its idle cost: a window that a passing burst of work (the machine's or the page's)
        # falls into is measured again, up to three windows in all.
        bound = max(2 * fresh, fresh + 1.5)
        windows = []
        while len(windows) < 3 and (not windows or windows[-1] > bound):
            windows.append(idle_cost(run.app.pid))
        print(f"idle cost on Home: {fresh:.2f} % of a core after the start, {windows} % after a summon")
        assert windows[-1] <= bound, (fresh, windows)
        run.quit()
    print("ok: after a summon and Cancel no playback stream stayed and Home idled as after the start")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    main(str(Path(sys.argv[1]).resolve()))
