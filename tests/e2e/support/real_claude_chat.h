// What the end-to-end chat tests share: the real Claude Code program installed for the tests, pointed at the
// loopback Messages stand-in by the chat engine's options.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "chat/engine/options.h"
#include "claude/connection.h"
#include "core/app.h"
#include "support/processes.h"

namespace orvo::test {

inline std::filesystem::path real_claude_program() {
    return std::filesystem::path(ORVO_E2E_CLAUDE_MODULES) / "@anthropic-ai" / "claude-code-linux-x64" / "claude";
}


// Registers engine options that start the real program with `home` as its home folder and the stand-in at
// `base` as its API, with a dummy key and no other traffic; call before start-up.
inline void use_real_claude(App& app, std::filesystem::path home, std::string base) {
    auto set_var = [](chat::engine::ChildEnv& env, std::string const& name, std::string value) {
        std::erase_if(env, [&](auto const& entry) { return entry.first == name; });
        env.emplace_back(name, std::move(value));
    };
    auto options = std::make_shared<chat::engine::EngineOptions>();
    options->claude.ensure_ready = [](App&) -> boost::asio::awaitable<Result<void>> { co_return ok(); };
    options->claude.cli_path = [](App&) { return std::optional<std::filesystem::path>(real_claude_program()); };
    options->claude.child_env = [home, base, set_var](App&, ClaudeMode) -> Result<chat::engine::ChildEnv> {
        auto env = claude::base_child_env();
        set_var(env, "HOME", home.string());
        set_var(env, "ANTHROPIC_API_KEY", "sk-ant-dummy");
        set_var(env, "ANTHROPIC_BASE_URL", base);
        set_var(env, "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
        return env;
    };
    app.state().manage(options);
}

}  // namespace orvo::test
