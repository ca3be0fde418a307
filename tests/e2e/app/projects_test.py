#!/usr/bin/env python3
"""The projects screens of the real program: a project is created, renamed in its header and edited in
its dialog, its notes reach projects.json after the typing pause and when the page is left, and
"Chat about this project" opens a chat of the project, the same untouched one when asked again.

Usage: projects_test.py PROGRAM
"""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import wait_until  # noqa: E402

ENTER = "\ue007"


def stored_projects(desktop):
    try:
        return json.loads((desktop.data_dir / "projects.json").read_text())
    except (OSError, ValueError):
        return None  # not written yet, or caught between the write and the rename


def stored_project_where(desktop, test, what):
    """Waits until projects.json holds exactly one project and it passes `test`; returns it."""
    def check():
        projects = stored_projects(desktop) or []
        return len(projects) == 1 and test(projects[0]) and projects[0]
    return wait_until(check, what)


def project_chats(app, project_id):
    listed = app.invoke("conversations_list")
    assert listed["ok"], listed
    return [c["id"] for c in listed["value"] if c.get("projectId") == project_id]


def main(program):
    with Desktop("projects") as desktop:
        with OrvoApp(desktop, program) as app:
            app.wait_home()
            app.open_screen("Projects", ".projects-page")
            app.click("button", "Create your first project")
            dialog = app.wait(".modal", "New project")
            app.type_into(app.wait("input", "Name", within=dialog), "Garden")
            app.click("button", "Create project", within=dialog)
            app.wait(".project-page")
            created = stored_project_where(desktop, lambda p: p["name"] == "Garden", "the new project to be stored")

            name = app.wait("input", "Project name")
            app.type_into(name, "Kitchen garden")
            name.send_keys(ENTER)
            stored_project_where(desktop, lambda p: p["name"] == "Kitchen garden", "the rename to be stored")

            app.click("button", "Edit project")
            dialog = app.wait(".modal", "Edit project")
            app.type_into(app.wait("textarea", "Description", within=dialog), "Beds, seeds and the shed.")
            app.click("button", "Save", within=dialog)
            app.wait_gone(".modal")
            edited = stored_project_where(desktop, lambda p: p["description"] == "Beds, seeds and the shed.",
                                          "the edited description to be stored")
            assert edited["id"] == created["id"] and edited["name"] == "Kitchen garden", edited

            # Notes are saved once typing pauses, and what is still waiting goes as soon as the page is left.
            app.click("button", "Notes & memory")
            notes = app.wait("textarea", "Notes")
            notes.send_keys("Seeds")
            stored_project_where(desktop, lambda p: p["notes"] == "Seeds", "the notes after the typing pause")
            notes.send_keys(" and bulbs")
            app.click("button", "Home", within=app.wait("aside.sidebar"))
            app.wait(".home-headline")
            stored_project_where(desktop, lambda p: p["notes"] == "Seeds and bulbs", "the notes after leaving")

            app.open_screen("Projects", ".projects-page")
            app.click(".project-card", "Kitchen garden", contains=True)
            app.click("button", "Chat about this project")
            app.wait(".chat-page h2", "New chat in Kitchen garden")
            focused = app.execute("return document.activeElement && document.activeElement.getAttribute('aria-label');")
            assert focused == "Message", focused
            [chat] = wait_until(lambda: project_chats(app, created["id"]), "the project's chat to exist")

            # The chat is still untouched, so asking again opens it instead of making another.
            app.open_screen("Projects", ".projects-page")
            app.click(".project-card", "Kitchen garden", contains=True)
            app.click("button", "Chat about this project")
            app.wait(".chat-page h2", "New chat in Kitchen garden")
            assert project_chats(app, created["id"]) == [chat]
            app.quit_by_closing()

        [kept] = stored_projects(desktop)
        assert (kept["name"], kept["notes"]) == ("Kitchen garden", "Seeds and bulbs"), kept
    print("ok: the project was created, edited, its notes saved and its chat started")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    main(sys.argv[1])
