#!/usr/bin/env python3
"""The vault screen of the real program, with its master key in a real gnome-keyring: add a login,
edit it without touching the password (the stored secret must stay what it was), a reveal that the
owner cancels, a reveal with its countdown that hides itself, a copy that reaches the X clipboard and
leaves it again, delete, and the access log of it all.

The verifier is the test build's stand-in, scripted to cancel the first prompt and allow the rest.
Usage: vault_test.py PROGRAM
"""
import os
import re
import stat
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402

TITLE = "Codeberg"
SECRET = "e2e-Correct-Horse-7431"
# The reveal hides itself after 20 s and the clipboard is cleared 30 s after a copy; these bound the
# waits for both with room for a slow machine.
REVEAL_GONE_TIMEOUT = 60
CLIPBOARD_CLEARED_TIMEOUT = 90


def row(app, title):
    return app.wait(".vault-item", title, contains=True)


def toast(app, text):
    return app.wait(".toast", text, contains=True)


def countdown_seconds(app, panel):
    text = app.find(".reveal-countdown", within=panel)
    match = re.fullmatch(r"Hides in (\d+) s", text.text() if text else "")
    return int(match.group(1)) if match else None


def main(program):
    with Desktop("vault", keyring=True) as desktop:
        with OrvoApp(desktop, program, env={"ORVO_TEST_VERIFIER": "cancel,allow"}) as app:
            app.wait_home()
            app.open_screen("Vault", ".vault-page")
            app.wait(".vault-state h2", "Your vault is empty")
            app.wait(".vault-status", "System authentication required to reveal", contains=True)

            # Add.
            app.click("button", "Add item")
            app.click("[role=menuitem]", "Login")
            dialog = app.wait("[role=dialog]", "New login")
            app.type_into(app.wait("input", "e.g. GitHub", within=dialog), TITLE)
            app.type_into(app.wait("input", "Email or username", within=dialog), "ada")
            app.type_into(app.wait("input", "Password", within=dialog), SECRET)
            app.type_into(app.wait("input", "github.com", within=dialog), "codeberg.org")
            app.click("button", "Add to vault", within=dialog)
            toast(app, "Added to your vault")
            row(app, TITLE)
            vault_file = desktop.data_dir / "vault.bin"
            assert stat.S_IMODE(os.stat(vault_file).st_mode) == 0o600
            assert SECRET.encode() not in vault_file.read_bytes(), "the secret is stored in clear"

            # Edit the user name only; the password field stays empty.
            app.click(".vault-row-text", within=row(app, TITLE))
            dialog = app.wait("[role=dialog]", "Edit login")
            password = app.wait("input", "Password", within=dialog)
            assert password.property("value") == "", "the saved secret must stay hidden while editing"
            app.type_into(app.wait("input", "Email or username", within=dialog), "ada.lovelace")
            app.click("button", "Save", within=dialog)
            toast(app, "Saved")
            app.wait(".vault-subtitle", "ada.lovelace · codeberg.org", within=row(app, TITLE))

            # The first prompt is cancelled: nothing is shown.
            app.click("button", f"Reveal {TITLE}")
            toast(app, "Reveal cancelled")
            assert app.find("[role=region]", "Revealed secret") is None

            # The second is allowed: the secret is the one added, untouched by the edit.
            app.click("button", f"Reveal {TITLE}")
            panel = app.wait("[role=region]", "Revealed secret")
            assert app.find(".reveal-secret", within=panel).text() == SECRET
            first = wait_until(lambda: countdown_seconds(app, panel), "the countdown")
            assert first <= 20, f"the countdown starts at {first}"
            wait_until(lambda: (countdown_seconds(app, panel) or 99) < first, "the countdown to go down")

            # Copy, from the revealed panel (the grace window spares a second prompt).
            app.click("button", "Copy (clears in 30 s)", within=panel)
            toast(app, "Copied — clears in 30 s")
            wait_until(lambda: desktop.clipboard() == SECRET, "the clipboard to hold the secret")

            app.wait_gone("[role=region]", "Revealed secret", timeout=REVEAL_GONE_TIMEOUT)

            entries = lambda: " | ".join(app.texts(".access-entry"))  # noqa: E731
            wait_until(lambda: all(part in entries() for part in (
                f"denied access to {TITLE}", f"You revealed {TITLE}", f"You copied {TITLE}")),
                "the access log to list the denied reveal, the reveal and the copy")
            log = app.invoke("vault_access_log")
            assert log["ok"], log
            assert sorted(e["action"] for e in log["value"]) == ["copy", "denied", "reveal"], log["value"]

            wait_until(lambda: desktop.clipboard() != SECRET, "the copied secret to leave the clipboard",
                       timeout=CLIPBOARD_CLEARED_TIMEOUT)

            # Delete.
            app.click("button", f"More for {TITLE}")
            app.click("[role=menuitem]", "Delete…")
            dialog = app.wait("[role=dialog]", f"Delete “{TITLE}”?")
            app.click("button", "Delete", within=dialog)
            toast(app, f"Deleted “{TITLE}”")
            app.wait_gone(".vault-item", TITLE, contains=True)
            listed = app.invoke("vault_list")
            assert listed == {"ok": True, "value": []}, listed
            app.quit_by_closing()
    print("ok: add, edit, reveal, copy, delete and the access log work in the real program")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    main(sys.argv[1])
