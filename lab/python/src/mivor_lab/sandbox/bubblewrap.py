"""Custom analysis code, second step: the run under bubblewrap of code the gate let through (gate.py).

The gate is not the wall. The worker writes the inputs (bars up to the cut-off, the requested features, the zones
setting) as Arrow files into a fresh folder under its TMPDIR named after its pid (a later run removes the
folders of workers that are gone), with the code and a small runner. bubblewrap starts the runner with its own
network, pid, IPC and host-name namespaces (a user namespace too unless the worker runs as root; then the code
runs as the unprivileged user nobody, which the kernel holds to the process limit), a cleared environment, no
capabilities and only /usr, the lab venv (and its Python's own prefix when that lives outside /usr) and the inputs
visible, all read-only (bubblewrap's own / and /dev too), plus an empty /tmp of a fixed size, the one place to
write. CPU time, memory (the code's and /tmp's together) and output size are capped with resource limits and the
wall-clock time by the worker; once the inputs are read the runner lets no process or thread start, so the memory
limit holds for the sandbox as a whole. The seccomp filters of syscalls.py are the wall for code that has got past
the gate and the stand-ins: bubblewrap loads the first, the runner adds the second just before the code runs.
Where no sandbox can be made (no bubblewrap, no user namespace, no seccomp) the code does not run.
"""

import contextlib
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

import pyarrow as pa
import pyarrow.ipc as ipc

from ..protocol.errors import WorkerError
from . import cgroups, exposed, limits, syscalls


RUNNER = r'''
import ctypes, json, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
meta = json.load(open("/inputs/meta.json"))

def unmade(what):
    sys.exit(f"{what} ({os.strerror(ctypes.get_errno())}); nothing was run")

# /tmp, the one place to write: bounded in bytes and in files (each file's inode is kernel memory too).
if libc.mount(b"tmpfs", b"/tmp", b"tmpfs", 0x2 | 0x4, meta["tmp"].encode()) != 0:
    unmade("the sandbox's /tmp could not be mounted")
os.chdir("/tmp")
# No capability is left: a root-run worker's runner becomes the unprivileged user (which clears them all), an
# ordinary user's drops those it held in its namespace to mount /tmp, the bounding set with them.
if not meta["nest"]:
    os.setgroups([])
    os.setresgid(meta["uid"], meta["uid"], meta["uid"])
    os.setresuid(meta["uid"], meta["uid"], meta["uid"])
else:
    # The code's user namespace is nested in the one that owns the sandbox's mounts, so that nothing it could
    # hold there reaches them; inside it the code is the owner's uid as nobody sees it.
    if libc.unshare(0x10000000) != 0:
        unmade("the code's user namespace could not be made")
    for name, text in (("setgroups", "deny"), ("uid_map", f"{meta['uid']} 0 1"), ("gid_map", f"{meta['uid']} 0 1")):
        with open(f"/proc/self/{name}", "w") as mapping:
            mapping.write(text)
    for capability in range(64):
        libc.prctl(24, capability, 0, 0, 0)
header = (ctypes.c_uint32 * 2)(0x20080522, 0)
if libc.capset(header, (ctypes.c_uint32 * 6)()) != 0:
    unmade("the sandbox's capabilities could not be dropped")
libc.prctl(47, 4, 0, 0, 0)

import resource
import pyarrow.ipc as ipc

exposed = {"__name__": "exposed"}
exec(compile(open("/inputs/exposed.py").read(), "/inputs/exposed.py", "exec"), exposed)
given = exposed["modules"]()

def table(path):
    with ipc.open_file(path) as reader:
        frame = reader.read_all().to_pandas()
    return frame

bars, features, arrays = {}, {}, {}
for symbol in meta["symbols"]:
    bars[symbol] = table(f"/inputs/bars/{symbol}.arrow")
    features[symbol] = table(f"/inputs/features/{symbol}.arrow")
    cols = {}
    for name in list(bars[symbol].columns) + [c for c in features[symbol].columns if c != "date"]:
        source = bars[symbol] if name in bars[symbol].columns else features[symbol]
        a = source[name].to_numpy().copy()
        a.flags.writeable = False
        cols[name] = a
    arrays[symbol] = cols
zones = meta.get("zones")
code = compile(open("/inputs/code.py").read(), exposed["CUSTOM_FILE"], "exec")
exposed["seal"]()
# A class statement reads its module's name from here.
scope = {"__name__": "custom", "__builtins__": exposed["safe_builtins"](given), "np": given["numpy"],
         "pd": given["pandas"], "math": given["math"], "statistics": given["statistics"], "stats": given["scipy.stats"],
         "bars": bars, "features": features, "arrays": arrays, "zones": zones, "symbols": list(meta["symbols"]),
         "until": meta.get("until"), "result": None}
# From here on neither a process nor a thread can start, so this one process's memory limit holds for the
# whole sandbox, and few files can be open.
resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))
resource.setrlimit(resource.RLIMIT_NOFILE, (meta["files"], meta["files"]))
if os.getpid() != meta["pid"]:
    sys.exit(f"the code runs as pid {os.getpid()} in the sandbox, not {meta['pid']}; nothing was run")
program = open("/inputs/" + meta["filter"], "rb").read()
buffer = ctypes.create_string_buffer(program, len(program))
class Program(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]
# seccomp(SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, program) on every thread of the process at once (the
# libraries' own threads among them); bubblewrap has set no_new_privs.
loaded = libc.syscall(317, 1, 1, ctypes.byref(Program(len(program) // 8, ctypes.addressof(buffer))))
if loaded != 0:
    if loaded > 0:
        sys.exit(f"the code's system-call filter could not be set on thread {loaded}; nothing was run")
    unmade("the code's system-call filter was refused")
# The worker takes the sandbox as made only from this word, which the code can neither take back nor forge
# before it (it runs only after it).
os.write(meta["ready"], b"ready\n")
os.close(meta["ready"])
del libc, buffer, program, Program, loaded, unmade
exec(code, scope)
sys.stdout.write(json.dumps({"result": scope.get("result")}, allow_nan=False, default=lambda v: v.tolist() if hasattr(v, "tolist") else str(v)))
sys.stdout.flush()
'''

# The unprivileged user a root-run worker's code runs as: the kernel does not hold root to a process limit.
NOBODY = 65534
HELD_WITHOUT_CGROUP = ("resource limits (the address space, /tmp's bytes and files, open files) with every "
                       "system call that holds kernel memory outside them refused; no control group could be had")


def _tmp_options() -> str:
    return f"size={limits.TMP_BYTES},nr_inodes={limits.TMP_FILES},mode=1777"
FOLDER_PREFIX = "mivor-custom-"


def _write_arrow(path: Path, frame) -> None:
    table = pa.Table.from_pandas(frame, preserve_index=False)
    with ipc.new_file(str(path), table.schema) as writer:
        writer.write_table(table)
    path.chmod(0o444)


def exposed_source() -> str:
    """The stand-ins' source the runner reads inside the sandbox."""
    return Path(exposed.__file__).read_text(encoding="utf-8")


def bwrap_path() -> str | None:
    return shutil.which("bwrap")


def _own_tasks() -> int:
    """Processes and threads of this user, which RLIMIT_NPROC counts."""
    uid = os.getuid()
    count = 0
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            if os.stat(entry.path).st_uid == uid:
                count += len(os.listdir(os.path.join(entry.path, "task")))
        except OSError:
            continue
    return count


def _alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _run_of_a_gone_worker(name: str) -> bool:
    """Whether the run folder or group `name` is another worker's, one that is gone."""
    pid = name[len(FOLDER_PREFIX):].split("-", 1)[0]
    return name.startswith(FOLDER_PREFIX) and pid.isdigit() and int(pid) != os.getpid() and not _alive(int(pid))


def _run_left_behind(name: str) -> bool:
    """Whether the group `name` is of a run that is over: a gone worker's, or an earlier run's of this worker (its
    runs under way are never swept)."""
    return _run_of_a_gone_worker(name) or name.startswith(f"{FOLDER_PREFIX}{os.getpid()}-")


def sweep_stale_folders(parent: str | None = None) -> None:
    """Removes the input folders of workers that are gone (a killed worker cannot remove its own)."""
    parent = parent or tempfile.gettempdir()
    try:
        entries = list(os.scandir(parent))
    except OSError:
        return
    for entry in entries:
        if not _run_of_a_gone_worker(entry.name):
            continue
        try:
            if entry.is_dir(follow_symlinks=False) and entry.stat(follow_symlinks=False).st_uid == os.getuid():
                shutil.rmtree(entry.path, ignore_errors=True)
        except OSError:
            continue


def _interpreter_mounts(venv: Path) -> list:
    """The venv and, when its Python lives outside /usr (pyenv, a build in a home folder), that Python's prefix."""
    bound = [venv]
    base = Path(sys.base_prefix).resolve()
    if base != venv and not base.is_relative_to("/usr"):
        bound.append(base)
    mounts, made = [], set()
    for path in bound:
        # The folders on the way are made open (bubblewrap would make them 0700), so that the code's user reaches
        # the mounts.
        for parent in reversed(path.parents[:-1]):
            if parent not in made and not parent.is_relative_to("/usr"):
                made.add(parent)
                mounts += ["--perms", "0755", "--dir", str(parent)]
        mounts += ["--ro-bind", str(path), str(path)]
    return mounts


def code_pid() -> int:
    """The code's pid inside the sandbox: bubblewrap's own init is 1 where it runs, the command it starts 2."""
    return 2 if os.geteuid() == 0 else 1


def sandbox_args(bwrap: str, venv: Path, python: Path, inputs: Path, seccomp_fd: int, status_fd: int) -> list:
    """The bubblewrap command line, its start filter (syscalls.start_filter) read from `seccomp_fd` and its status
    (the sandbox's pid as the host numbers it, then bubblewrap's exit) written to `status_fd`. A root-run worker keeps
    no user namespace (root cannot map another user into one) and its runner becomes an unprivileged user once /tmp
    is mounted, below bubblewrap's init, which stays root; in a user namespace the code is the sandbox's first process
    itself, so that no process of its own user is there to reach (an init would be)."""
    if os.geteuid() == 0:
        isolation = ["--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-cgroup-try",
                     "--cap-drop", "ALL", "--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID",
                     "--cap-add", "CAP_SYS_ADMIN"]
    else:
        # The runner's capabilities in its namespace: to mount /tmp and to nest the code's namespace, whose one
        # mapping is the runner's own root (the kernel asks for CAP_SETFCAP then); it drops them all before the code.
        isolation = ["--unshare-all", "--uid", "0", "--gid", "0", "--cap-drop", "ALL", "--cap-add", "CAP_SYS_ADMIN",
                     "--cap-add", "CAP_SETFCAP", "--as-pid-1"]
    return [bwrap, *isolation, "--die-with-parent", "--new-session", "--clearenv",
            "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
            "--symlink", "usr/bin", "/bin", "--proc", "/proc", "--dev", "/dev",
            # The runner mounts /tmp's own tmpfs here, bounded in bytes and files.
            "--perms", "0755", "--dir", "/tmp",
            *_interpreter_mounts(venv), "--ro-bind", str(inputs), "/inputs",
            # bubblewrap's own tmpfs at / and /dev belong to the code's user in a user namespace and have no size:
            # /tmp is the one place to write.
            "--remount-ro", "/dev", "--remount-ro", "/", "--chdir", "/",
            "--setenv", "PATH", "/usr/bin", "--setenv", "HOME", "/tmp", "--setenv", "OPENBLAS_NUM_THREADS", "1",
            "--setenv", "OMP_NUM_THREADS", "1", "--setenv", "MKL_NUM_THREADS", "1",
            "--setenv", "PYTHONDONTWRITEBYTECODE", "1", "--seccomp", str(seccomp_fd),
            "--json-status-fd", str(status_fd),
            "--", str(venv / "bin" / python.name), "-I", "/inputs/runner.py"]


def _statuses(data: bytes) -> list:
    """bubblewrap's status documents: one JSON object a line."""
    found = []
    for line in data.decode("utf-8", "replace").splitlines():
        try:
            value = json.loads(line)
        except ValueError:
            continue
        if isinstance(value, dict):
            found.append(value)
    return found


def _drain(fd: int) -> bytes:
    """What a pipe holds now, without waiting for more."""
    os.set_blocking(fd, False)
    chunks = []
    while True:
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def _stop(child: subprocess.Popen, statuses: list) -> None:
    """Ends the whole sandbox: its pid namespace ends with its first process, whatever the code did to outlive it
    (a process of its own, its parent-death signal cleared), then bubblewrap."""
    for status in statuses:
        pid = status.get("child-pid")
        if isinstance(pid, int) and pid > 1:
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
    with contextlib.suppress(OSError):
        os.killpg(child.pid, signal.SIGKILL)
    child.wait()


def run(code: str, inputs: dict, workdir_parent: str | None = None, report: dict | None = None) -> Any:
    """Runs gate-checked code over prepared inputs; returns the code's `result` value. `report`, when given, is told
    how the memory cap was held (`memoryCap`).

    `inputs`: {"symbols": [...], "bars": {symbol: frame}, "features": {symbol: frame}, "zones": value, "until": date}.
    """
    bwrap = bwrap_path()
    if bwrap is None:
        raise WorkerError("sandbox_unavailable",
                          "Custom code runs only inside the bubblewrap sandbox (bwrap), which is not installed; "
                          "nothing was run.")
    if not syscalls.kernel_filters():
        raise WorkerError("sandbox_unavailable", "Custom code runs only under a system-call filter, and this kernel "
                                                 "takes none (seccomp); nothing was run.")
    venv = Path(sys.prefix).resolve()
    python = Path(sys.executable)
    for prefix in (venv, Path(sys.base_prefix).resolve()):
        if prefix.is_relative_to("/tmp"):
            raise WorkerError("sandbox_unavailable", f"The lab's Python lives in {prefix}, under /tmp, which the "
                                                     "sandbox gives the code as an empty folder of its own; nothing "
                                                     "was run.")
    sweep_stale_folders(workdir_parent)
    folder = Path(tempfile.mkdtemp(prefix=f"{FOLDER_PREFIX}{os.getpid()}-", dir=workdir_parent))
    with contextlib.ExitStack() as stack:
        stack.callback(shutil.rmtree, folder, ignore_errors=True)
        os.chmod(folder, 0o700)
        root = folder / "inputs"
        # Readable inside by the code's user; the folder around it stays closed.
        (root / "bars").mkdir(parents=True, mode=0o755)
        (root / "features").mkdir(mode=0o755)
        for part in (root, root / "bars", root / "features"):
            os.chmod(part, 0o755)
        for symbol in inputs["symbols"]:
            _write_arrow(root / "bars" / f"{symbol}.arrow", inputs["bars"][symbol])
            _write_arrow(root / "features" / f"{symbol}.arrow", inputs["features"][symbol])
        wall = syscalls.start_filter(str(folder), code_pid())
        stack.callback(wall.close)
        ready_read, ready_write = os.pipe()
        status_read, status_write = os.pipe()
        for fd in (ready_read, status_read):
            stack.callback(os.close, fd)
        (root / "meta.json").write_text(json.dumps({"symbols": inputs["symbols"], "zones": inputs.get("zones"),
                                                    "until": inputs.get("until"), "pid": code_pid(),
                                                    "filter": syscalls.code_filter(str(root), code_pid()),
                                                    "files": limits.OPEN_FILES, "uid": NOBODY,
                                                    "nest": os.geteuid() != 0,
                                                    "ready": ready_write, "tmp": _tmp_options()}), encoding="utf-8")
        (root / "code.py").write_text(code, encoding="utf-8")
        (root / "runner.py").write_text(RUNNER, encoding="utf-8")
        (root / "exposed.py").write_text(exposed_source(), encoding="utf-8")
        for name in ("meta.json", "code.py", "runner.py", "exposed.py"):
            os.chmod(root / name, 0o444)
        out_path = folder / "out"
        err_path = folder / "err"
        args = sandbox_args(bwrap, venv, python, root, wall.fileno(), status_write)
        nproc = _own_tasks() + limits.EXTRA_PROCESSES
        # Groups an earlier run could not remove in time (its processes still being torn down) go now.
        cgroups.sweep(FOLDER_PREFIX, _run_left_behind)
        group = cgroups.make(folder.name, limits.MEMORY_BYTES, limits.EXTRA_PROCESSES)
        if group is not None:
            stack.callback(group.remove)
        if report is not None:
            report["memoryCap"] = group.describe() if group is not None else HELD_WITHOUT_CGROUP

        def confine():
            if group is not None:
                group.enter()
            resource.setrlimit(resource.RLIMIT_CPU, (limits.CPU_SECONDS, limits.CPU_SECONDS + 1))
            # /tmp's files live in memory too: together with the code's own they stay within the cap.
            memory = limits.MEMORY_BYTES - limits.TMP_BYTES
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
            resource.setrlimit(resource.RLIMIT_NPROC, (nproc, nproc))
            resource.setrlimit(resource.RLIMIT_FSIZE, (limits.OUTPUT_BYTES + 1, limits.OUTPUT_BYTES + 1))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            # Queued signals are counted per user: the code's few keep the owner's budget whole.
            resource.setrlimit(resource.RLIMIT_SIGPENDING, (limits.QUEUED_SIGNALS, limits.QUEUED_SIGNALS))
            resource.setrlimit(resource.RLIMIT_MEMLOCK, (0, 0))
            resource.setrlimit(resource.RLIMIT_MSGQUEUE, (0, 0))

        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            started = time.monotonic()
            try:
                child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         preexec_fn=confine, start_new_session=True, close_fds=True,
                                         pass_fds=(wall.fileno(), ready_write, status_write), env={})
            finally:
                os.close(ready_write)
                os.close(status_write)
            try:
                child.wait(timeout=limits.WALL_SECONDS)
            except subprocess.TimeoutExpired:
                _stop(child, _statuses(_drain(status_read)))
                if group is not None:
                    group.kill()
                raise WorkerError("timeout", f"The custom code ran longer than {limits.WALL_SECONDS} s and was stopped.")
        elapsed = time.monotonic() - started
        statuses = _statuses(_drain(status_read))
        ready = _drain(ready_read) == b"ready\n"
        # The pid namespace ended with its first process, before bubblewrap did; the group's processes end here.
        if group is not None:
            group.kill()
            peak = group.peak()
            if report is not None and peak is not None:
                report["memoryPeak"] = peak
        error_text = err_path.read_bytes()[-4000:].decode("utf-8", "replace").strip()
        if not ready:
            # Neither bubblewrap nor the runner got as far as the code, so what they wrote is theirs alone.
            started_sandbox = any("child-pid" in status for status in statuses)
            lines = error_text.splitlines()
            reason = lines[0] if not started_sandbox and lines else (lines[-1] if lines else
                                                                     f"exit status {child.returncode}")
            raise WorkerError("sandbox_unavailable", f"The sandbox could not be made ({reason[:500]}); "
                                                     "nothing was run.")
        # bubblewrap passes on a signal's death as 128 plus the signal's number.
        signal_number = -child.returncode if child.returncode < 0 else child.returncode - 128
        if child.returncode != 0:
            if group is not None and group.out_of_memory():
                raise WorkerError("worker_error", f"The custom code went over its memory limit "
                                                  f"({limits.MEMORY_BYTES // 1024 ** 2} MiB) and was stopped.")
            if signal_number in (signal.SIGXCPU, signal.SIGKILL):
                raise WorkerError("timeout", f"The custom code went over its CPU limit ({limits.CPU_SECONDS} s).")
            if signal_number == signal.SIGXFSZ:
                raise WorkerError("worker_error", f"The custom code wrote more than {limits.OUTPUT_BYTES} bytes.")
            if signal_number in signal.valid_signals():
                # Whatever it wrote before (a warning) is not why it ended.
                name = signal.Signals(signal_number).name
                raise WorkerError("worker_error", f"The custom code crashed after {elapsed:.1f} s: it was killed by "
                                                  f"{name} ({signal.strsignal(signal_number)}).")
            last = error_text.splitlines()[-1] if error_text else f"exit status {child.returncode}"
            raise WorkerError("worker_error", f"The custom code failed after {elapsed:.1f} s: {last[:500]}")
        if out_path.stat().st_size > limits.OUTPUT_BYTES:
            raise WorkerError("worker_error", f"The custom code wrote more than {limits.OUTPUT_BYTES} bytes.")
        try:
            value = json.loads(out_path.read_text(encoding="utf-8"))
        except ValueError:
            raise WorkerError("worker_error", "The custom code's result is not JSON.") from None
        return value.get("result") if isinstance(value, dict) else None
