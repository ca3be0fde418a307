#!/usr/bin/env python3
"""A SIGTERM ends the real program within its bound while the keyring takes every call and answers none (as a
locked keyring does while its unlock prompt waits): the exit does not wait on a thread stuck in a keyring call,
and the log says which exit step overran if one did. Run a few times, as the wait it guards against did not show
on every exit.

Usage: exit_test.py PROGRAM SILENT_KEYRING
"""
import os
import signal
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from desktop import Desktop, wait_for_exit  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402

RUNS = 3
# A keyring call that never answers holds the exit only as long as the runtime's stop waits for its thread (5 s);
# a bus call left unanswered fails by itself after 25 s, so an exit that waited for the call takes longer than this.
EXIT_BOUND = 20


def main(program, silent_keyring):
    for run in range(RUNS):
        with Desktop(f"exit-{run}") as desktop:
            desktop.start_silent_keyring(silent_keyring)
            with OrvoApp(desktop, program) as app:
                os.kill(app.pid, signal.SIGTERM)
                began = time.monotonic()
                wait_for_exit(app.pid, f"the program to end after SIGTERM (run {run + 1})", timeout=EXIT_BOUND)
                print(f"run {run + 1}: ended {time.monotonic() - began:.1f} s after SIGTERM")
                overran = [line for line in desktop.log_file.read_text(errors="replace").splitlines()
                           if "the process ends without it" in line]
                for line in overran:
                    print(f"  {line}")


if __name__ == "__main__":
    main(*sys.argv[1:3])
