// The chat engine's shared state and the records of one session and one turn: the session map, the
// running-turn map, the pending stops, the per-session channels and locks, and the turn's streaming answer.
// Used only inside the engine; includes Asio.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "chat/engine/options.h"
#include "chat/store/records.h"
#include "claude/protocol.h"
#include "core/async/event.h"
#include "core/async/one_shot.h"
#include "core/async/queue.h"
#include "settings/types.h"

namespace orvo {
class App;
}

namespace orvo::chat::engine {

namespace asio = boost::asio;

inline constexpr char const* log_target = "mivor_lib::chat::engine";
inline constexpr char const* session_log_target = "mivor_lib::chat::engine::session";

struct ErrorSlot {
    std::string message;
    std::optional<std::string> code;
};

// Whether the owner's message of a turn is stored yet. The message goes to Claude Code while it is being
// stored and the answer streams meanwhile; the answer is stored and ended only once the message is, and a turn
// whose message could not be stored is stopped and keeps nothing.
class Durable {
public:
    explicit Durable(asio::any_io_executor executor) : settled_(std::move(executor)) {}
    Durable(Durable const&) = delete;
    Durable& operator=(Durable const&) = delete;

    void stored() { settled_.set(); }
    // `reason` is the store's error text, such as "<folder> can't be written: <why>".
    void not_stored(std::string reason) {
        reason_ = std::move(reason);
        failed_ = true;
        settled_.set();
    }
    bool settled() const { return settled_.is_set(); }
    bool failed() const { return failed_.load(); }
    // Why the message was not stored; read once failed() is true.
    std::string const& reason() const { return reason_; }
    asio::awaitable<void> wait() { return settled_.wait(); }

private:
    core::async::Event settled_;
    std::atomic<bool> failed_{false};
    std::string reason_;
};

// Completes once the message is stored or its storing failed; at once without a record.
asio::awaitable<void> until_settled(std::shared_ptr<Durable> durable);

// Writes a turn's streaming snapshots on the blocking pool, one at a time and in order, so a reader never
// waits for a conversation file; a snapshot that comes while one is being written replaces the one waiting.
class SnapshotWriter : public std::enable_shared_from_this<SnapshotWriter> {
public:
    void save(App& app, std::string const& conversation_id, store::ChatMessage snapshot);
    // Drops the snapshot waiting and returns once none is being written: the turn's closing save comes next
    // and is never overtaken.
    void settle();
    // Returns once every snapshot handed over is written; the blocking pool must be running.
    void wait_written();

private:
    void write(App& app, std::string const& conversation_id, std::uint64_t round);

    std::mutex mutex_;
    std::condition_variable idle_;
    std::optional<store::ChatMessage> waiting_;
    bool queued_ = false;
    bool writing_ = false;
    std::uint64_t round_ = 0;  // a write queued in an earlier round was given up by `settle`
};

// The streaming answer of a turn with what its assembly and saving keep beside it.
struct AnswerBookkeeping {
    store::ChatMessage answer;
    std::string conversation_id;
    std::shared_ptr<Durable> durable;  // none when the owner's message was stored before the turn began
    std::optional<ErrorSlot> error;
    SteadyTime last_save{};
    bool unsaved = false;
    std::shared_ptr<SnapshotWriter> snapshots = std::make_shared<SnapshotWriter>();
    // Per streamed API message: content block index → position in `answer.blocks`, and tool input pieces.
    std::unordered_map<std::uint64_t, std::size_t> block_positions;
    std::unordered_map<std::uint64_t, std::string> partial_inputs;
    // For the whole turn.
    std::unordered_set<std::string> streamed_message_ids;
    std::unordered_set<std::string> started_tool_ids;
    std::unordered_map<std::string, std::string> refused_tools;
};

// Where a conversation's Claude Code session stands: the last main assistant message it recorded, when known
// (a session Orvo started fresh in this run has none yet; one resumed from an earlier run is unknown until then).
struct TurnAnchor {
    bool known = false;
    std::optional<std::string> last_assistant;
};
// The conversation's last turn as handed to Claude Code, which a repeat of it undoes first.
struct LastTurn {
    std::string user_message_id;
    std::string prompt_uuid;  // the uuid of the user line Claude Code got
    TurnAnchor before;        // the session's position before the line
    bool delivered = false;   // the line reached a session
};
// A session resumed back at `anchor` with the turn sent as `drop` left out.
struct Rewind {
    std::string anchor;
    std::string drop;
};

struct ChatTurn {
    AnswerBookkeeping book;
    std::string user_message_id;
    std::string prompt_uuid;  // the uuid in `user_line`
    std::optional<Rewind> rewind;  // a repeated turn: the session it needs
    bool fresh = false;            // a repeated turn that opened its session: start a new one
    std::string user_line;  // the stream-JSON user line, ending with "\n"
    std::optional<store::ConversationMeta> meta;  // the conversation's summary for the first start of its session
    SteadyTime started{};
    store::MessageSource source = store::MessageSource::Text;
    bool stopped = false;
    bool retry = false;
};

// What a session reports about the turn it held.
struct ResultOutcome {
    claude::protocol::Result result;
    std::unique_ptr<ChatTurn> turn;
};
struct ClosedOutcome {
    std::unique_ptr<ChatTurn> turn;
};
using TurnOutcome = std::variant<ResultOutcome, ClosedOutcome>;

// The one-shot channel of a turn's outcome. A sender dropped without sending wakes the receiver empty-handed.
using OutcomeChannel = core::async::OneShot<TurnOutcome>;
using OutcomeSender = OutcomeChannel::Sender;

struct TurnSlot {
    std::unique_ptr<ChatTurn> turn;
    std::optional<OutcomeSender> sender;
};

// The session's temporary files; removed with the session record.
class SessionTempFiles {
public:
    SessionTempFiles() = default;
    SessionTempFiles(SessionTempFiles&&) = default;
    SessionTempFiles& operator=(SessionTempFiles&&) = default;
    SessionTempFiles(SessionTempFiles const&) = delete;
    ~SessionTempFiles();
    void add(std::filesystem::path path) { paths_.push_back(std::move(path)); }
    std::vector<std::filesystem::path> const& paths() const { return paths_; }

private:
    std::vector<std::filesystem::path> paths_;
};

// One running Claude Code child of a conversation, shared by the session map, the turn in progress and the
// session's own tasks.
class ChatSession {
public:
    // `carried_cost` is the cumulative cost the Claude Code session had reached in an earlier child, for a child
    // that resumes it: Claude Code goes on counting from there.
    ChatSession(asio::any_io_executor executor, std::string conversation_id, pid_t pid, ClaudeMode mode,
                SessionTempFiles files, SteadyTime now, double carried_cost = 0)
        : conversation_id(std::move(conversation_id)), pid(pid), mode(mode), stdin_queue(executor),
          kill_request(executor), exit_signal(executor), input_closed(executor), error_output_done(executor),
          temp_files_(std::move(files)),
          last_activity_(now), cost_(carried_cost), carried_(carried_cost > 0) {}
    ChatSession(ChatSession const&) = delete;
    ChatSession& operator=(ChatSession const&) = delete;

    std::string const conversation_id;
    pid_t const pid;
    ClaudeMode const mode;

    // Lines for the child's standard input: many writers, one reader. Pushing never blocks; once closed, later
    // lines are dropped and the reader ends after the lines already queued. Its lock is taken alone, or last
    // under the engine's `sessions_mutex` (a launch that lost the race closes its queue).
    core::async::Queue<std::string> stdin_queue;
    core::async::Event kill_request;
    core::async::Event exit_signal;        // the child has exited
    core::async::Event input_closed;       // the input writer has ended
    core::async::Event error_output_done;  // the error-output reader has ended

    std::atomic<bool> alive{true};
    std::atomic<bool> replace{false};
    // Set when the child's output has ended: an input closed after that did not end the child.
    std::atomic<bool> output_ended{false};
    // Set when Orvo closed the child's input while its output was still open; an exit after that (or after a
    // kill) was asked for.
    std::atomic<bool> input_ended_by_us{false};
    std::atomic<std::uint64_t> turn_counter{0};

    // The turn slot, under `state_mutex`. Taken last: after the engine's `stops_mutex` or `sessions_mutex`
    // when one is held, and no other lock is taken while it is held.
    std::mutex state_mutex;
    std::optional<TurnSlot> slot;

    // Each of these has its own short lock, and none is taken while another of them or `state_mutex` is held.
    // `last_activity` and `touch` are also called under the engine's `sessions_mutex`.
    std::optional<std::string> last_error() const;
    void set_last_error(std::string text);
    std::string error_output() const;
    void set_error_output(std::string text);
    SteadyTime last_activity() const;
    void touch(SteadyTime now);
    // Records the session's new cumulative cost and answers the cost of the turn it closes (never negative). A
    // first total below the carried one shows a child that counted from zero, and is the turn's cost whole.
    double turn_cost(double cumulative, std::optional<std::string> claude_session_id);
    // The Claude Code session id and the cumulative cost of the child's last result, once there was one.
    std::optional<std::pair<std::string, double>> last_total() const;

    // Control request id → approval id of the permission prompts waiting for an answer.
    void add_prompt(std::string request_id, std::string approval_id);
    std::optional<std::string> take_prompt(std::string const& request_id);
    bool has_prompt(std::string const& request_id);
    std::vector<std::string> take_all_prompts();

private:
    SessionTempFiles temp_files_;
    mutable std::mutex error_mutex_;
    std::optional<std::string> last_error_;
    mutable std::mutex output_mutex_;
    std::string error_output_;
    mutable std::mutex activity_mutex_;
    SteadyTime last_activity_;
    mutable std::mutex cost_mutex_;
    double cost_ = 0;
    bool carried_ = false;  // `cost_` is still the carried cost
    std::optional<std::string> claude_session_id_;
    std::mutex prompts_mutex_;
    std::unordered_map<std::string, std::string> prompts_;
};

using SessionPtr = std::shared_ptr<ChatSession>;

// The part of the engine that session tasks keep alive.
struct EngineShared {
    EngineShared(App& app, EngineOptions options) : app(app), options(std::move(options)) {}
    App& app;
    EngineOptions const options;

    SteadyTime now() const { return options.clock->now(); }

    // Lock order: `stops_mutex` or `sessions_mutex` (never both at once), then a session's `state_mutex`.
    // Under `sessions_mutex` a session's activity lock and its input queue's lock may be taken too.
    // `history_mutex` and the engine's `turns_mutex` are taken alone.

    // Held only for lookups and updates, never across a wait.
    std::mutex sessions_mutex;
    std::unordered_map<std::string, SessionPtr> sessions;

    // A hand-over claims a session's turn slot and `stop_turn` marks it stopped under this lock, so the two
    // never miss each other.
    std::mutex stops_mutex;
    std::unordered_set<std::string> pending_stops;

    // Per conversation, for repeating its last turn; each held only for a lookup or an update.
    std::mutex history_mutex;
    std::unordered_map<std::string, TurnAnchor> anchors;
    std::unordered_map<std::string, LastTurn> last_turns;
    // Claude Code session id → the cumulative cost its last child that ended by itself had reported. Claude Code
    // saves the total when it shuts down (not when it is killed) and a child resuming the session counts on from
    // the saved one.
    std::unordered_map<std::string, double> session_costs;

    TurnAnchor anchor(std::string const& conversation_id) {
        std::lock_guard lock(history_mutex);
        auto found = anchors.find(conversation_id);
        return found == anchors.end() ? TurnAnchor{} : found->second;
    }
    void set_anchor(std::string const& conversation_id, TurnAnchor anchor) {
        std::lock_guard lock(history_mutex);
        anchors[conversation_id] = std::move(anchor);
    }
    std::optional<LastTurn> last_turn(std::string const& conversation_id) {
        std::lock_guard lock(history_mutex);
        auto found = last_turns.find(conversation_id);
        return found == last_turns.end() ? std::nullopt : std::optional<LastTurn>(found->second);
    }
    void set_last_turn(std::string const& conversation_id, LastTurn turn) {
        std::lock_guard lock(history_mutex);
        last_turns[conversation_id] = std::move(turn);
    }
    double session_cost(std::string const& claude_session_id) {
        std::lock_guard lock(history_mutex);
        auto found = session_costs.find(claude_session_id);
        return found == session_costs.end() ? 0.0 : found->second;
    }
    void set_session_cost(std::string const& claude_session_id, double cumulative) {
        std::lock_guard lock(history_mutex);
        session_costs[claude_session_id] = cumulative;
    }
};

// The managed state of the engine.
struct ChatEngine {
    explicit ChatEngine(std::shared_ptr<EngineShared> shared) : shared(std::move(shared)) {}
    std::shared_ptr<EngineShared> shared;
    std::mutex turns_mutex;  // taken alone
    std::unordered_map<std::string, bool> running_turns;
};

// Clears the conversation's running-turn entry when dropped.
class TurnGuard {
public:
    TurnGuard(std::shared_ptr<ChatEngine> engine, std::string conversation_id)
        : engine_(std::move(engine)), conversation_id_(std::move(conversation_id)) {}
    TurnGuard(TurnGuard&&) = default;
    TurnGuard& operator=(TurnGuard&&) = default;
    ~TurnGuard();

private:
    std::shared_ptr<ChatEngine> engine_;
    std::string conversation_id_;
};

// The engine state, or `not_ready`.
Result<std::shared_ptr<ChatEngine>> engine_state(App& app);

}  // namespace orvo::chat::engine
