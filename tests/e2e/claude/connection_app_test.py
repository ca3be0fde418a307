#!/usr/bin/env python3
"""The Claude connection in the real program, with the fake Claude Code program and a fake terminal on PATH:
the settings screen shows the status, switches to the subscription, and a sign-in runs to its end.

Usage: connection_app_test.py PROGRAM FAKE_CLAUDE FAKE_TERMINAL
"""
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from desktop import Desktop, json_lines  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402

SIGNED_OUT = {"auth_status": {"stdout": json.dumps({"loggedIn": False, "authMethod": "none"}), "exit": 1}}
SIGNED_IN = {}  # the fake's default: a Claude Pro subscription sign-in as owner@example.com


def fake_bin(root, fake_claude, fake_terminal):
    """A folder for PATH with `claude` (signed in once `auth login` ran) and `x-terminal-emulator`."""
    folder = root / "fake-bin"
    folder.mkdir()
    (root / "signed-out.json").write_text(json.dumps(SIGNED_OUT))
    (root / "signed-in.json").write_text(json.dumps(SIGNED_IN))
    claude = folder / "claude"
    claude.write_text(f"""#!/bin/sh
if [ "$*" = "auth login --claudeai" ]; then : > '{root}/signed-in'; fi
if [ -f '{root}/signed-in' ]; then scenario='{root}/signed-in.json'; else scenario='{root}/signed-out.json'; fi
FAKE_CLAUDE_SCENARIO="$scenario" FAKE_CLAUDE_LOG='{root}/claude.log' exec /usr/bin/python3 '{fake_claude}' "$@"
""")
    terminal = folder / "x-terminal-emulator"
    terminal.write_text(f"""#!/bin/sh
FAKE_TERMINAL_LOG='{root}/terminal.log' exec /usr/bin/python3 '{fake_terminal}' "$@"
""")
    for f in (claude, terminal):
        f.chmod(0o755)
    return folder


def card_text(app, title):
    return app.wait("section", title).text()


def main(program, fake_claude, fake_terminal):
    with Desktop("claude") as desktop:
        folder = fake_bin(desktop.root, fake_claude, fake_terminal)
        env = {"PATH": f"{folder}:{desktop.env.get('PATH', '/usr/bin:/bin')}"}
        with OrvoApp(desktop, program, env=env) as app:
            app.wait_home()
            app.open_screen("Settings", ".settings-page")
            status = app.wait("div", "Claude connection")
            wait_until(lambda: "Version 2.1.3" in status.text(), "the status card to show the fake's version")
            assert "Not connected" in status.text(), status.text()

            # From no connection the switch needs no confirmation.
            app.click("button", "Use subscription", within=app.wait("section", "Claude subscription"))
            wait_until(lambda: "In use" in card_text(app, "Claude subscription"), "the subscription card to be in use")
            wait_until(lambda: "Claude Code is not signed in — click Sign in." in status.text(),
                       "the status to ask for a sign-in")

            app.click("button", "Sign in with Claude")
            wait_until(lambda: "Signed in as owner@example.com · Claude Pro" in card_text(app, "Claude subscription"),
                       "the sign-in to end with the subscription login", timeout=60)
            wait_until(lambda: "Connected" in status.text(), "the status to say connected")
            chip = app.wait("button.claude-chip")
            wait_until(lambda: "Claude · Pro" in chip.text(), "the sidebar chip to show the plan")
            app.quit_by_closing()

        terminal = json_lines(desktop.root / "terminal.log")
        assert terminal and terminal[0]["argv"][:3] == ["-T", "Claude sign-in", "-e"], terminal
        assert terminal[0]["argv"][4:] == ["auth", "login", "--claudeai"], terminal
        settings = json.loads((desktop.data_dir / "settings.json").read_text())
        assert settings["claude"]["mode"] == "subscription", settings["claude"]
    print("ok: the connection panel showed the status, switched mode and signed in")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
