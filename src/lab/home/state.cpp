#include "lab/home/state.h"

#include "lab/home/errors.h"
#include "core/app.h"

namespace orvo::lab {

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

LabSettings settings::current(App& app) {
    auto state = lab_state(app);
    if (!state) return LabSettings::defaults();
    return (*state)->settings_copy();
}

}  // namespace orvo::lab

namespace orvo::lab {

void RunHandle::cancel(std::string reason) {
    {
        std::lock_guard lock(mutex_);
        if (!cancel_reason_) cancel_reason_ = std::move(reason);
    }
    wake();
}

std::optional<std::string> RunHandle::cancel_reason() const {
    std::lock_guard lock(mutex_);
    return cancel_reason_;
}

}  // namespace orvo::lab
