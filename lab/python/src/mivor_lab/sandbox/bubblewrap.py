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
from . import exposed, limits, syscalls


RUNNER = r'''
import ctypes, json, os, resource, sys
import pyarrow.ipc as ipc

exposed = {"__name__": "exposed"}
exec(compile(open("/inputs/exposed.py").read(), "/inputs/exposed.py", "exec"), exposed)
given = exposed["modules"]()

def table(path):
    with ipc.open_file(path) as reader:
        frame = reader.read_all().to_pandas()
    return frame

meta = json.load(open("/inputs/meta.json"))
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
# whole sandbox; few files can be open (each pipe's buffer is memory outside that limit), no program runs, no
# signal reaches another process and no socket is made.
resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))
resource.setrlimit(resource.RLIMIT_NOFILE, (meta["files"], meta["files"]))
if os.getpid() != meta["pid"]:
    sys.exit(f"bwrap: the code runs as pid {os.getpid()} in the sandbox, not {meta['pid']}; nothing was run")
program = open("/inputs/" + meta["filter"], "rb").read()
buffer = ctypes.create_string_buffer(program, len(program))
class Program(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]
libc = ctypes.CDLL(None, use_errno=True)
# prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, program): bubblewrap has set no_new_privs.
if libc.prctl(22, 2, ctypes.byref(Program(len(program) // 8, ctypes.addressof(buffer))), 0, 0) != 0:
    sys.exit(f"bwrap: the code's system-call filter was refused ({os.strerror(ctypes.get_errno())}); nothing was run")
exec(code, scope)
sys.stdout.write(json.dumps({"result": scope.get("result")}, allow_nan=False, default=lambda v: v.tolist() if hasattr(v, "tolist") else str(v)))
sys.stdout.flush()
'''

# The unprivileged user a root-run worker's code runs as: the kernel does not hold root to a process limit.
NOBODY = 65534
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


def sweep_stale_folders(parent: str | None = None) -> None:
    """Removes the input folders of workers that are gone (a killed worker cannot remove its own)."""
    parent = parent or tempfile.gettempdir()
    try:
        entries = list(os.scandir(parent))
    except OSError:
        return
    for entry in entries:
        if not entry.name.startswith(FOLDER_PREFIX):
            continue
        pid = entry.name[len(FOLDER_PREFIX):].split("-", 1)[0]
        if not pid.isdigit() or int(pid) == os.getpid() or _alive(int(pid)):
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


def sandbox_args(bwrap: str, venv: Path, python: Path, inputs: Path, seccomp_fd: int) -> list:
    """The bubblewrap command line, its wall filter (syscalls.wall_filter) read from `seccomp_fd`. A root-run
    worker keeps no user namespace (root cannot map another user into one) and has the code run as an
    unprivileged user instead, below bubblewrap's init, which stays root; in a user namespace the code is the
    sandbox's first process itself, so that no process of its own user is there to reach (an init would be)."""
    as_root = os.geteuid() == 0
    if as_root:
        setpriv = shutil.which("setpriv", path="/usr/bin:/bin")
        if setpriv is None:
            raise WorkerError("sandbox_unavailable", "Custom code run by root needs setpriv (util-linux) to drop to "
                                                     "an unprivileged user; nothing was run.")
        isolation = ["--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-cgroup-try",
                     "--cap-drop", "ALL", "--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID"]
        drop = [setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"]
    else:
        isolation = ["--unshare-all", "--cap-drop", "ALL", "--as-pid-1"]
        drop = []
    return [bwrap, *isolation, "--die-with-parent", "--new-session", "--clearenv",
            "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
            "--symlink", "usr/bin", "/bin", "--proc", "/proc", "--dev", "/dev",
            "--perms", "1777", "--size", str(limits.TMP_BYTES), "--tmpfs", "/tmp",
            *_interpreter_mounts(venv), "--ro-bind", str(inputs), "/inputs",
            # bubblewrap's own tmpfs at / and /dev belong to the code's user in a user namespace and have no size:
            # /tmp is the one place to write.
            "--remount-ro", "/dev", "--remount-ro", "/", "--chdir", "/tmp",
            "--setenv", "PATH", "/usr/bin", "--setenv", "HOME", "/tmp", "--setenv", "OPENBLAS_NUM_THREADS", "1",
            "--setenv", "OMP_NUM_THREADS", "1", "--setenv", "MKL_NUM_THREADS", "1",
            "--setenv", "PYTHONDONTWRITEBYTECODE", "1", "--seccomp", str(seccomp_fd),
            "--", *drop, str(venv / "bin" / python.name), "-I", "/inputs/runner.py"]


def run(code: str, inputs: dict, workdir_parent: str | None = None) -> Any:
    """Runs gate-checked code over prepared inputs; returns the code's `result` value.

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
        wall = syscalls.wall_filter(str(folder))
        stack.callback(wall.close)
        (root / "meta.json").write_text(json.dumps({"symbols": inputs["symbols"], "zones": inputs.get("zones"),
                                                    "until": inputs.get("until"), "pid": code_pid(),
                                                    "filter": syscalls.code_filter(str(root), code_pid()),
                                                    "files": limits.OPEN_FILES}), encoding="utf-8")
        (root / "code.py").write_text(code, encoding="utf-8")
        (root / "runner.py").write_text(RUNNER, encoding="utf-8")
        (root / "exposed.py").write_text(exposed_source(), encoding="utf-8")
        for name in ("meta.json", "code.py", "runner.py", "exposed.py"):
            os.chmod(root / name, 0o444)
        out_path = folder / "out"
        err_path = folder / "err"
        args = sandbox_args(bwrap, venv, python, root, wall.fileno())
        nproc = _own_tasks() + limits.EXTRA_PROCESSES

        def confine():
            resource.setrlimit(resource.RLIMIT_CPU, (limits.CPU_SECONDS, limits.CPU_SECONDS + 1))
            # /tmp's files live in memory too: together with the code's own they stay within the cap.
            memory = limits.MEMORY_BYTES - limits.TMP_BYTES
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
            resource.setrlimit(resource.RLIMIT_NPROC, (nproc, nproc))
            resource.setrlimit(resource.RLIMIT_FSIZE, (limits.OUTPUT_BYTES + 1, limits.OUTPUT_BYTES + 1))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            started = time.monotonic()
            child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, preexec_fn=confine,
                                     start_new_session=True, close_fds=True, pass_fds=(wall.fileno(),), env={})
            try:
                child.wait(timeout=limits.WALL_SECONDS)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, 9)
                child.wait()
                raise WorkerError("timeout", f"The custom code ran longer than {limits.WALL_SECONDS} s and was stopped.")
        elapsed = time.monotonic() - started
        error_text = err_path.read_bytes()[-4000:].decode("utf-8", "replace").strip()
        if error_text.startswith("bwrap:"):
            raise WorkerError("sandbox_unavailable", f"The sandbox could not be made ({error_text.splitlines()[0]}); "
                                                     "nothing was run.")
        # bubblewrap passes on a signal's death as 128 plus the signal's number.
        signal_number = -child.returncode if child.returncode < 0 else child.returncode - 128
        if child.returncode != 0:
            if signal_number in (signal.SIGXCPU, signal.SIGKILL):
                raise WorkerError("timeout", f"The custom code went over its CPU limit ({limits.CPU_SECONDS} s).")
            if signal_number == signal.SIGXFSZ:
                raise WorkerError("worker_error", f"The custom code wrote more than {limits.OUTPUT_BYTES} bytes.")
            last = error_text.splitlines()[-1] if error_text else f"exit status {child.returncode}"
            raise WorkerError("worker_error", f"The custom code failed after {elapsed:.1f} s: {last[:500]}")
        if out_path.stat().st_size > limits.OUTPUT_BYTES:
            raise WorkerError("worker_error", f"The custom code wrote more than {limits.OUTPUT_BYTES} bytes.")
        try:
            value = json.loads(out_path.read_text(encoding="utf-8"))
        except ValueError:
            raise WorkerError("worker_error", "The custom code's result is not JSON.") from None
        return value.get("result") if isinstance(value, dict) else None
