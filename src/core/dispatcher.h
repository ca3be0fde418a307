// The command dispatcher: the one door from the UI's invoke channel into the core. It matches a name
// exactly among the fixed command table and hands the call to the handler its subsystem registered.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::core {

class Args;

enum class CommandKind { Sync, Async };

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    std::string_view owner;  // the subsystem that answers it
    // The argument record's members, "name: type" or "name?: type" joined by "; " (empty: it takes none).
    std::string_view args;
    std::string_view answer;  // the answer's type
};

// All 126 commands, in the order of their subsystems.
std::span<CommandSpec const> command_table();
// Exact match: no case folding, trimming or prefixes.
std::optional<CommandSpec> find_command(std::string_view name);

// An answer whose JSON text the command wrote itself (a long list), sent as it stands.
struct JsonText {
    std::string text;
};

// The one-shot reply channel to the calling page: resolve or reject, exactly once.
class ReplyHandle {
public:
    // `Bytes` resolves with raw bytes (audio), which the page receives as an ArrayBuffer.
    enum class Outcome { Resolved, Rejected, Bytes };
    // Receives the answer as JSON text, ready for the page, or the raw bytes of a `Bytes` answer.
    using Sink = std::function<void(Outcome, std::string const& json_text)>;

    explicit ReplyHandle(Sink sink);
    ReplyHandle(ReplyHandle&&) noexcept;
    ReplyHandle& operator=(ReplyHandle&&) noexcept;
    ~ReplyHandle();

    // A value that cannot be encoded as JSON (invalid UTF-8) is rejected with the encoder's text instead.
    void resolve(nlohmann::json const& value);
    void reject(nlohmann::json const& value);
    // Resolves with the value or rejects with the error's record (or bare text, for argument errors).
    void finish(Result<nlohmann::json> result);
    // The same for a result whose members keep the order they were written in.
    void finish(Result<nlohmann::ordered_json> result);
    // Resolves with raw bytes or rejects with the error's record.
    void finish(Result<std::vector<std::uint8_t>> result);
    // Resolves with JSON text already written, unparsed, or rejects with the error's record.
    void finish(Result<JsonText> result);

private:
    void send(Outcome outcome, nlohmann::json const& value);
    struct State;
    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string name;
    std::shared_ptr<nlohmann::json> args;  // the argument record (an object); a handler may take secrets out
    std::string window;                          // label of the calling window
    ReplyHandle reply;
};

// A handler takes `Args const&` unless it takes a secret out of its arguments.
using CommandFn = std::function<Result<nlohmann::json>(App&, Args&)>;
// For answers whose member order is part of the record.
using OrderedCommandFn = std::function<Result<nlohmann::ordered_json>(App&, Args&)>;
// For answers whose JSON text the handler writes itself.
using TextCommandFn = std::function<Result<JsonText>(App&, Args&)>;
// A handler that owns its reply; used for coroutine-based async commands.
using RawCommandFn = std::function<void(App&, Invocation)>;

class Dispatcher {
public:
    explicit Dispatcher(App& app);
    Dispatcher(Dispatcher const&) = delete;
    Dispatcher& operator=(Dispatcher const&) = delete;

    // Registers the handler of a table name; the kind must match the table.
    void add(std::string_view name, CommandFn handler);
    void add_ordered(std::string_view name, OrderedCommandFn handler);
    void add_text(std::string_view name, TextCommandFn handler);
    void add_raw(std::string_view name, RawCommandFn handler);

    // Answers whether the name is known. When it is, the call is taken over by its handler (sync
    // handlers have replied when this returns); when not, it is left untouched and the shell rejects it
    // with `not_found_text`.
    bool invoke_handler(Invocation&& invocation);

    static std::string not_found_text(std::string_view name);

    // From now on every known command is answered `not_ready` without running: the state its handler
    // would read was never set up. Any thread.
    void refuse_all();

    App& app() { return app_; }

private:
    struct Entry {
        CommandSpec spec;
        RawCommandFn run;  // reads the arguments, runs the operation and replies
        bool owns_scheduling = false;  // a coroutine handler that starts its own task
    };
    Entry& entry(std::string_view name);
    App& app_;
    std::unordered_map<std::string_view, Entry> entries_;
    std::atomic<bool> refusing_{false};
};

}  // namespace orvo::core
