/*
 * Builds the argument list for a Claude Code child by chaining: the public methods go through the
 * two private add overloads, which append to args_ and return the same object, so the order of
 * calls is the order of arguments. Nothing checks for repeats, so a method called twice adds its
 * flag twice. The model and effort methods may add nothing, while the tool lists add their flag
 * even when empty. args() then gives out the finished list.
 */
#include "claude/command_line.h"

#include "common/unicode.h"

namespace orvo::claude {
namespace {

// The comma goes in front of a name once out holds something: {"Read", "Edit"} gives "Read,Edit",
// and an empty list gives an empty string.
std::string joined(std::vector<std::string> const& names) {
    std::string out;
    for (auto const& name : names) out += (out.empty() ? "" : ",") + name;
    return out;
}

}  // namespace

CommandLine& CommandLine::add(std::string_view flag) {
    args_.emplace_back(flag);
    return *this;
}

// An empty value is still appended as an element. no_setting_sources and the tool lists rely on
// this: without it the next flag would stand where the value belongs.
CommandLine& CommandLine::add(std::string_view flag, std::string_view value) {
    args_.emplace_back(flag);
    args_.emplace_back(value);
    return *this;
}

CommandLine& CommandLine::print() { return add("-p"); }
CommandLine& CommandLine::stream_input() { return add("--input-format", "stream-json"); }
CommandLine& CommandLine::stream_output() { return add("--output-format", "stream-json").add("--verbose"); }
CommandLine& CommandLine::partial_messages() { return add("--include-partial-messages"); }
CommandLine& CommandLine::permission_prompts() { return add("--permission-prompt-tool=stdio"); }
CommandLine& CommandLine::mcp_config(std::filesystem::path const& file) { return add("--mcp-config", file.string()); }
CommandLine& CommandLine::strict_mcp_config() { return add("--strict-mcp-config"); }
CommandLine& CommandLine::no_setting_sources() { return add("--setting-sources", ""); }

CommandLine& CommandLine::system_prompt_file(std::filesystem::path const& file) {
    return add("--system-prompt-file", file.string());
}

CommandLine& CommandLine::append_system_prompt_file(std::filesystem::path const& file) {
    return add("--append-system-prompt-file", file.string());
}

CommandLine& CommandLine::model(std::string_view name) {
    auto trimmed = unicode::trim_view(name);
    return trimmed.empty() ? *this : add("--model", trimmed);
}

// Compares the trimmed name, so " default " adds nothing either. The comparison is case-sensitive:
// "Default" goes on to model and is passed as a model name.
CommandLine& CommandLine::chosen_model(std::string_view name) {
    return unicode::trim_view(name) == "default" ? *this : model(name);
}

CommandLine& CommandLine::effort(std::string_view level) {
    auto trimmed = unicode::trim_view(level);
    return trimmed.empty() ? *this : add("--effort", trimmed);
}

CommandLine& CommandLine::tools(std::vector<std::string> const& names) { return add("--tools", joined(names)); }

CommandLine& CommandLine::allowed_tools(std::vector<std::string> const& names) {
    return add("--allowedTools", joined(names));
}

CommandLine& CommandLine::disallowed_tools(std::vector<std::string> const& names) {
    return add("--disallowedTools", joined(names));
}

CommandLine& CommandLine::no_session_persistence() { return add("--no-session-persistence"); }
CommandLine& CommandLine::resume(std::string_view session_id) { return add("--resume", session_id); }

CommandLine& CommandLine::resume_at(std::string_view anchor, std::string_view drop) {
    return add("--resume-session-at", anchor).add("--resume-drops-turn", drop);
}

CommandLine& CommandLine::add_dir(std::string_view folder) { return add("--add-dir", folder); }

}  // namespace orvo::claude
