#!/usr/bin/env python3
"""The lab workspace of the real program on a lab home of its own, with the fake Claude Code program
and no research runtime: the Trading project appears from the second start (the first one creates
lab.db), its Overview shows the shipped mission and the seven set-up rows, Data Sources lists the seven
connectors, and starting a session is refused with "The research runtime isn't ready" and the core's
own message. Pictures of the screens are left in SHOTS_DIR for a look; nothing compares them.

Usage: lab_test.py PROGRAM FAKE_CLAUDE LAB_SOURCE SHOTS_DIR
"""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from chat_test import fake_bin  # noqa: E402
from desktop import Desktop  # noqa: E402
from orvo_app import START_TIMEOUT, OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402


def shoot(app, shots, name):
    path = shots / name
    app.session.screenshot(str(path))
    assert path.stat().st_size > 0, path


def count(app, css):
    return app.execute("return document.querySelectorAll(arguments[0]).length;", css)


def open_lab(app):
    app.open_screen("Projects", ".projects-page")
    app.click(".project-card", "Trading", contains=True)
    return app.wait(".lab-workspace")


def main(program, fake_claude, lab_source, shots):
    shots = Path(shots)
    shots.mkdir(parents=True, exist_ok=True)
    mission = json.loads((Path(lab_source) / "missions" / "mission-001.json").read_text())
    with Desktop("lab") as desktop:
        folder = fake_bin(desktop.root, fake_claude)
        env = {
            "PATH": f"{folder}:{desktop.env.get('PATH', '/usr/bin:/bin')}",
            "MIVOR_LAB_SRC": str(Path(lab_source).resolve()),
            # No research runtime: an interpreter that isn't there, so nothing is found or set up.
            "MIVOR_LAB_PYTHON": str(desktop.root / "no-python" / "python3"),
        }
        with OrvoApp(desktop, program, env=env) as app:
            app.wait_home()
            wait_until(lambda: (desktop.data_dir / "lab" / "lab.db").exists(), "lab.db to be made")
            projects = app.invoke("projects_list")["value"]
            assert not any(p.get("kind") == "trading-lab" for p in projects), projects
            app.quit_by_closing()

        with OrvoApp(desktop, program, env=env) as app:
            app.wait_home()
            open_lab(app)
            app.wait(".lab-setup", timeout=START_TIMEOUT)
            wait_until(lambda: count(app, ".lab-setup-item") == 7, "the seven set-up rows")
            labels = app.texts(".lab-setup-item strong")
            assert labels == ["Research runtime", "Massive API key", "Massive MCP sign-in", "FRED API key",
                              "SEC contact", "ZUV v3 source", "First price sync"], labels
            shown = app.wait(".lab-mission")
            assert mission["name"] in shown.text, shown.text
            assert f"{len(mission['objectives'])} ordered objectives" in shown.text, shown.text
            # Without a runtime every section but Data Sources carries the banner.
            app.wait(".lab-banner", "The research runtime (Python) isn't set up yet", contains=True)
            shoot(app, shots, "lab-overview.png")

            app.click('[role="tab"]', "Data Sources")
            app.wait(".lab-connector")
            wait_until(lambda: count(app, "[data-connector-id]") == 7, "the seven connectors")
            ids = app.execute("return [...document.querySelectorAll('[data-connector-id]')].map((e) => e.dataset.connectorId);")
            assert ids == ["massive_rest", "massive_mcp", "cftc", "fred", "sec", "options_gex", "dark_pool"], ids
            assert app.find(".lab-banner", "The research runtime (Python) isn't set up yet", contains=True) is None
            shoot(app, shots, "lab-data-sources.png")

            # The fake answers as a signed-in subscription, which a first run takes up by itself.
            wait_until(lambda: (app.invoke("claude_status", {"refresh": False}).get("value") or {}).get("ready"),
                       "the connection to be ready")
            app.click(".lab-header-actions button", "Start session")
            dialog = app.wait(".modal", "Start a research session")
            app.click(".modal-footer button", "Start session", within=dialog)
            refusal = app.wait(".lab-start-error", timeout=START_TIMEOUT)
            assert "The research runtime isn't ready" in refusal.text, refusal.text
            direct = app.invoke("lab_session_start", {"input": {"missionId": mission["id"], "duration": "1h", "name": None}})
            assert not direct["ok"] and direct["error"]["code"] == "runtime_not_ready", direct
            assert direct["error"]["message"] in refusal.text, (direct, refusal.text)
            shoot(app, shots, "lab-start-refused.png")
            app.click("button", "Open Data Sources", within=refusal)
            app.wait_gone(".modal")
            app.wait(".lab-card.highlighted", "Research runtime", contains=True)
            app.quit_by_closing()
    print("ok: the lab opened on its second start with the mission, the set-up rows and the connectors, "
          "and a session start was refused for the missing runtime")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
