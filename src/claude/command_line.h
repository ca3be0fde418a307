// Claude Code's command line: every flag Orvo starts it with, added in the order of the calls, each flag and
// each value one argument of its own (a value is never split or joined with its flag).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::claude {

class CommandLine {
public:
    CommandLine& print();                // -p
    CommandLine& stream_input();         // --input-format stream-json
    CommandLine& stream_output();        // --output-format stream-json --verbose (the stream needs both)
    CommandLine& partial_messages();     // --include-partial-messages
    CommandLine& permission_prompts();   // --permission-prompt-tool=stdio: approvals asked on the input
    CommandLine& mcp_config(std::filesystem::path const& file);
    CommandLine& strict_mcp_config();    // no MCP servers but those of the configuration given
    CommandLine& no_setting_sources();   // --setting-sources "": no settings files
    CommandLine& system_prompt_file(std::filesystem::path const& file);         // in place of Claude Code's own
    CommandLine& append_system_prompt_file(std::filesystem::path const& file);  // after Claude Code's own
    // Trimmed; nothing when blank.
    CommandLine& model(std::string_view name);
    // The model as Settings or a conversation choose it: also nothing for "default" (Claude Code's own).
    CommandLine& chosen_model(std::string_view name);
    // Trimmed; nothing when blank.
    CommandLine& effort(std::string_view level);
    // The built-in tools, comma-separated; none at all when empty.
    CommandLine& tools(std::vector<std::string> const& names);
    CommandLine& allowed_tools(std::vector<std::string> const& names);
    CommandLine& disallowed_tools(std::vector<std::string> const& names);
    CommandLine& no_session_persistence();
    CommandLine& resume(std::string_view session_id);
    // With `resume`: the stored session up to `anchor`, the turn `drop` names left out.
    CommandLine& resume_at(std::string_view anchor, std::string_view drop);
    CommandLine& add_dir(std::string_view folder);

    std::vector<std::string> const& args() const& { return args_; }
    std::vector<std::string> args() && { return std::move(args_); }

private:
    CommandLine& add(std::string_view flag);
    CommandLine& add(std::string_view flag, std::string_view value);

    std::vector<std::string> args_;
};

}  // namespace orvo::claude
