"""The system calls custom code may make, as two seccomp allowlists made with libseccomp (pyseccomp binds it).

Each filter refuses every call it does not name (EPERM; ENOSYS for clone3, so that the C library falls back to
clone, whose flags the filter can read), so a call the kernel gains later is refused too. The calls named are those
the runner, the interpreter and the sealed libraries make over the inputs and ordinary research code, with their
arguments held where a call has a dangerous form.

The start filter holds from the moment bubblewrap starts the runner (bubblewrap loads it, --seccomp): it adds to the
code's calls only what the runner needs to set the sandbox up before any library is loaded, one program start
(bubblewrap's own exec of the interpreter), the mount of /tmp with its bounds and the drop to an unprivileged user
without capabilities (an ordinary user's in a user namespace nested in the one that owns the mounts), and the wait
of bubblewrap's init, where there is one, for the runner. The code filter is loaded by the runner on every thread at once (TSYNC) just before the code
runs, once the interpreter is up and the inputs are read: from then on no thread of the sandbox can make a call
outside it. Threads started later inherit both.

Nothing either filter lets through can hold memory outside the sandbox's cap or take from a budget the machine
shares: no pipe grows (F_SETPIPE_SZ), no page is spliced into a pipe, no extended attribute is stored, no file lock,
timer, asynchronous I/O context, io_uring, inotify or fanotify watch, key, shared memory or message queue is made,
and signals reach only the code's own process.
"""

import errno
import os
from typing import IO

from ..protocol.errors import WorkerError

# clone's flags: a thread shares the address space and is a thread of the same process; no namespace flag.
_CLONE_VM = 0x00000100
_CLONE_VFORK = 0x00004000
_CLONE_THREAD = 0x00010000
_NAMESPACES = 0x00020000 | 0x02000000 | 0x04000000 | 0x08000000 | 0x10000000 | 0x20000000 | 0x40000000 | 0x00000080
_CLONE_HELD = _CLONE_VM | _CLONE_VFORK | _CLONE_THREAD | _NAMESPACES

# The calls of the code: each with why it is there.
CODE_ALLOWED = (
    # Files the interpreter, the libraries and the code read (the inputs, /usr, the venv) and /tmp's.
    "read", "write", "readv", "writev", "pread64", "pwrite64", "preadv", "pwritev", "lseek", "close", "open",
    "openat", "stat", "fstat", "lstat", "newfstatat", "statx", "fstatfs", "statfs", "access", "faccessat",
    "faccessat2", "readlink", "readlinkat", "getdents64", "getcwd", "chdir", "fchdir", "mkdir", "mkdirat", "rmdir",
    "unlink", "unlinkat", "rename", "renameat", "renameat2", "ftruncate", "fsync", "fdatasync", "fadvise64", "dup",
    "dup2", "dup3", "umask", "fchmod", "chmod", "fchmodat", "utimensat",
    # Waiting on descriptors (pyarrow's I/O and Python's select), bounded by the few files the code may hold.
    "poll", "ppoll", "select", "pselect6", "epoll_create1", "epoll_ctl", "epoll_wait", "epoll_pwait",
    "eventfd2",
    # Memory within the address-space limit, and the allocators' advice over it (NUMA policy included).
    "mmap", "munmap", "mprotect", "mremap", "madvise", "brk", "msync", "mincore", "mbind", "get_mempolicy",
    "set_mempolicy",
    # Threads' synchronisation and the C library's per-thread set-up.
    "futex", "set_robust_list", "get_robust_list", "rseq", "set_tid_address", "sched_yield", "sched_getaffinity",
    "membarrier",
    # What the process may know of itself and the time.
    "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid", "getgroups", "getresuid", "getresgid",
    "getpgrp", "getpgid", "getsid", "uname", "sysinfo", "getrlimit", "getrusage", "times", "clock_gettime",
    "clock_getres", "clock_nanosleep", "nanosleep", "gettimeofday", "time", "getrandom", "getpriority",
    "sched_getparam", "sched_getscheduler", "capget",
    # Signals within the process (their targets are held below).
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "rt_sigpending", "rt_sigsuspend", "rt_sigtimedwait",
    "sigaltstack", "restart_syscall", "alarm", "getitimer", "setitimer", "pause",
    "exit", "exit_group",
)

# ioctl: a terminal's settings and size (isatty), close-on-exec and non-blocking on a descriptor.
_IOCTLS = (0x5401, 0x5413, 0x5450, 0x5451, 0x5421)
# fcntl: duplicate, descriptor and status flags, a pipe's size read; never F_SETPIPE_SZ, locks, leases or notices.
_FCNTLS = (0, 1, 2, 3, 4, 1030, 1032)
# prctl: a thread's name and what the C library and the interpreter ask of their own process.
_PRCTLS = (15, 16, 39, 23, 27)
# prctl while the runner sets up: the ambient capabilities cleared (PR_CAP_AMBIENT) and the bounding set dropped.
_START_PRCTLS = (47, 24)
# The start's own calls: the interpreter's program start, /tmp's mount, the drop to an unprivileged user.
START_ALLOWED = ("execve", "mount", "unshare", "setgroups", "setresgid", "setresuid", "capset", "seccomp",
                 "arch_prctl", "setrlimit", "wait4")
# unshare: only the user namespace an ordinary user's runner nests the code in.
_CLONE_NEWUSER = 0x10000000
# arch_prctl: only the thread pointer (ARCH_SET_FS) that the C library sets at start.
_ARCH_SET_FS = 0x1002
# seccomp: only loading a filter (the code filter, with TSYNC).
_SECCOMP_SET_MODE_FILTER = 1


def _library():
    try:
        import pyseccomp
    except (ImportError, RuntimeError, OSError) as error:
        raise WorkerError("sandbox_unavailable", "The sandbox's system-call filter needs libseccomp (Debian's "
                                                 f"libseccomp2) and pyseccomp in the lab venv ({error}); nothing "
                                                 "was run.") from None
    return pyseccomp


def kernel_filters() -> bool:
    """Whether this kernel takes seccomp filters (its processes show their Seccomp state)."""
    try:
        with open("/proc/self/status", encoding="ascii", errors="replace") as status:
            return any(line.startswith("Seccomp:") for line in status)
    except OSError:
        return False


def _allow(rules, library, name, *args):
    try:
        rules.add_rule(library.ALLOW, name, *args)
    except OSError as error:
        # A call this libseccomp does not know of is one that the kernel lacks too, or one newer than it: left out,
        # it is refused.
        if error.errno not in (errno.EINVAL, errno.EFAULT, errno.EDOM):
            raise


def _code_rules(library, pid: int):
    rules = library.SyscallFilter(library.ERRNO(errno.EPERM))
    for name in CODE_ALLOWED:
        _allow(rules, library, name)
    rules.add_rule(library.ERRNO(errno.ENOSYS), "clone3")
    # Threads only: the flags of a thread, no new process and no namespace.
    _allow(rules, library, "clone", library.Arg(0, library.MASKED_EQ, _CLONE_HELD, _CLONE_VM | _CLONE_THREAD))
    for request in _IOCTLS:
        _allow(rules, library, "ioctl", library.Arg(1, library.EQ, request))
    for command in _FCNTLS:
        _allow(rules, library, "fcntl", library.Arg(1, library.EQ, command))
    for option in _PRCTLS:
        _allow(rules, library, "prctl", library.Arg(0, library.EQ, option))
    # Signals to the code's own process only (kill(0, …) is its process group, which is itself alone).
    _allow(rules, library, "kill", library.Arg(0, library.EQ, pid))
    _allow(rules, library, "tgkill", library.Arg(0, library.EQ, pid))
    # Its own limits read or lowered, never another process's.
    _allow(rules, library, "prlimit64", library.Arg(0, library.EQ, 0))
    return rules


def _export(rules, folder: str, name: str) -> IO[bytes]:
    path = os.path.join(folder, name)
    with open(path, "wb") as out:
        rules.export_bpf(out)
    os.chmod(path, 0o444)
    return open(path, "rb")


def start_filter(folder: str, pid: int) -> IO[bytes]:
    """Writes the compiled start filter into `folder` and returns it open for reading (bubblewrap reads it from the
    descriptor). `pid` is the code's pid as the sandbox's pid namespace numbers it."""
    library = _library()
    rules = _code_rules(library, pid)
    for name in START_ALLOWED:
        if name == "arch_prctl":
            _allow(rules, library, name, library.Arg(0, library.EQ, _ARCH_SET_FS))
        elif name == "seccomp":
            _allow(rules, library, name, library.Arg(0, library.EQ, _SECCOMP_SET_MODE_FILTER))
        elif name == "unshare":
            _allow(rules, library, name, library.Arg(0, library.EQ, _CLONE_NEWUSER))
        else:
            _allow(rules, library, name)
    for option in _START_PRCTLS:
        _allow(rules, library, "prctl", library.Arg(0, library.EQ, option))
    return _export(rules, folder, "start.bpf")


def code_filter(folder: str, pid: int) -> str:
    """Writes the compiled code filter for the code's process `pid` (as the sandbox's pid namespace numbers it)
    into `folder` and returns its file name; the runner loads it on all its threads."""
    _export(_code_rules(_library(), pid), folder, "code.bpf").close()
    return "code.bpf"
