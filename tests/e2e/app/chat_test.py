#!/usr/bin/env python3
"""The chat screens of the real program with the fake Claude Code program on PATH: a message sent from
home streams into view with its tool row labelled by what the tool does, a long reply is stopped with
the stop button, and a pasted file over the paste limit is refused with the size toast.

Usage: chat_test.py PROGRAM FAKE_CLAUDE
"""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from desktop import Desktop, json_lines  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402

ENTER = "\ue007"
SCENARIO = Path(__file__).resolve().parent.parent.parent / "fakes" / "claude" / "scenarios" / "chat_screens.json"

# The last reply as the owner sees it: its state, its text and the titles of its tool rows.
_LAST_REPLY = r"""
const replies = document.querySelectorAll('.chat-page .msg-assistant');
const reply = replies[replies.length - 1];
if (!reply) return null;
return {
  streaming: reply.classList.contains('status-streaming'),
  complete: reply.classList.contains('status-complete'),
  text: reply.textContent,
  tools: [...reply.querySelectorAll('.tool-title')].map((e) => e.textContent),
};
"""

# A paste of one file as the clipboard would deliver it; the bytes are made in the page, so the
# 30 MB never cross the driver.
_PASTE = r"""
const [box, size, name] = arguments;
const data = new DataTransfer();
data.items.add(new File([new Uint8Array(size)], name, { type: 'image/png' }));
const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
box.dispatchEvent(event);
return event.defaultPrevented;
"""


def fake_bin(root, fake_claude, scenario=SCENARIO):
    """A folder with a `claude` that runs the fake program with the scenario, logging to root/claude.log."""
    folder = root / "fake-bin"
    folder.mkdir()
    claude = folder / "claude"
    claude.write_text(f"""#!/bin/sh
FAKE_CLAUDE_SCENARIO='{scenario}' FAKE_CLAUDE_LOG='{root}/claude.log' exec /usr/bin/python3 '{fake_claude}' "$@"
""")
    claude.chmod(0o755)
    return folder


def fake_log(root):
    return json_lines(root / "claude.log")


def interrupts(root):
    sent = [json.loads(r["stdin"]) for r in fake_log(root) if r.get("stdin", "").startswith("{")]
    return [m for m in sent if m.get("type") == "control_request" and m["request"].get("subtype") == "interrupt"]


def last_reply(app):
    return app.execute(_LAST_REPLY)


def reply_when(app, test, what):
    return wait_until(lambda: (reply := last_reply(app)) and test(reply) and reply, what)


def send(app, text):
    box = app.wait("textarea", "Message")
    app.type_into(box, text)
    box.send_keys(ENTER)
    app.wait(".chat-page .msg-user", text, contains=True)


def main(program, fake_claude):
    with Desktop("chat") as desktop:
        folder = fake_bin(desktop.root, fake_claude)
        env = {"PATH": f"{folder}:{desktop.env.get('PATH', '/usr/bin:/bin')}"}
        with OrvoApp(desktop, program, env=env) as app:
            app.wait_home()
            # The fake answers as a signed-in subscription, which a first run takes up by itself.
            wait_until(lambda: (app.invoke("claude_status", {"refresh": False}).get("value") or {}).get("ready"),
                       "the connection to be ready")

            # The fake pauses after the tool call, so the reply is seen while it is still streaming.
            send(app, "What do my notes say?")
            seen = reply_when(app, lambda r: r["tools"], "the tool row of the streaming reply")
            assert seen["tools"] == ["Reading notes.md"], seen
            assert seen["streaming"] and "Let me look at your notes." in seen["text"], seen
            assert "buy milk." not in seen["text"], seen
            done = reply_when(app, lambda r: r["complete"], "the reply to complete")
            # Once complete, the text and tool call before the answer fold away into its steps.
            assert "Your note says: buy milk." in done["text"] and "2 steps" in done["text"], done

            # The second turn streams a little and then waits; the stop button interrupts it.
            send(app, "Write a long essay")
            reply_when(app, lambda r: "first part of a long essay" in r["text"], "the long reply to start")
            app.click("button", "Stop reply")
            app.wait(".chat-page .msg-stopped", "Stopped")
            app.wait("button", "Send")
            assert len(interrupts(desktop.root)) == 1, interrupts(desktop.root)

            # What the owner saw is what the conversation keeps.
            [meta] = app.invoke("conversations_list")["value"]
            kept = app.invoke("conversation_get", {"id": meta["id"]})["value"]
            assert [m["status"] for m in kept["messages"] if m["role"] == "assistant"] == ["complete", "stopped"], kept

            box = app.wait("textarea", "Message")
            assert app.execute(_PASTE, box, 30 * 1024 * 1024, "huge.png"), "the paste was left to the text box"
            app.wait(".toast-title", "huge.png is too large to paste")
            description = app.texts(".toast-description")
            assert "Pasting supports up to 25 MB per file. Drag it in or use Attach instead." in description, description
            assert app.find(".composer .attachment") is None, "the refused file was attached"
            attachments = desktop.data_dir / "attachments"
            assert not attachments.exists() or not any(attachments.iterdir()), list(attachments.iterdir())
            app.quit_by_closing()
    print("ok: the reply streamed with its tool row, the long reply stopped and the huge paste was refused")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
