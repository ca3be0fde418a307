// Test builds only (ORVO_TEST_HOOKS): a verifier that answers from a script instead of asking the
// owner, for end-to-end runs where system authentication cannot prompt anybody.
#pragma once

#if !ORVO_TEST_HOOKS
#error "the stand-in verifier exists only in builds with ORVO_TEST_HOOKS"
#endif

#include <memory>
#include <string_view>

#include "common/result.h"
#include "platform/verifier.h"

namespace orvo::platform {

// `script` lists the answers to successive prompts, comma-separated, each "allow" or "cancel"; the
// last one repeats. Always available. Refuses an empty script or an answer it does not know.
Result<std::shared_ptr<Verifier>> make_stand_in_verifier(std::string_view script);

}  // namespace orvo::platform
