#!/usr/bin/env python3
"""The automations screens of the real program with the fake Claude Code program on PATH: an automation
made in the editor with an "Ask Orvo" action is run from its row, the one-shot run answers through the
fake, and the answer waits on Home as a briefing, its Markdown shown as text and formatting only.

Usage: automations_test.py PROGRAM FAKE_CLAUDE
"""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from chat_test import fake_bin, fake_log  # noqa: E402
from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402

PROMPT = "What should I do first today?"
NAME = "Morning focus"
# The answer carries raw HTML and a remote image: a briefing shows the first as text and fetches neither.
ANSWER = ("**Water the plants** first, then the report.\n\n"
          "- Call the bank\n\n"
          "<b>raw</b> ![chart](http://127.0.0.1:9/chart.png)")


def ask_scenario(root):
    """The one-shot run's answer: the stream-JSON lines of a signed-in run that ends with ANSWER."""
    lines = [
        {"type": "system", "subtype": "init", "apiKeySource": "none"},
        {"type": "result", "subtype": "success", "is_error": False, "result": ANSWER},
    ]
    path = root / "ask.json"
    path.write_text(json.dumps({"print": {"stdout": "".join(json.dumps(line) + "\n" for line in lines)}}))
    return path


# What a briefing card shows: its title, its text, and whether raw HTML or an image made it into the page.
_CARD = r"""
const card = document.querySelector('.briefing-card');
if (!card) return null;
const body = card.querySelector('.briefing-body');
return {
  title: card.querySelector('.briefing-title').textContent,
  meta: card.querySelector('.briefing-meta').textContent,
  bold: [...body.querySelectorAll('strong')].map((e) => e.textContent),
  items: [...body.querySelectorAll('li')].map((e) => e.textContent),
  text: body.textContent,
  rawTags: body.querySelectorAll('b, img').length,
};
"""


def main(program, fake_claude):
    with Desktop("automations") as desktop:
        folder = fake_bin(desktop.root, fake_claude, ask_scenario(desktop.root))
        env = {"PATH": f"{folder}:{desktop.env.get('PATH', '/usr/bin:/bin')}"}
        with OrvoApp(desktop, program, env=env) as app:
            app.wait_home()
            wait_until(lambda: (app.invoke("claude_status", {"refresh": False}).get("value") or {}).get("ready"),
                       "the connection to be ready")

            page = app.open_screen("Automations", ".automations-page")
            app.click("button", "New automation", within=page)
            dialog = app.wait("[role=dialog]", "New automation")
            app.type_into(app.wait("input", "Name", within=dialog), NAME)
            app.click("button", "On startup", within=dialog)
            app.click("button", "Add action", within=dialog)
            app.click("[role=menuitem]", "Ask Orvo —", contains=True, within=dialog)
            app.type_into(app.wait("textarea", "Prompt", contains=True, within=dialog), PROMPT)
            app.click("button", "Create automation", within=dialog)
            app.wait_gone("[role=dialog]", "New automation")
            app.wait(".toast-title", f"“{NAME}” is set")
            row = app.wait(".automation-row", NAME)
            assert "On startup · Ask Orvo" in row.text(), row.text()

            app.click("button", f"More for {NAME}", within=row)
            app.click("[role=menuitem]", "Run now", within=row)
            app.wait(".toast-title", f"Ran “{NAME}”", timeout=60)
            app.wait(".automation-last", "Ran just now", within=app.wait(".automation-row", NAME))
            app.wait(".activity-entry", f"{NAME} —", contains=True)

            # The run went to Claude Code once, with the prompt on its input and nothing kept of the session.
            runs = [r for r in fake_log(desktop.root) if "argv" in r and "-p" in r["argv"]]
            assert len(runs) == 1, runs
            assert "--no-session-persistence" in runs[0]["argv"], runs[0]
            assert [r["stdin"] for r in fake_log(desktop.root) if "stdin" in r] == [PROMPT]

            app.open_screen("Home", ".home")
            card = wait_until(lambda: app.execute(_CARD), "the briefing on Home")
            assert card["title"] == NAME, card
            # The title is the automation's name, so the line under it gives only the time.
            assert card["meta"] == "just now", card
            assert card["bold"] == ["Water the plants"], card
            assert card["items"] == ["Call the bank"], card
            assert card["rawTags"] == 0, card
            assert "[chart]" in card["text"], card

            # Dismissed here, it is gone for the core too.
            app.click(".briefing-card button", "Dismiss briefing")
            app.wait_gone(".briefing-card")
            assert app.invoke("briefings_list")["value"] == []
            app.quit_by_closing()
    print("ok: an Ask Orvo automation made and run from the page left its answer as a briefing on Home")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
