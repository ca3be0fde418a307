#include "lab/home/with_store.h"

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

}  // namespace orvo::lab
