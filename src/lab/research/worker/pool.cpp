/*
 * Keeps two pools of Python worker processes and lends them out one lease at a time.
 * checkout_worker reuses an idle process, starts a new one through start_worker or waits for a
 * change; finishing the lease puts the process back or destroys it and wakes the waiters. The
 * pool's mutex guards its idle list, counters, generation and closing flag, and is released before
 * a process is destroyed or a coroutine awaits. drain_pool raises the generation, so that
 * processes still lent out are dropped on return, and close_pools stops both pools from lending.
 */
#include "lab/research/worker/pool.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/wipe.h"
#include "core/app.h"
#include "core/async/spawn.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "lab/home/paths.h"
#include "lab/research/runtime/status.h"
#include "lab/home/secrets.h"
#include "lab/home/state.h"
#include "lab/research/worker/redact.h"
#include "platform/process.h"

namespace orvo::lab::worker {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

// A ready line or a result may be this long (64 MiB), line feed included.
constexpr std::size_t stdout_line_limit = 67'108'864;
constexpr std::size_t stdout_buffer = 65'536;
constexpr std::size_t stderr_buffer = 8'192;
constexpr std::size_t stderr_line_limit = 65'536;

// Orvo's own variables a worker sees; everything else of Orvo's environment stays out.
constexpr char const* inherited[] = {"PATH",      "HOME",           "USER",          "LOGNAME",          "LANG",
                                     "TZ",        "TMPDIR",         "XDG_CACHE_HOME", "XDG_DATA_HOME", "OPENBLAS_CORETYPE",
                                     "OPENBLAS_L2_SIZE"};
constexpr char const* data_inherited[] = {"HTTP_PROXY",  "HTTPS_PROXY", "NO_PROXY",      "ALL_PROXY",    "http_proxy",
                                          "https_proxy", "no_proxy",    "SSL_CERT_FILE", "SSL_CERT_DIR", "SOCRATA_APP_TOKEN"};

std::mutex state_creation;

std::optional<std::string> env_value(char const* name) {
    if (char const* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

}  // namespace

void StderrTail::push(std::string line) {
    std::lock_guard lock(mutex);
    if (lines.size() >= max_lines) lines.pop_front();
    lines.push_back(std::move(line));
}

std::optional<std::string> StderrTail::newest() {
    std::lock_guard lock(mutex);
    if (lines.empty()) return std::nullopt;
    return lines.back();
}

WorkerProcess::WorkerProcess(PoolKind pool, std::unique_ptr<process::Child> child) : pool(pool), child(std::move(child)) {}

// A process that still runs is killed before its pipes close, so destroying the object is enough
// to end it. The early returns of start_worker rely on this.
WorkerProcess::~WorkerProcess() {
    if (child && !exited()) kill_worker_tree(*child);
    stdin_pipe.reset();
    stdout_reader.reset();
    // The child's own end kills what is left of its group and reaps it.
}

bool WorkerProcess::exited() { return !child || child->try_wait().has_value(); }
int WorkerProcess::pid() const { return child ? child->pid() : 0; }

std::string WorkerProcess::tail_text() {
    auto newest = tail->newest();
    return newest ? fmt::format(" (last output: {})", *newest) : std::string();
}

// The total is idle plus busy: two idle and one lent out give 3 and 1. Processes still starting
// are left out. The pools are locked one after the other, so the two rows may stem from different
// moments.
std::vector<runtime::WorkerCount> WorkerState::counts() {
    std::vector<runtime::WorkerCount> out;
    for (auto* pool : {&compute, &data}) {
        std::lock_guard lock(pool->mutex);
        out.push_back({std::string(pool_name(pool->kind)), static_cast<std::int64_t>(pool->idle.size() + pool->busy),
                       static_cast<std::int64_t>(pool->busy)});
    }
    return out;
}

// Registers one object under two types, its own and runtime::WorkerPools, so both lookups reach
// the same pools. If a state exists already, the given timings and clock are ignored and the
// result is false; special timings therefore have to be installed before the first worker_state
// call.
bool install_worker_state(App& app, Timings timings, std::shared_ptr<core::Clock> clock) {
    std::lock_guard lock(state_creation);
    if (app.state().try_get<WorkerState>()) return false;
    auto state = std::make_shared<WorkerState>(timings, std::move(clock));
    app.state().manage(state);
    app.state().manage<runtime::WorkerPools>(state);
    return true;
}

std::shared_ptr<WorkerState> worker_state(App& app) {
    if (auto state = app.state().try_get<WorkerState>()) return state;
    // A caller that loses the race gets false here, which does no harm: the lookup below then
    // finds the winner's state.
    install_worker_state(app, Timings{}, core::clock(app));
    return app.state().try_get<WorkerState>();
}

// Clamped before the cast, since a negative setting would become a huge unsigned number: -3 and 0
// give 1, 20 gives 8.
std::size_t compute_pool_size(std::int64_t setting) { return static_cast<std::size_t>(std::clamp<std::int64_t>(setting, 1, 8)); }

// A lease dropped without finish, as on an exception, counts as not reusable, because nothing
// confirmed the state of its process. The busy count still goes down.
WorkerLease::~WorkerLease() {
    if (!finished_ && pool_) finish(false);
}

void WorkerLease::finish(bool reuse) {
    if (finished_ || !pool_) return;
    finished_ = true;
    std::unique_ptr<WorkerProcess> dropped;
    {
        std::lock_guard lock(pool_->mutex);
        if (pool_->busy > 0) --pool_->busy;
        // Reuse needs the caller's consent, an open pool, a live process and the current
        // generation. A process started in generation 4 and returned after a drain to 5 is
        // dropped, even if its call succeeded.
        if (reuse && process_ && !pool_->closing && process_->generation == pool_->generation && !process_->exited()) {
            process_->last_use = state_->clock->now();
            pool_->idle.push_back(std::move(process_));
        } else {
            dropped = std::move(process_);
        }
    }
    // Destroyed after the lock is released, as the destructor may have to kill a process. Waiters
    // are woken in either case: a dropped process frees a slot for a new one.
    dropped.reset();
    pool_->wake_waiters();
}

// Builds the environment from an allow-list and collects in spawn.keys the secret values to be
// redacted later. A compute worker returns early, before the provider keys, so its list stays
// empty.
WorkerSpawn worker_spawn_for(App& app, PoolKind kind, std::filesystem::path interpreter, std::filesystem::path python_src,
                             std::filesystem::path home) {
    WorkerSpawn spawn{std::move(interpreter), std::move(python_src), std::move(home), {}, {}};
    auto& env = spawn.env;
    for (char** names = environ; names && *names; ++names) {
        std::string_view entry(*names);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        auto name = entry.substr(0, eq);
        bool wanted = name.starts_with("LC_") ||
                      std::any_of(std::begin(inherited), std::end(inherited), [&](char const* n) { return name == n; });
        if (wanted) env.emplace_back(std::string(name), std::string(entry.substr(eq + 1)));
    }
    env.emplace_back("MIVOR_LAB_HOME", spawn.home.string());
    env.emplace_back("PYTHONPATH", spawn.python_src.string());
    env.emplace_back("PYTHONUTF8", "1");
    env.emplace_back("PYTHONIOENCODING", "utf-8");
    env.emplace_back("PYTHONUNBUFFERED", "1");
    // The lab's source folder may be a checkout or an installation: the worker never writes bytecode into it.
    env.emplace_back("PYTHONDONTWRITEBYTECODE", "1");
    env.emplace_back(compiled_env, compiled_folder(spawn.home).string());
    if (kind != PoolKind::Data) return spawn;

    for (auto const* name : data_inherited)
        if (auto value = env_value(name)) {
            env.emplace_back(name, *value);
            // The Socrata token authenticates like a key, so it is kept out of logs as one.
            if (std::string_view(name) == "SOCRATA_APP_TOKEN") spawn.keys.push_back(*value);
        }
    auto settings = settings::current(app);
    env.emplace_back("MIVOR_MASSIVE_RPM", std::to_string(settings.massiveRequestsPerMinute));
    env.emplace_back("MIVOR_MASSIVE_PLAN", settings.massivePlan);
    for (auto provider : secrets::providers) {
        auto const& info = secrets::provider_info(provider);
        auto key = secrets::worker_key_env(app, provider);
        if (!key) {
            // A key that cannot be read costs only its own provider; the worker still starts with
            // the others.
            log::warn(secrets::log_target, "the {} key could not be read: {}", info.label, key.error().text());
            continue;
        }
        if (!*key) continue;
        env.emplace_back(info.env_var, (*key)->str());
        spawn.keys.push_back((*key)->str());
    }
    if (!settings.secUserAgent.empty()) env.emplace_back("SEC_USER_AGENT", settings.secUserAgent);
    return spawn;
}

// Runs apart from the process object: it owns its reader and shares the keys and the tail, so
// these stay valid after the WorkerProcess is gone. It ends at the end of the stream or on a read
// error.
asio::awaitable<void> log_stderr(std::string label, std::unique_ptr<PipeReader> reader,
                                 std::shared_ptr<std::vector<std::string> const> keys, std::shared_ptr<StderrTail> tail) {
    std::string line;
    std::string repaired;
    for (;;) {
        auto reading = read_bounded_line(*reader, line, stderr_line_limit);
        auto read = co_await std::move(reading);
        if (!read || read->kind == LineRead::Kind::End) co_return;
        // An overlong line is left out and reading goes on; stopping here would leave the pipe
        // undrained, and a full pipe blocks the worker's writes.
        if (read->kind == LineRead::Kind::TooLong) continue;
        auto text = decode_line(line, repaired);
        if (text.empty()) continue;
        auto clean = redact(text, *keys);
        log::info(log_target, "[lab worker {}] {}", label, clean);
        // Clipping comes after redaction: a key cut in half first might no longer match, and its
        // beginning would stay in the tail.
        tail->push(unicode::clip(clean, StderrTail::max_chars));
    }
}

namespace {

struct ReadyLine {
    std::string python = "?";
    std::string code = "?";
};

enum class ReadyEnd { Ready, Ended };

// Skips whatever is not the ready line: overlong lines, text that is no JSON object, and objects
// whose ready is absent, false or not a boolean. {"ready":true,"python":"3.12"} ends the wait with
// python 3.12 and code "?".
asio::awaitable<ReadyEnd> await_ready_line(PipeReader& reader, ReadyLine& found) {
    std::string line;
    std::string repaired;
    for (;;) {
        auto reading = read_bounded_line(reader, line, stdout_line_limit);
        auto read = co_await std::move(reading);
        if (!read || read->kind == LineRead::Kind::End) co_return ReadyEnd::Ended;
        if (read->kind != LineRead::Kind::Line) continue;
        auto value = json_parse::parse_or_discard(decode_line(line, repaired));
        if (!value.is_object()) continue;
        auto ready = value.find("ready");
        if (ready == value.end() || !ready->is_boolean() || !ready->get<bool>()) continue;
        auto text = [&](char const* key) {
            auto it = value.find(key);
            return it != value.end() && it->is_string() ? it->get<std::string>() : std::string("?");
        };
        found.python = text("python");
        found.code = text("codeVersion");
        co_return ReadyEnd::Ready;
    }
}

// Steps 7 to 13 of a checkout: the runtime, the environment, the process and its ready line.
asio::awaitable<Result<std::unique_ptr<WorkerProcess>>> start_worker(App& app, WorkerState& state, PoolKind kind,
                                                                     std::uint64_t generation) {
    auto ready = runtime::ready_runtime(app);
    std::error_code ec;
    // The remembered interpreter may have been deleted since, so its file is looked up again; a
    // missing one leads to ensure_ready.
    if (!ready || !std::filesystem::is_regular_file(ready->interpreter, ec)) {
        auto checking = runtime::ensure_ready(app);
        auto checked = co_await std::move(checking);
        if (!checked) co_return std::move(checked).release_error();
        ready = runtime::ready_runtime(app);
        if (!ready)
            co_return AppError::coded(codes::runtime_not_ready,
                                      checked->detail ? *checked->detail : "The Python research runtime is not ready.");
    }
    auto paths = paths::current(app);
    if (!paths) co_return std::move(paths).release_error();
    auto spawn = worker_spawn_for(app, kind, ready->interpreter, ready->python_src, paths->home);

    process::SpawnSpec spec;
    spec.program = spawn.interpreter;
    spec.args = {"-X", "utf8", "-m", "mivor_lab.worker"};
    spec.env = std::move(spawn.env);
    spec.workdir = spawn.home;
    spec.stdin_mode = process::StdinMode::Pipe;
    // Taken before the spawn, so the time to create the process counts towards ready_wait.
    auto started_at = std::chrono::steady_clock::now();
    auto child = process::Child::spawn(spec);
    // The key texts of the environment have served their purpose.
    for (auto& [name, value] : spec.env) wipe(value);
    if (!child) {
        // This list would have moved into the worker's shared keys; a failed start leaves no
        // worker to own it.
        for (auto& key : spawn.keys) wipe(key);
        co_return AppError::coded(codes::worker_spawn, fmt::format("Could not start the research runtime ({}): {}",
                                                                   spawn.interpreter.string(), child.error().text()));
    }
    auto worker = std::make_unique<WorkerProcess>(kind, std::move(child).release_value());
    // The generation from the moment the slot was reserved, not the current one: a drain during
    // the start makes this process outdated, and finish then drops it.
    worker->generation = generation;
    worker->end_pause = state.timings.end_pause;
    worker->keys = std::make_shared<std::vector<std::string> const>(std::move(spawn.keys));
    auto ex = app.runtime().io().get_executor();
    auto in = worker->child->take_stdin();
    auto out = worker->child->take_stdout();
    if (!in.valid() || !out.valid()) {
        auto killing = terminate(*worker->child, state.timings.terminate_wait);
        co_await std::move(killing);
        co_return AppError::coded(codes::worker_spawn, "The research runtime's input/output pipes were not available.");
    }
    worker->stdin_pipe = std::make_unique<asio::posix::stream_descriptor>(ex, in.release());
    worker->stdout_reader = std::make_unique<PipeReader>(ex, out.release(), stdout_buffer);
    // A missing stderr pipe is tolerated; it costs the log lines and the tail. The reader starts
    // before the wait for the ready line, so that startup errors can reach the messages below.
    if (auto err = worker->child->take_stderr(); err.valid()) {
        auto label = fmt::format("{}#{}", pool_name(kind), worker->pid());
        auto reader = std::make_unique<PipeReader>(ex, err.release(), stderr_buffer);
        core::async::spawn(ex, log_stderr(std::move(label), std::move(reader), worker->keys, worker->tail),
                           "research worker stderr reader");
    }

    ReadyLine line;
    asio::steady_timer timer(ex, started_at + state.timings.ready_wait);
    auto waited = await_ready_line(*worker->stdout_reader, line);
    auto timed_out = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // Whichever ends first cancels the other: index 0 is the reader, index 1 the timer. as_tuple
    // makes the timer hand back its error code as a value instead of throwing.
    auto first = co_await (std::move(waited) || std::move(timed_out));
    if (first.index() == 1) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(state.timings.ready_wait).count();
        co_return AppError::coded(codes::worker_spawn, fmt::format("The research runtime's {} worker did not start within {} seconds{}.",
                                                                   pool_name(kind), seconds, worker->tail_text()));
    }
    if (std::get<0>(first) == ReadyEnd::Ended) {
        // The end of stdout can arrive before the last stderr lines are read; the pause gives
        // log_stderr time to store them for tail_text.
        auto pausing = pause(state.timings.startup_pause);
        co_await std::move(pausing);
        co_return AppError::coded(
            codes::worker_spawn,
            fmt::format("The research runtime's {} worker exited during startup{}. Check Data Sources → Research runtime.",
                        pool_name(kind), worker->tail_text()));
    }
    log::info(log_target, "lab {} worker ready (pid {}, python {}, code {})", pool_name(kind), worker->pid(), line.python,
              line.code);
    co_return std::move(worker);
}

}  // namespace

asio::awaitable<Result<WorkerLease>> checkout_worker(SteadyTime deadline, App& app, PoolKind kind) {
    auto state = worker_state(app);
    auto& pool = state->pool(kind);
    for (;;) {
        std::shared_ptr<core::async::Event> changed;
        std::vector<std::unique_ptr<WorkerProcess>> set_aside;
        std::unique_ptr<WorkerProcess> reused;
        bool start = false;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(pool.mutex);
            if (pool.closing) {
                lock.unlock();
                co_return AppError::coded(codes::shutting_down, "Orvo is closing; the research runtime accepts no new work.");
            }
            auto now = state->clock->now();
            std::vector<std::unique_ptr<WorkerProcess>> kept;
            for (auto& worker : pool.idle) {
                if (worker->generation == pool.generation && !worker->exited() && now - worker->last_use < state->timings.idle_limit)
                    kept.push_back(std::move(worker));
                else
                    set_aside.push_back(std::move(worker));
            }
            pool.idle = std::move(kept);
            if (!pool.idle.empty()) {
                // The process returned last is taken first, so surplus ones at the front stay
                // unused and reach the idle limit.
                reused = std::move(pool.idle.back());
                pool.idle.pop_back();
                ++pool.busy;
            } else {
                auto size = kind == PoolKind::Data ? 1 : compute_pool_size(settings::current(app).maxParallelCompute);
                // Starting processes count as taken. With a size of 3, one busy and one starting
                // allow another start; one busy and two starting make the caller wait. The compute
                // setting is read anew here, so a change applies to later decisions.
                if (pool.busy + pool.starting < size) {
                    // The slot is reserved before the lock is released, since start_worker
                    // suspends and other callers could otherwise exceed the size.
                    ++pool.starting;
                    generation = pool.generation;
                    start = true;
                } else {
                    // Picked up under the lock that found the pool full, so that no return of a
                    // worker can slip in between the two.
                    changed = pool.changed;
                }
            }
        }
        set_aside.clear();
        if (reused)
            co_return WorkerLease(state, &pool, std::move(reused));
        if (start) {
            auto starting = start_worker(app, *state, kind, generation);
            auto started = co_await std::move(starting);
            {
                std::lock_guard lock(pool.mutex);
                if (pool.starting > 0) --pool.starting;
                if (started) ++pool.busy;
            }
            if (!started) {
                pool.wake_waiters();
                co_return std::move(started).release_error();
            }
            co_return WorkerLease(state, &pool, std::move(started).release_value());
        }
        // A wake-up is no promise of a worker: another caller may have been quicker, so the loop
        // decides afresh with the same deadline.
        auto waiting = changed->wait_until(deadline);
        if (!co_await std::move(waiting))
            co_return AppError::coded(codes::timeout, fmt::format("Every {} worker of the research runtime stayed busy until "
                                                                  "the call timed out.",
                                                                  pool_name(kind)));
    }
}

// Retires a pool's processes without interrupting calls: idle ones are destroyed here, while busy
// and starting ones carry the old generation and go when their lease finishes.
void drain_pool(App& app, PoolKind kind) {
    auto state = worker_state(app);
    auto& pool = state->pool(kind);
    std::vector<std::unique_ptr<WorkerProcess>> retired;
    {
        std::lock_guard lock(pool.mutex);
        ++pool.generation;
        retired = std::move(pool.idle);
        pool.idle.clear();
    }
    if (!retired.empty()) log::info(log_target, "lab {} worker(s) retired: {}", pool_name(kind), retired.size());
    retired.clear();
    pool.wake_waiters();
}

void close_pools(App& app) {
    auto state = app.state().try_get<WorkerState>();
    if (!state) return;
    for (auto* pool : {&state->compute, &state->data}) {
        std::vector<std::unique_ptr<WorkerProcess>> taken;
        {
            std::lock_guard lock(pool->mutex);
            // From here on checkout_worker refuses new leases and finish keeps no process. Busy
            // ones are not killed here but dropped when their lease ends; waiting callers woken
            // below find the flag and get shutting_down.
            pool->closing = true;
            taken = std::move(pool->idle);
            pool->idle.clear();
        }
        taken.clear();
        pool->wake_waiters();
    }
}

}  // namespace orvo::lab::worker
