"""The system calls custom code may not make, as two seccomp filters made with libseccomp (pyseccomp binds it).

The wall filter holds from the moment bubblewrap starts the sandbox's command (bubblewrap loads it, --seccomp):
no tracing and no reading or writing of another process's memory, no new namespace, no process (threads only),
no memory outside the address-space limit (memfd, System V and POSIX shared memory and message queues, io_uring,
userfaultfd) and none of the kernel's other ways in (keys, eBPF, performance counters). The code filter is added
by the runner just before the code runs, once the interpreter is up and the inputs are read: no program runs
(execve), no signal reaches another process, no socket is made and no pipe grows (their buffers would hold memory
outside the limit too; the sandbox's network has only lo). Both refuse with an error rather than killing, so that the
code sees an ordinary OSError.
"""

import errno
import os
from typing import IO

from ..protocol.errors import WorkerError

# Namespace flags of clone and unshare (CLONE_NEWTIME shares its bit with clone's exit signal; unshare is refused
# whatever its flags).
_NAMESPACES = (0x00020000, 0x02000000, 0x04000000, 0x08000000, 0x10000000, 0x20000000, 0x40000000)
_CLONE_THREAD = 0x00010000

# Refused whatever their arguments.
WALL_REFUSED = (
    # Other processes: tracing, their memory, their descriptors.
    "ptrace", "process_vm_readv", "process_vm_writev", "process_madvise", "kcmp", "pidfd_open", "pidfd_getfd",
    "pidfd_send_signal",
    # New namespaces and new processes (clone is held by its flags below; clone3's flags are out of the filter's
    # reach, so it answers ENOSYS and the C library falls back to clone).
    "unshare", "setns", "fork", "vfork",
    # Memory that the address-space limit does not count.
    "memfd_create", "memfd_secret", "shmget", "shmat", "shmctl", "msgget", "msgsnd", "msgctl", "semget", "semop",
    "semctl", "semtimedop", "mq_open", "mq_timedsend", "io_uring_setup", "io_uring_enter", "io_uring_register",
    "userfaultfd",
    # The kernel's keyrings, eBPF and performance counters.
    "keyctl", "add_key", "request_key", "bpf", "perf_event_open",
)
CODE_REFUSED = ("execve", "execveat", "tkill", "socket", "socketpair")
# fcntl's F_SETPIPE_SZ: a pipe's buffer grown past its 64 KiB is memory outside the limit too.
_F_SETPIPE_SZ = 1031
# Signals only to the code's own process.
CODE_OWN_SIGNALS = ("kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo")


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


def _refuse(rules, library, names, code=errno.EPERM):
    for name in names:
        try:
            rules.add_rule(library.ERRNO(code), name)
        except OSError as error:
            # A call this libseccomp does not know of is one that the kernel lacks too, or one newer than it.
            if error.errno not in (errno.EINVAL, errno.EFAULT, errno.EDOM):
                raise


def _export(rules, folder: str, name: str) -> IO[bytes]:
    path = os.path.join(folder, name)
    with open(path, "wb") as out:
        rules.export_bpf(out)
    os.chmod(path, 0o444)
    return open(path, "rb")


def wall_filter(folder: str) -> IO[bytes]:
    """Writes the compiled wall filter into `folder` and returns it open for reading (bubblewrap reads it from
    the descriptor)."""
    library = _library()
    rules = library.SyscallFilter(library.ALLOW)
    _refuse(rules, library, WALL_REFUSED)
    _refuse(rules, library, ("clone3",), errno.ENOSYS)
    for flag in _NAMESPACES:
        rules.add_rule(library.ERRNO(errno.EPERM), "clone", library.Arg(0, library.MASKED_EQ, flag, flag))
    rules.add_rule(library.ERRNO(errno.EPERM), "clone", library.Arg(0, library.MASKED_EQ, _CLONE_THREAD, 0))
    return _export(rules, folder, "wall.bpf")


def code_filter(folder: str, pid: int) -> str:
    """Writes the compiled code filter for the code's process `pid` (as the sandbox's pid namespace numbers it)
    into `folder` and returns its file name; the runner loads it."""
    library = _library()
    rules = library.SyscallFilter(library.ALLOW)
    _refuse(rules, library, CODE_REFUSED)
    for name in CODE_OWN_SIGNALS:
        rules.add_rule(library.ERRNO(errno.EPERM), name, library.Arg(0, library.NE, pid))
    rules.add_rule(library.ERRNO(errno.EPERM), "fcntl", library.Arg(1, library.EQ, _F_SETPIPE_SZ))
    _export(rules, folder, "code.bpf").close()
    return "code.bpf"
