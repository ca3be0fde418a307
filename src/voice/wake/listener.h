// The wake listener's thread and the two transcription tasks it starts: the phrase task looks for the wake
// phrase and a request in one utterance; the request task takes the utterance after a bare wake phrase.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "storage/paths.h"
#include "voice/runtime/install.h"
#include "voice/wake/phrase.h"
#include "voice/wake/segmenter.h"
#include "voice/wake/state.h"

namespace orvo {
class App;
}

namespace orvo::voice::wake::phrase {
// Resampled, raised when quiet, written to a "mivor-wake-<uuid>.wav" in the temporary folder (removed again
// whatever happens) and run through the local engine.
Result<std::string> transcribe_utterance(Utterance utterance, storage::AppPaths const& paths,
                                         runtime::LocalEngine const& engine);
}  // namespace orvo::voice::wake::phrase

namespace orvo::voice::wake::listener {

inline constexpr char const* log_target = "mivor_lib::voice::wake::listener";

struct TaskInput {
    std::shared_ptr<WakeState> state;
    Utterance utterance;
    storage::AppPaths paths;
    runtime::LocalEngine engine;
    phrase::WakeLexicon lexicon;
    Instant utterance_at;
    std::uint64_t generation = 0;
};

// Both run to their end on the calling thread; the listener posts them to the blocking pool. Each clears
// `transcribing` as soon as its transcription finished.
void phrase_task(App& app, TaskInput input);
void request_task(App& app, TaskInput input, std::string phrase_transcript);

// The body of "mivor-wake"; returns only once the state is stopping and its microphone is closed.
void run(App& app, std::shared_ptr<WakeState> state);

}  // namespace orvo::voice::wake::listener
