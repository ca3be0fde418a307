// A system-authentication double: a set availability, scripted verification results, the prompts it
// was asked to show, and an optional hold that keeps a prompt open until the test answers it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/verifier.h"

namespace orvo::test {

// Plays the system's authentication prompt without showing one. A test queues outcomes with
// `script`, and each `request` uses up one and reports it through its callback, either at once or,
// while prompts are held, when `answer_held` is called. One mutex guards all state, but callbacks
// run outside it, so they may call back into the verifier.
class ScriptedVerifier final : public platform::Verifier {
public:
    Result<platform::VerifierAvailability> check_availability() override {
        std::lock_guard lock(mutex_);
        // Counts failed checks as well as answered ones.
        ++availability_checks_;
        if (!availability_error_.empty())
            return AppError::message(availability_error_);
        return availability_;
    }

    void request(std::string message, std::function<void(platform::VerificationOutcome)> done) override {
        std::unique_lock lock(mutex_);
        prompts_.push_back(message);
        platform::VerificationOutcome outcome;
        if (!script_.empty()) {
            // The outcome is fixed when the prompt is asked for, not when it is answered, so
            // scripting a result after a prompt is held affects the next request.
            outcome = script_.front();
            script_.pop_front();
        } else {
            // An empty script means success: with one scripted refusal, the first request is
            // refused and the second is verified.
            outcome.result = platform::VerificationResult::Verified;
        }
        if (hold_) {
            held_.push_back([done, outcome] { done(outcome); });
            changed_.notify_all();
            return;
        }
        // Let go before the callback, which may make another request; that would block forever on
        // a mutex this thread still holds.
        lock.unlock();
        done(outcome);
    }

    void set_availability(platform::VerifierAvailability availability) {
        std::lock_guard lock(mutex_);
        availability_ = availability;
    }
    // An empty text turns the failure off again.
    void fail_availability(std::string error) {
        std::lock_guard lock(mutex_);
        availability_error_ = std::move(error);
    }
    void script(platform::VerificationOutcome outcome) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(outcome));
    }
    void script(platform::VerificationResult result) { script(platform::VerificationOutcome{.result = result}); }
    void hold_prompts(bool hold) {
        std::lock_guard lock(mutex_);
        // Turning this off leaves prompts that are already held waiting; they still need
        // `answer_held`.
        hold_ = hold;
    }
    // Waits until a held prompt is showing.
    bool wait_for_prompt(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        // Returns at once if a prompt is already held. With holding off none is ever added, so the
        // wait runs to its limit and gives false.
        return changed_.wait_for(lock, limit, [&] { return !held_.empty(); });
    }
    void answer_held() {
        std::vector<std::function<void()>> answers;
        {
            std::lock_guard lock(mutex_);
            // Takes the whole list out first. If an answer leads to a new request while holding is
            // still on, that one goes into the emptied list and waits for the next `answer_held`.
            answers.swap(held_);
        }
        for (auto& answer : answers)
            answer();
    }
    std::vector<std::string> prompts() const {
        std::lock_guard lock(mutex_);
        return prompts_;
    }
    int availability_checks() const {
        std::lock_guard lock(mutex_);
        return availability_checks_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    platform::VerifierAvailability availability_ = platform::VerifierAvailability::Available;
    std::string availability_error_;
    std::deque<platform::VerificationOutcome> script_;
    std::vector<std::string> prompts_;
    std::vector<std::function<void()>> held_;
    bool hold_ = false;
    int availability_checks_ = 0;
};

}  // namespace orvo::test
