// The exit steps subsystems fill when they start; the shell runs them in order when the event loop ends
// (release the microphone, stop the lab's runs and workers, checkpoint the research session and lab.db,
// stop the chat sessions, remove their temporary files). A step left empty is skipped.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace orvo::core {

struct ExitSteps {
    // Asks the wake listener to stop and waits (bounded) for its microphone to close.
    std::function<void()> stop_wake_listener;
    // Whether the lab started; without it the lab's steps are skipped.
    std::function<bool()> lab_started;
    // Cancels the agent runs in flight and answers their count; nothing when the orchestrator is absent,
    // which skips the worker, checkpoint and report steps as well.
    std::function<std::optional<std::size_t>()> cancel_agent_runs;
    std::function<void()> end_workers;
    std::function<void()> checkpoint_session;
    std::function<void()> checkpoint_database;
    // Stops every chat session; blocks until they have stopped.
    std::function<void()> stop_chat_sessions;
    // Removes the chat engine's files from the temporary folder (a session's prompt and MCP configuration,
    // a one-shot question's), whatever became of the sessions: always run, last.
    std::function<void()> remove_temp_files;
};

}  // namespace orvo::core
