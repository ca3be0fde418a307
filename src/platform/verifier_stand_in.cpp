// The scripted stand-in for system authentication used by end-to-end test runs.
#include "platform/verifier_stand_in.h"

#include <mutex>
#include <vector>

#include <fmt/core.h>

namespace orvo::platform {
namespace {

class StandInVerifier final : public Verifier {
public:
    // `answers` must not be empty, because request() indexes it without a check;
    // make_stand_in_verifier has pushed at least one by the time it gets here.
    explicit StandInVerifier(std::vector<VerificationResult> answers) : answers_(std::move(answers)) {}

    Result<VerifierAvailability> check_availability() override { return VerifierAvailability::Available; }

    void request(std::string, std::function<void(VerificationOutcome)> done) override {
        VerificationResult answer;
        {
            std::lock_guard lock(mutex_);
            answer = answers_[next_];
            // The index stops at the last answer, which then repeats: with "cancel,allow" the
            // first request reports Cancelled and moves next_ to 1, and later ones report
            // Verified.
            if (next_ + 1 < answers_.size())
                ++next_;
        }
        // Runs after the lock is released, so a callback may call request() again without
        // deadlocking.
        done({.result = answer});
    }

private:
    std::mutex mutex_;
    std::vector<VerificationResult> answers_;
    std::size_t next_ = 0;
};

}  // namespace

Result<std::shared_ptr<Verifier>> make_stand_in_verifier(std::string_view script) {
    std::vector<VerificationResult> answers;
    while (true) {
        auto comma = script.find(',');
        // Without a comma this takes the whole rest. Words aren't trimmed, and a trailing comma
        // leaves an empty last word, which is refused.
        auto word = script.substr(0, comma);
        if (word == "allow")
            answers.push_back(VerificationResult::Verified);
        else if (word == "cancel")
            answers.push_back(VerificationResult::Cancelled);
        else
            return AppError::message(fmt::format("unknown stand-in verifier answer \"{}\" (allow or cancel)", word));
        if (comma == std::string_view::npos)
            break;
        script.remove_prefix(comma + 1);
    }
    return std::shared_ptr<Verifier>(std::make_shared<StandInVerifier>(std::move(answers)));
}

}  // namespace orvo::platform
