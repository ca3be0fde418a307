#!/usr/bin/env python3
"""The approval dialog of the real program with the fake Claude Code program on PATH: a command the fake
asks to run is shown as "Run a command" with the command; "Allow once" lets it through and the reply
goes on; a second command denied with Escape is refused and the reply says so.

Usage: approval_test.py PROGRAM FAKE_CLAUDE
"""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from chat_test import fake_bin as chat_fake_bin, fake_log, send  # noqa: E402
from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402

ESCAPE = "\ue00c"
DECLINED = "The owner declined this action."


def permission_turn(request_id, command, allowed_text, denied_text):
    """One turn in which the fake asks to run `command` and answers according to the owner's decision."""
    return [
        {"text": "Let me check."},
        {"permission": {
            "tool_name": "Bash", "input": {"command": command}, "request_id": request_id,
            "tool_use_id": f"toolu_{request_id}",
            "on_allow": [
                {"tool": {"name": "Bash", "id": f"toolu_{request_id}", "input": {"command": command},
                          "result": "notes.md"}},
                {"text": allowed_text},
                {"result": {"result": allowed_text}},
            ],
            "on_deny": [{"text": denied_text}, {"result": {"result": denied_text}}],
        }},
    ]


SCENARIO = {
    "turns": [
        permission_turn("perm_ls", "ls", "Your folder holds notes.md.", "I left the folder alone."),
        permission_turn("perm_rm", "rm notes.md", "notes.md is gone.", "Understood, notes.md stays."),
    ]
}

# The last reply as the owner sees it.
_LAST_REPLY_TEXT = r"""
const replies = document.querySelectorAll('.chat-page .msg-assistant');
return replies.length ? replies[replies.length - 1].textContent : null;
"""

# What the dialog shows of the request at its head.
_DIALOG = r"""
const box = document.querySelector('[role="alertdialog"]');
if (!box) return null;
const text = (css) => box.querySelector(css)?.textContent ?? null;
return { heading: text('.approval-heading'), source: text('.approval-source'), detail: text('.approval-detail'),
         risk: text('.approval-risk'), count: text('.approval-count') };
"""


def fake_bin(root, fake_claude):
    scenario = root / "approvals.json"
    scenario.write_text(json.dumps(SCENARIO))
    return chat_fake_bin(root, fake_claude, scenario)


def permission_answers(root):
    """The fake's standard input lines that answer a permission prompt, by request id."""
    answers = {}
    for record in fake_log(root):
        stdin = record.get("stdin", "")
        message = json.loads(stdin) if stdin.startswith("{") else {}
        response = message.get("response") or {}
        if message.get("type") == "control_response" and str(response.get("request_id", "")).startswith("perm_"):
            answers[response["request_id"]] = response.get("response") or {}
    return answers


def dialog_when(app, heading):
    return wait_until(lambda: (shown := app.execute(_DIALOG)) and shown["heading"] == heading and shown,
                      f"the approval dialog for {heading!r}")


def reply_contains(app, text):
    wait_until(lambda: text in (app.execute(_LAST_REPLY_TEXT) or ""), f"the reply to say {text!r}")


def main(program, fake_claude):
    with Desktop("approval") as desktop:
        folder = fake_bin(desktop.root, fake_claude)
        env = {"PATH": f"{folder}:{desktop.env.get('PATH', '/usr/bin:/bin')}"}
        with OrvoApp(desktop, program, env=env) as app:
            app.wait_home()
            wait_until(lambda: (app.invoke("claude_status", {"refresh": False}).get("value") or {}).get("ready"),
                       "the connection to be ready")

            send(app, "What is in my folder?")
            shown = dialog_when(app, "Run a command")
            assert shown["detail"] == "ls", shown
            assert shown["source"].endswith(" · Bash"), shown
            assert shown["count"] is None, shown
            assert not permission_answers(desktop.root), permission_answers(desktop.root)

            app.click("button", "Allow once", within=app.wait('[role="alertdialog"]'))
            answer = wait_until(lambda: permission_answers(desktop.root).get("perm_ls"), "the fake to get the answer")
            assert answer == {"behavior": "allow", "updatedInput": {"command": "ls"}}, answer
            app.wait_gone('[role="alertdialog"]')
            reply_contains(app, "Your folder holds notes.md.")

            send(app, "Remove the notes")
            shown = dialog_when(app, "Run a command")
            assert shown["detail"] == "rm notes.md", shown
            app.wait('[role="alertdialog"]').send_keys(ESCAPE)
            answer = wait_until(lambda: permission_answers(desktop.root).get("perm_rm"), "the fake to get the denial")
            assert answer.get("behavior") == "deny" and answer.get("message") == DECLINED, answer
            app.wait_gone('[role="alertdialog"]')
            reply_contains(app, "Understood, notes.md stays.")

            assert app.invoke("approvals_pending") == {"ok": True, "value": []}
            app.quit_by_closing()
    print("ok: the allowed command ran on, the command denied with Escape was refused")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
