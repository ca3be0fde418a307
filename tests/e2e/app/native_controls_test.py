#!/usr/bin/env python3
"""Native controls in the real program follow its dark theme: an open drop-down list is a popup window the toolkit
draws, out of the page's reach, and it must be drawn dark like the page around it, not white.

The list is opened with a real click at the control's place on the screen, found as the window that appeared, and
read off the X screen.
Usage: native_controls_test.py PROGRAM
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from desktop import Desktop  # noqa: E402
from orvo_app import OrvoApp  # noqa: E402
from webdriver import TimedOut, wait_until  # noqa: E402

# The first drop-down list on the Settings page, brought into view; its box in the page.
SELECT_BOX = """
const select = [...document.querySelectorAll('select')].find((s) => s.getBoundingClientRect().height > 0);
if (!select) return null;
select.scrollIntoView({ block: 'center' });
const box = select.getBoundingClientRect();
return [box.left, box.top, box.width, box.height];
"""


def window_origin(desktop):
    """Where the main window's page starts on the screen (the window is undecorated: its page fills it)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Orvo$"], env=desktop.env,
                           capture_output=True, text=True, timeout=30).stdout.split()
    if not found:
        return None
    shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]], env=desktop.env,
                           capture_output=True, text=True, timeout=30).stdout
    values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
    return int(values["X"]), int(values["Y"])


def top_windows(desktop):
    """The screen's top-level windows: id → (width, height, x, y)."""
    listing = subprocess.run(["xwininfo", "-root", "-children", "-int"], env=desktop.env, capture_output=True,
                             text=True, check=True, timeout=30).stdout
    windows = {}
    for found in re.finditer(r"^\s+(\d+) .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s", listing, re.M):
        windows[found.group(1)] = tuple(int(found.group(i)) for i in range(2, 6))
    return windows


def picture_of(desktop, folder, region):
    """The region (width, height, x, y) of the screen as a picture; answers its path."""
    path = folder / "popup.png"
    width, height, x, y = region
    subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", str(path)],
                   env=desktop.env, check=True, timeout=60)
    return path


def mean_brightness(path):
    """The picture's mean brightness, 0 (black) to 1 (white)."""
    out = subprocess.run(["convert", str(path), "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                         capture_output=True, text=True, check=True, timeout=60).stdout
    return float(out)


def settled_box(app, desktop):
    """The list's place on the screen once the page and the window hold still: (x, y, width, height) or None.
    Settings fill in after the page shows and the window manager may still be placing the window, so a place
    read once can be stale by the time the click lands."""
    first = app.execute(SELECT_BOX), window_origin(desktop)
    second = app.execute(SELECT_BOX), window_origin(desktop)
    if not first[0] or not first[1] or first != second:
        return None
    (left, top, width, height), (x, y) = second
    return x + left, y + top, width, height


def open_the_list(app, desktop):
    """Clicks the list where it is now and answers (the popup's shape, the control's width) once a new window as
    wide as the control or wider appears. A click that did not open it (it landed while the page was still
    moving) is tried again with a fresh reading of the list's place."""
    place = settled_box(app, desktop)
    if not place:
        return None
    x, y, width, height = place
    before = top_windows(desktop)
    subprocess.run(["xdotool", "mousemove", str(int(x + width / 2)), str(int(y + height / 2)), "click", "1"],
                   env=desktop.env, check=True)
    try:
        popup = wait_until(lambda: next((shape for wid, shape in top_windows(desktop).items()
                                         if wid not in before and shape[0] >= width - 8), None),
                           "the drop-down list to open", timeout=5)
    except TimedOut:
        print(f"a click at {x + width / 2:.0f},{y + height / 2:.0f} opened no list; reading its place again",
              file=sys.stderr)
        subprocess.run(["xdotool", "key", "Escape"], env=desktop.env, check=True)
        return None
    return popup, width


def main(program):
    with Desktop("native-controls") as desktop, tempfile.TemporaryDirectory() as tmp:
        desktop.spawn("openbox", ["openbox", "--sm-disable"])
        with OrvoApp(desktop, program) as app:
            app.wait_home()
            app.open_screen("Settings", ".settings-page")
            popup, _ = wait_until(lambda: open_the_list(app, desktop), "the drop-down list to open", timeout=60)
            brightness = mean_brightness(picture_of(desktop, Path(tmp), popup))
            subprocess.run(["xdotool", "key", "Escape"], env=desktop.env, check=True)
            assert brightness < 0.35, f"the open drop-down list is drawn light (mean brightness {brightness:.2f})"
            app.quit_by_closing()
    print(f"ok: the open drop-down list is drawn dark (mean brightness {brightness:.2f})")


if __name__ == "__main__":
    main(*sys.argv[1:])
