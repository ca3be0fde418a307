/*
 * Keeps one strand over the runtime's blocking pool in the app's state, made on first use, and
 * posts event records to it so that they are stored one at a time.
 */
#include "lab/home/with_store.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/app.h"
#include "core/runtime.h"

namespace orvo::lab {

namespace {

struct LabStoreLane {
    StoreLane strand;
};

}  // namespace

StoreLane store_lane(App& app) {
    if (auto lane = app.state().try_get<LabStoreLane>())
        return lane->strand;
    // Two first callers at once: one lane is kept, and both use it.
    app.state().manage(std::make_shared<LabStoreLane>(LabStoreLane{boost::asio::make_strand(app.runtime().blocking())}));
    return app.state().try_get<LabStoreLane>()->strand;
}

// The handler holds `app` by reference, so the app must outlive work still queued; the result of
// storing is discarded.
void record_event_later(App& app, events::NewEvent event) {
    boost::asio::post(store_lane(app), [&app, event = std::move(event)]() mutable {
        (void)events::record(app, std::move(event));
    });
}

void record_run_event_later(LabToolCall call, events::NewEvent event) {
    // Read before the post, because `call` is moved into the handler there.
    auto lane = store_lane(*call.app);
    boost::asio::post(lane, [call = std::move(call), event = std::move(event)]() mutable {
        (void)record_run_event(call, std::move(event));
    });
}

}  // namespace orvo::lab
