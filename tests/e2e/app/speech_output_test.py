#!/usr/bin/env python3
"""The page's speech player in the real program's web view, on a sound server of the test's own set up as the
testers' was: a null sink with a recorder on its monitor (the voice test's server). A first sound, then a quiet minute (the player gives
its output up and the sound server's stream goes with it), then a reply of two sentences, as tones of their own
pitch; each must be heard whole from the recording.

Usage: speech_output_test.py PROGRAM UI_DIR
"""
import array
import math
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from voice_test import SoundServer  # noqa: E402
from webdriver import wait_until  # noqa: E402

RATE = 16_000
QUIET_S = 60
# (pitch, seconds): the first sound, then the reply's two sentences.
FIRST = (330, 0.5)
SENTENCES = [(440, 0.8), (660, 1.2)]
# The second sentence comes this long after the first, as a streamed reply's does.
SECOND_AFTER_MS = 700

SETUP = """
window.__probe = { player: new SpeechPlayer(), ended: [] };
const tone = (pitch, seconds) => {
  const ctx = window.__probe.player.context;
  const buffer = ctx.createBuffer(1, Math.round(ctx.sampleRate * seconds), ctx.sampleRate);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < data.length; i++) data[i] = 0.5 * Math.sin((2 * Math.PI * pitch * i) / ctx.sampleRate);
  return buffer;
};
window.__probe.play = (pitch, seconds) => {
  window.__probe.player.unlock();
  window.__probe.player.schedule(tone(pitch, seconds), () => window.__probe.ended.push(pitch));
};
// A press in the window lets its audio start, as the owner's first press does.
addEventListener('pointerdown', () => window.__probe.play(arguments[0], arguments[1]), { once: true, capture: true });
return true;
"""


def compiled_player(ui_dir, folder):
    """The player's module as a script that defines `SpeechPlayer` where it runs."""
    source = Path(ui_dir) / "src" / "voice" / "speechPlayer.ts"
    tsc = Path(ui_dir) / "node_modules" / ".bin" / "tsc"
    subprocess.run([str(tsc), "--target", "es2022", "--module", "es2022", "--lib", "es2022,dom", "--skipLibCheck",
                    "--outDir", str(folder), str(source)], check=True, timeout=120)
    text = (Path(folder) / "speechPlayer.js").read_text()
    return "\n".join(line.removeprefix("export ") for line in text.splitlines())


def heard(raw, pitch):
    """How long `pitch` is the loudest of the test's pitches in the recording, 50 ms at a time."""
    samples = array.array("h")
    samples.frombytes(raw[: len(raw) - len(raw) % 2])
    size = RATE // 20
    pitches = [FIRST[0]] + [p for p, _ in SENTENCES]

    def strength(part, f):
        k = 2 * math.cos(2 * math.pi * f / RATE)
        s1 = s2 = 0.0
        for x in part:
            s1, s2 = x + k * s1 - s2, s1
        return math.sqrt(max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / size

    total = 0.0
    for start in range(0, len(samples) - size, size):
        part = samples[start:start + size]
        levels = {f: strength(part, f) for f in pitches}
        loudest = max(levels, key=levels.get)
        if loudest == pitch and levels[pitch] > 300:
            total += size / RATE
    return total


def quiet_tail(raw):
    tail = array.array("h")
    tail.frombytes(raw[-RATE:] if len(raw) >= RATE else b"\0\0")
    return max(abs(x) for x in tail) < 300


def main(program, ui_dir):
    with Desktop("speech-output") as desktop, tempfile.TemporaryDirectory() as build:
        player = compiled_player(ui_dir, build)
        sound = SoundServer(desktop)
        sound.start()
        recording = desktop.log_path("heard.raw")
        with open(recording, "wb") as out:
            recorder = subprocess.Popen(["parec", "-s", sound.server, "-d", "out.monitor", "--format=s16le",
                                         f"--rate={RATE}", "--channels=1"], stdout=out)
            try:
                with OrvoApp(desktop, program, env={"PULSE_SERVER": sound.server}) as app:
                    app.wait_home()
                    app.execute(player + "\n" + SETUP, *FIRST)
                    app.click("h1")
                    ended = lambda: app.execute("return window.__probe.ended;")  # noqa: E731
                    wait_until(lambda: ended() == [FIRST[0]], "the first sound to play", timeout=15)
                    # The quiet: the player gives its output up, and nothing plays for a minute.
                    quiet_until = time.monotonic() + QUIET_S
                    wait_until(lambda: app.execute("return window.__probe.player.context.state;") == "suspended",
                               "the player to give its output up", timeout=40)
                    wait_until(lambda: time.monotonic() >= quiet_until, "a quiet minute", timeout=QUIET_S + 10)
                    app.execute("window.__probe.play(arguments[0], arguments[1]);", *SENTENCES[0])
                    quiet_end = time.monotonic() + SECOND_AFTER_MS / 1000
                    wait_until(lambda: time.monotonic() >= quiet_end, "the second sentence's turn", timeout=5)
                    app.execute("window.__probe.play(arguments[0], arguments[1]);", *SENTENCES[1])
                    wait_until(lambda: len(ended()) == 3, "the reply to play", timeout=20)
                    # The sink has played out what it was given once its monitor's last half second is quiet.
                    wait_until(lambda: quiet_tail(recording.read_bytes()), "the sink to play the reply out", timeout=10)
                    app.quit_by_closing()
            finally:
                recorder.terminate()
                recorder.wait(timeout=10)
                sound.stop()
        raw = recording.read_bytes()
        first_heard = heard(raw, FIRST[0])
        print("heard", {pitch: round(heard(raw, pitch), 2) for pitch in (FIRST[0], *(p for p, _ in SENTENCES))})
        assert first_heard >= FIRST[1] - 0.1, f"the first sound was heard {first_heard:.2f} s of {FIRST[1]} s"
        for pitch, seconds in SENTENCES:
            got = heard(raw, pitch)
            assert got >= seconds - 0.1, f"the sentence of {seconds} s after a quiet minute was heard {got:.2f} s"
    print("ok")


if __name__ == "__main__":
    main(*sys.argv[1:])
