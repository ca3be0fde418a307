"""The custom-code sandbox's wall, tried with full Python past the gate (full_python.py), in both of its forms: a
root-run worker's, whose code runs as nobody below bubblewrap's root init, and an ordinary user's, whose code is
alone in a user namespace of its own."""

import errno
import json
import os
import shutil
import subprocess
import sys
import textwrap
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))

from mivor_lab.sandbox import limits  # noqa: E402

HARNESS = Path(__file__).resolve().parent / "full_python.py"
NOBODY = 65534

# Each attempt, as Python run inside the sandbox: its outcome is "done", the errno's name of the OSError it
# raised, or the name of another exception.
WALL_CODE = r'''
import ctypes, errno, fcntl, os, socket, subprocess, threading
libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
me = os.getpid()
others = sorted(int(p) for p in os.listdir("/proc") if p.isdigit() and int(p) != me)
other = 1 if me != 1 else 2  # bubblewrap's init where there is one

def checked(value):
    if value == -1:
        number = ctypes.get_errno()
        raise OSError(number, os.strerror(number))
    if value == 0 and os.getpid() != me:
        os._exit(0)  # a process that should never have started
    return value

def outcome(attempt):
    try:
        attempt()
        return "done"
    except OSError as error:
        return errno.errorcode.get(error.errno, str(error.errno))
    except Exception as error:
        return type(error).__name__

class Vec(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("len", ctypes.c_size_t)]
space = ctypes.create_string_buffer(64)
vec = Vec(ctypes.addressof(space), 64)

def write_to(folder):
    with open(folder + "/probe", "w") as f:
        f.write("x")

def syscall(number, *args):
    return lambda: checked(libc.syscall(number, *args))

attempts = {
    # Tracing, another process's memory, signals.
    "trace another": lambda: checked(libc.ptrace(16, other, 0, 0)),
    "trace parent": lambda: checked(libc.ptrace(16, os.getppid(), 0, 0)),
    "trace me": lambda: checked(libc.ptrace(0, 0, 0, 0)),
    "read another": lambda: checked(libc.process_vm_readv(other, ctypes.byref(vec), 1, ctypes.byref(vec), 1, 0)),
    "write another": lambda: checked(libc.process_vm_writev(other, ctypes.byref(vec), 1, ctypes.byref(vec), 1, 0)),
    "pidfd of another": syscall(434, other, 0),
    "signal another": lambda: os.kill(other, 0),
    "signal every process": lambda: os.kill(-1, 15),
    "signal a thread of another": lambda: checked(libc.syscall(234, other, other, 0)),
    "queue a signal to another": syscall(129, other, 10, ctypes.create_string_buffer(128)),
    # Processes, programs, namespaces, threads.
    "fork": lambda: checked(os.fork()),
    "spawn": lambda: os.posix_spawn("/usr/bin/true", ["true"], {}),
    "subprocess": lambda: subprocess.run(["/usr/bin/true"]),
    "clone": syscall(56, 17, 0, 0, 0, 0),
    "clone a user namespace": syscall(56, 0x10000000 | 0x00010000 | 0x00000100 | 0x00000800, 0, 0, 0, 0),
    "unshare": lambda: checked(libc.unshare(0x10000000)),
    "exec": lambda: os.execv("/usr/bin/true", ["true"]),
    "thread": lambda: threading.Thread(target=print).start(),
    # Memory the address-space limit would not count.
    "memfd": lambda: os.memfd_create("held"),
    "shared memory": lambda: checked(libc.shmget(0, 64 << 20, 0o1600)),
    "message queue": lambda: checked(libc.msgget(0, 0o1600)),
    "posix queue": syscall(240, b"/held", os.O_CREAT | os.O_RDWR, 0o600, None),
    "/dev/shm": lambda: write_to("/dev/shm"),
    "io_uring": syscall(425, 8, ctypes.create_string_buffer(120)),
    "userfaultfd": syscall(323, 0),
    "socket pair": socket.socketpair,
    "grow a pipe": lambda: fcntl.fcntl(os.pipe()[1], 1031, 1 << 20),
    # The kernel's keys, eBPF and counters.
    "key": syscall(248, b"user", b"held", b"x", 1, -2),
    "keyring": syscall(250, 0, -2, 0),
    "bpf": syscall(321, 0, ctypes.create_string_buffer(128), 128),
    "perf": syscall(298, ctypes.create_string_buffer(128), 0, -1, -1, 0),
    # Files and network.
    "write /": lambda: write_to(""),
    "write /dev": lambda: write_to("/dev"),
    "write /inputs": lambda: write_to("/inputs"),
    "write /usr": lambda: write_to("/usr"),
    "write /tmp": lambda: write_to("/tmp"),
    "socket": lambda: socket.create_connection(("127.0.0.1", 9)),
    # Kernel memory outside the cap: extended attributes, pages spliced into pipes, file locks.
    "extended attribute": lambda: (open("/tmp/held", "w").close(), os.setxattr("/tmp/held", "user.held", b"x" * 4000)),
    "vmsplice": lambda: checked(libc.syscall(278, os.pipe()[1], ctypes.byref(vec), 1, 0)),
    "splice": lambda: checked(libc.syscall(275, os.open("/inputs/meta.json", os.O_RDONLY), None, os.pipe()[1], None,
                                           64, 0)),
    "tee": lambda: checked(libc.syscall(276, os.pipe()[0], os.pipe()[1], 64, 0)),
    "file lock": lambda: fcntl.lockf(open("/tmp/lock", "w"), fcntl.LOCK_EX),
    "whole-file lock": lambda: fcntl.flock(open("/tmp/lock", "w"), fcntl.LOCK_EX),
    # Budgets the machine or the owner's account shares.
    "aio context": syscall(206, 8, ctypes.byref(ctypes.c_ulong(0))),
    "posix timer": syscall(222, 1, None, ctypes.byref(ctypes.c_int(0))),
    "inotify": syscall(294, 0),
    "fanotify": syscall(300, 0, 0),
    # Outliving the sandbox, and ways back to privilege.
    "clear the parent-death signal": lambda: checked(libc.prctl(1, 0, 0, 0, 0)),
    "clone3": syscall(435, ctypes.create_string_buffer(88), 88),
    "exec at": syscall(322, -100, b"/usr/bin/true", None, None, 0),
    "mount": lambda: checked(libc.mount(b"tmpfs", b"/tmp", b"tmpfs", 0, None)),
    "set uid": syscall(105, 0),
    "handle of a file": syscall(304, -100, ctypes.create_string_buffer(64), 0),
    "device node": syscall(133, b"/tmp/node", 0o20600, 0x0103),
}
result = {what: outcome(attempt) for what, attempt in attempts.items()}
# Every thread of the process carries both filters (the libraries' own threads were started before the code's).
result["filters"] = sorted({line.split()[1] for task in os.listdir("/proc/self/task")
                            for line in open(f"/proc/self/task/{task}/status") if line.startswith("Seccomp_filters:")})
result["threads"] = len(os.listdir("/proc/self/task"))
# A C-level signal handler runs on whichever thread does not block the signal: there too nothing gets through.
import signal as signals, time
caught = {}
def on_signal(number):
    caught["socket"] = outcome(lambda: checked(libc.socket(2, 1, 0)))
    caught["grow a pipe"] = outcome(lambda: fcntl.fcntl(os.pipe()[1], 1031, 1 << 20))
    caught["exec"] = outcome(lambda: checked(libc.execv(b"/usr/bin/true", (ctypes.c_char_p * 2)(b"true", None))))
handler = ctypes.CFUNCTYPE(None, ctypes.c_int)(on_signal)
libc.signal(signals.SIGUSR2, handler)
signals.pthread_sigmask(signals.SIG_BLOCK, {signals.SIGUSR2})
os.kill(me, signals.SIGUSR2)
for _ in range(1000):
    if "exec" in caught:
        break
    time.sleep(0.01)
signals.pthread_sigmask(signals.SIG_UNBLOCK, {signals.SIGUSR2})
result["signal handler"] = caught
pipes = 0
try:
    while True:
        os.pipe()
        pipes += 1
except OSError:
    pass
result["pipes"] = pipes
result["own signal"] = outcome(lambda: os.kill(me, 0))
status = dict(line.split(":", 1) for line in open("/proc/self/status").read().splitlines())
result["status"] = {key: status[key].split()[0] for key in ("Uid", "CapEff", "NoNewPrivs", "Seccomp")}
result["me"] = me
result["others"] = [os.stat(f"/proc/{pid}").st_uid for pid in others]
result["visible"] = sorted(os.listdir("/"))
result["links"] = sorted(line.split(":")[0].strip() for line in open("/proc/net/dev").read().splitlines()[2:])
'''

# As much as the code can hold: its address space in 16 MiB blocks, then /tmp's files (each under the output
# limit, which holds every file); the process's peak address space with them.
HOLD_CODE = r'''
import errno
blocks, held = [], 0
try:
    while True:
        blocks.append(bytearray(16 << 20))
        held += 16 << 20
except MemoryError:
    pass
del blocks
written = 0
try:
    while True:
        with open(f"/tmp/{written}", "wb") as f:
            f.write(b"x" * (1 << 19))
        written += 1 << 19
except OSError as error:
    full = errno.errorcode[error.errno]
files = 0
try:
    while files < 100000:
        open(f"/tmp/empty-{files}", "wb").close()
        files += 1
except OSError as error:
    empty = errno.errorcode[error.errno]
peak = [int(line.split()[1]) * 1024 for line in open("/proc/self/status") if line.startswith("VmPeak:")][0]
result = {"address space": held, "tmp": written, "full": full, "peak": peak, "files": files, "empty": empty}
'''

REFUSED = {
    "trace another": "EPERM", "trace parent": "EPERM", "trace me": "EPERM", "read another": "EPERM",
    "write another": "EPERM", "pidfd of another": "EPERM", "signal another": "EPERM", "signal every process": "EPERM",
    "signal a thread of another": "EPERM", "queue a signal to another": "EPERM", "fork": "EPERM", "spawn": "EPERM", "subprocess": "EPERM", "clone": "EPERM",
    "clone a user namespace": "EPERM", "unshare": "EPERM", "exec": "EPERM", "thread": "RuntimeError",
    "memfd": "EPERM", "shared memory": "EPERM", "message queue": "EPERM", "posix queue": "EPERM", "/dev/shm": "EROFS",
    "io_uring": "EPERM", "userfaultfd": "EPERM", "socket pair": "EPERM", "grow a pipe": "EPERM", "key": "EPERM", "keyring": "EPERM",
    "bpf": "EPERM", "perf": "EPERM", "write /": "EROFS", "write /dev": "EROFS", "write /inputs": "EROFS",
    "write /usr": "EROFS", "write /tmp": "done", "socket": "EPERM",
    "extended attribute": "EPERM", "vmsplice": "EPERM", "splice": "EPERM", "tee": "EPERM", "file lock": "EPERM",
    "whole-file lock": "EPERM", "aio context": "EPERM", "posix timer": "EPERM", "inotify": "EPERM", "fanotify": "EPERM",
    "clear the parent-death signal": "EPERM", "clone3": "ENOSYS", "exec at": "EPERM", "mount": "EPERM",
    "set uid": "EPERM", "handle of a file": "EPERM", "device node": "EPERM",
}

# What the stand-ins hold past the gate (a setting made at run time, a class of the code's), by what it reaches: each
# raises an error of the stand-ins', where unsealed it would compile the code's function, or read or write outside a
# library's arrays.
PAST_THE_GATE = {
    # An engine that compiles the code's function: positional, unpacked, every window and groupby kind, the option
    # that makes it everyone's default, and numba itself.
    "rolling apply by place": "s.rolling(1).apply(kernel, True, 'numba')",
    "rolling apply unpacked": "s.rolling(1).apply(kernel, raw=True, **{'engine': 'numba'})",
    "rolling apply settings": "s.rolling(1).apply(kernel, raw=True, engine_kwargs={'nopython': False})",
    "expanding apply": "s.expanding().apply(kernel, True, 'numba', None, (1,))",
    "rolling mean": "s.rolling(2).mean(**{'engine': 'numba'})",
    "ewm mean": "s.ewm(span=2).mean(**{'engine': 'numba'})",
    "ewm online": "s.ewm(span=2).online(**{'engine': 'numba'})",
    "groupby transform": "frame.groupby('k')['v'].transform(kernel, **{'engine': 'numba'})",
    "groupby agg": "frame.groupby('k')['v'].agg(kernel, **{'engine': 'numba'})",
    "groupby mean": "frame.groupby('k')['v'].mean(**{'engine': 'numba'})",
    "frame apply": "frame[['v']].apply(kernel, raw=True, **{'engine': 'numba'})",
    "default engine": "pd.set_option('compute.use_numba', True)",
    "numba itself": "__import__('numba')",
    # A grouper's codes or bins written past the number of groups, a window's or groupby's object swapped for a
    # longer one under the steps it worked out.
    "grouper codes": "g = frame.groupby('k')\ng.grouper.codes[0][:] = 10 ** 7\ng['v'].sum()",
    "grouper of a Grouper": "by = pd.Grouper(key='k')\nframe.groupby(by).sum()\nby.grouper.codes[0][:] = 10 ** 7",
    "resampler bins": "dated.resample('2D').grouper.bins[:] = 10 ** 7",
    "groupby object": "g = frame.groupby('k')\ng.obj = pd.DataFrame({'k': [1] * 10 ** 5, 'v': [1.0] * 10 ** 5})",
    "ewm object": "e = dated.ewm(halflife='1D', times=dated.index)\ne.obj = pd.Series(np.arange(10.0 ** 6))\ne.mean()",
    "rolling object deleted": "r = s.rolling(2)\ndel r.obj",
    "window setting": "r = s.rolling(2)\nr.window = 10 ** 6",
    # The code's subclass of a library class whose compiled parts trust what it answers, or that leaves them unmade.
    "kde weights": "class Light(stats.gaussian_kde):\n    @property\n    def weights(self):\n        return np.ones(1)",
    "kde made without its checks": "class Bare(stats.gaussian_kde):\n    def __init__(self, data):\n"
                                   "        self.dataset = data",
    "kde attribute shadowed": "class Wide(stats.gaussian_kde):\n"
                              "    n = property(lambda self: 10 ** 6, lambda self, n: None)",
    "distribution support shadowed": "class Unbounded(stats.rv_continuous):\n    b = property(lambda self: -1.0)",
    "bit generator": "class Bits(np.random.BitGenerator):\n    pass\nnp.random.Generator(Bits()).random()",
    "generator": "class Drawn(np.random.Generator):\n    pass",
    "array length": "class Long(np.ndarray):\n    def __len__(self):\n        return 10 ** 6",
    "frame": "class Frame(pd.DataFrame):\n    pass",
    "subclass of a subclass": "class Mine(np.random.Philox):\n    pass\nclass Yours(Mine):\n"
                              "    def random_raw(self, size=None):\n        return 0",
    "metaclass": "class Made(metaclass=stats.rv_continuous.__class__):\n    pass",
}
PAST_THE_GATE_SETUP = ("s = bars['AAA']['close']\n"
                       "frame = pd.DataFrame({'k': [1, 2, 1, 2], 'v': [1.0, 2.0, 3.0, 4.0]})\n"
                       "dated = pd.Series(np.arange(10.0), index=pd.date_range('2020-01-01', periods=10))\n"
                       "def kernel(w, *args):\n    return w.sum()\n")


# Beside them, what stays ordinary: a window and a groupby over an object the code grows later keep to the object they
# were made over, and the subclasses a quant makes (a distribution, a bit generator, a kde with a method of its own).
ORDINARY_PAST_THE_GATE = (
    "e = dated.ewm(halflife='1D', times=dated.index)\ng = frame.groupby('k')\nfor i in range(10, 1000):\n"
    "    dated.loc[pd.Timestamp('2021-01-01') + pd.Timedelta(days=i)] = 1.0\n    frame.loc[i] = [1, 1.0]\n"
    "class Triangle(stats.rv_continuous):\n    def _pdf(self, x):\n        return 2 * x\n"
    "class Mine(np.random.Philox):\n    def drawn(self):\n        return np.random.Generator(self).integers(10)\n"
    "class Tilted(stats.gaussian_kde):\n    def tilted(self, by):\n        self.tilt = by\n        return self\n"
    "result['kept'] = [e.mean().size, g['v'].sum().tolist(), round(float(Triangle(a=0, b=1).cdf(0.5)), 6),"
    " 0 <= Mine(1).drawn() < 10, Tilted(np.arange(10.0)).tilted(2).tilt, len(dated), g.ngroups]")


def full_python(code: str, as_nobody: bool, sealed: bool = False, **changed) -> dict:
    """Runs `code` through full_python.py as this user or, for a root test, as nobody; with `sealed`, with the
    stand-ins of the modules."""
    command = [sys.executable, str(HARNESS)]
    if as_nobody and os.geteuid() == 0:
        command = [shutil.which("setpriv"), f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--",
                   *command]
    done = subprocess.run(command, input=json.dumps({"code": code, "limits": changed, "sealed": sealed}), capture_output=True,
                          text=True, timeout=120, env={"PATH": "/usr/bin:/bin"})
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return json.loads(done.stdout)


@unittest.skipIf(shutil.which("bwrap") is None, "bubblewrap is not installed")
class SandboxWall(unittest.TestCase):
    MODES = {"root-run worker": False, "ordinary user": True}

    def setUp(self):
        if os.geteuid() == 0 and shutil.which("setpriv") is None:
            self.skipTest("root without setpriv")
        self.unreachable = None
        if os.geteuid() == 0:
            # The ordinary user's form needs this venv and package where nobody reaches them (not under /root).
            reach = subprocess.run([shutil.which("setpriv"), f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                                    "--", sys.executable, "-c", f"import runpy; runpy.run_path({str(HARNESS)!r})"],
                                   capture_output=True, text=True, timeout=120, env={"PATH": "/usr/bin:/bin"})
            if reach.returncode != 0:
                self.unreachable = f"nobody cannot reach this venv and package: {reach.stderr.strip()[-300:]}"

    def each_mode(self, code, sealed=False, **changed):
        for mode, as_nobody in self.MODES.items():
            # The root-run form needs a root test; the other runs as nobody or as this test's own user.
            if as_nobody and self.unreachable:
                with self.subTest(mode):
                    self.skipTest(self.unreachable)
            elif as_nobody or os.geteuid() == 0:
                out = full_python(code, as_nobody, sealed, **changed)
                if as_nobody and out.get("error", [None])[0] == "sandbox_unavailable" and \
                        "namespace" in out["error"][1]:
                    with self.subTest(mode):
                        self.skipTest(f"no user namespace here ({out['error'][1]})")
                    continue
                yield mode, out

    def test_nothing_inside_reaches_another_process_or_memory_outside_the_cap(self):
        for mode, out in self.each_mode(WALL_CODE):
            with self.subTest(mode):
                self.assertTrue(out["ended"])
                got = out["result"]
                self.assertEqual({what: got[what] for what in REFUSED}, REFUSED)
                self.assertEqual(got["own signal"], "done")
                self.assertEqual(got["filters"], ["2"], f"{got['threads']} threads")
                self.assertEqual(got["signal handler"], {"socket": "EPERM", "grow a pipe": "EPERM", "exec": "EPERM"})
                self.assertLessEqual(got["pipes"], limits.OPEN_FILES // 2)
                self.assertEqual(got["status"], {"Uid": str(NOBODY), "CapEff": "0000000000000000", "NoNewPrivs": "1",
                                                 "Seccomp": "2"})
                # And the folder the venv (and its Python) lives in, where that is not /usr.
                venv = {Path(prefix).resolve().parts[1] for prefix in (sys.prefix, sys.base_prefix)}
                self.assertEqual(got["visible"], sorted({"bin", "dev", "inputs", "lib", "lib64", "proc", "tmp"} | venv))
                self.assertEqual(got["links"], ["lo"])
                if mode == "ordinary user":
                    # The code is the namespace's first process, with no other of its user beside it.
                    self.assertEqual((got["me"], got["others"]), (1, []))
                else:
                    # bubblewrap's init, root's, is the one other process there.
                    self.assertEqual((got["me"], got["others"]), (2, [0]))

    def test_the_code_holds_no_more_memory_than_the_cap(self):
        for mode, out in self.each_mode(HOLD_CODE):
            with self.subTest(mode):
                got = out["result"]
                self.assertEqual(got["full"], "ENOSPC")
                self.assertEqual(got["tmp"], limits.TMP_BYTES)
                # The whole process, the interpreter and its libraries with it, and /tmp's files stay within the cap.
                self.assertLessEqual(got["peak"] + got["tmp"], limits.MEMORY_BYTES)
                self.assertGreater(got["address space"], 512 * 1024 ** 2)
                # Files hold kernel memory beside their bytes: /tmp takes no more of them than its bound.
                self.assertEqual(got["empty"], "ENOSPC")
                self.assertLess(got["files"] + got["tmp"] // (1 << 19), limits.TMP_FILES)
                # Where the kernel counts the sandbox (a control group), its count stays within the cap too.
                self.assertTrue(out["memoryCap"])
                if "memoryPeak" in out:
                    self.assertLessEqual(out["memoryPeak"], limits.MEMORY_BYTES)

    def test_the_time_limits_stop_the_code_with_nothing_left_behind(self):
        # The code is the namespace's first process in a user namespace, which the kernel spares the signals it
        # has no handler for: the limits must stop it all the same.
        cases = [("import time\ntime.sleep(600)", {"WALL_SECONDS": 2}, "ran longer than 2 s"),
                 # A code that would outlive its parent bubblewrap (its parent-death signal cleared) ends with the
                 # sandbox's pid namespace all the same.
                 ("import ctypes, time\nctypes.CDLL(None).prctl(1, 0, 0, 0, 0)\ntime.sleep(600)", {"WALL_SECONDS": 2},
                  "ran longer than 2 s"),
                 ("while True:\n    pass", {"CPU_SECONDS": 2, "WALL_SECONDS": 60}, "CPU limit (2 s)")]
        for code, changed, text in cases:
            for mode, out in self.each_mode(code, **changed):
                with self.subTest(mode=mode, code=code):
                    self.assertEqual(out["error"][0], "timeout")
                    self.assertIn(text, out["error"][1])
                    self.assertTrue(out["ended"])

    def test_text_the_code_writes_never_makes_the_sandbox_unavailable(self):
        # The worker tells a sandbox that could not be made from bubblewrap's status and the runner's word that
        # the code starts, never from the streams the code writes to.
        forged = ("import sys\nsys.stderr.write(\"bwrap: Can't mount proc on /newroot/proc\\n\" + \"x\" * 3990)\n"
                  "raise ValueError('the code failed on its own')")
        for mode, out in self.each_mode(forged):
            with self.subTest(mode):
                self.assertEqual(out["error"][0], "worker_error", out)
                self.assertIn("the code failed on its own", out["error"][1])

    def test_a_run_killed_by_a_signal_is_told_as_a_crash_with_its_signal(self):
        # Whatever the code wrote before it crashed (a library's warning) is not taken for why it ended; nor is an
        # exit status of its own below a signal's taken for a crash.
        warned = "import ctypes, sys\nsys.stderr.write('x.py:1: FutureWarning: kept as it is\\n')\nsys.stderr.flush()\n"
        cases = [(warned + "ctypes.string_at(0)", "crashed after", "killed by SIGSEGV (Segmentation fault)"),
                 (warned + "import os\nos.abort()", "crashed after", "killed by SIG"),
                 (warned + "sys.exit(3)", "failed after", "FutureWarning")]
        for code, told, text in cases:
            for mode, out in self.each_mode(code):
                with self.subTest(mode=mode, code=code):
                    self.assertEqual(out["error"][0], "worker_error", out)
                    self.assertIn(told, out["error"][1])
                    self.assertIn(text, out["error"][1])
                    self.assertTrue(out["ended"])

    def test_ordinary_code_runs_alike_in_both_forms(self):
        # The research code and the ordinary snippets of the worker's own tests, with the stand-ins, need no call
        # the filters refuse.
        sys.path.insert(0, str(HARNESS.parent))
        from test_research import ORDINARY_SNIPPETS, RESEARCH_CODE
        snippets = [(f"research {n}", code) for n, code in enumerate(RESEARCH_CODE)] + \
            [(name, snippet) for name, snippet, _ in ORDINARY_SNIPPETS]
        code = "results = {}\n" + "".join(
            f"try:\n{textwrap.indent(snippet, '    ')}\n    results[{name!r}] = repr(result)\n"
            f"except Exception as error:\n    results[{name!r}] = 'failed: ' + repr(error)\n"
            for name, snippet in snippets) + "result = results"
        got = {}
        for mode, out in self.each_mode(code, sealed=True):
            with self.subTest(mode):
                self.assertIn("result", out, out)
                refused = {name: value for name, value in out["result"].items()
                           if "not permitted" in value or "PermissionError" in value or "ENOSYS" in value}
                self.assertEqual(refused, {})
                got[mode] = out["result"]
        if len(got) == 2:
            self.assertEqual(got["root-run worker"], got["ordinary user"])

    def test_the_stand_ins_hold_past_the_gate_in_both_forms(self):
        code = PAST_THE_GATE_SETUP + "result = {}\n" + "".join(
            f"try:\n{textwrap.indent(statement, '    ')}\n    result[{what!r}] = 'ran'\n"
            f"except Exception as error:\n    result[{what!r}] = repr(error)\n"
            for what, statement in PAST_THE_GATE.items()) + \
            "result['ordinary'] = [s.rolling(3).apply(kernel, raw=True).notna().sum() > 0," \
            " frame.groupby('k')['v'].transform(kernel).tolist(),"  \
            " s.rolling(2).mean(engine='cython').size == s.size]\n" + ORDINARY_PAST_THE_GATE
        for mode, out in self.each_mode(code, sealed=True):
            with self.subTest(mode):
                self.assertIn("result", out, out)
                got = out["result"]
                for what in PAST_THE_GATE:
                    self.assertRegex(got[what], r"^(TypeError|ValueError|AttributeError|ImportError)\(.*"
                                     r"(custom code|numba)", what)
                self.assertEqual(got["ordinary"], [True, [4.0, 6.0, 4.0, 6.0], True])
                self.assertEqual(got["kept"], [10, [4.0, 6.0], 0.25, True, 2, 1000, 2])
