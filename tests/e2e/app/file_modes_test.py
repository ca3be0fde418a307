#!/usr/bin/env python3
"""Started under the usual file mode mask 022, the real program keeps everything it creates private to the
owner: after a full run (start-up, a settings change, a project, a conversation, quitting) every folder it
left is 0700 and every file 0600 (the lab's database with its -wal and -shm, the log, the web view's
storage and the workspace folder in the home folder included), and the programs it starts (the fake Claude
Code program here) run under the mask 077 too.

Usage: file_modes_test.py PROGRAM FAKE_CLAUDE
"""
import os
import stat
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from chat_test import fake_bin, fake_log  # noqa: E402
from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402


def ok(answer):
    assert answer["ok"], answer
    return answer["value"]


def walk(root, skip):
    """Every path under `root` (not following links), but for the folders in `skip` and what they hold."""
    for folder, folders, files in os.walk(root):
        folders[:] = [name for name in folders if Path(folder, name) not in skip]
        for name in folders + files:
            yield Path(folder, name)


def wrong_mode(path):
    info = os.lstat(path)
    mode = stat.S_IMODE(info.st_mode)
    if stat.S_ISLNK(info.st_mode):
        return None
    if stat.S_ISDIR(info.st_mode):
        return None if mode == 0o700 else f"folder {mode:04o}"
    if stat.S_ISREG(info.st_mode):
        return None if mode == 0o600 else f"file {mode:04o}"
    # A socket or a FIFO: nobody else may reach it.
    return None if mode & 0o077 == 0 else f"special file {mode:04o}"


def main(program, fake_claude):
    os.umask(0o022)
    with Desktop("file-modes") as desktop:
        home = desktop.root / "home"
        folder = fake_bin(desktop.root, fake_claude)
        env = {"PATH": f"{folder}:{desktop.env.get('PATH', '/usr/bin:/bin')}"}
        with OrvoApp(desktop, program, env=env) as app:
            app.wait_home()
            # The connection check at start runs the fake, which writes down the mask it got.
            wait_until(lambda: any("umask" in r for r in fake_log(desktop.root)), "the Claude Code check")
            masks = {r["umask"] for r in fake_log(desktop.root) if "umask" in r}
            assert masks == {"0077"}, f"children started with the masks {masks}"
            settings = ok(app.invoke("settings_get"))
            settings["sleepAfterMinutes"] = 60
            ok(app.invoke("settings_set", {"settings": settings}))
            project = ok(app.invoke("project_create", {"input": {"name": "Garden"}}))
            ok(app.invoke("conversation_create", {"projectId": project["id"], "title": "Modes"}))
            lab = desktop.data_dir / "lab" / "lab.db"
            wait_until(lambda: lab.exists(), "the lab's database")
            app.quit_by_closing()

        # What the program keeps: the data, state (log), cache and configuration folders, the web view's
        # storage in them, and the workspace folder in the home folder.
        for expected in (desktop.data_dir / "settings.json", desktop.data_dir / "projects.json",
                         desktop.data_dir / "conversations" / "index.json", desktop.data_dir / "lab" / "lab.db",
                         desktop.log_file, home / "Orvo"):
            assert expected.exists(), f"{expected} is missing, so the walk would not see it"
        # The test's own folders (its logs, the home and runtime folders it made) are not the program's;
        # what the program made inside the home folder is.
        skip = {desktop.root / "logs", folder}
        wrong = []
        for path in walk(desktop.root, skip):
            if path in (home, desktop.root / "run"):
                continue
            if (problem := wrong_mode(path)) is not None:
                wrong.append(f"{path.relative_to(desktop.root)}: {problem}")
        assert not wrong, "paths that are not private to the owner:\n  " + "\n  ".join(sorted(wrong))
    print("ok: every path the run left is private to the owner")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(sys.argv[1], sys.argv[2])
