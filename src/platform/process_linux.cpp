// Child processes on Linux: clone(CLONE_VM | CLONE_VFORK) then execve, the exec error handed back through the
// shared memory, one process group per child, a pidfd to wait on, and a guardian process that kills every
// registered group when Orvo's end of its socket closes.
#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/core.h>

#include "common/log.h"

namespace orvo::process {
namespace {

constexpr std::string_view log_target = "mivor_lib::claude::job::imp";

std::string errno_text(int e) { return std::strerror(e); }

int sys_close_range(unsigned first, unsigned last, int flags) {
    return static_cast<int>(::syscall(SYS_close_range, first, last, flags));
}

// ---- The guardian ----
//
// A process forked from Orvo without exec. It holds one end of a SOCK_SEQPACKET pair and keeps the process group
// ids it is told about; when every copy of Orvo's end has gone (Orvo exited, crashed or was killed), recv returns
// 0 and it kills each group. Children register themselves between clone and exec, before any program of theirs
// runs, so no window exists in which a child is started but not yet known. Everything the guardian does after
// the fork is async-signal-safe: no allocation, no locks. It is the one process Orvo forks (once, early, while
// Orvo is small); every child that runs a program is started without copying Orvo's memory.

struct GuardRecord {
    std::int32_t op;  // 1 add, 2 remove
    std::int32_t pgid;
};
constexpr std::int32_t op_add = 1;
constexpr std::int32_t op_remove = 2;

// Far more concurrent children than Orvo ever runs (sessions, lab agents, workers); a full table drops the rest.
constexpr std::size_t guardian_capacity = 4096;
std::array<pid_t, guardian_capacity> guarded_groups{};

[[noreturn]] void guardian_main(int sock) {
    // Signals meant for Orvo's terminal group must not take the guardian before it has done its work.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGUSR1, SIGUSR2})
        ::sigaction(sig, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setpgid(0, 0);

    if (sock != 3) {
        ::dup2(sock, 3);
        sock = 3;
    }
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
    }
    // Drop every other descriptor Orvo had: sockets, locks and, above all, Orvo's own end of this pair.
    sys_close_range(4, ~0U, 0);
    if (null_fd > 3) ::close(null_fd);

    for (;;) {
        GuardRecord rec;
        ssize_t n = ::recv(sock, &rec, sizeof rec, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof rec)) break;
        if (rec.pgid <= 1) continue;
        if (rec.op == op_add) {
            for (auto& slot : guarded_groups)
                if (slot == 0) {
                    slot = rec.pgid;
                    break;
                }
        } else if (rec.op == op_remove) {
            for (auto& slot : guarded_groups)
                if (slot == rec.pgid) slot = 0;
        }
    }
    for (pid_t g : guarded_groups)
        if (g > 1) ::kill(-g, SIGKILL);
    ::_exit(0);
}

std::atomic<int> guardian_sock{-1};
std::once_flag guardian_once;

void start_guardian() {
    // Writing to a pipe whose reader has gone must come back as EPIPE, not end Orvo.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, nullptr);
    }

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        log::debug(log_target, "could not create the guardian socket: {}", errno_text(errno));
        return;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        log::debug(log_target, "could not start the process guardian: {}", errno_text(errno));
        ::close(sv[0]);
        ::close(sv[1]);
        return;
    }
    if (pid == 0) guardian_main(sv[1]);
    ::close(sv[1]);
    guardian_sock.store(sv[0]);
}

void guardian_send(std::int32_t op, pid_t pgid) {
    int sock = guardian_sock.load();
    if (sock < 0) return;
    GuardRecord rec{op, static_cast<std::int32_t>(pgid)};
    if (::send(sock, &rec, sizeof rec, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof rec))
        log::debug(log_target, "process guardian did not take group {}: {}", pgid, errno_text(errno));
}

// ---- Spawning ----

struct CStrings {
    std::vector<std::string> storage;
    std::vector<char*> pointers;
    char* const* data() {
        pointers.clear();
        for (auto& s : storage) pointers.push_back(s.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

Result<std::pair<Fd, Fd>> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return AppError::coded(codes::spawn_failed, errno_text(errno));
    return std::pair{Fd(fds[0]), Fd(fds[1])};
}

// The child's file mode mask, or -1 to keep Orvo's.
std::atomic<int> child_file_mask{-1};

// What the child needs between clone and execve, prepared by the parent: the child shares the parent's memory
// until it executes its program, so it may not allocate, lock or touch anything the parent's threads use.
struct ChildStart {
    int in_fd, out_fd, err_fd;
    char const* workdir;  // null keeps Orvo's
    char const* program;
    char* const* argv;
    char* const* envp;
    int guard_sock;
    int file_mask;  // -1 keeps Orvo's
    int error = 0;  // written by the child when a step fails; the parent reads it once the child is gone or exec'd
};

#define ORVO_NO_SANITIZE __attribute__((no_sanitize("address", "undefined")))

ORVO_NO_SANITIZE inline __attribute__((always_inline)) long raw(long number, long a = 0, long b = 0, long c = 0,
                                                                 long d = 0, long e = 0, long f = 0) {
    return ::syscall(number, a, b, c, d, e, f);
}

// The child's side of the start, on its own small stack. Only raw system calls, no library state (errno aside,
// which is the suspended parent thread's and which the parent does not read), and nothing a sanitizer would
// instrument on a stack it does not know.
ORVO_NO_SANITIZE int child_start(void* arg) {
    auto* start = static_cast<ChildStart*>(arg);
    int sources[3] = {start->in_fd, start->out_fd, start->err_fd};
    long kernel_action[4] = {0, 0, 0, 0};
    unsigned long no_signals = 0;
    if (raw(SYS_setpgid, 0, 0) != 0) goto failed;
    if (start->guard_sock >= 0) {
        GuardRecord rec{op_add, static_cast<std::int32_t>(raw(SYS_getpid))};
        raw(SYS_sendto, start->guard_sock, reinterpret_cast<long>(&rec), sizeof rec, MSG_NOSIGNAL, 0, 0);
    }
    // Every handler back to its default (the kernel's record for SIG_DFL without flags is all zeros). The mask
    // the parent blocked for the clone is lifted only afterwards, so no handler of Orvo's ever runs here.
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) raw(SYS_rt_sigaction, sig, reinterpret_cast<long>(kernel_action), 0, 8);
    for (int target = 0; target < 3; ++target) {
        long done = sources[target] == target ? raw(SYS_fcntl, target, F_SETFD, 0)
                                              : raw(SYS_dup3, sources[target], target, 0);
        if (done < 0) goto failed;
    }
    if (start->file_mask >= 0) raw(SYS_umask, start->file_mask);
    if (start->workdir && raw(SYS_chdir, reinterpret_cast<long>(start->workdir)) != 0) goto failed;
    // Whatever Orvo opened without close-on-exec stays with Orvo.
    raw(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);
    raw(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&no_signals), 0, 8);
    raw(SYS_execve, reinterpret_cast<long>(start->program), reinterpret_cast<long>(start->argv),
        reinterpret_cast<long>(start->envp));
failed:
    start->error = errno ? errno : EINVAL;
    raw(SYS_exit_group, 127);
    return 127;
}

// Children must stay waitable: with SIGCHLD ignored (a disposition a parent can hand down through exec) the
// kernel reaps each child the moment it exits, so its exit code is lost and a quick one is gone before it is seen.
void keep_children_waitable() {
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) != 0) return;
    if (current.sa_handler != SIG_IGN && !(current.sa_flags & SA_NOCLDWAIT)) return;
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &standard, nullptr);
}

struct Cloned {
    pid_t pid;
    Fd pidfd;
};

// Starts the child with clone(CLONE_VM | CLONE_VFORK): no copy of Orvo's page tables, so the cost does not grow
// with Orvo's memory, and the call returns once the child has executed its program or failed to. The pidfd comes
// with the clone, so it names the child even if the child has already exited by then.
Result<Cloned> clone_child(ChildStart& start) {
    constexpr std::size_t stack_size = 64 * 1024;
    void* stack = ::mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return AppError::coded(codes::spawn_failed, errno_text(errno));
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    int pidfd = -1;
    pid_t pid = ::clone(child_start, static_cast<char*>(stack) + stack_size,
                        CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &start, &pidfd);
    int clone_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, stack_size);
    if (pid < 0) return AppError::coded(codes::spawn_failed, errno_text(clone_errno));
    return Cloned{pid, Fd(pidfd)};
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string ExitStatus::describe() const {
    if (code) return fmt::format("exit code {}", *code);
    if (signal) return fmt::format("signal {} ({})", *signal, ::strsignal(*signal));
    return "unknown status";
}

bool ensure_guardian() {
    std::call_once(guardian_once, start_guardian);
    return guardian_sock.load() >= 0;
}

void set_child_file_mask(unsigned mask) { child_file_mask.store(static_cast<int>(mask & 0777)); }

Result<std::unique_ptr<Child>> Child::spawn(SpawnSpec const& spec) {
    bool guarded = ensure_guardian();

    // Everything the child needs is built before the clone: the child may not allocate.
    // A relative program path is taken from Orvo's folder, not from the child's new working folder.
    std::error_code ec;
    auto program_path = spec.program.empty() ? spec.program : std::filesystem::absolute(spec.program, ec);
    if (ec) program_path = spec.program;
    CStrings argv, envp;
    argv.storage.push_back(spec.program.string());
    for (auto const& a : spec.args) argv.storage.push_back(a);
    for (auto const& [name, value] : spec.env) envp.storage.push_back(name + "=" + value);
    std::string program = program_path.string();
    std::string workdir = spec.workdir.string();

    Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd.valid()) return AppError::coded(codes::spawn_failed, errno_text(errno));
    Fd in_read, in_write, out_read, out_write, err_read, err_write;
    if (spec.stdin_mode == StdinMode::Pipe) std::tie(in_read, in_write) = TRY(make_pipe());
    if (spec.stdout_mode == OutputMode::Pipe) std::tie(out_read, out_write) = TRY(make_pipe());
    if (spec.stderr_mode == OutputMode::Pipe) std::tie(err_read, err_write) = TRY(make_pipe());

    ChildStart start{};
    start.in_fd = in_read.valid() ? in_read.get() : null_fd.get();
    start.out_fd = out_write.valid() ? out_write.get() : null_fd.get();
    start.err_fd = err_write.valid() ? err_write.get() : null_fd.get();
    start.workdir = workdir.empty() ? nullptr : workdir.c_str();
    start.program = program.c_str();
    start.argv = argv.data();
    start.envp = envp.data();
    start.guard_sock = guardian_sock.load();
    start.file_mask = child_file_mask.load(std::memory_order_relaxed);
    keep_children_waitable();
    auto [pid, pidfd] = TRY(clone_child(start));
    in_read.reset();
    out_write.reset();
    err_write.reset();

    if (start.error != 0) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        guardian_send(op_remove, pid);
        return AppError::coded(codes::spawn_failed, errno_text(start.error));
    }

    if (!pidfd.valid()) {
        int e = EBADF;
        ::kill(-pid, SIGKILL);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        guardian_send(op_remove, pid);
        return AppError::coded(codes::spawn_failed, errno_text(e));
    }
    if (!guarded) log::debug(log_target, "process guardian unavailable; child {} is not tied to Orvo's lifetime", pid);

    std::unique_ptr<Child> child(new Child(pid, std::move(pidfd)));
    child->stdin_ = std::move(in_write);
    child->stdout_ = std::move(out_read);
    child->stderr_ = std::move(err_read);
    return child;
}

Child::~Child() {
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    std::lock_guard lock(mutex_);
    // The leader is never reaped before this point (waits use WNOWAIT), so its zombie pins the group id and the
    // kill cannot reach an unrelated group. Processes the child started in its group go with it.
    ::kill(-pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    guardian_send(op_remove, pid_);
}

std::optional<ExitStatus> Child::reap_locked(bool block) {
    if (status_) return status_;
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (r < 0 && errno == EINTR);
    if (r != 0 || info.si_pid != pid_) return std::nullopt;
    ExitStatus s;
    if (info.si_code == CLD_EXITED) s.code = info.si_status;
    else s.signal = info.si_status;
    status_ = s;
    return status_;
}

std::optional<ExitStatus> Child::try_wait() {
    std::lock_guard lock(mutex_);
    return reap_locked(false);
}

Result<ExitStatus> Child::wait() {
    // Wait on the pidfd without the lock, so another thread can still kill the group meanwhile.
    pollfd p{pidfd_.get(), POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, -1);
        if (r > 0) break;
        if (r < 0 && errno != EINTR) return AppError::coded(codes::wait_failed, errno_text(errno));
    }
    std::lock_guard lock(mutex_);
    auto s = reap_locked(true);
    if (!s) return AppError::coded(codes::wait_failed, errno_text(errno));
    return *s;
}

void Child::kill_group(int signal) {
    std::lock_guard lock(mutex_);
    ::kill(-pid_, signal);
}

Result<void> Child::write_stdin(std::string_view bytes) {
    if (!stdin_.valid()) return AppError::coded(codes::wait_failed, "the child's input is closed");
    while (!bytes.empty()) {
        ssize_t n = ::write(stdin_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return AppError::io(n < 0 ? errno : EPIPE);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

// ---- Lines ----

void LineSplitter::feed(std::string_view bytes, LineFn const& on_line, OverlongFn const& on_overlong) {
    while (!bytes.empty()) {
        auto nl = bytes.find('\n');
        std::string_view piece = bytes.substr(0, nl);
        if (discarding_) {
            dropped_ += piece.size();
        } else if (pending_.size() + piece.size() > max_) {
            discarding_ = true;
            dropped_ = pending_.size() + piece.size();
            pending_.clear();
            pending_.shrink_to_fit();
        } else if (nl != std::string_view::npos && pending_.empty()) {
            on_line(piece);  // the common case: the whole line is in this chunk, no copy
        } else {
            pending_.append(piece);
            if (nl != std::string_view::npos) {
                on_line(pending_);
                pending_.clear();
            }
        }
        if (nl == std::string_view::npos) return;
        if (discarding_) {
            if (on_overlong) on_overlong(dropped_);
            discarding_ = false;
            dropped_ = 0;
        }
        bytes.remove_prefix(nl + 1);
    }
}

void LineSplitter::finish(LineFn const& on_line, OverlongFn const& on_overlong) {
    if (discarding_) {
        if (on_overlong) on_overlong(dropped_);
    } else if (!pending_.empty()) {
        on_line(pending_);
    }
    pending_.clear();
    discarding_ = false;
    dropped_ = 0;
}

Result<void> read_lines(int fd, std::size_t max_line_bytes, LineSplitter::LineFn const& on_line,
                        LineSplitter::OverlongFn const& on_overlong) {
    LineSplitter splitter(max_line_bytes);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AppError::io(errno);
        if (n == 0) break;
        splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), on_line, on_overlong);
    }
    splitter.finish(on_line, on_overlong);
    return ok();
}

// ---- One-shot runs ----

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CancelSignal::fire() {
    if (fired_.exchange(true) || !fd_.valid()) return;
    std::uint64_t one = 1;
    while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

namespace {

// Fired once by the quit; every run watches it beside its own signal.
CancelSignal& quit_signal() {
    static CancelSignal signal;
    return signal;
}

}  // namespace

void stop_every_run() { quit_signal().fire(); }

Result<RunOutput> run(RunSpec spec) {
    auto program_name = spec.spawn.program.filename().string();
    auto cancelled = [&] {
        return AppError::coded(codes::cancelled, fmt::format("{} was stopped before it finished.", program_name));
    };
    auto& quit = quit_signal();
    auto stopped = [&] { return quit.fired() || (spec.cancel && spec.cancel->fired()); };
    if (stopped()) return cancelled();
    spec.spawn.stdin_mode = spec.input ? StdinMode::Pipe : StdinMode::Null;
    spec.spawn.stdout_mode = OutputMode::Pipe;
    spec.spawn.stderr_mode = OutputMode::Pipe;
    auto child = TRY(Child::spawn(spec.spawn));

    Fd in = child->take_stdin();
    Fd out = child->take_stdout();
    Fd err = child->take_stderr();
    std::string_view pending_input = spec.input ? std::string_view(*spec.input) : std::string_view();
    if (in.valid()) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
    if (in.valid() && pending_input.empty()) in.reset();

    auto deadline = std::chrono::steady_clock::now() + spec.time_limit;
    RunOutput output;
    bool exited = false;
    std::vector<char> buffer(64 * 1024);
    int cancel_fd = spec.cancel ? spec.cancel->fd() : -1;
    // Without a descriptor to wait on, the signals are looked at this often.
    long long const cancel_poll_ms = (spec.cancel && cancel_fd < 0) || quit.fd() < 0 ? 50 : 60'000;

    while (out.valid() || err.valid() || !exited) {
        if (stopped()) {
            child->kill_group(SIGKILL);
            return cancelled();
        }
        pollfd fds[6];
        int count = 0;
        int out_i = -1, err_i = -1, in_i = -1, exit_i = -1;
        if (out.valid()) { out_i = count; fds[count++] = {out.get(), POLLIN, 0}; }
        if (err.valid()) { err_i = count; fds[count++] = {err.get(), POLLIN, 0}; }
        if (in.valid()) { in_i = count; fds[count++] = {in.get(), POLLOUT, 0}; }
        if (!exited) { exit_i = count; fds[count++] = {child->exit_fd(), POLLIN, 0}; }
        if (cancel_fd >= 0) fds[count++] = {cancel_fd, POLLIN, 0};
        if (quit.fd() >= 0) fds[count++] = {quit.fd(), POLLIN, 0};

        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            child->kill_group(SIGKILL);
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(spec.time_limit).count();
            return AppError::coded(codes::timed_out,
                                   fmt::format("{} did not finish within {} seconds.", program_name, seconds));
        }
        int r = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(std::min<long long>(left.count(), cancel_poll_ms)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return AppError::coded(codes::wait_failed, errno_text(errno));
        }
        if (r == 0) continue;

        auto drain = [&](Fd& fd, std::string& into) -> Result<void> {
            ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ok();
            if (n < 0) return AppError::coded(codes::wait_failed, errno_text(errno));
            if (n == 0) fd.reset();
            else into.append(buffer.data(), static_cast<std::size_t>(n));
            return ok();
        };
        if (out_i >= 0 && fds[out_i].revents) TRY(drain(out, output.stdout_bytes));
        if (err_i >= 0 && fds[err_i].revents) TRY(drain(err, output.stderr_bytes));
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t n = ::write(in.get(), pending_input.data(), pending_input.size());
            if (n > 0) {
                pending_input.remove_prefix(static_cast<std::size_t>(n));
                if (pending_input.empty()) in.reset();
            } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            } else {
                log::debug(log_target, "{} closed its input early: {}", program_name,
                           errno_text(n < 0 ? errno : EPIPE));
                in.reset();
            }
        }
        if (exit_i >= 0 && fds[exit_i].revents) exited = true;
    }
    auto status = child->wait();
    if (!status) return status.error();
    output.status = *status;
    return output;
}

}  // namespace orvo::process
