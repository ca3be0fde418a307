/*
 * Answers whether the lab is up, starting or failed from what the app's registry holds, and
 * carries cancel and wake signals to a waiting run. `RunHandle` keeps the reason and the wake
 * permit under separate mutexes.
 */
#include "lab/state.h"

#include "lab/errors.h"
#include "core/app.h"

namespace orvo::lab {

// A registered lab wins over a recorded failure; with neither, the start has not finished and the
// caller gets the not-ready code.
Result<std::shared_ptr<LabState>> lab_state(App& app) {
    if (auto state = app.state().try_get<LabState>()) return state;
    if (auto failed = app.state().try_get<LabStartError>())
        return AppError::coded(codes::lab_unavailable, "The Trading lab couldn't start: " + failed->text);
    return AppError::coded(codes::not_ready, codes::starting_message);
}

void record_start_error(App& app, std::string text) {
    // The registry keeps the first value of a type, so a later failure text is dropped.
    app.state().manage(std::make_shared<LabStartError>(LabStartError{std::move(text)}));
}

// Falls back to the defaults while the lab is not up, without reporting why.
LabSettings settings::current(App& app) {
    auto state = lab_state(app);
    if (!state) return LabSettings::defaults();
    return (*state)->settings_copy();
}

}  // namespace orvo::lab

namespace orvo::lab::mcp {

void RunHandle::cancel(std::string reason) {
    {
        std::lock_guard lock(mutex_);
        // The first reason stays; a later cancel only wakes the run again.
        if (!cancel_reason_) cancel_reason_ = std::move(reason);
    }
    // Called after the reason is stored and its lock released, so a woken run can already read it.
    wake();
}

std::optional<std::string> RunHandle::cancel_reason() const {
    std::lock_guard lock(mutex_);
    return cancel_reason_;
}

void RunHandle::wake() {
    {
        std::lock_guard lock(wake_mutex_);
        // A flag, not a count: a wake before the wait is kept, but two such wakes release only one
        // wait.
        permit_ = true;
    }
    wake_cv_.notify_all();
}

void RunHandle::wait() {
    std::unique_lock lock(wake_mutex_);
    wake_cv_.wait(lock, [&] { return permit_; });
    permit_ = false;
}

bool RunHandle::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(wake_mutex_);
    if (!wake_cv_.wait_for(lock, limit, [&] { return permit_; })) return false;
    permit_ = false;
    return true;
}

}  // namespace orvo::lab::mcp
