"""Custom analysis code: a syntax-tree gate, then a run under bubblewrap.

The gate refuses code before anything runs: imports other than numpy, pandas, math, statistics and scipy.stats;
eval, exec, compile, open and the other built-ins that reach files, modules or frames; any name or attribute
with a double underscore; the pandas and numpy readers and writers of files.

The run: the worker writes the inputs (bars up to the cut-off, the requested features, the zones setting) as
Arrow files into a fresh 0700 folder under its TMPDIR, with the code and a small runner. bubblewrap starts the
runner with every namespace unshared (so no network), a cleared environment, no capabilities and only /usr,
the lab venv and the inputs folder visible, all read-only, plus an empty /tmp. CPU time, memory, processes and
output size are capped with resource limits and the wall-clock time by the worker. Where no sandbox can be
made the code does not run.
"""

import ast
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

import pyarrow as pa
import pyarrow.ipc as ipc

from . import limits
from .errors import WorkerError

ALLOWED_IMPORTS = ("numpy", "pandas", "math", "statistics", "scipy.stats")
BLOCKED_NAMES = frozenset({
    "open", "eval", "exec", "compile", "__import__", "globals", "locals", "vars", "getattr", "setattr",
    "delattr", "input", "breakpoint", "exit", "quit", "help", "memoryview",
})
BLOCKED_ATTRIBUTES = frozenset({
    "load", "loads", "save", "savez", "savez_compressed", "savetxt", "loadtxt", "genfromtxt", "fromfile", "tofile",
    "memmap", "DataSource", "open", "ctypes", "ctypeslib", "f2py", "distutils", "system", "popen", "eval",
    "to_csv", "to_parquet", "to_pickle", "to_hdf", "to_sql", "to_feather", "to_excel", "to_json", "to_html",
    "to_latex", "to_stata", "to_clipboard", "to_markdown", "to_xml", "to_orc", "read", "f_globals", "gi_frame",
})


class GateRefusal(Exception):
    pass


def _import_allowed(name: str) -> bool:
    return any(name == allowed or name.startswith(allowed + ".") for allowed in ALLOWED_IMPORTS)


def check(code: str) -> None:
    """Raises GateRefusal with the reason when `code` may not run."""
    try:
        tree = ast.parse(code, mode="exec")
    except SyntaxError as error:
        raise GateRefusal(f"The code does not parse: {error.msg} (line {error.lineno}).") from None
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                if not _import_allowed(alias.name):
                    raise GateRefusal(f"import {alias.name} is not allowed (only {', '.join(ALLOWED_IMPORTS)}).")
        elif isinstance(node, ast.ImportFrom):
            module = node.module or ""
            if node.level or not (_import_allowed(module) or
                                  (module == "scipy" and all(a.name == "stats" for a in node.names))):
                raise GateRefusal(f"from {module or '.'} import … is not allowed (only {', '.join(ALLOWED_IMPORTS)}).")
        elif isinstance(node, ast.Name):
            if node.id.startswith("__") or node.id in BLOCKED_NAMES:
                raise GateRefusal(f"{node.id} is not allowed in custom code.")
        elif isinstance(node, ast.Attribute):
            if node.attr.startswith("__") or node.attr in BLOCKED_ATTRIBUTES or node.attr.startswith("read_"):
                raise GateRefusal(f".{node.attr} is not allowed in custom code (no files, network or dunder access).")
        elif isinstance(node, (ast.Global, ast.Nonlocal)):
            raise GateRefusal("global and nonlocal are not allowed in custom code.")
        elif isinstance(node, ast.Constant) and isinstance(node.value, str) and "__" in node.value:
            raise GateRefusal("Texts holding a double underscore are not allowed in custom code.")


RUNNER = r'''
import json, math, statistics, sys
import numpy as np
import pandas as pd
import pyarrow.ipc as ipc
from scipy import stats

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
code = open("/inputs/code.py").read()
scope = {"np": np, "pd": pd, "math": math, "statistics": statistics, "stats": stats, "bars": bars,
         "features": features, "arrays": arrays, "zones": zones, "symbols": list(meta["symbols"]),
         "until": meta.get("until"), "result": None}
exec(compile(code, "<custom>", "exec"), scope)
sys.stdout.write(json.dumps({"result": scope.get("result")}, allow_nan=False, default=lambda v: v.tolist() if hasattr(v, "tolist") else str(v)))
sys.stdout.flush()
'''


def _write_arrow(path: Path, frame) -> None:
    table = pa.Table.from_pandas(frame, preserve_index=False)
    with ipc.new_file(str(path), table.schema) as writer:
        writer.write_table(table)
    path.chmod(0o444)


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


def run(code: str, inputs: dict, workdir_parent: str | None = None) -> dict:
    """Runs gate-checked code over prepared inputs; returns the code's `result` value.

    `inputs`: {"symbols": [...], "bars": {symbol: frame}, "features": {symbol: frame}, "zones": value, "until": date}.
    """
    bwrap = bwrap_path()
    if bwrap is None:
        raise WorkerError("sandbox_unavailable",
                          "Custom code runs only inside the bubblewrap sandbox (bwrap), which is not installed; "
                          "nothing was run.")
    venv = Path(sys.prefix).resolve()
    python = Path(sys.executable)
    folder = Path(tempfile.mkdtemp(prefix="mivor-custom-", dir=workdir_parent))
    try:
        os.chmod(folder, 0o700)
        root = folder / "inputs"
        (root / "bars").mkdir(parents=True)
        (root / "features").mkdir()
        for symbol in inputs["symbols"]:
            _write_arrow(root / "bars" / f"{symbol}.arrow", inputs["bars"][symbol])
            _write_arrow(root / "features" / f"{symbol}.arrow", inputs["features"][symbol])
        (root / "meta.json").write_text(json.dumps({"symbols": inputs["symbols"], "zones": inputs.get("zones"),
                                                    "until": inputs.get("until")}), encoding="utf-8")
        (root / "code.py").write_text(code, encoding="utf-8")
        (root / "runner.py").write_text(RUNNER, encoding="utf-8")
        out_path = folder / "out"
        err_path = folder / "err"
        args = [bwrap, "--unshare-all", "--die-with-parent", "--new-session", "--clearenv", "--cap-drop", "ALL",
                "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
                "--symlink", "usr/bin", "/bin", "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp",
                "--ro-bind", str(venv), str(venv), "--ro-bind", str(root), "/inputs", "--chdir", "/tmp",
                "--setenv", "PATH", "/usr/bin", "--setenv", "HOME", "/tmp", "--setenv", "OPENBLAS_NUM_THREADS", "1",
                "--setenv", "OMP_NUM_THREADS", "1", "--setenv", "MKL_NUM_THREADS", "1",
                "--setenv", "PYTHONDONTWRITEBYTECODE", "1",
                "--", str(venv / "bin" / python.name), "-I", "/inputs/runner.py"]
        nproc = _own_tasks() + limits.EXTRA_PROCESSES

        def confine():
            resource.setrlimit(resource.RLIMIT_CPU, (limits.CPU_SECONDS, limits.CPU_SECONDS + 1))
            resource.setrlimit(resource.RLIMIT_AS, (limits.MEMORY_BYTES, limits.MEMORY_BYTES))
            resource.setrlimit(resource.RLIMIT_NPROC, (nproc, nproc))
            resource.setrlimit(resource.RLIMIT_FSIZE, (limits.OUTPUT_BYTES + 1, limits.OUTPUT_BYTES + 1))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            started = time.monotonic()
            child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, preexec_fn=confine,
                                     start_new_session=True, close_fds=True, env={})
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
    finally:
        shutil.rmtree(folder, ignore_errors=True)
