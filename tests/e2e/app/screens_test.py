#!/usr/bin/env python3
"""The layout of three screens of the real program, measured in its own window and kept as pictures:
the project page (its description, counters and sections stand apart), a tool call waiting for the
owner's approval (the row says so, and "Denied" once refused), and the vault's login dialog (it keeps
its size while a password is typed and its strength bar appears). Without system authentication the
vault's reveal and copy are disabled with the reason.

The pictures are test artefacts written to SHOTS_DIR, for a person to look at; nothing compares them.
Usage: screens_test.py PROGRAM FAKE_CLAUDE SHOTS_DIR
"""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from chat_test import fake_bin as chat_fake_bin, send  # noqa: E402
from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402

ESCAPE = "\ue00c"
# One step of the theme's spacing scale: the least room between blocks that stand apart.
MIN_GAP = 16


def stream(event):
    return {"emit": {"type": "stream_event", "event": event, "parent_tool_use_id": None}}


# Claude Code streams the tool call first and asks for permission after it, as the real program does.
TOOL_INPUT = {"command": "rm notes.md"}
SCENARIO = {
    "turns": [[
        stream({"type": "message_start", "message": {"id": "msg_rm", "model": "claude-sonnet-4-5", "role": "assistant"}}),
        stream({"type": "content_block_start", "index": 0,
                "content_block": {"type": "tool_use", "id": "toolu_rm", "name": "Bash", "input": {}}}),
        stream({"type": "content_block_delta", "index": 0,
                "delta": {"type": "input_json_delta", "partial_json": json.dumps(TOOL_INPUT)}}),
        stream({"type": "content_block_stop", "index": 0}),
        {"permission": {
            "tool_name": "Bash", "input": TOOL_INPUT, "request_id": "perm_rm", "tool_use_id": "toolu_rm",
            "on_allow": [{"text": "Removed."}, {"result": {"result": "Removed."}}],
            "on_deny": [{"text": "Understood, notes.md stays."}, {"result": {"result": "Understood, notes.md stays."}}],
        }},
    ]]
}

_RECT = r"""
const [css, within] = arguments;
const e = (within || document).querySelector(css);
if (!e) return null;
const r = e.getBoundingClientRect();
return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height, width: r.width };
"""


def rect(app, css, within=None):
    return app.execute(_RECT, css, within)


def shoot(app, shots, name):
    path = shots / name
    app.session.screenshot(str(path))
    assert path.stat().st_size > 0, path
    return path


def project_page(app, shots):
    app.open_screen("Projects", ".projects-page")
    app.click("button", "Create your first project")
    dialog = app.wait(".modal", "New project")
    # The dialog's fields stand in a column, each label over its field, a step of the scale apart.
    fields = app.execute(r"""
        return [...arguments[0].querySelectorAll('.modal-body > .field-label')].map((f) => {
          const r = f.getBoundingClientRect();
          const control = f.querySelector('input, textarea, [role=radiogroup], button');
          return { top: r.top, bottom: r.bottom, controlTop: control ? control.getBoundingClientRect().top : null };
        });""", dialog)
    assert len(fields) == 5, fields
    for above, below in zip(fields, fields[1:]):
        assert below["top"] - above["bottom"] >= MIN_GAP - 1, fields
    for field in fields:
        assert field["controlTop"] is not None and field["controlTop"] >= field["top"] + 12, fields
    shoot(app, shots, "new-project-dialog.png")
    app.type_into(app.wait("input", "Name", within=dialog), "Garden")
    app.click("button", "Create project", within=dialog)
    app.wait(".project-page")
    description = app.wait("textarea", "Description")
    app.type_into(description, "Beds, seeds and the shed.")

    box = rect(app, ".project-overview > textarea")
    counters = rect(app, ".project-overview > .counters")
    heading = rect(app, ".project-overview > .project-section h3")
    assert counters["top"] - box["bottom"] >= MIN_GAP, (box, counters)
    assert heading["top"] - counters["bottom"] >= MIN_GAP, (counters, heading)
    shoot(app, shots, "project-page.png")


def approval_wait(app, shots):
    app.click("button", "Home", within=app.wait("aside.sidebar"))
    app.wait(".home-headline")
    wait_until(lambda: (app.invoke("claude_status", {"refresh": False}).get("value") or {}).get("ready"),
               "the connection to be ready")
    send(app, "Remove the notes")
    app.wait('[role="alertdialog"]')
    title = lambda: app.execute(  # noqa: E731
        "const t = document.querySelector('.chat-page .tool-row .tool-title'); return t && t.textContent;")
    wait_until(lambda: title() == "Waiting for approval", "the tool row to say it waits for the owner")
    summary = app.execute("return document.querySelector('.chat-page .tool-row .tool-summary').textContent;")
    assert summary == "rm notes.md", summary
    shoot(app, shots, "approval-wait.png")

    app.wait('[role="alertdialog"]').send_keys(ESCAPE)
    app.wait_gone('[role="alertdialog"]')
    wait_until(lambda: "Understood, notes.md stays." in (app.execute(
        "const r = document.querySelectorAll('.chat-page .msg-assistant'); return r.length ? r[r.length - 1].textContent : '';"
    ) or ""), "the reply after the denial")
    # The finished reply folds its steps away; open them to read the row.
    fold = app.find(".fold-head")
    if fold:
        fold.click()
    wait_until(lambda: title() == "Denied", "the tool row to say it was denied")


def vault_dialog(app, shots):
    app.open_screen("Vault", ".vault-page")
    app.wait(".vault-status", "System authentication isn't set up on this PC", contains=True)
    app.click("button", "Add item")
    app.click("[role=menuitem]", "Login")
    dialog = app.wait("[role=dialog]", "New login")
    app.type_into(app.wait("input", "e.g. GitHub", within=dialog), "Codeberg")
    before = rect(app, "[role=dialog]")
    app.type_into(app.wait("input", "Password", within=dialog), "e2e-Correct-Horse-7431")
    app.wait(".strength-label", within=dialog)
    after = rect(app, "[role=dialog]")
    assert before == after, ("the dialog moved or grew while typing", before, after)
    shoot(app, shots, "vault-item-dialog.png")
    app.click("button", "Add to vault", within=dialog)
    row = app.wait(".vault-item", "Codeberg", contains=True)

    # Reveal and copy would be refused: they are disabled and the page says why.
    for label in ("Copy secret for Codeberg", "Reveal Codeberg"):
        button = app.wait("button", label, within=row)
        assert button.property("disabled") is True, label
        assert button.attribute("aria-describedby") == "vault-no-auth", label
    app.wait("#vault-no-auth", "Reveal and copy need system authentication", contains=True)
    shoot(app, shots, "vault-page.png")


def main(program, fake_claude, shots_dir):
    shots = Path(shots_dir)
    shots.mkdir(parents=True, exist_ok=True)
    with Desktop("screens", keyring=True) as desktop:
        scenario = desktop.root / "screens.json"
        scenario.write_text(json.dumps(SCENARIO))
        folder = chat_fake_bin(desktop.root, fake_claude, scenario)
        env = {"PATH": f"{folder}:{desktop.env.get('PATH', '/usr/bin:/bin')}"}
        with OrvoApp(desktop, program, env=env) as app:
            app.wait_home()
            project_page(app, shots)
            approval_wait(app, shots)
            vault_dialog(app, shots)
            app.quit_by_closing()
    print(f"ok: the project page, the approval wait and the vault dialog are laid out; pictures in {shots}")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
