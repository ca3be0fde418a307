/*
 * Builds the shared remote-control state at start-up, carries settings changes into it, writes its
 * lists to disk and hands copies of its agent status to other threads. The second `init` loads the
 * state, registers it with the app, hooks later settings changes and starts the first apply. Work
 * on the agent's book runs on a strand over two private threads, and `publish` then copies what
 * other threads may read behind a mutex. The paired PCs, the controllers and the proven addresses
 * are saved under a save lock per file, and a damaged file is set aside before it is replaced.
 */
#include "remote/remote.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/app.h"
#include "core/async/spawn.h"
#include "core/runtime.h"
#include "remote/agent/service.h"
#include "remote/agent/standing.h"
#include "remote/client/presence.h"
#include "common/log.h"
#include "common/time_text.h"
#include "common/unicode.h"
#include "remote/codes.h"
#include "remote/limits.h"
#include "remote/store/store.h"
#include "remote/wire/text.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "storage/write_atomic.h"

namespace orvo::remote {
namespace {

namespace fs = std::filesystem;

bool something_at(fs::path const& path) {
    std::error_code ec;
    // `symlink_status` does not follow links, so a link whose target is gone still counts as
    // something in the way. The error code keeps a failed lookup from throwing.
    return fs::exists(fs::symlink_status(path, ec));
}

// Moves a file that was damaged at load time out of the way; false while it is still in place.
bool set_aside_if_damaged(bool& damaged, fs::path const& path) {
    if (!damaged) return true;
    // A failed move is no obstacle when nothing is at the path: there is no copy left to lose.
    // Otherwise the flag stays set, so the caller writes nothing and the next save tries the move
    // again.
    if (!settings::quarantine_file(path) && something_at(path)) return false;
    damaged = false;
    return true;
}

std::string trim_spaces(std::string_view text) {
    // Spelled out instead of `std::isspace`, which depends on the locale and is undefined for
    // negative `char` values, as the bytes of non-ASCII UTF-8 can be.
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

boost::asio::io_context::executor_type RemoteState::work_executor() {
    struct Worker {
        boost::asio::io_context io{2};
        // Keeps `run` from returning while no work is queued. It and `io` must stay declared above
        // the threads: members are built in order, and a thread may enter `serve` as soon as it is
        // built.
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
        // Two, so that one state's work waiting on a lock never holds up another's (tests run two states).
        std::thread threads[2] = {std::thread([this] { serve(); }), std::thread([this] { serve(); })};
        void serve() {
            pthread_setname_np(pthread_self(), "orvo-remote");
            io.run();
        }
    };
    // Never torn down: a thread of it may be in a keyring call that never answers, and the exit does not wait
    // for it; the process's end frees it.
    static Worker* const worker = new Worker;
    return worker->io.get_executor();
}

RemoteState::RemoteState(fs::path data_dir, std::string identity_id, std::string display_name, Handles handles,
                         NetworkOptions network)
    : data_dir_(std::move(data_dir)),
      identity_id_(std::move(identity_id)),
      network_(std::move(network)),
      key_store_(std::move(handles.keys)),
      hooks_(std::move(handles.hooks)),
      executor_(std::move(handles.executor)),
      disk_(std::move(handles.disk)),
      display_name_(std::move(display_name)),
      last_devices_save_(std::chrono::steady_clock::now()) {
    // Checks the members, not `handles`, whose pointers have been moved out by now.
    ORVO_VERIFY(key_store_ && hooks_ && executor_ && disk_);
}

RemoteState::~RemoteState() {
    // Nothing else holds the state by now, so its book is read here without the strand.
    std::uint64_t written = 0;
    {
        // The lock is let go before `save_standing`, which takes the same non-recursive mutex.
        std::lock_guard save(standing_save_mutex_);
        written = standing_written_;
    }
    if (book_.standing_changes <= written) return;
    if (auto saved = save_standing(book_.standing_changes, agent::standing_records(book_)); !saved)
        log::warn(agent_log_target, "couldn't save {}: {}", store::standing_file, saved.error().text());
}

std::shared_ptr<core::Wakeup> RemoteState::make_async_lock() {
    auto lock = std::make_shared<core::Wakeup>();
    lock->notify();
    return lock;
}

std::string RemoteState::display_name() const {
    std::shared_lock lock(settings_mutex_);
    return display_name_;
}

AgentConfig RemoteState::agent_config() const {
    std::shared_lock lock(settings_mutex_);
    return agent_config_;
}

// Builds the new copy without a lock, since the book belongs to the strand, and takes the mutex
// just for the swap, so readers wait briefly at most.
void RemoteState::publish() {
    PublishedAgent out;
    if (book_.agent) out.running_port = book_.agent->port;
    auto const& window = book_.pairing;
    // A window whose attempts are used up may still be in the book, but its code and expiry are no
    // longer shown.
    if (window && window->attempts < limits::max_pairing_attempts) {
        out.pairing_code.emplace(std::string(window->code.str()));
        out.pairing_expires_at = window->expires_at;
        out.pairing_expires = window->expires;
    }
    // Sessions are ordered by number, so the last entry is the one with the highest number.
    if (!book_.sessions.empty()) out.connected = book_.sessions.rbegin()->second.controller_name;
    out.message = book_.last_error ? book_.last_error : book_.pairing_notice;
    // The slots' map is copied only when it changed: a request looks its slot up here without a hop.
    bool slots_changed = !published_slots_ || published_slots_->size() != book_.connection_slots.size() ||
                         !std::equal(book_.connection_slots.begin(), book_.connection_slots.end(),
                                     published_slots_->begin());
    // The comparison reads `published_slots_` without the mutex. That holds because this method
    // alone replaces it, on the strand; other threads just read it. The map is const once
    // published, so a reader holding the old one is not disturbed by the swap.
    auto slots = slots_changed ? std::make_shared<std::map<std::string, std::shared_ptr<ConnectionSlot>> const>(
                                     book_.connection_slots)
                               : nullptr;
    std::lock_guard lock(published_mutex_);
    // Must come before the assignment, after which the old code's text can no longer be reached
    // from here.
    if (published_.pairing_code) platform::wipe(published_.pairing_code->str());
    published_ = std::move(out);
    if (slots) published_slots_ = std::move(slots);
}

PublishedAgent RemoteState::published_agent() const {
    std::lock_guard lock(published_mutex_);
    // The fields are copied by name, so one added to `PublishedAgent` must be added here too, or
    // readers will see it empty.
    PublishedAgent out{.running_port = published_.running_port,
                       .pairing_expires_at = published_.pairing_expires_at,
                       .pairing_expires = published_.pairing_expires,
                       .connected = published_.connected,
                       .message = published_.message};
    if (published_.pairing_code) out.pairing_code.emplace(std::string(published_.pairing_code->str()));
    return out;
}

std::shared_ptr<ConnectionSlot> RemoteState::published_slot(std::string const& device_id) const {
    std::shared_ptr<std::map<std::string, std::shared_ptr<ConnectionSlot>> const> slots;
    {
        // Held just while the pointer is copied; the search then runs on a map that no longer
        // changes.
        std::lock_guard lock(published_mutex_);
        slots = published_slots_;
    }
    // Null until the first `publish`, which the caller sees the same way as a PC without a slot.
    if (!slots) return nullptr;
    auto found = slots->find(device_id);
    return found == slots->end() ? nullptr : found->second;
}

void RemoteState::save_devices(Notify notify) {
    {
        std::lock_guard save(devices_save_mutex_);
        auto path = data_dir_ / store::devices_file;
        // Taken inside the save lock: with two overlapping saves, the one that writes last also
        // read the list last, so an older list never replaces a newer one.
        auto snapshot = paired_devices(*this);
        if (!set_aside_if_damaged(devices_file_damaged_, path)) {
            log::warn(log_target, "couldn't save devices.json: the unreadable file could not be set aside");
        } else if (auto written = storage::write_atomic(path, store::render_devices(snapshot)); !written) {
            log::warn(log_target, "couldn't save devices.json: {}", written.error().text());
        }
        last_devices_save_ = std::chrono::steady_clock::now();
    }
    // Called after the save lock is released, with a fresh copy of the list, and also when the
    // write failed, because the list in memory has changed either way.
    if (notify == Notify::Yes) hooks_->devices_changed(paired_devices(*this));
}

Result<void> RemoteState::save_controllers() {
    std::lock_guard save(controllers_save_mutex_);
    // Read under the save lock, as in `save_devices`, so overlapping saves cannot end with the
    // older list on disk.
    auto snapshot = read_controllers([](auto const& list) { return list; });
    auto path = data_dir_ / store::controllers_file;
    if (!set_aside_if_damaged(controllers_file_damaged_, path))
        return AppError::io_text("the unreadable controllers.json could not be set aside");
    return storage::write_atomic(path, store::render_controllers(snapshot));
}

Result<void> RemoteState::save_standing(std::uint64_t generation, std::vector<ProvenAddress> const& addresses) {
    std::lock_guard save(standing_save_mutex_);
    // Writers can arrive out of order. If generation 7 is on disk and 5 comes late, 5 is dropped
    // and reported as a success, since the file already holds something newer.
    if (generation <= standing_written_) return ok();
    auto path = data_dir_ / store::standing_file;
    if (!set_aside_if_damaged(standing_file_damaged_, path))
        return AppError::io_text("the unreadable remote-standing.json could not be set aside");
    TRY(storage::write_atomic(path, store::render_standing(addresses)));
    // Reached after a successful write alone, as `TRY` returns on failure, so a failed generation
    // can be tried again and the destructor still sees it as unwritten.
    standing_written_ = generation;
    return ok();
}

// Turns stored wall-clock times into steady ones by way of their age. A proof from one hour ago
// has an age of 3,600,000 ms, is below the default limit of 86,400,000, and enters the book at the
// steady time one hour back. The save lock is released before the call into the strand. It blocks,
// so it must not be called from a task.
void RemoteState::set_loaded_standing(std::vector<ProvenAddress> const& addresses, bool damaged) {
    {
        std::lock_guard save(standing_save_mutex_);
        standing_file_damaged_ = damaged;
    }
    auto now_ms = time_text::now_unix_ms();
    auto now = std::chrono::steady_clock::now();
    auto kept = std::chrono::duration_cast<std::chrono::milliseconds>(timings_.standing_kept).count();
    std::vector<std::tuple<std::int64_t, std::string, std::string>> fresh;
    for (auto const& a : addresses) {
        // A time ahead of the clock (the clock was set back) counts as now.
        auto age = std::max<std::int64_t>(0, now_ms - a.proven_at_ms);
        // An entry exactly as old as the limit is dropped.
        if (age < kept) fresh.emplace_back(age, a.address, a.controller);
    }
    // Sorts by age first, so the youngest entry leads and the reversed loop below begins with the
    // oldest.
    std::sort(fresh.begin(), fresh.end());
    call_blocking([&](AgentBook& book) {
        // Oldest first, so that each bound keeps the newest.
        for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
            auto const& [age, address, controller] = *it;
            agent::note_proven_address(book, address, controller, now - std::chrono::milliseconds(age));
        }
        // What was read is what the file holds.
        book.standing_changes = book.standing_taken;
    });
}

std::chrono::steady_clock::time_point RemoteState::last_devices_save() const {
    std::lock_guard lock(devices_save_mutex_);
    return last_devices_save_;
}

void RemoteState::set_loaded(std::vector<PairedDevice> devices, std::vector<ControllerRecord> controllers,
                             bool devices_damaged, bool controllers_damaged) {
    change_devices([&](auto& list) { list = std::move(devices); });
    change_controllers([&](auto& list) { list = std::move(controllers); });
    // The list locks above are already released, which keeps to the order of save lock before list
    // lock. `scoped_lock` takes both mutexes without risk of deadlock between them.
    std::scoped_lock lock(devices_save_mutex_, controllers_save_mutex_);
    devices_file_damaged_ = devices_damaged;
    controllers_file_damaged_ = controllers_damaged;
}

std::vector<PairedDevice> paired_devices(RemoteState const& state) {
    return state.read_devices([](auto const& list) { return list; });
}

void SessionLines::write(std::string const& controller_id, log::Level level, std::string_view message,
                         log::RunOfRecords::Clock::time_point now) {
    log::RunOfRecords* run = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Keyed by level as well, so a controller's warnings do not use up the allowance of its
        // ordinary lines. A new key starts as a null pointer and is filled below.
        auto& slot = runs_[{controller_id, level}];
        if (!slot)
            slot = std::make_unique<log::RunOfRecords>(level, std::string(agent_log_target), std::chrono::minutes(1),
                                                       lines_per_minute);
        run = slot.get();
    }
    // Runs are never removed while the state lives, so the pointer outlives the lock.
    run->record(message, now);
}

// A descriptor of its own stays valid after the connection's task closes the other one, and its
// number cannot pass to another file meanwhile. The socket itself stays open until both are
// closed. A negative descriptor or a failed duplication leaves -1, for which `unread` answers
// false.
PeerBytes::PeerBytes(int descriptor) : fd_(descriptor >= 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1) {}

PeerBytes::~PeerBytes() {
    if (fd_ >= 0) ::close(fd_);
}

bool PeerBytes::unread() const {
    int count = 0;
    // `FIONREAD` reports how many bytes are waiting without consuming them, so the task still
    // reads them all.
    return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &count) == 0 && count > 0;
}

bool is_controller(RemoteState const& state, std::string_view controller_id) {
    return state.read_controllers([&](auto const& list) {
        return std::any_of(list.begin(), list.end(), [&](auto const& c) { return c.id == controller_id; });
    });
}

std::string device_name(std::string_view configured, char const* computer_name) {
    // A name of nothing but spaces counts as not configured: "  Office  " gives "Office", while "
    // " falls through to the computer's name.
    if (auto name = trim_spaces(configured); !name.empty()) return wire::clean_name(name);
    if (computer_name) {
        std::string_view value(computer_name);
        // A host name is raw bytes from the system, so one that is not valid UTF-8 is passed over
        // for the fixed name.
        if (unicode::is_valid_utf8(value) && !trim_spaces(value).empty()) return wire::clean_name(value);
    }
    return "This PC";
}

std::string device_name(std::string_view configured) {
    // The computer's name on Linux is its host name.
    char host[256] = {};
    // One byte less than the buffer is offered, because a truncated name may come without a
    // terminator; the last byte stays zero and ends the string.
    bool named = gethostname(host, sizeof host - 1) == 0;
    return device_name(configured, named ? host : nullptr);
}

namespace agent {
bool update_config(RemoteState& state, AgentConfig config, std::string display_name) {
    std::unique_lock lock(state.settings_mutex_);
    auto const& old = state.agent_config_;
    // Compared before the assignments below, since `old` refers to the stored settings themselves.
    // A field added to `AgentConfig` belongs in this test too, or changing it alone will not start
    // an apply.
    bool changed = state.display_name_ != display_name || old.agent_port != config.agent_port ||
                   old.agent_enabled != config.agent_enabled || old.allow_screen != config.allow_screen ||
                   old.allow_control != config.allow_control;
    state.display_name_ = std::move(display_name);
    state.agent_config_ = config;
    return changed;
}
}  // namespace agent

Result<std::shared_ptr<RemoteState>> remote_state(App& app) {
    // Nothing is registered before `init` has run or after its load failed; callers then get the
    // not-ready error.
    if (auto state = app.state().try_get<RemoteState>()) return state;
    return AppError::coded(orvo::codes::not_ready, codes::not_ready_message);
}

void init(App& app) {
    // A key store registered beforehand takes precedence over the libsecret one.
    auto keyring = app.state().try_get<platform::KeyStore>();
    if (!keyring) keyring = platform::make_libsecret_key_store();
    init(app, {.keys = std::make_shared<PairingKeys>(std::move(keyring)),
               .hooks = host::app_hooks(app),
               .executor = host::app_executor(app),
               .disk = app.runtime().blocking().get_executor()});
}

void init(App& app, RemoteState::Handles handles) {
    auto devices = settings::get(app).devices;
    auto paths = app.state().try_get<storage::AppPaths>();
    ORVO_VERIFY(paths);
    AgentConfig config{.agent_port = devices.agentPort,
                       .agent_enabled = devices.agentEnabled,
                       .allow_screen = devices.allowScreen,
                       .allow_control = devices.allowControl};
    // Only a test build started for automation registers network options of its own.
    auto network = app.state().try_get<NetworkOptions>();
    auto loaded = store::load({.data_dir = paths->data_dir,
                               .display_name = device_name(devices.agentName),
                               .handles = std::move(handles),
                               .agent = config,
                               .network = network ? *network : NetworkOptions{}});
    if (!loaded) {
        log::error(log_target, "remote devices unavailable: {}", loaded.error().text());
        // Leaves before the state is registered and the settings hook is set, so later settings
        // changes do not start the agent either.
        return;
    }
    auto state = std::move(loaded).release_value();
    // The state's own name is handed back unchanged, because this call writes name and settings
    // together. Its answer is not needed: the apply below runs in any case.
    agent::update_config(*state, config, state->display_name());
    // A second start-up keeps the record already registered.
    app.state().manage(state);
    // Looked up again because it may differ from `state`; what follows must act on the registered
    // record.
    auto registered = app.state().try_get<RemoteState>();
    settings::set_apply_hook(app, settings::ApplyStep::Devices, [](App& app, Settings const&,
                                                                   Settings const& now) {
        // Looked up at each change instead of captured, so the hook does not keep the state alive.
        auto held = app.state().try_get<RemoteState>();
        if (!held) return;
        auto const& d = now.devices;
        AgentConfig changed{.agent_port = d.agentPort,
                            .agent_enabled = d.agentEnabled,
                            .allow_screen = d.allowScreen,
                            .allow_control = d.allowControl};
        // Saving settings that leave name and agent options as they were does not start another
        // apply.
        if (agent::update_config(*held, changed, device_name(d.agentName)))
            start_apply(app, std::move(held));
    });
    // The presence refresh runs once for the life of the record.
    if (registered == state) {
        auto presence = client::refresh_presence(registered);
        core::async::spawn(app, std::move(presence), "remote presence refresh");
    }
    start_apply(app, std::move(registered));
}

void start_apply(App& app, std::shared_ptr<RemoteState> state) {
    auto applying = agent::apply(std::move(state));
    core::async::spawn(app, std::move(applying), "remote settings apply");
}

}  // namespace orvo::remote
