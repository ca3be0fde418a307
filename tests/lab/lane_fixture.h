// The lab store from a test's thread. The store lane owns the store; a test holds the lane instead, and while the
// hold lives the test's thread owns the store and may call lab code that must run on the lane.
#pragma once

#include "core/app.h"
#include "core/runtime.h"
#include "lab/home/state.h"

namespace orvo::lab::test {

inline LabState::LaneHold hold_store(App& app, LabState& state) { return {state, app.runtime()}; }

// `work()` with the lane of `app`'s running lab held.
template <class F>
auto on_lane(App& app, F&& work) {
    auto held = hold_store(app, **lab_state(app));
    return work();
}

}  // namespace orvo::lab::test
