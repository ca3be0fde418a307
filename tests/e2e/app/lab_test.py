#!/usr/bin/env python3
"""The lab workspace of the real program on a lab home of its own, with the fake Claude Code program
and no research runtime: the Trading project appears from the second start (the first one creates
lab.db), its Overview shows the shipped mission and the seven set-up rows, Data Sources lists the seven
connectors, starting a session is refused with "The research runtime isn't ready" and the core's own
message, and a seeded backtest's equity curve is drawn from its results.json. Pictures of the screens are left in SHOTS_DIR for a look; nothing compares them.

Usage: lab_test.py PROGRAM FAKE_CLAUDE LAB_SOURCE SHOTS_DIR
"""
import json
import shutil
import sqlite3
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


RESULTS = Path(__file__).resolve().parent.parent.parent / "lab" / "fixtures" / "worker_results.json"
NOW = "2026-12-16T22:00:00Z"


def seed_backtest(lab_home):
    """One finished backtest with the research worker's results.json, as a run of the lab leaves it."""
    results = json.loads(RESULTS.read_text())
    backtest, version = results["id"], results["strategyVersionId"]
    db = sqlite3.connect(lab_home / "lab.db")
    with db:
        db.execute("INSERT INTO strategies (id, name, created_by, status, current_version_id, current_version, created_at,"
                   " updated_at) VALUES ('STR-0001', 'Demand zone bounce', 'strategist', 'research_candidate', ?, 1, ?, ?)",
                   (version, NOW, NOW))
        db.execute("INSERT INTO strategy_versions (id, strategy_id, version, spec, spec_hash, provenance, hypotheses,"
                   " change_note, created_by, created_at) VALUES (?, 'STR-0001', 1, '{}', 'seed', '[]', '[]', 'First version',"
                   " 'strategist', ?)", (version, NOW))
        db.execute("INSERT INTO backtests (id, strategy_version_id, strategy_id, mode, status, verdict, verdict_reason,"
                   " period_start, period_end, code_version, artifact_dir, has_results, created_at, finished_at, updated_at)"
                   " VALUES (?, ?, 'STR-0001', 'research', 'done', 'inconclusive', 'Too few trades.', ?, ?, ?, ?, 1, ?, ?, ?)",
                   (backtest, version, results["period"]["start"], results["period"]["end"], results["codeVersion"],
                    str(lab_home / "artifacts" / backtest), NOW, NOW, NOW))
    db.close()
    folder = lab_home / "artifacts" / backtest
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(RESULTS, folder / "results.json")
    return backtest


_CANVAS_INKED = r"""
const canvas = document.querySelector(arguments[0] + ' canvas');
if (!canvas || !canvas.width || !canvas.height) return false;
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let inked = 0;
for (let i = 3; i < data.length; i += 4) if (data[i] > 0) inked += 1;
return inked > 500;
"""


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
        backtest = seed_backtest(desktop.data_dir / "lab")

        with OrvoApp(desktop, program, env=env) as app:
            app.wait_home()
            open_lab(app)
            app.wait(".lab-setup", timeout=START_TIMEOUT)
            wait_until(lambda: count(app, ".lab-setup-item") == 7, "the seven set-up rows")
            labels = app.texts(".lab-setup-item strong")
            assert labels == ["Research runtime", "Massive API key", "Massive MCP sign-in", "FRED API key",
                              "SEC contact", "ZUV v3 source", "First price sync"], labels
            shown = app.wait(".lab-mission")
            assert mission["name"] in shown.text(), shown.text()
            assert f"{len(mission['objectives'])} ordered objectives" in shown.text(), shown.text()
            # Without a runtime every section but Data Sources carries the banner.
            app.wait(".lab-panel > .lab-banner", "research runtime", contains=True)
            shoot(app, shots, "lab-overview.png")

            app.click('[role="tab"]', "Data Sources")
            app.wait(".lab-connector")
            wait_until(lambda: count(app, "[data-connector-id]") == 7, "the seven connectors")
            ids = app.execute("return [...document.querySelectorAll('[data-connector-id]')].map((e) => e.dataset.connectorId);")
            assert ids == ["massive_rest", "massive_mcp", "cftc", "fred", "sec", "options_gex", "dark_pool"], ids
            assert app.find(".lab-panel > .lab-banner") is None
            shoot(app, shots, "lab-data-sources.png")

            # The fake answers as a signed-in subscription, which a first run takes up by itself.
            wait_until(lambda: (app.invoke("claude_status", {"refresh": False}).get("value") or {}).get("ready"),
                       "the connection to be ready")
            app.click(".lab-header-actions button", "Start session")
            dialog = app.wait(".modal", "Start a research session")
            app.click(".modal-footer button", "Start session", within=dialog)
            refusal = app.wait(".lab-start-error", timeout=START_TIMEOUT)
            assert "The research runtime isn't ready" in refusal.text(), refusal.text()
            direct = app.invoke("lab_session_start", {"input": {"missionId": mission["id"], "duration": "1h", "name": None}})
            assert not direct["ok"] and direct["error"]["code"] == "runtime_not_ready", direct
            assert direct["error"]["message"] in refusal.text(), (direct, refusal.text())
            shoot(app, shots, "lab-start-refused.png")
            app.click("button", "Open Data Sources", within=refusal)
            app.wait_gone(".modal")
            app.wait(".lab-card.highlighted", "Research runtime", contains=True)

            # The seeded run's equity curve is drawn from its results.json.
            app.click('[role="tab"]', "Backtesting")
            app.click("button", backtest, contains=True)
            chart = '[aria-label="Equity curve, net solid and gross dashed"]'
            app.wait(chart, timeout=START_TIMEOUT)
            wait_until(lambda: app.execute(_CANVAS_INKED, chart), "the equity curve to be drawn")
            shoot(app, shots, "lab-equity.png")
            app.quit_by_closing()
    print("ok: the lab opened on its second start with the mission, the set-up rows and the connectors, "
          "and a session start was refused for the missing runtime")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
