// Reading Claude Code's output: our framing, parse and event mapping against plain nlohmann::json::parse of the
// same lines. The recording is a generated mix shaped like a real turn: text and thinking deltas, tool calls with
// their results, whole assistant messages and results.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "claude/limits.h"
#include "claude/protocol.h"
#include "platform/process.h"
#include "summary.h"

namespace {

using nlohmann::json;
namespace protocol = orvo::claude::protocol;

// Builds a synthetic recording of 100,000 JSON lines once and times two readers over it. BM_ours
// takes the lines joined into one byte string and sends them in chunks through the splitter,
// parse_frame and parse_line; BM_baseline takes the same lines as separate strings and only parses
// them. Both report line_count items per pass, so the recording must hold exactly that many lines.
// Summary turns the time of a pass into lines per second for each side.
constexpr std::size_t line_count = 100'000;

// dump() without an indent writes no line breaks and escapes those inside strings, so one record
// is one line. The framing in BM_ours depends on that.
std::string compact(json const& j) { return j.dump(); }

std::vector<std::string> record_turns() {
    std::vector<std::string> lines;
    std::string const session = "5a8f0c1e-2b7d-4c3a-9e61-0f2d4b6a8c10";
    auto stream = [&](json event) {
        lines.push_back(compact({{"type", "stream_event"}, {"event", std::move(event)}, {"session_id", session},
                                 {"parent_tool_use_id", nullptr}, {"uuid", "c0ffee00-0000-4000-8000-000000000000"}}));
    };
    // The indexes below are taken modulo 15, the length of this list, so the two must change
    // together. The umlauts put multi-byte UTF-8 into the stream, which dump() leaves unescaped.
    std::string const words[] = {"Sure, ", "I'll ", "look ", "at ", "the ", "file ", "and ", "summarise ", "what ",
                                 "changed ", "since ", "yesterday. ", "Über ", "die ", "Änderungen: "};
    std::string const file_text = [] {
        std::string t;
        for (int i = 0; i < 40; ++i) t += fmt::format("line {}: int value_{} = compute({}, \"text\");\n", i, i, i);
        return t;
    }();
    lines.push_back(compact({{"type", "system"}, {"subtype", "init"}, {"session_id", session},
                             {"model", "claude-sonnet"}, {"apiKeySource", "none"}, {"tools", {"Read", "Bash"}}}));
    // The size is tested only between turns, so the last turn overshoots. A turn adds 50 lines and
    // every fifth one 52, so five turns make 252; with the init line, 1,984 turns give 99,993
    // lines and the next brings 100,045.
    for (int turn = 0; lines.size() < line_count; ++turn) {
        auto msg_id = fmt::format("msg_{:08}", turn);
        stream({{"type", "message_start"}, {"message", {{"id", msg_id}, {"role", "assistant"}, {"model", "claude-sonnet"}}}});
        stream({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "thinking"}, {"thinking", ""}}}});
        for (int i = 0; i < 8; ++i)
            stream({{"type", "content_block_delta"}, {"index", 0},
                    {"delta", {{"type", "thinking_delta"}, {"thinking", words[(turn + i) % 15]}}}});
        stream({{"type", "content_block_stop"}, {"index", 0}});
        std::string text;
        stream({{"type", "content_block_start"}, {"index", 1}, {"content_block", {{"type", "text"}, {"text", ""}}}});
        for (int i = 0; i < 30; ++i) {
            // 7 shares no factor with 15, so fifteen successive turns start at fifteen different
            // words. text gathers the deltas so that the assistant message and the result repeat
            // what was streamed.
            auto const& w = words[(turn * 7 + i) % 15];
            text += w;
            stream({{"type", "content_block_delta"}, {"index", 1}, {"delta", {{"type", "text_delta"}, {"text", w}}}});
        }
        stream({{"type", "content_block_stop"}, {"index", 1}});
        auto tool_id = fmt::format("toolu_{:08}", turn);
        json input{{"file_path", fmt::format("/home/owner/project/src/module_{}.cpp", turn % 13)}};
        stream({{"type", "content_block_start"}, {"index", 2},
                {"content_block", {{"type", "tool_use"}, {"id", tool_id}, {"name", "Read"}, {"input", json::object()}}}});
        stream({{"type", "content_block_delta"}, {"index", 2},
                {"delta", {{"type", "input_json_delta"}, {"partial_json", input.dump()}}}});
        stream({{"type", "content_block_stop"}, {"index", 2}});
        lines.push_back(compact(
            {{"type", "assistant"}, {"session_id", session}, {"parent_tool_use_id", nullptr},
             {"message",
              {{"id", msg_id}, {"role", "assistant"}, {"model", "claude-sonnet"},
               {"content", {{{"type", "text"}, {"text", text}}, {{"type", "tool_use"}, {"id", tool_id}, {"name", "Read"}, {"input", input}}}},
               {"usage", {{"input_tokens", 1200}, {"output_tokens", 300}}}}}}));
        lines.push_back(compact({{"type", "control_request"}, {"request_id", fmt::format("perm-{}", turn)},
                                 {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Read"}, {"input", input},
                                              {"tool_use_id", tool_id}}}}));
        lines.push_back(compact(
            {{"type", "user"}, {"session_id", session}, {"parent_tool_use_id", nullptr},
             {"message", {{"role", "user"}, {"content", {{{"type", "tool_result"}, {"tool_use_id", tool_id}, {"content", file_text}}}}}}}));
        stream({{"type", "message_stop"}});
        if (turn % 5 == 4) {
            lines.push_back(compact({{"type", "rate_limit_event"}, {"rate_limit_info", {{"status", "allowed"}, {"resetsAt", 1767225600}}}}));
            lines.push_back(compact({{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"duration_ms", 48211},
                                     {"total_cost_usd", 0.1834}, {"result", text}, {"session_id", session},
                                     {"usage", {{"input_tokens", 9}, {"cache_creation_input_tokens", 2048},
                                                {"cache_read_input_tokens", 40960}, {"output_tokens", 812}}}}));
        }
    }
    // Cuts the overshoot, 45 lines at the present count, which ends the recording in the middle of
    // a turn.
    lines.resize(line_count);
    return lines;
}

// The static is filled on the first call and lives until the program ends, so the reference stays
// valid and repeated benchmark calls don't generate the lines again.
std::vector<std::string> const& recorded_lines() {
    static auto const lines = record_turns();
    return lines;
}

std::string const& recording() {
    static auto const bytes = [] {
        std::string all;
        for (auto const& l : recorded_lines()) {
            all += l;
            all += '\n';
        }
        return all;
    }();
    return bytes;
}

// Our reader as the sessions use it: the raw byte stream in pipe-sized chunks, split, framed, parsed, mapped.
void BM_ours(benchmark::State& state) {
    auto const& bytes = recording();
    std::size_t events = 0;
    for (auto _ : state) {
        // A new splitter for each pass, so no partial line carries over from the one before.
        orvo::process::LineSplitter splitter(orvo::claude::limits::max_stream_line_bytes);
        auto on_line = [&](std::string_view line) {
            if (auto value = protocol::parse_frame(line)) {
                auto event = protocol::parse_line(std::move(*value));
                benchmark::DoNotOptimize(event);
                ++events;
            }
        };
        // Chunks end wherever 65,536 bytes fall, also inside a line, so the splitter has to join
        // the pieces. substr shortens the last chunk and copies nothing.
        for (std::size_t at = 0; at < bytes.size(); at += 65536)
            splitter.feed(std::string_view(bytes).substr(at, 65536), on_line);
        splitter.finish(on_line);
    }
    // events adds up over all passes, so 3 passes must give 300,000. A line that parse_frame turns
    // down isn't counted and makes the run fail here.
    if (events != state.iterations() * line_count) state.SkipWithError("lines were lost");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * line_count));
}

// The baseline: only nlohmann::json::parse of each line, already split.
void BM_baseline(benchmark::State& state) {
    auto const& lines = recorded_lines();
    for (auto _ : state)
        for (auto const& line : lines) {
            auto value = json::parse(line);
            benchmark::DoNotOptimize(value);
        }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * line_count));
}

// is_ours looks for "ours" in the benchmark's name, so these function names decide which side a
// figure goes to.
BENCHMARK(BM_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_baseline)->Unit(benchmark::kMillisecond);

// Reports lines per second of each side and their ratio.
class Summary : public orvo::bench::SummaryReporter {
public:
    Summary() : SummaryReporter("stream_json", "lines/s", 0) {}

private:
    // real_accumulated_time covers all iterations, so dividing gives the seconds of one pass: 0.5
    // s over 5 iterations is 0.1 s, or 1,000,000 lines/s. The figure is assigned, not added, so
    // with several runs of one side the last one stands.
    void collect(Run const& run) override {
        double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        (is_ours(run) ? ours_ : baseline_) = seconds > 0 ? static_cast<double>(line_count) / seconds : 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Summary reporter;
    orvo::bench::run_benchmarks(argc, argv, reporter);
}
