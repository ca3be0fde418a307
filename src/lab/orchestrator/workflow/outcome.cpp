#include "lab/orchestrator/workflow/outcome.h"

namespace orvo::lab::orchestrator::workflow {

namespace {
store::LabStoreError not_built() { return store::LabStoreError::coded("not_ready", "Run outcomes are not handled yet."); }
}  // namespace

store::StoreResult<void> on_run_finished(CycleContext&, runner::RunFinished const&) { return not_built(); }
store::StoreResult<void> on_probe_result(CycleContext&, ProbeKind, bool, std::optional<std::string> const&) {
    return not_built();
}
store::StoreResult<void> fail_task(CycleContext&, std::string_view, store::LabTask const&, std::string_view) {
    return not_built();
}

}  // namespace orvo::lab::orchestrator::workflow
