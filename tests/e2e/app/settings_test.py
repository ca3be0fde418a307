#!/usr/bin/env python3
"""A setting changed in the settings screen of the real program survives quitting and starting again:
the screen shows it after the restart, and settings.json holds it.

Usage: settings_test.py PROGRAM
"""
import json
import os
import stat
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402

# "Fall asleep" starts at 10 minutes; 60 is one of its fixed choices.
CHANGED_MINUTES = 60


def stored_settings(desktop):
    path = desktop.data_dir / "settings.json"
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return None  # not written yet, or caught between the write and the rename


def fall_asleep(app):
    app.open_screen("Settings", ".settings-page")
    return app.wait("select", "Fall asleep")


def main(program):
    with Desktop("settings") as desktop:
        with OrvoApp(desktop, program) as app:
            app.wait_home()
            # The page runs, and goes on running, with the object prototype frozen.
            assert app.execute("return Object.isFrozen(Object.prototype)") is True, "the object prototype is not frozen"
            select = fall_asleep(app)
            assert select.property("value") == "10", f"the default is shown first, not {select.property('value')!r}"
            app.click("option", "After 1 hour", within=select)
            wait_until(lambda: (stored_settings(desktop) or {}).get("sleepAfterMinutes") == CHANGED_MINUTES,
                       "settings.json to hold the change")
            app.quit_by_closing()

        path = desktop.data_dir / "settings.json"
        mode = stat.S_IMODE(os.stat(path).st_mode)
        assert mode == 0o600, f"settings.json has mode {mode:o}"

        with OrvoApp(desktop, program) as app:
            app.wait_home()
            select = fall_asleep(app)
            wait_until(lambda: select.property("value") == str(CHANGED_MINUTES),
                       "the restarted program to show the changed value")
            answer = app.invoke("settings_get")
            assert answer["ok"] and answer["value"]["sleepAfterMinutes"] == CHANGED_MINUTES, answer
            app.quit_by_closing()

        assert stored_settings(desktop)["sleepAfterMinutes"] == CHANGED_MINUTES
    print("ok: the changed setting survived the restart")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    main(sys.argv[1])
