/*
 * Maps bearer tokens to the contexts of live runs and keeps a bounded queue of ended ones.
 * Requests are authorised against the live map alone, while find falls back to the queue. Each
 * container has its own mutex and the two are not held together, so there is no lock order to
 * keep.
 */
#include "mcp/run_registry.h"

#include <mutex>

#include "common/unicode.h"

namespace orvo::mcp {

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // ORing keeps a difference once found: a later equal byte adds 0 and cannot clear it.
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

void RunRegistry::register_run(std::string token, std::shared_ptr<LabRunRoute> context) {
    std::unique_lock lock(mutex_);
    // Registering a live token again replaces its context.
    runs_[std::move(token)] = std::move(context);
}

void RunRegistry::unregister_run(std::string const& token) {
    std::unique_lock lock(mutex_);
    runs_.erase(token);
}

bool RunRegistry::end_run(std::string const& token) {
    std::shared_ptr<LabRunRoute> ended;
    {
        std::unique_lock lock(mutex_);
        auto found = runs_.find(token);
        if (found == runs_.end())
            return false;
        ended = std::move(found->second);
        runs_.erase(found);
    }
    std::lock_guard lock(recent_mutex_);
    recent_.emplace_back(token, std::move(ended));
    while (recent_.size() > recent_limit)
        recent_.pop_front();
    return true;
}

std::shared_ptr<LabRunRoute> RunRegistry::find(std::string const& token) const {
    {
        std::shared_lock lock(mutex_);
        if (auto found = runs_.find(token); found != runs_.end())
            return found->second;
    }
    std::lock_guard lock(recent_mutex_);
    // Searched from the back, as a token registered and ended twice can have two entries and the
    // newest must win.
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it)
        if (it->first == token)
            return it->second;
    return nullptr;
}

std::shared_ptr<LabRunRoute> RunRegistry::authorize_run(std::string_view authorization) const {
    auto value = unicode::trim(authorization);
    std::shared_ptr<LabRunRoute> found;
    std::shared_lock lock(mutex_);
    for (auto const& [token, context] : runs_)
        if (constant_time_equal("Bearer " + token, value))
            found = context;
    return found;
}

}  // namespace orvo::mcp
