#include "lab/orchestrator/recovery.h"

namespace orvo::lab::orchestrator::recovery {

store::StoreResult<void> recover(CycleContext&) {
    return store::LabStoreError::coded("not_ready", "Recovery is not built yet.");
}

}  // namespace orvo::lab::orchestrator::recovery
