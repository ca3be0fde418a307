// The time from a message to the first text of its answer: Orvo's chat_send to the first textDelta event,
// against the real Claude Code program alone, started with the very argv, environment and folder Orvo gave its
// child and fed the same user line, both against the loopback Messages stand-in. Cold (a new process per
// message) and warm (the process of the message before, a moment after its answer), in alternating rounds.
//
// Usage: bench_chat_first_token --claude PROGRAM --standin SCRIPT [--store small|large] [--rounds N]
// Prints one line per round, then {"store": …, "ours_cold_ms": …, "alone_cold_ms": …, "ours_warm_ms": …,
// "alone_warm_ms": …} with the medians, and "cold_ratio_paired" and "warm_ratio_paired": the medians of each
// round's ours ÷ alone, which a machine whose load drifts between rounds moves less.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "chat/engine/engine.h"
#include "chat/engine/options.h"
#include "chat/engine/session/state.h"
#include "chat/store/records.h"
#include "chat/store/store.h"
#include "claude/connection.h"
#include "claude/protocol.h"
#include "common/log.h"
#include "common/time_text.h"
#include "common/uuid.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "core/runtime.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace orvo;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// The pause before a warm message, as the owner's next message comes a while after an answer: long enough for
// Claude Code to finish what it does after a turn, and for the store's index write after it.
constexpr auto warm_pause = std::chrono::milliseconds(600);

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void die(std::string const& text) {
    std::cerr << "chat_first_token: " << text << std::endl;
    std::exit(1);
}

void write_text(fs::path const& path, std::string const& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> split_nul(std::string const& bytes) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        out.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Reads a child's output line by line, blocking.
class LineReader {
public:
    explicit LineReader(process::Fd fd) : fd_(std::move(fd)) {}
    std::optional<std::string> next() {
        for (;;) {
            if (auto nl = pending_.find('\n'); nl != std::string::npos) {
                auto line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            char buffer[65536];
            auto n = ::read(fd_.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    process::Fd fd_;
    std::string pending_;
};

std::string type_of(Json const& line) {
    auto found = line.is_object() ? line.find("type") : line.end();
    return line.is_object() && found != line.end() && found->is_string() ? found->get<std::string>() : "";
}
bool is_text_delta(Json const& line) {
    if (type_of(line) != "stream_event") return false;
    auto const& event = line.value("event", Json::object());
    return type_of(event) == "content_block_delta" && type_of(event.value("delta", Json::object())) == "text_delta";
}

// The stand-in, until the object goes.
class StandIn {
public:
    StandIn(fs::path const& script_program, fs::path const& dir) {
        Json script = {{"default",
                        {{"blocks", {{{"text", "Here is the answer from the stand-in, in a few short words."}}}},
                         {"stop_reason", "end_turn"}}}};
        write_text(dir / "script.json", script.dump());
        process::SpawnSpec spec;
        spec.program = "/usr/bin/python3";
        spec.args = {script_program.string(), "--script", (dir / "script.json").string(), "--log",
                     (dir / "requests.jsonl").string()};
        spec.env = claude::base_child_env();
        auto child = process::Child::spawn(spec);
        if (!child) die("the stand-in did not start: " + std::string(child.error().text()));
        child_ = std::move(child).release_value();
        LineReader out(child_->take_stdout());
        for (auto line = out.next(); line; line = out.next())
            if (line->starts_with("PORT ")) {
                port_ = std::stoi(line->substr(5));
                break;
            }
        if (port_ == 0) die("the stand-in named no port");
    }
    std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }

private:
    std::unique_ptr<process::Child> child_;
    int port_ = 0;
};

// Notes when the first text of the watched conversation's answer and its end arrive.
class TimingEmitter final : public EventEmitter {
public:
    void emit(std::string_view event, Json const& payload) override { take(event, payload); }
    void emit_to(std::string_view, std::string_view event, Json const& payload) override { take(event, payload); }

    void arm() {
        std::lock_guard lock(mutex_);
        first_text_.reset();
        done_ = false;
    }
    // The time of the first text, once the answer has ended.
    Clock::time_point wait() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(120), [&] { return done_; })) die("no answer came");
        if (!first_text_) die("an answer came without text");
        return *first_text_;
    }

private:
    void take(std::string_view event, Json const& payload) {
        if (event != "chat://event") return;
        auto type = payload.value("type", "");
        std::lock_guard lock(mutex_);
        if (type == "textDelta" && !first_text_) first_text_ = Clock::now();
        if (type == "error") std::cerr << "chat error: " << payload.dump() << std::endl;
        if (type == "assistantDone") {
            done_ = true;
            changed_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> first_text_;
    bool done_ = false;
};

chat::store::ChatMessage stored_message(unsigned n) {
    chat::store::ChatMessage m;
    m.id = fmt::format("seed-{:06}", n);
    m.role = n % 2 ? chat::store::MessageRole::Assistant : chat::store::MessageRole::User;
    m.created_at = "2026-01-01T00:00:00.000Z";
    m.status = chat::store::MessageStatus::Complete;
    std::string text;
    while (text.size() < (n % 2 ? 900u : 160u)) text += fmt::format("Message {} of the history, with some words. ", n);
    m.blocks.push_back(chat::store::TextBlock{text});
    return m;
}

chat::store::ConversationMeta seed_meta(std::string id, unsigned messages, int day) {
    chat::store::ConversationMeta meta;
    meta.id = std::move(id);
    meta.title = "Seeded conversation";
    meta.created_at = fmt::format("2026-01-{:02}T00:00:00.000Z", 1 + day % 28);
    meta.updated_at = meta.created_at;
    meta.message_count = messages;
    meta.preview = "Seeded";
    return meta;
}

// The data folder before start-up: the target conversation with `history` messages, and `others` small ones.
void seed_store(fs::path const& folder, unsigned history, unsigned others) {
    fs::create_directories(folder);
    std::vector<chat::store::ConversationMeta> metas;
    for (unsigned i = 0; i < others; ++i) {
        auto meta = seed_meta(fmt::format("other-{:04}", i), 4, static_cast<int>(i));
        std::vector<chat::store::ChatMessage> messages;
        for (unsigned n = 0; n < 4; ++n) messages.push_back(stored_message(n));
        auto value = chat::store::to_json(meta);
        value["messages"] = nlohmann::ordered_json::array();
        for (auto const& m : messages) value["messages"].push_back(chat::store::to_json(m));
        write_text(folder / (meta.id + ".json"), chat::store::render_pretty(value));
        metas.push_back(meta);
    }
    auto meta = seed_meta("target", history, 28);
    auto value = chat::store::to_json(meta);
    value["messages"] = nlohmann::ordered_json::array();
    for (unsigned n = 0; n < history; ++n) value["messages"].push_back(chat::store::to_json(stored_message(n)));
    write_text(folder / "target.json", chat::store::render_pretty(value));
    metas.insert(metas.begin(), meta);
    write_text(folder / "index.json", chat::store::render_pretty(chat::store::to_json(metas)));
}

struct Figures {
    std::vector<double> ours_cold, alone_cold, ours_warm, alone_warm;
};

// Claude Code as Orvo started it: the argv, environment and folder of Orvo's child, with copies of the files it
// named (Orvo removes its own with the session).
struct ChildRecipe {
    fs::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    fs::path workdir;
};

ChildRecipe copy_recipe(pid_t pid, fs::path const& keep) {
    auto proc = fs::path("/proc") / std::to_string(pid);
    ChildRecipe recipe;
    auto argv = split_nul(read_text(proc / "cmdline"));
    if (argv.empty()) die("could not read the child's command line");
    recipe.program = fs::read_symlink(proc / "exe");
    for (std::size_t i = 1; i < argv.size(); ++i) {
        auto arg = argv[i];
        if ((argv[i - 1] == "--mcp-config" || argv[i - 1] == "--append-system-prompt-file") && fs::exists(arg)) {
            auto copy = keep / fs::path(arg).filename();
            fs::copy_file(arg, copy, fs::copy_options::overwrite_existing);
            arg = copy.string();
        }
        recipe.args.push_back(arg);
    }
    for (auto const& entry : split_nul(read_text(proc / "environ"))) {
        auto eq = entry.find('=');
        if (eq != std::string::npos) recipe.env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    recipe.workdir = fs::read_symlink(proc / "cwd");
    return recipe;
}

class Bench {
public:
    Bench(fs::path claude_program, fs::path standin_program, std::string store, fs::path root)
        : claude_(std::move(claude_program)), root_(std::move(root)), standin_(standin_program, root_),
          runtime_(Runtime::Options{.async_threads = 4, .blocking_threads = 4}), app_(runtime_, {"orvo"}),
          dispatcher_(app_) {
        app_.set_emitter(emitter_);
        app_.state().manage<platform::KnownFolders>(std::make_shared<platform::XdgFolders>());
        auto home = root_ / "claude-home";
        fs::create_directories(home);
        auto options = std::make_shared<chat::engine::EngineOptions>();
        options->claude.ensure_ready = [](App&) -> boost::asio::awaitable<Result<void>> { co_return ok(); };
        auto program = claude_;
        options->claude.cli_path = [program](App&) { return std::optional<fs::path>(program); };
        options->claude.child_env = [home, base = standin_.base()](App&, ClaudeMode) -> Result<chat::engine::ChildEnv> {
            auto env = claude::base_child_env();
            auto set = [&](std::string const& name, std::string value) {
                std::erase_if(env, [&](auto const& e) { return e.first == name; });
                env.emplace_back(name, std::move(value));
            };
            set("HOME", home.string());
            set("ANTHROPIC_API_KEY", "sk-ant-dummy");
            set("ANTHROPIC_BASE_URL", base);
            set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
            return env;
        };
        app_.state().manage(options);

        auto conversations = root_ / "data" / App::identifier / "conversations";
        if (store == "large") seed_store(conversations, 2000, 999);
        else seed_store(conversations, 2, 0);
        lib::register_all_commands(dispatcher_);
        if (auto started = lib::setup(app_); !started) die("start-up failed: " + std::string(started.error().text()));
    }
    ~Bench() {
        chat::engine::stop_all_sessions(app_);
        runtime_.stop();
    }

    // One message through Orvo; the milliseconds from chat_send to the first textDelta.
    double ours(std::string const& text) {
        emitter_.arm();
        auto args = std::make_shared<Json>(Json{{"input", {{"conversationId", "target"}, {"text", text}}}});
        auto replied = std::make_shared<std::promise<std::string>>();
        auto reply_future = replied->get_future();
        core::ReplyHandle reply([replied](core::ReplyHandle::Outcome outcome, std::string const& body) {
            replied->set_value(outcome == core::ReplyHandle::Outcome::Resolved ? std::string() : body);
        });
        auto start = Clock::now();
        core::Invocation invocation{"chat_send", args, "main", std::move(reply)};
        if (!dispatcher_.invoke_handler(std::move(invocation))) die("chat_send is not registered");
        auto first = emitter_.wait();
        if (auto error = reply_future.get(); !error.empty()) die("chat_send failed: " + error);
        wait_turn_over();
        return std::chrono::duration<double, std::milli>(first - start).count();
    }

    // The answer's last event leaves just before the turn lets go of the conversation.
    void wait_turn_over() {
        auto engine = app_.state().try_get<chat::engine::ChatEngine>();
        for (;;) {
            {
                std::lock_guard lock(engine->turns_mutex);
                if (!engine->running_turns.contains("target")) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Ends Orvo's session and forgets the Claude session, so the next message starts a new child as the first did.
    void make_cold() {
        chat::engine::stop_all_sessions(app_);
        (void)chat::store::update_meta(app_, "target", [](chat::store::ConversationMeta& m) { m.claude_session_id.reset(); });
    }

    // Waits until the store has written what earlier changes asked for: the index file follows a change a
    // moment later, and a write left over from the reset or from the round before must not land in the next
    // timed start, of either program.
    void settle_store() {
        auto store = chat::store::store(app_);
        if (!store) die("the conversation store is not there");
        auto& state = **store;
        for (;;) {
            {
                std::lock_guard lock(state.list_mutex_);
                if (!state.index_queued_) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A write under way holds this until its file is in place.
        std::lock_guard writing(state.index_write_mutex_);
    }

    // Runs the warm-up message and takes the recipe of Orvo's child from the running process.
    void learn_recipe() {
        make_cold();
        ours("Warming up.");
        auto engine = app_.state().try_get<chat::engine::ChatEngine>();
        pid_t pid = 0;
        {
            std::lock_guard lock(engine->shared->sessions_mutex);
            auto found = engine->shared->sessions.find("target");
            if (found == engine->shared->sessions.end()) die("Orvo's session was not running");
            pid = found->second->pid;
        }
        recipe_ = copy_recipe(pid, root_);
    }

    // Claude Code alone: a cold message in a new process, then a warm one in the same process.
    std::pair<double, double> alone(std::string const& cold_text, std::string const& warm_text) {
        process::SpawnSpec spec;
        spec.program = recipe_.program;
        spec.args = recipe_.args;
        spec.env = recipe_.env;
        spec.workdir = recipe_.workdir;
        spec.stdin_mode = process::StdinMode::Pipe;
        spec.stderr_mode = process::OutputMode::Null;
        auto start = Clock::now();
        auto spawned = process::Child::spawn(spec);
        if (!spawned) die("Claude Code did not start: " + std::string(spawned.error().text()));
        auto child = std::move(spawned).release_value();
        LineReader out(child->take_stdout());
        auto turn = [&](std::string const& text, Clock::time_point from) {
            auto line = claude::protocol::user_message_line(uuid_v4(), {Json{{"text", text}, {"type", "text"}}});
            if (!child->write_stdin(line)) die("Claude Code closed its input");
            std::optional<double> first;
            for (auto got = out.next(); got; got = out.next()) {
                if (std::getenv("ORVO_BENCH_TRACE")) std::cerr << got->substr(0, 300) << std::endl;
                auto value = Json::parse(*got, nullptr, false);
                if (!first && is_text_delta(value)) first = ms_since(from);
                auto type = type_of(value);
                if (type == "result") break;
                // Requests Orvo does not serve are refused, as Orvo refuses them.
                if (type == "control_request" && value.contains("request_id"))
                    (void)child->write_stdin(claude::protocol::control_error_line(value["request_id"].get<std::string>()));
            }
            if (!first) die("Claude Code answered without text");
            return *first;
        };
        auto cold = turn(cold_text, start);
        std::this_thread::sleep_for(warm_pause);
        auto warm = turn(warm_text, Clock::now());
        child->close_stdin();
        (void)child->wait();
        return {cold, warm};
    }

private:
    fs::path claude_;
    fs::path root_;
    StandIn standin_;
    TimingEmitter emitter_;
    Runtime runtime_;
    App app_;
    core::Dispatcher dispatcher_;
    ChildRecipe recipe_;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> claude, standin;
    std::string store = "small";
    int rounds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view flag = argv[i];
        if (flag == "--claude") claude = argv[i + 1];
        else if (flag == "--standin") standin = argv[i + 1];
        else if (flag == "--store") store = argv[i + 1];
        else if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    }
    if (!claude || !standin || !fs::exists(*claude)) die("--claude PROGRAM and --standin SCRIPT are needed");

    std::string pattern = (fs::temp_directory_path() / "orvo-bench-chat-XXXXXX").string();
    if (!mkdtemp(pattern.data())) die("no temporary folder");
    fs::path root = pattern;
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    log::init({.dir = {}, .to_stdout = false});

    Figures figures;
    {
        Bench bench(*claude, *standin, store, root);
        bench.learn_recipe();
        for (int round = 0; round < rounds; ++round) {
            auto run_ours = [&] {
                bench.make_cold();
                bench.settle_store();
                figures.ours_cold.push_back(bench.ours(fmt::format("Round {}, the first message.", round)));
                std::this_thread::sleep_for(warm_pause);
                bench.settle_store();
                figures.ours_warm.push_back(bench.ours(fmt::format("Round {}, the second message.", round)));
            };
            auto run_alone = [&] {
                bench.settle_store();
                auto [cold, warm] = bench.alone(fmt::format("Round {}, the first message.", round),
                                                fmt::format("Round {}, the second message.", round));
                figures.alone_cold.push_back(cold);
                figures.alone_warm.push_back(warm);
            };
            if (round % 2) {
                run_alone();
                run_ours();
            } else {
                run_ours();
                run_alone();
            }
            std::cout << fmt::format("{} store, round {:2}: cold ours {:7.1f} ms alone {:7.1f} ms | warm ours {:6.1f} "
                                     "ms alone {:6.1f} ms",
                                     store, round + 1, figures.ours_cold.back(), figures.alone_cold.back(),
                                     figures.ours_warm.back(), figures.alone_warm.back())
                      << std::endl;
        }
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    auto paired = [](std::vector<double> const& ours, std::vector<double> const& alone) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < ours.size() && i < alone.size(); ++i)
            if (alone[i] > 0) ratios.push_back(ours[i] / alone[i]);
        return median(ratios);
    };
    std::cout << Json{{"store", store},
                      {"ours_cold_ms", median(figures.ours_cold)},
                      {"alone_cold_ms", median(figures.alone_cold)},
                      {"ours_warm_ms", median(figures.ours_warm)},
                      {"alone_warm_ms", median(figures.alone_warm)},
                      {"cold_ratio_paired", paired(figures.ours_cold, figures.alone_cold)},
                      {"warm_ratio_paired", paired(figures.ours_warm, figures.alone_warm)}}
                     .dump()
              << std::endl;
    return 0;
}
