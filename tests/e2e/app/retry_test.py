#!/usr/bin/env python3
"""A turn that cannot reach the API, in the real program with the real Claude Code program in API mode. The
program is pointed at a loopback port where nothing listens yet and may retry twice: the reply shows its retry
notices in place of "Thinking…", then fails with its error and a Retry control, and Orvo.log has one line about
the failed reply and none with the owner's words. Once the Messages stand-in listens on that port, Retry answers,
the conversation holds the question once and the request the stand-in answered carries it once. Deleting the
key from the vault screen then turns the sidebar's connection status away from connected by itself.

Usage: retry_test.py PROGRAM CLAUDE_MODULES MESSAGES_STANDIN
"""
import json
import platform
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from chat_test import send  # noqa: E402
from desktop import Desktop, json_lines  # noqa: E402
from orvo_app import OrvoApp, free_port  # noqa: E402
from webdriver import wait_until  # noqa: E402

QUESTION = "Which mountain is the tallest on Earth?"
ANSWER = "Mount Everest, at 8849 metres."
KEY_TITLE = "Anthropic API key"

# Every text the last reply's working line shows, kept by the page itself so no short-lived notice is missed
# between two polls.
_WATCH_WORKING = r"""
window.__workingSeen = [];
const note = () => {
  const replies = document.querySelectorAll('.chat-page .msg-assistant');
  const line = replies.length ? replies[replies.length - 1].querySelector('.msg-working') : null;
  const text = line ? line.textContent.trim() : null;
  const seen = window.__workingSeen;
  if (text && seen[seen.length - 1] !== text) seen.push(text);
};
new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
note();
"""

_LAST_REPLY = r"""
const replies = document.querySelectorAll('.chat-page .msg-assistant');
const reply = replies[replies.length - 1];
if (!reply) return null;
return { status: [...reply.classList].find((c) => c.startsWith('status-')), text: reply.textContent,
         error: reply.querySelector('.msg-error')?.textContent ?? null };
"""


def real_claude(modules):
    arch = "arm64" if platform.machine() in ("aarch64", "arm64") else "x64"
    program = Path(modules).resolve() / "@anthropic-ai" / f"claude-code-linux-{arch}" / "claude"
    if not program.exists():
        sys.exit(f"{program} is missing: scripts/setup installs it with npm ci in tests/e2e/claude")
    return program


def claude_bin(root, program, port):
    """A folder for PATH whose `claude` is the real program with the stand-in's address as its API. Orvo strips
    the address from what it passes on, so it is set here, below Orvo."""
    folder = root / "claude-bin"
    folder.mkdir()
    claude = folder / "claude"
    claude.write_text(f"""#!/bin/sh
ANTHROPIC_BASE_URL='http://127.0.0.1:{port}' CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 exec '{program}' "$@"
""")
    claude.chmod(0o755)
    return folder


def requests(log):
    return json_lines(log)


def user_texts(message):
    content = message.get("content")
    if isinstance(content, str):
        return [content]
    return [block.get("text", "") for block in content or [] if block.get("type") == "text"]


def last_reply(app):
    return app.execute(_LAST_REPLY)


def chip_tone(app):
    return app.execute("return document.querySelector('button.claude-chip .tone-dot')?.className ?? null;")


def main(program, modules, standin):
    with Desktop("retry", keyring=True) as desktop:
        port = free_port()  # nothing listens here until the stand-in is started below
        folder = claude_bin(desktop.root, real_claude(modules), port)
        env = {"PATH": f"{folder}:{desktop.env.get('PATH', '/usr/bin:/bin')}", "CLAUDE_CODE_MAX_RETRIES": "2"}
        with OrvoApp(desktop, program, env=env) as app:
            app.wait_home()
            created = app.invoke("vault_create", {"input": {
                "kind": "apiKey", "title": KEY_TITLE, "service": "anthropic", "secret": "sk-ant-standin",
                "aiAccess": "never", "username": None, "url": None, "email": None, "notes": None}})
            assert created["ok"], created
            switched = app.invoke("claude_set_mode", {"mode": "apiKey"})
            assert switched["ok"], switched
            wait_until(lambda: (app.invoke("claude_status", {"refresh": False}).get("value") or {}).get("ready"),
                       "the API connection to be ready", timeout=60)
            wait_until(lambda: "tone-success" in (chip_tone(app) or ""), "the sidebar to show the connection")

            # Refused: the reply shows the retries, then its error with a Retry control.
            app.execute(_WATCH_WORKING)
            send(app, QUESTION)
            failed = wait_until(lambda: (r := last_reply(app)) and r["status"] == "status-error" and r,
                                "the reply to fail", timeout=90)
            seen = app.execute("return window.__workingSeen;")
            notices = [t for t in seen if t.startswith("Can't reach Claude right now \u2014 trying again (")]
            assert notices and all(t.endswith(" of 2)\u2026") for t in notices), seen
            assert "Orvo couldn't finish this reply" in failed["error"], failed
            app.wait(".chat-page .msg-error button", "Retry")

            log_lines = desktop.log_file.read_text().splitlines()
            failures = [line for line in log_lines if " failed: " in line and "reply " in line]
            assert len(failures) == 1, failures
            assert not [line for line in log_lines if QUESTION in line], "the question reached Orvo.log"

            # Reachable again: Retry answers without sending the question a second time.
            script = desktop.root / "standin.json"
            script.write_text(json.dumps({"turns": [{"match": QUESTION, "blocks": [{"text": ANSWER}]}]}))
            request_log = desktop.root / "requests.jsonl"
            server = desktop.spawn("standin", [sys.executable, standin, "--script", str(script),
                                               "--log", str(request_log), "--port", str(port)])
            wait_until(lambda: server.poll() is not None or "PORT" in desktop.log_path("standin.log").read_text(),
                       "the stand-in to listen")
            assert server.poll() is None, desktop.log_path("standin.log").read_text()
            app.click(".chat-page .msg-error button", "Retry")
            wait_until(lambda: (r := last_reply(app)) and r["status"] == "status-complete" and ANSWER in r["text"],
                       "the retried reply to answer", timeout=60)
            asked = app.texts(".chat-page .msg-user")
            assert len([t for t in asked if QUESTION in t]) == 1, asked
            [meta] = app.invoke("conversations_list")["value"]
            kept = app.invoke("conversation_get", {"id": meta["id"]})["value"]["messages"]
            assert [m["role"] for m in kept] == ["user", "assistant"], kept
            answered = [r for r in requests(request_log)
                        if r["path"].split("?")[0] == "/v1/messages" and QUESTION in json.dumps(r["body"])]
            assert answered, requests(request_log)
            messages = answered[-1]["body"]["messages"]
            said = [t for m in messages if m["role"] == "user" for t in user_texts(m) if QUESTION in t]
            assert len(said) == 1, messages

            # Deleting the key the connection uses turns the status away from connected, without Refresh.
            app.open_screen("Vault", ".vault-page")
            app.click("button", f"More for {KEY_TITLE}")
            app.click("[role=menuitem]", "Delete…")
            dialog = app.wait("[role=dialog]", f"Delete “{KEY_TITLE}”?")
            app.click("button", "Delete", within=dialog)
            app.wait_gone(".vault-item", KEY_TITLE, contains=True)
            wait_until(lambda: "tone-success" not in (chip_tone(app) or "tone-success"),
                       "the sidebar to stop showing the connection")
            chip = app.wait("button.claude-chip").text()
            assert "Claude · API" not in chip, chip
            app.quit_by_closing()
    print("ok: the refused turn showed its retries and failed once in the log; Retry answered without a second"
          " question; deleting the key turned the status away from connected")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
