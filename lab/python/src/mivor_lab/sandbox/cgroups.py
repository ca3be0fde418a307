"""A control group of its own for each custom-code run, where the system lets the worker make one: the kernel then
counts everything the sandbox holds against its memory cap (the code's pages, /tmp's, pipes, the kernel's own slab
for its files) and its processes against a number, and ends them all at once.

cgroup v2 where the worker's own group delegates the memory and pids controllers to groups below it (the root
group, or a subtree delegated to the worker); as root on a system whose controllers are on the v1 hierarchies,
a group below the worker's own on each of the memory and pids hierarchies. Where neither can be had, `make`
answers None and the sandbox holds its cap without the kernel's count (bubblewrap.py)."""

import contextlib
import errno
import os
import signal
import time
from collections.abc import Callable
from pathlib import Path

# How long a run's group may take to empty once its processes are killed: a process that held much memory (or a
# full /tmp) takes a while to be torn down, and the kernel keeps the group busy until it is.
EMPTY_SECONDS = 10.0
# The names of the groups of this worker's runs under way, which no sweep removes.
_live: set = set()


def _mounts() -> list:
    """(mount point, file-system type, super options) of each cgroup hierarchy."""
    found = []
    try:
        with open("/proc/self/mountinfo", encoding="utf-8", errors="replace") as mountinfo:
            for line in mountinfo:
                fields = line.split()
                if " - " not in line:
                    continue
                tail = line.split(" - ", 1)[1].split()
                if len(tail) >= 3 and tail[0] in ("cgroup", "cgroup2"):
                    found.append((fields[4].replace("\\040", " "), tail[0], tail[2].split(",")))
    except OSError:
        pass
    return found


def _own_groups() -> dict:
    """The worker's own group on each hierarchy, by its controllers ("" for v2)."""
    groups = {}
    try:
        with open("/proc/self/cgroup", encoding="utf-8", errors="replace") as own:
            for line in own:
                parts = line.rstrip("\n").split(":", 2)
                if len(parts) == 3:
                    groups[parts[1]] = parts[2]
    except OSError:
        pass
    return groups


def _write(path: Path, value: str) -> None:
    with open(path, "w", encoding="ascii") as out:
        out.write(value)


class Group:
    """One run's group: made before the sandbox starts, entered by its first process, removed after the run."""

    def __init__(self, kind: str, folders: list, memory: int):
        self.kind = kind
        self.folders = folders
        self.memory = memory
        # Opened before the sandbox starts: the child between fork and exec only writes its pid to each.
        self._procs = [os.open(folder / "cgroup.procs", os.O_WRONLY | os.O_CLOEXEC) for folder in folders]
        _live.add(folders[0].name)

    def describe(self) -> str:
        return f"{self.kind} (memory {self.memory // 1024 ** 2} MiB, its slab, pipes and /tmp's pages included)"

    def enter(self) -> None:
        """Moves the calling process into the group; safe to call between fork and exec."""
        for fd in self._procs:
            os.write(fd, str(os.getpid()).encode())

    def kill(self) -> None:
        """Ends every process in the group."""
        _kill(self.folders)

    def out_of_memory(self) -> bool:
        """Whether the kernel ended a process of the group for its memory."""
        name = "memory.events" if self.kind == "cgroup v2" else "memory.oom_control"
        for folder in self.folders:
            with contextlib.suppress(OSError, ValueError):
                for line in (folder / name).read_text().splitlines():
                    key, _, value = line.partition(" ")
                    if key == "oom_kill" and int(value) > 0:
                        return True
        return False

    def peak(self) -> int | None:
        """The most memory the group held at once, where the kernel tells it."""
        name = "memory.peak" if self.kind == "cgroup v2" else "memory.max_usage_in_bytes"
        for folder in self.folders:
            with contextlib.suppress(OSError, ValueError):
                return int((folder / name).read_text())
        return None

    def remove(self) -> None:
        """Ends the group's processes and removes it once the kernel has torn them down (within EMPTY_SECONDS; a
        group still busy then is left to a later run's sweep)."""
        for fd in self._procs:
            os.close(fd)
        self._procs = []
        _remove(self.folders, EMPTY_SECONDS)
        _live.discard(self.folders[0].name)


def _pids(folders: list) -> list:
    pids = []
    for folder in folders:
        with contextlib.suppress(OSError, ValueError):
            pids += [int(p) for p in (folder / "cgroup.procs").read_text().split()]
    return pids


def _kill(folders: list) -> None:
    with contextlib.suppress(OSError):
        _write(folders[0] / "cgroup.kill", "1")  # cgroup v2's, all at once
    for _ in range(100):
        pids = _pids(folders)
        if not pids:
            return
        for pid in pids:
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)


def _remove(folders: list, bound: float) -> bool:
    """Kills what is left in the group's `folders` and removes each once empty, waiting up to `bound` seconds for
    the kernel to finish tearing its processes down; whether all went."""
    deadline = time.monotonic() + bound
    _kill(folders)
    for folder in folders:
        while True:
            try:
                folder.rmdir()
                break
            except FileNotFoundError:
                break
            except OSError as error:
                if error.errno != errno.EBUSY or time.monotonic() > deadline:
                    return False
            _kill([folder])
            time.sleep(0.02)
    return True


def sweep(prefix: str, left_behind: Callable[[str], bool]) -> None:
    """Removes the groups named `prefix`… that earlier runs left (those `left_behind` tells of, never one of a run
    under way here), once empty."""
    for parent in _parents():
        try:
            entries = [entry for entry in parent.iterdir() if entry.name.startswith(prefix)]
        except OSError:
            continue
        for entry in entries:
            if entry.name not in _live and left_behind(entry.name) and entry.is_dir() and not entry.is_symlink():
                _remove([entry], 1.0)


def _v2_parent() -> Path | None:
    """The worker's own cgroup v2 group, when it delegates the memory and pids controllers to groups below it."""
    own = _own_groups().get("")
    mount = next((point for point, kind, _ in _mounts() if kind == "cgroup2"), None)
    if own is None or mount is None:
        return None
    parent = Path(mount) / own.lstrip("/")
    try:
        delegated = (parent / "cgroup.subtree_control").read_text().split()
    except OSError:
        return None
    return parent if "memory" in delegated and "pids" in delegated else None


def _v1_parents() -> dict:
    """The worker's own groups on the v1 memory and pids hierarchies, by controller, where it runs as root and
    both are there."""
    if os.geteuid() != 0:
        return {}
    own = _own_groups()
    places = {}
    for point, kind, options in _mounts():
        if kind != "cgroup":
            continue
        for controller in ("memory", "pids"):
            if controller in options and controller not in places:
                path = next((p for keys, p in own.items() if controller in keys.split(",")), None)
                if path is not None:
                    places[controller] = Path(point) / path.lstrip("/")
    return places if set(places) == {"memory", "pids"} else {}


def _parents() -> list:
    """Where the runs' groups are made."""
    v2 = _v2_parent()
    return [v2] if v2 is not None else list(_v1_parents().values())


def _v2(name: str, memory: int, tasks: int) -> Group | None:
    parent = _v2_parent()
    if parent is None:
        return None
    folder = parent / name
    try:
        folder.mkdir(mode=0o700)
    except OSError:
        return None
    try:
        _write(folder / "memory.max", str(memory))
        _write(folder / "memory.swap.max", "0")
        _write(folder / "pids.max", str(tasks))
        with contextlib.suppress(OSError):
            _write(folder / "memory.oom.group", "1")
        return Group("cgroup v2", [folder], memory)
    except OSError:
        with contextlib.suppress(OSError):
            folder.rmdir()
        return None


def _v1(name: str, memory: int, tasks: int) -> Group | None:
    places = _v1_parents()
    if not places:
        return None
    made = []
    try:
        for controller in ("memory", "pids"):
            folder = places[controller] / name
            folder.mkdir(mode=0o700)
            made.append(folder)
        _write(made[0] / "memory.limit_in_bytes", str(memory))
        # Swap counted with it where the kernel counts swap.
        with contextlib.suppress(OSError):
            _write(made[0] / "memory.memsw.limit_in_bytes", str(memory))
        _write(made[1] / "pids.max", str(tasks))
        return Group("cgroup v1", made, memory)
    except OSError:
        for folder in made:
            with contextlib.suppress(OSError):
                folder.rmdir()
        return None


def make(name: str, memory: int, tasks: int) -> Group | None:
    """A new group `name` below the worker's own with its caps set, or None where none can be had."""
    return _v2(name, memory, tasks) or _v1(name, memory, tasks)
