#include "lab/home/state.h"

#include <future>

#include <boost/asio/post.hpp>

#include "common/verify.h"
#include "core/app.h"
#include "core/runtime.h"
#include "lab/home/errors.h"

namespace orvo::lab {

LabState::StoreRef LabState::store() {
    ORVO_VERIFY(lane_.running_in_this_thread() || holder_.load() == std::this_thread::get_id());
    return StoreRef(&store_);
}

struct LabState::LaneHold::Park {
    std::promise<void> entered;
    std::promise<void> released;
};

LabState::LaneHold::LaneHold(LabState& state, Runtime const& runtime) : state_(&state) {
    // A pool thread that waited for the lane could be the one thread the lane would need; a second hold of the
    // same thread would wait for itself.
    ORVO_VERIFY(!state.lane_.get_inner_executor().running_in_this_thread());
    ORVO_VERIFY(state.holder_.load() != std::this_thread::get_id());
    if (!runtime.stopped()) {
        park_ = std::make_shared<Park>();
        auto entered = park_->entered.get_future();
        boost::asio::post(state.lane_, [park = park_] {
            auto released = park->released.get_future();
            park->entered.set_value();
            released.wait();
        });
        entered.wait();
    }
    state.holder_.store(std::this_thread::get_id());
}

LabState::LaneHold::~LaneHold() {
    state_->holder_.store(std::thread::id{});
    if (park_) park_->released.set_value();
}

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
