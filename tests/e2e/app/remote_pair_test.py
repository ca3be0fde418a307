#!/usr/bin/env python3
"""Two real programs pair through the devices panel. Each has its own home, X server and gnome-keyring,
and remote control on a loopback address of its own with broadcast probes off: the agent on 127.0.0.2,
the controller on 127.0.0.3, each probing the other directly. The agent is switched on, named and opens
its pairing window; the controller finds it in the add-a-PC wizard, is refused a wrong code, pairs with
the code the agent shows, and tests the connection. Each side then lists the other under the other's
identity, and neither store holds a key or the code.

Usage: remote_pair_test.py PROGRAM
"""
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402

AGENT_ADDRESS = "127.0.0.2"
CONTROLLER_ADDRESS = "127.0.0.3"
AGENT_NAME = "Den PC"
# The wizard searches again 4 s after each answer and listens 1.5 s; the agent starts after the switch.
FIND_TIMEOUT = 60
# Pairing connects within 4 s, exchanges within 20 s and then reads the PC's displays.
PAIR_TIMEOUT = 60


def network(own, peer):
    return {"ORVO_TEST_REMOTE_ADDRESS": own, "ORVO_TEST_REMOTE_PEER": peer}


def open_devices(app):
    app.open_screen("Settings", ".settings-page")
    app.click("button.settings-nav-item", "Connectors")
    return app.wait("#settings-devices")


def read_json(path):
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return None  # not written yet, or caught between the write and the rename


def identity(desktop):
    return wait_until(lambda: (read_json(desktop.data_dir / "remote-identity.json") or {}).get("id"),
                      "the remote identity file")


def switch_agent_on(agent):
    panel = open_devices(agent)
    agent.wait("[role=status]", "Off — no other PC can connect.", within=panel)
    agent.click("[role=switch]", "Let another Orvo control this PC", within=panel)
    agent.type_into(agent.wait("input", "This PC's name", within=panel), AGENT_NAME)
    agent.wait("[role=status]", "On · Pair your main PC to finish", within=panel, timeout=FIND_TIMEOUT)
    wait_until(lambda: (agent.invoke("agent_status").get("value") or {}).get("name") == AGENT_NAME,
               "the agent to take its new name")
    agent.click("button", "Pair a new controller", within=panel)
    shown = agent.wait("[aria-label='Pairing code']", within=panel).text()
    code = re.sub(r"\D", "", shown)
    assert re.fullmatch(r"\d{3} \d{3}", shown) and len(code) == 6, f"the code is shown as {shown!r}"
    agent.wait("[role=status]", "On · Waiting for the code to be entered", within=panel)
    return code


# Toasts go after a few seconds, sooner than a busy machine may get back to the agent's window: the page
# keeps the text of every toast it shows, once per toast.
_RECORD_TOASTS = r"""
window.__toastsSeen = [];
const seen = new WeakSet();
const note = () => {
  for (const t of document.querySelectorAll('.toast')) {
    if (seen.has(t)) continue;
    seen.add(t);
    window.__toastsSeen.push(t.textContent.replace(/\s+/g, ' ').trim());
  }
};
new MutationObserver(note).observe(document.body, { childList: true, subtree: true });
"""


def toasts_seen(app):
    return app.execute("return window.__toastsSeen || [];")


def wrong(code):
    return code[:5] + str((int(code[5]) + 1) % 10)


def pair_from_controller(controller, code):
    panel = open_devices(controller)
    controller.wait(".list-note", "No other PCs yet", contains=True, within=panel)
    controller.click("button", "Add a PC", within=panel)
    wizard = controller.wait("[role=dialog]", "Add a PC")
    controller.click("button.devices-found-item", f"{AGENT_NAME}{AGENT_ADDRESS}Ready to pair", within=wizard,
                     timeout=FIND_TIMEOUT)
    controller.wait("p", f"Enter the 6-digit code shown on {AGENT_NAME}.", within=wizard)

    # A wrong code is refused under the field, which is cleared for the next try.
    controller.type_into(controller.wait("input", "Pairing code", within=wizard), wrong(code))
    controller.wait("[role=status]", "didn't match", contains=True, within=wizard, timeout=PAIR_TIMEOUT)
    field = controller.wait("input", "Pairing code", within=wizard)
    assert field.property("value") == "", "the wrong code stays in the field"

    # The sixth digit submits by itself.
    controller.type_into(field, f"{code[:3]} {code[3:]}")
    controller.wait("h3", "All set", within=wizard, timeout=PAIR_TIMEOUT)
    controller.wait("p", f"{AGENT_NAME} is ready", contains=True, within=wizard)
    controller.click("button", "Done", within=wizard)
    controller.wait_gone("[role=dialog]", "Add a PC")
    return panel


def main(program):
    with Desktop("remote-agent", keyring=True) as agent_desktop, Desktop("remote-controller", keyring=True) as controller_desktop:
        with OrvoApp(agent_desktop, program, env=network(AGENT_ADDRESS, CONTROLLER_ADDRESS)) as agent, \
                OrvoApp(controller_desktop, program, env=network(CONTROLLER_ADDRESS, AGENT_ADDRESS)) as controller:
            agent.wait_home()
            controller.wait_home()
            code = switch_agent_on(agent)
            agent.execute(_RECORD_TOASTS)
            # Loopback is no home network: the agent lists no address of its own, and is found all the same.
            agent_status = agent.invoke("agent_status")["value"]
            assert agent_status["running"] and agent_status["port"] == 47821, agent_status

            panel = pair_from_controller(controller, code)
            row = controller.wait(".devices-row", AGENT_NAME, contains=True, within=panel)
            controller.wait(".devices-meta", "Online", contains=True, within=row)

            # The agent lists the controller under the name the controller goes by, and says so once.
            controller_name = controller.invoke("agent_status")["value"]["name"]
            agent_panel = agent.wait("#settings-devices")
            agent.wait(".server-row", controller_name, contains=True, within=agent_panel)
            told = f"{controller_name} can now control this PC"
            wait_until(lambda: [t for t in toasts_seen(agent) if told in t], "the agent to tell of its new controller")
            assert sum(told in t for t in toasts_seen(agent)) == 1, toasts_seen(agent)
            # The controller keeps the session it read the displays over, so the agent shows it connected.
            agent.wait("[role=status]", f"On · {controller_name} is connected", within=agent_panel)
            agent.wait(".badge", "Connected", within=agent.wait(".server-row", controller_name, contains=True))
            assert agent.find("[aria-label='Pairing code']", within=agent_panel) is None, "the code is still shown"

            # The connection test reaches the agent over a session of its own.
            controller.click("button", f"More for {AGENT_NAME}", within=panel)
            controller.click("[role=menuitem]", "Test connection")
            test = controller.wait("[role=dialog]", f"Test {AGENT_NAME}")
            line = controller.wait("[role=status]", "Connected · ", contains=True, within=test, timeout=PAIR_TIMEOUT)
            assert re.match(r"Connected · \d+ ms", line.text()), line.text()
            controller.click("button", "Close", within=test)

            devices = read_json(controller_desktop.data_dir / "devices.json")
            assert [(d["id"], d["name"], d["address"]) for d in devices] == [
                (identity(agent_desktop), AGENT_NAME, f"{AGENT_ADDRESS}:47821")], devices
            controllers = read_json(agent_desktop.data_dir / "controllers.json")
            assert [c["id"] for c in controllers] == [identity(controller_desktop)], controllers
            for desktop in (agent_desktop, controller_desktop):
                for name in ("devices.json", "controllers.json", "remote-identity.json"):
                    text = (desktop.data_dir / name).read_text() if (desktop.data_dir / name).exists() else ""
                    assert code not in text, f"{name} holds the pairing code"
                    assert "key" not in text.lower(), f"{name} holds a key"

            controller.quit_by_closing()
            agent.quit_by_closing()
    print("ok: two programs paired through the devices panel")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    main(sys.argv[1])
