// Remote control's one shared record, `RemoteState`: this installation's identity and name, the paired
// PCs and the controllers, the agent's pairing window and sessions, and the host handles. Start-up
// builds it once (`init`); everything else finds it through `remote_state`.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <utility>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"
#include "common/result.h"
#include "core/wakeup.h"
#include "platform/key_store.h"
#include "remote/host.h"
#include "remote/records.h"

namespace orvo {
class App;
}

namespace orvo::remote {

struct AgentConfig {
    std::uint16_t agent_port = 0;
    bool agent_enabled = false;
    bool allow_screen = false;
    bool allow_control = false;
};

// Where the agent listens and where the LAN scan looks. Only a test build started for automation
// changes them (loopback addresses, broadcast off, the peer as an extra target).
struct NetworkOptions {
    std::vector<std::string> extra_probe_targets;
    std::uint16_t discovery_port = 47820;
    std::uint16_t probe_port = 47820;
    std::string bind_address = "0.0.0.0";
    bool broadcast_probes = true;
};

// The waits of remote control, in one record so tests can shorten them.
struct Timings {
    std::chrono::milliseconds bind_retry{100};
    int bind_retries = 10;
    std::chrono::milliseconds handshake_limit{10'000};
    // A controller sends its first hello as soon as it is connected; a connection that has sent none by
    // then is dropped, so idle connections cannot hold the handshake places for long.
    std::chrono::milliseconds first_hello_limit{3'000};
    // The kernel holds a new connection back from the agent until its first bytes come, for about this long
    // (`TCP_DEFER_ACCEPT`): one that spoke takes its place with its hello already there, where no silent
    // newcomer can push it out, and a silent one shows only then. Zero shows every connection at once.
    std::chrono::seconds silent_held{1};
    std::chrono::milliseconds accept_pause{200};
    std::chrono::milliseconds receive_pause{500};
    std::chrono::milliseconds session_idle{150'000};
    // How long each of the LAN scan's callers listens: the command, the presence refresh and the
    // search for a PC that is not at its stored address.
    std::chrono::milliseconds discover_listen{1'500};
    std::chrono::milliseconds presence_listen{1'200};
    std::chrono::milliseconds search_listen{1'500};
    // The presence refresh: its period and the limit of a ping's answer.
    std::chrono::milliseconds presence_period{20'000};
    std::chrono::milliseconds ping_limit{3'000};
    // In place of every operation's own limit on the client's exchange, when set.
    std::optional<std::chrono::milliseconds> exchange_limit;
    // In place of every operation's own limit on the agent, when set.
    std::optional<std::chrono::milliseconds> operation_limit;
    // The whole pairing exchange, after the connection is made.
    std::chrono::milliseconds pair_limit{20'000};
    // How long the agent refuses an address whose connections keep ending before they prove anything: the
    // first such end costs nothing (connections get lost), each later one doubles the time, up to the most.
    std::chrono::milliseconds penalty_first{1'000};
    std::chrono::milliseconds penalty_most{60'000};
    // A source whose last unproven connection ended this long ago starts again with a clean record.
    std::chrono::milliseconds penalty_forgotten{600'000};
    // How long an address keeps the standing a proof from it earned: its connections take places before
    // those of sources that never proved anything, whatever penalties its other connections brought.
    std::chrono::milliseconds standing_kept{86'400'000};
    // The proven addresses' file is written at most once in this span, with the table as it is then; the
    // agent's stop and the state's end write what is still unwritten.
    std::chrono::milliseconds standing_write_every{5'000};
    // How long the agent's start waits for the controllers' keys before it listens anyway: a keyring that
    // does not answer keeps the agent closed no longer, and the controllers meanwhile are told it is locked.
    std::chrono::milliseconds keys_first_read{3'000};
};

// One IPv4 address of an interface that is up, with its broadcast address when it has one.
struct LanInterface {
    std::string address;
    std::optional<std::string> broadcast;
};
using InterfaceLister = std::function<std::vector<LanInterface>()>;

struct ConnectionSlot;
class RemoteState;

namespace agent {
// Copies the agent settings and this PC's name into the state; true when anything changed.
bool update_config(RemoteState& state, AgentConfig config, std::string display_name);
}  // namespace agent

struct AgentHandle {
    std::function<void()> stop;
    std::uint16_t port = 0;
};

struct PairingWindow {
    platform::SecretText code;  // six digits
    std::string expires_at;     // as the status shows it
    std::chrono::steady_clock::time_point expires;
    std::uint64_t number = 0;
    std::uint32_t attempts = 0;
    std::vector<std::string> failed_from;  // the address of each attempt that tested a wrong code, each once, in order
};

// What a connection's source has shown: its connections keep ending unproven and it is refused for a
// while, some ended unproven, none did, or its very address proved a paired key (a session or a pairing)
// lately.
enum class Standing { Penalised, Suspect, Clean, Proven };

// What the strand may know of a connection in its handshake without waiting for its task's word: a second
// descriptor of it, so that the kernel tells whether the peer has sent what the agent has not read yet, and
// what the task itself marks the moment it happens. Closed with it.
class PeerBytes {
public:
    explicit PeerBytes(int descriptor);
    PeerBytes(PeerBytes const&) = delete;
    PeerBytes& operator=(PeerBytes const&) = delete;
    ~PeerBytes();
    // Bytes from the peer wait unread.
    bool unread() const;
    // The task read the peer's hello, and is working on what the peer sent (rather than waiting for it).
    std::atomic<bool> spoke{false};
    std::atomic<bool> working{false};

private:
    int fd_;
};

// One accepted connection still in its handshake, in the order they were accepted.
struct PendingHandshake {
    std::uint64_t number = 0;
    std::string address;
    std::function<void(bool stalled)> drop;  // ends the connection's task; `stalled` counts against its source
    // Since when the agent has waited for the peer's next message; the far future while the agent itself
    // works on the last one.
    std::chrono::steady_clock::time_point waiting_since;
    // Set once its hello was read: a connection that has said something has come further than one that has
    // said nothing, and gives its place up only after all of those.
    bool spoke = false;
    // Its source's standing when it was accepted: the order in which places are given up, lowest first.
    Standing standing = Standing::Clean;
    // Held by an address that proved a key, or by a pairing attempt admitted into the open window: strangers'
    // newcomers never take its place.
    bool kept = false;
    // What the peer sent that the agent has not read yet: a peer that has answered is not given up.
    std::shared_ptr<PeerBytes> peer;
};

// A source (an IPv4 address, an IPv6 /64) whose connections ended before they proved anything: how many
// did, the last one's end, and until when its new connections are refused.
struct SourcePenalty {
    std::uint32_t unproven = 0;
    std::chrono::steady_clock::time_point last_unproven;
    std::chrono::steady_clock::time_point refused_until;
};

struct SessionEntry {
    std::string controller_id;
    std::string controller_name;
    std::function<void()> cancel;
    bool replaced = false;  // cancelled for a newer session of its controller; it ends on its own
};

enum class Notify { No, Yes };

// An address that proved a key: when it last did, and the controller that did (empty when it was read from
// a file that named none).
struct ProvenSource {
    std::chrono::steady_clock::time_point at;
    std::string controller;
};

// What the agent keeps while it runs, and the client's sessions: owned by the state's strand and changed
// only there (see `RemoteState::call` and `RemoteState::post`).
struct AgentBook {
    std::optional<AgentHandle> agent;
    std::optional<PairingWindow> pairing;
    std::uint64_t pairing_generation = 0;

    std::map<std::uint64_t, SessionEntry> sessions;
    std::uint64_t next_session = 1;
    // Each controller's count of operations still running, those whose answer was "timeout" or whose session
    // ended included. Its sessions and running operations hold the count and change it without a hop here;
    // the book only lets a controller's sessions find the same one while any of them holds it.
    std::map<std::string, std::weak_ptr<std::atomic<std::uint32_t>>> operations_by_controller;

    // The handshakes under way: a count per address and the same handshakes one by one, oldest first.
    // When every place is taken, a handshake of the lowest standing that has waited longest for its peer
    // gives its place to a newcomer of a better one; one kept for a proven source or a pairing never does.
    std::map<std::string, std::uint32_t> handshakes_by_address;
    std::vector<PendingHandshake> pending_handshakes;
    std::uint64_t next_handshake = 0;
    // The sources whose connections ended unproven, by source; a proven connection clears its source's.
    std::map<std::string, SourcePenalty> penalties;
    // The addresses a connection proved a key from, with the time of the last proof and its controller, each
    // controller's newest few (`limits::proven_addresses_per_controller`); kept in their file too, so that a
    // restart takes no standing away. `standing_changes` counts the changes worth writing (a new address or
    // controller, a time moved on by a minute or more), `standing_taken` the last one a writer took.
    std::map<std::string, ProvenSource> proven_sources;
    std::uint64_t standing_changes = 0;
    std::uint64_t standing_taken = 0;
    // When a writer last took the table, and whether one is waiting for its turn to write.
    std::chrono::steady_clock::time_point standing_taken_at;
    bool standing_writer = false;
    // The numbers of the accepted connections still open, sessions included.
    std::set<std::uint64_t> open_connections;

    std::optional<std::string> last_error;
    std::optional<std::string> pairing_notice;

    // One slot per paired PC the client has talked to, until the PC is removed or paired again.
    std::map<std::string, std::shared_ptr<ConnectionSlot>> connection_slots;
};

// Each controller's session lines (connected, disconnected, a session closed on an error): the first few a
// minute are written as they come and the rest counted, so that a controller in a reconnect loop cannot push
// the rest of the log, its own pairing record among it, out of the log's single file. Safe from any thread.
class SessionLines {
public:
    // A controller in an ordinary reconnect writes two lines a session: this many a minute are some sessions'
    // worth, and far below what fills the log.
    static constexpr std::uint32_t lines_per_minute = 12;

    void write(std::string const& controller_id, log::Level level, std::string_view message,
               log::RunOfRecords::Clock::time_point now = log::RunOfRecords::Clock::now());

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, log::Level>, std::unique_ptr<log::RunOfRecords>> runs_;
};

// The paired controllers' long-term keys, kept in memory while the agent runs. They are read from the keyring
// on a thread of their own, never on one that serves connections: when the agent starts, and again when the
// keyring reports an unlock. A hello only looks here, so however many come, none reaches the keyring or waits
// for it. A key that could not be read (the keyring locked, or not answering yet) is kept as unreadable until
// the next read. Each key is wiped as it leaves. Safe from any thread.
class ControllerKeys {
public:
    struct Kept {
        std::optional<transport::Key32> key;
        bool unreadable = false;
        // The number of the change that kept it (a pairing), 0 when a read found it: a read that began
        // before that change found an older key.
        std::uint64_t kept_at = 0;
    };
    // The reads' own bookkeeping.
    struct Reads {
        bool running = false;  // a read is under way on its thread
        bool again = false;    // asked for while one ran: one more follows it
        // Moved on when the keys are wiped: what a read begun before finds is dropped.
        std::uint64_t epoch = 0;
        std::uint64_t changes = 0;  // the keys kept one by one so far
        std::shared_ptr<void> unlock_watch;  // held while the agent runs
        std::vector<std::function<void()>> when_read;
    };
    using KeptKeys = std::map<std::string, Kept, std::less<>>;
    // Runs `work(kept, loaded)` under the lock: the keys by controller id, and whether a read finished.
    template <class F>
    auto with(F&& work) {
        std::lock_guard lock(mutex_);
        return work(kept_, loaded_);
    }
    template <class F>
    auto with_reads(F&& work) {
        std::lock_guard lock(mutex_);
        return work(kept_, loaded_, reads_);
    }

private:
    std::mutex mutex_;
    KeptKeys kept_;
    bool loaded_ = false;
    Reads reads_;
};

// The agent's part of its status, as the strand last left it: read from any thread without a hop.
struct PublishedAgent {
    std::optional<std::uint16_t> running_port;
    // The window's code and expiry while it is open and has attempts left; its expiry is checked by the
    // reader, since it passes without the strand doing anything.
    std::optional<platform::SecretText> pairing_code;
    std::optional<std::string> pairing_expires_at;
    std::chrono::steady_clock::time_point pairing_expires;
    std::optional<std::string> connected;  // the latest session's controller
    std::optional<std::string> message;    // the start failure, else the pairing notice
};

// Remote control's one shared record.
//
// Ownership: the agent's bookkeeping and the client's slots (`AgentBook`) belong to one strand. Code
// reaches them only through `call` (a task awaits the work on the strand and resumes on its own executor;
// from the strand itself it runs in place), `call_blocking` (the same for a plain thread outside the runtime)
// or `post` (runs there later). The strand runs on remote control's own threads, not on the runtime's: its
// work is short bookkeeping that never waits, so a caller's answer never needs the caller's own context. After every piece of work the strand publishes
// `PublishedAgent` and the slots' map, which other threads read without a hop.
//
// The paired PCs and the controllers are read on every request from many executors, so they stay
// behind locks of their own instead of taking a hop to the strand; they are reached only through
// `read_…`/`change_…`. Every field is private but the settings fixed at load, the test knobs and the
// start-or-stop lock.
//
// Locks that stay, each taken alone or in the order written (never the other way, never across a wait,
// never while calling into the strand):
//   devices_save_mutex_ → devices_' lock          (the paired PCs; the client side, on many executors)
//   controllers_save_mutex_ → controllers_' lock  (the controllers; read by every session request)
//   settings_mutex_                               (the agent settings and this PC's name)
//   published_mutex_                              (the published copies; written only by the strand)
// `agent_lock_` is an async lock held across a whole start or stop of the agent service, waits included;
// it is taken before anything above.
class RemoteState : public std::enable_shared_from_this<RemoteState> {
public:
    struct Handles {
        std::shared_ptr<PairingKeys> keys;
        std::shared_ptr<RemoteHooks> hooks;
        std::shared_ptr<RemoteExecutor> executor;
        // Where the files that change with network traffic are written: the runtime's blocking pool.
        boost::asio::any_io_executor disk;
    };

    RemoteState(std::filesystem::path data_dir, std::string identity_id, std::string display_name, Handles handles,
                NetworkOptions network = {});
    RemoteState(RemoteState const&) = delete;
    // Writes the proven addresses not yet on disk.
    ~RemoteState();
    static std::shared_ptr<core::Wakeup> make_async_lock();
    RemoteState& operator=(RemoteState const&) = delete;

    // Runs `work(book)` on the strand and resumes the awaiting task on its own executor with the result, or
    // rethrows there what the work threw; the task holds no thread meanwhile. From the strand itself it runs
    // in place. `work` may refer to the caller's locals: the caller stays suspended until the work is done.
    template <class F>
    auto call(F work) -> boost::asio::awaitable<std::invoke_result_t<F&, AgentBook&>> {
        using R = std::invoke_result_t<F&, AgentBook&>;
        if (strand_.running_in_this_thread()) co_return run_published(work);
        if constexpr (std::is_void_v<R>)
            co_await hop<void(std::exception_ptr)>(work);
        else
            co_return std::move(*co_await hop<void(std::exception_ptr, std::optional<R>)>(work));
    }
    // The same for a plain thread outside the runtime (the shell's thread, which answers the synchronous
    // commands): it blocks until the work is done. Never from a task.
    template <class F>
    auto call_blocking(F&& work) -> std::invoke_result_t<F&, AgentBook&> {
        using R = std::invoke_result_t<F&, AgentBook&>;
        if (strand_.running_in_this_thread()) return run_published(work);
        std::packaged_task<R()> task([this, &work]() -> R { return run_published(work); });
        auto answer = task.get_future();
        boost::asio::post(strand_, [&task] { task(); });
        return answer.get();
    }
    // Runs `work(book)` on the strand later; nothing when the state is gone by then.
    template <class F>
    void post(F work) {
        boost::asio::post(strand_, [weak = weak_from_this(), work = std::move(work)]() mutable {
            auto held = weak.lock();
            if (!held) return;
            work(held->book_);
            held->publish();
        });
    }

    PublishedAgent published_agent() const;
    // The slot of a paired PC when there is one, without a hop.
    std::shared_ptr<ConnectionSlot> published_slot(std::string const& device_id) const;

    // Writes the paired PCs to "devices.json"; failures are logged. With Notify::Yes the UI is told.
    void save_devices(Notify notify);
    // Writes the controllers to "controllers.json"; the caller logs a failure.
    Result<void> save_controllers();
    // Writes the proven addresses to "remote-standing.json", unless a list of a later `generation` was
    // written already; the caller logs a failure.
    Result<void> save_standing(std::uint64_t generation, std::vector<ProvenAddress> const& addresses);

    std::string display_name() const;
    AgentConfig agent_config() const;

    // Set at load and never changed.
    std::filesystem::path const data_dir_;
    std::string const identity_id_;
    NetworkOptions const network_;
    // The waits, and the interfaces the agent's addresses come from: tests set them before the state is
    // shared and nothing changes them afterwards.
    Timings timings_;
    InterfaceLister interfaces_;
    std::shared_ptr<PairingKeys> const key_store_;
    std::shared_ptr<RemoteHooks> const hooks_;
    std::shared_ptr<RemoteExecutor> const executor_;
    boost::asio::any_io_executor const disk_;

    std::shared_ptr<core::Wakeup> agent_lock_ = make_async_lock();
    SessionLines session_lines_;
    ControllerKeys controller_keys_;

    // The paired PCs and the controllers, each behind its own lock: `read_…` runs `look(list)` under the
    // shared lock, `change_…` runs `edit(list)` under the exclusive one, and each answers what the function
    // answers. Neither function may call back into the state; what they answer must not point into the list.
    template <class F>
    auto read_devices(F&& look) const { return devices_.read(look); }
    template <class F>
    auto change_devices(F&& edit) { return devices_.change(edit); }
    template <class F>
    auto read_controllers(F&& look) const { return controllers_.read(look); }
    template <class F>
    auto change_controllers(F&& edit) { return controllers_.change(edit); }
    // When the paired PCs were last written to their file.
    std::chrono::steady_clock::time_point last_devices_save() const;
    // At load: the lists read from their files, and which files could not be read (each is set aside before
    // the first save replaces it, so the owner's only copy is never silently overwritten).
    void set_loaded(std::vector<PairedDevice> devices, std::vector<ControllerRecord> controllers, bool devices_damaged,
                    bool controllers_damaged);
    // The same for the proven addresses: those still within `standing_kept`, the newest when there are
    // more than the agent keeps, each at the steady time as long ago as its stored time.
    void set_loaded_standing(std::vector<ProvenAddress> const& addresses, bool damaged);

private:
    friend bool agent::update_config(RemoteState& state, AgentConfig config, std::string display_name);

    // On the strand, after each piece of work.
    void publish();
    // On the strand: the work, then the publishing, however the work ends.
    template <class F>
    auto run_published(F& work) -> std::invoke_result_t<F&, AgentBook&> {
        struct Publish {
            RemoteState& state;
            ~Publish() { state.publish(); }
        } publish{*this};
        return work(book_);
    }
    // `call`'s way there and back without a task of its own (one is a frame, a strand and three posts on
    // every request a session serves): the work is posted to the strand, and its value or exception is
    // posted back to the awaiting task's executor, which is kept from running out of work meanwhile. A
    // value travels in an optional: the completion needs an empty state, which most answers lack.
    template <class Signature, class F>
    auto hop(F& work) {
        return boost::asio::async_initiate<decltype(boost::asio::use_awaitable) const, Signature>(
            [this, &work](auto handler) {
                auto back = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                                boost::asio::execution::outstanding_work.tracked);
                boost::asio::post(strand_, [this, &work, back = std::move(back), handler = std::move(handler)]() mutable {
                    std::exception_ptr failure;
                    if constexpr (std::is_void_v<std::invoke_result_t<F&, AgentBook&>>) {
                        try {
                            run_published(work);
                        } catch (...) {
                            failure = std::current_exception();
                        }
                        boost::asio::post(back, [handler = std::move(handler), failure]() mutable {
                            std::move(handler)(failure);
                        });
                    } else {
                        std::optional<std::invoke_result_t<F&, AgentBook&>> value;
                        try {
                            value.emplace(run_published(work));
                        } catch (...) {
                            failure = std::current_exception();
                        }
                        boost::asio::post(back, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
                            std::move(handler)(failure, std::move(value));
                        });
                    }
                });
            },
            boost::asio::use_awaitable);
    }

    // Every remote state's work runs on two threads of remote control's own: the system executor would start
    // two threads per core for the rest of the process for work that is a few map changes at a time.
    static boost::asio::io_context::executor_type work_executor();
    boost::asio::strand<boost::asio::io_context::executor_type> strand_{work_executor()};
    AgentBook book_;

    mutable std::shared_mutex settings_mutex_;
    AgentConfig agent_config_;
    std::string display_name_;

    // A value behind a reader-writer lock, reached only by running a function under it.
    template <class T>
    class Guarded {
    public:
        template <class F>
        auto read(F& look) const {
            std::shared_lock lock(mutex_);
            return look(std::as_const(value_));
        }
        template <class F>
        auto change(F& edit) {
            std::unique_lock lock(mutex_);
            return edit(value_);
        }

    private:
        mutable std::shared_mutex mutex_;
        T value_;
    };

    Guarded<std::vector<ControllerRecord>> controllers_;
    Guarded<std::vector<PairedDevice>> devices_;

    mutable std::mutex devices_save_mutex_;
    std::mutex controllers_save_mutex_;
    std::chrono::steady_clock::time_point last_devices_save_;
    std::mutex standing_save_mutex_;
    // Guarded by the file's save lock.
    bool devices_file_damaged_ = false;
    bool controllers_file_damaged_ = false;
    bool standing_file_damaged_ = false;
    std::uint64_t standing_written_ = 0;

    mutable std::mutex published_mutex_;
    PublishedAgent published_;
    std::shared_ptr<std::map<std::string, std::shared_ptr<ConnectionSlot>> const> published_slots_;
};

// Start-up: builds and registers the state. Never fails; a failed load leaves remote control off.
void init(App& app);
// The same with the handles given, so tests choose the keyring, the hooks and the executor.
void init(App& app, RemoteState::Handles handles);

Result<std::shared_ptr<RemoteState>> remote_state(App& app);
// Runs one start-or-stop of the agent service on the runtime, after start-up or a settings change.
void start_apply(App& app, std::shared_ptr<RemoteState> state);
std::vector<PairedDevice> paired_devices(RemoteState const& state);
// Whether the controller with this id is paired with this PC.
bool is_controller(RemoteState const& state, std::string_view controller_id);
// The trimmed configured name, else the computer name, else "This PC"; cleaned like any display name.
std::string device_name(std::string_view configured);
// The same with the computer's own name given (null: it has none).
std::string device_name(std::string_view configured, char const* computer_name);

}  // namespace orvo::remote
