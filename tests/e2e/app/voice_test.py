#!/usr/bin/env python3
"""A voice turn of the real program on a sound server of the test's own: the talk button opens the
microphone (a pipe source the test speaks into), the recording goes to the offline engine (the fake speech
program as the installed runtime, with a model file in the data folder), the transcript is sent to the fake
Claude Code program, and the reply is spoken with the system voice, which the test records from the monitor
of the null sink the page plays into.

Usage: voice_test.py PROGRAM FAKE_CLAUDE FAKE_SPEECH_DIR
"""
import array
import json
import math
import os
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from chat_test import fake_bin, fake_log  # noqa: E402
from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402

SCENARIO = Path(__file__).resolve().parent.parent.parent / "fakes" / "claude" / "scenarios" / "voice_turn.json"
TRANSCRIPT = "What is on my calendar today?"
RATE = 48_000
CHUNK = RATE * 2 * 2 // 50  # 20 ms of 16-bit stereo
# The sound server suspends a sink idle this long (a desktop's waits 5 s; the wait is shorter here).
IDLE_SUSPEND_S = 1
# Half a second of the recording (16 kHz, 16-bit mono).
QUIET_TAIL = 16_000
RUNTIME_FILES = ["whisper-cli", "parakeet-cli", "libwhisper.so", "libparakeet.so", "libggml.so", "libggml-base.so"]


class SoundServer:
    """A PulseAudio daemon with a pipe source "mic" (fed in real time: silence, or speech on request) and a
    null sink "out", both the defaults.

    With `idle_suspend_s` it is set up as a desktop's: the sink is suspended once nothing has played into it
    for that long. A recorder on a null sink's monitor would keep it awake, so "out" is then a pipe sink
    whose output (16 kHz mono, in real time) the server writes to `recording`."""

    def __init__(self, desktop, idle_suspend_s=None, recording=None):
        self.desktop = desktop
        self.dir = desktop.root / "pulse"
        self.dir.mkdir()
        self.socket = self.dir / "native"
        self.fifo = self.dir / "mic.fifo"
        self.server = f"unix:{self.socket}"
        self.speech = b""
        self.speak_now = threading.Event()
        self.stopping = threading.Event()
        self.feeder = None
        self.idle_suspend_s = idle_suspend_s
        self.recording = recording
        self.recorder = None

    def start(self):
        (self.dir / "home").mkdir()
        run_dir = self.dir / "run"
        run_dir.mkdir(mode=0o700)
        env = dict(self.desktop.env, HOME=str(self.dir / "home"), XDG_RUNTIME_DIR=str(run_dir))
        sink = ["-L", "module-null-sink sink_name=out"]
        if self.idle_suspend_s is not None:
            out_fifo = self.dir / "out.fifo"
            os.mkfifo(out_fifo)
            sink = ["-L", f"module-pipe-sink sink_name=out file={out_fifo} format=s16le rate=16000 channels=1"
                          " use_system_clock_for_timing=yes",
                    "-L", f"module-suspend-on-idle timeout={self.idle_suspend_s}"]
            self.recorder = threading.Thread(target=self._record, args=(out_fifo,), daemon=True)
            self.recorder.start()
        self.desktop.spawn("pulseaudio", [
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
            "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1",
            *sink,
            "-L", f"module-pipe-source source_name=mic file={self.fifo} format=s16le rate={RATE} channels=2",
        ], env=env)
        wait_until(lambda: self.pactl("info").returncode == 0, "the sound server to answer", timeout=30)
        for default in (["set-default-source", "mic"], ["set-default-sink", "out"]):
            assert self.pactl(*default).returncode == 0, default
        self.feeder = threading.Thread(target=self._feed, daemon=True)
        self.feeder.start()

    def pactl(self, *args):
        return subprocess.run(["pactl", "-s", self.server, *args], capture_output=True, timeout=10)

    def sink_state(self):
        for line in self.pactl("list", "sinks", "short").stdout.decode().splitlines():
            fields = line.split("\t")
            if len(fields) >= 5 and fields[1] == "out":
                return fields[-1]
        return None

    def _record(self, fifo):
        with open(fifo, "rb", buffering=0) as pipe, open(self.recording, "ab", buffering=0) as out:
            while piece := pipe.read(3200):
                out.write(piece)

    def _feed(self):
        try:
            self._write_in_time()
        except BrokenPipeError:
            pass  # the server went first

    def _write_in_time(self):
        silence = bytes(CHUNK)
        with open(self.fifo, "wb", buffering=0) as pipe:
            next_at = time.monotonic()
            pending = b""
            while not self.stopping.is_set():
                if self.speak_now.is_set() and not pending:
                    self.speak_now.clear()
                    pending = self.speech
                piece, pending = (pending[:CHUNK], pending[CHUNK:]) if pending else (silence, b"")
                pipe.write(piece.ljust(CHUNK, b"\0"))
                next_at += 0.02
                time.sleep(max(0.0, next_at - time.monotonic()))

    def stop(self):
        self.stopping.set()
        if self.feeder:
            self.feeder.join(timeout=5)


def spoken_words(folder, text):
    """`text` said by espeak-ng, as raw 48 kHz stereo samples for the pipe source."""
    wav, raw = folder / "words.wav", folder / "words.raw"
    subprocess.run(["espeak-ng", "-w", str(wav), text], check=True, timeout=30)
    subprocess.run(["sox", str(wav), "-r", str(RATE), "-c", "2", "-b", "16", "-e", "signed-integer", "-t", "raw", str(raw)],
                   check=True, timeout=30)
    return raw.read_bytes()


def install_engine(data_dir, fake_speech_dir):
    """The fake speech program as the installed runtime, and the Whisper base model that says TRANSCRIPT."""
    runtime = data_dir / "bin" / "whisper"
    runtime.mkdir(parents=True)
    for name in RUNTIME_FILES:
        source = Path(fake_speech_dir) / name
        if source.exists():
            shutil.copy(source, runtime / name)
        else:
            (runtime / name).write_text("stand-in")
    (runtime / "whisper-cli").chmod(0o755)
    (runtime / "mivor-runtime.json").write_text(json.dumps(
        {"tag": "test", "asset": "whisper-bin-x64.zip", "version": "1.0", "installedAt": "2026-01-01T00:00:00Z"}))
    models = data_dir / "models" / "whisper"
    models.mkdir(parents=True)
    model = models / "ggml-base-q5_1.bin"
    model.write_bytes(b"model")
    Path(f"{model}.script").write_text(f"out {TRANSCRIPT}\n")
    return model


def loud_seconds(raw, rate=16_000, window=0.05, floor=0.01):
    """How long the mono 16-bit recording is louder than `floor` (root mean square, 1.0 = full scale)."""
    samples = array.array("h")
    samples.frombytes(raw[: len(raw) - len(raw) % 2])
    size = int(rate * window)
    loud = 0
    for start in range(0, len(samples) - size, size):
        part = samples[start:start + size]
        if math.sqrt(sum(s * s for s in part) / size) / 32_768 > floor:
            loud += 1
    return loud * window


def main(program, fake_claude, fake_speech_dir):
    with Desktop("voice") as desktop:
        spoken = desktop.log_path("spoken.raw")
        spoken.touch()
        sound = SoundServer(desktop, idle_suspend_s=IDLE_SUSPEND_S, recording=spoken)
        sound.speech = spoken_words(desktop.root, TRANSCRIPT)
        sound.start()
        try:
            model = install_engine(desktop.data_dir, fake_speech_dir)
            folder = fake_bin(desktop.root, fake_claude, SCENARIO)
            env = {"PATH": f"{folder}:{desktop.env.get('PATH', '/usr/bin:/bin')}", "PULSE_SERVER": sound.server}
            with OrvoApp(desktop, program, env=env) as app:
                app.wait_home()
                wait_until(lambda: (app.invoke("claude_status", {"refresh": False}).get("value") or {}).get("ready"),
                           "the connection to be ready")
                settings = app.invoke("settings_get")["value"]
                settings["voice"].update(enabled=True, speakReplies="voice")
                settings["voice"]["tts"].update(provider="system", systemVoice=None, volume=1, rate=1)
                settings["voice"]["stt"].update(provider="whisper", whisperModel="base", language="en")
                saved = app.invoke("settings_set", {"settings": settings})
                assert saved["ok"], saved
                status = app.invoke("whisper_status")["value"]
                assert status["binaryInstalled"] and [m["installed"] for m in status["models"] if m["id"] == "base"] == [True], status

                def talk(turn):
                    """One talk-button turn; answers how long its spoken reply was heard."""
                    heard_before = spoken.stat().st_size
                    app.click("button", "Talk to Orvo")
                    app.wait(".voice-overlay", "Listening…", contains=True)
                    sound.speak_now.set()

                    # The end of speech stops the take by itself; the transcript goes out as a voice message.
                    def sent():
                        lines = [r["stdin"] for r in fake_log(desktop.root) if r.get("stdin", "").startswith("{")]
                        return len([line for line in lines if TRANSCRIPT in line]) >= turn
                    wait_until(sent, f"the transcript of turn {turn} to reach Claude Code", timeout=30)
                    # The spoken reply reaches the speaker; the overlay goes once it has been said.
                    app.wait_gone(".voice-overlay", timeout=30)
                    # The sink plays out what it holds; once a stretch of silence follows, the reply is all in.
                    reply = lambda: spoken.read_bytes()[heard_before:]  # noqa: E731
                    wait_until(lambda: loud_seconds(reply()) >= 0.5, f"the spoken reply of turn {turn} in the recording",
                               timeout=10)
                    wait_until(lambda: loud_seconds(reply()[-QUIET_TAIL:]) == 0, "the sink to play out the reply",
                               timeout=15)
                    return loud_seconds(reply())

                heard = talk(1)
                assert heard >= 0.5, f"only {heard:.2f} s of the spoken reply were heard"
                engine_log = Path(f"{model}.log").read_text()
                assert " RIFF " in engine_log and "arg -l\narg en" in engine_log, engine_log

                # A quiet stretch: the page gives its output up and the sound server suspends the idle sink,
                # as a desktop's does; the next reply (two sentences) must wake it and be heard whole.
                wait_until(lambda: sound.sink_state() == "SUSPENDED", "the idle sink to be suspended", timeout=60)
                after_quiet = talk(2)
                # The same reply again while the output is awake is the measure of the whole.
                awake = talk(3)
                assert awake >= 3, f"the two-sentence reply was heard for only {awake:.2f} s while the output was awake"
                assert after_quiet >= awake - 0.3, (
                    f"after a quiet stretch the reply was heard for {after_quiet:.2f} s, awake for {awake:.2f} s")

                # The voice turns stay on home; the conversation keeps the exchanges.
                [meta] = app.invoke("conversations_list")["value"]
                kept = app.invoke("conversation_get", {"id": meta["id"]})["value"]
                said = [(m["role"], m["status"], json.dumps(m["blocks"])) for m in kept["messages"]]
                assert [(r, s) for r, s, _ in said] == [("user", "complete"), ("assistant", "complete")] * 3, said
                assert TRANSCRIPT in said[0][2] and "two meetings" in said[1][2] and "design team" in said[3][2], said
                app.quit_by_closing()
        finally:
            sound.stop()
    print(f"ok: the talk button's turn sent the spoken transcript and the reply was heard for {heard:.1f} s; "
          f"after a quiet stretch the two-sentence reply was heard for {after_quiet:.1f} s, awake for {awake:.1f} s")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    main(*(str(Path(arg).resolve()) for arg in sys.argv[1:]))
