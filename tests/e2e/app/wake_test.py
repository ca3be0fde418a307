#!/usr/bin/env python3
"""The wake listener of the real program as the voice settings show it, on a sound server of the test's own
(a pipe source fed with silence in real time): listening for claps and the phrase once the offline engine
(the fake speech program) and its model are in place, the sound server's sentence while the server is
killed, and listening again once it is back.

Usage: wake_test.py PROGRAM FAKE_SPEECH_DIR
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from voice_test import SoundServer, install_engine  # noqa: E402
from webdriver import wait_until  # noqa: E402

# What the program says when it cannot reach the sound server (voice/codes.h), and the listener's addition.
SERVER_DOWN = "The PulseAudio sound server is not running. Restart it (or your PC) and try again."
RETRYING = " Retrying every few seconds…"
LISTENING_LINE = ("Listening", "Clap twice, or say “Hey Orvo”.")


def kill_sound_server(desktop, sound):
    """Kills the daemon outright, as a crash would, and lets its feeder end."""
    [process] = [p for n, p in desktop.children if n == "pulseaudio"]
    process.kill()
    process.wait(timeout=10)
    desktop.forget(process)
    sound.stop()


def restart_sound_server(sound):
    """The same daemon on the same socket, as the system restarts it; a killed one leaves its files behind."""
    for leftover in (sound.socket, sound.fifo):
        leftover.unlink(missing_ok=True)
    for folder in ("home", "run"):
        for path in sorted((sound.dir / folder).rglob("*"), reverse=True):
            path.rmdir() if path.is_dir() else path.unlink()
        (sound.dir / folder).rmdir()
    sound.stopping.clear()
    sound.start()


def status_line(app):
    """The wake status row of the voice settings: its title and description, or None while it is not shown."""
    line = app.execute(
        "const panel = document.getElementById('settings-voice');"
        "if (!panel) return null;"
        "const rows = [...panel.querySelectorAll('.settings-row')];"
        "const titles = ['Listening', 'Listening for a double clap', 'Microphone unavailable', 'Starting…', 'Paused',"
        " 'Needs the offline speech model', \"Couldn't check the listener\"];"
        "const row = rows.find((r) => titles.includes(r.querySelector('.settings-row-label').textContent));"
        "if (!row) return null;"
        "const description = row.querySelector('.settings-row-description');"
        "return [row.querySelector('.settings-row-label').textContent, description ? description.textContent : null];")
    return tuple(line) if line else None


def wait_line(app, expected, what):
    """Waits for the status line to read `expected`; a time-out names the line last shown."""
    seen = []

    def shown():
        seen.append(status_line(app))
        return seen[-1] == expected
    try:
        wait_until(shown, what, timeout=60)
    except AssertionError as error:
        raise AssertionError(f"{error}; the line last read {seen[-1] if seen else None!r}") from None


def main(program, fake_speech_dir):
    with Desktop("wake") as desktop:
        sound = SoundServer(desktop)
        sound.start()
        try:
            install_engine(desktop.data_dir, fake_speech_dir)
            with OrvoApp(desktop, program, env={"PULSE_SERVER": sound.server}) as app:
                app.wait_home()
                settings = app.invoke("settings_get")["value"]
                settings["voice"].update(enabled=True)
                settings["voice"]["stt"].update(provider="whisper", whisperModel="base")
                settings["voice"]["wake"].update(mode="both")
                saved = app.invoke("settings_set", {"settings": settings})
                assert saved["ok"], saved

                app.open_screen("Settings", ".settings-page")
                app.click("button", "Orvo", within=app.wait("nav.settings-nav"))
                app.wait("#settings-voice")
                wait_line(app, LISTENING_LINE, "the status line to show the listener listening")
                status = app.invoke("wake_status")["value"]
                assert status == {"mode": "both", "listening": True, "suspended": False, "phraseReady": True,
                                  "message": None}, status

                kill_sound_server(desktop, sound)
                down = ("Microphone unavailable", SERVER_DOWN + RETRYING)
                wait_line(app, down, "the status line to name the missing sound server")
                assert app.invoke("wake_status")["value"]["message"] == SERVER_DOWN + RETRYING

                restart_sound_server(sound)
                wait_line(app, LISTENING_LINE, "the status line to show the listener back")
                outputs = sound.pactl("list", "short", "source-outputs").stdout.decode().splitlines()
                assert len(outputs) == 1, outputs
                app.quit_by_closing()
        finally:
            sound.stop()
    print("ok: the voice settings showed the wake listener listening, without its sound server, and back")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(*(str(Path(arg).resolve()) for arg in sys.argv[1:]))
