// The orchestrator's inbox under the orchestrator's own names. The agents layer defines the channel, what it
// carries and the handle, so that the lab tools below the orchestrator can send to it.
#pragma once

#include "lab/agents/inbox.h"

namespace orvo::lab::orchestrator {

using inbox::AgentSignature;
using inbox::AuditSubmitted;
using inbox::BacktestReported;
using inbox::BacktestRequested;
using inbox::Control;
using inbox::debug_text;
using inbox::Delivery;
using inbox::EndEarly;
using inbox::HypothesisDecided;
using inbox::HypothesisRevised;
using inbox::HypothesisSubmitted;
using inbox::OrchestratorHandle;
using inbox::OrchestratorMsg;
using inbox::OrchestratorQueue;
using inbox::PauseRequest;
using inbox::ProbeKind;
using inbox::ProbeResult;
using inbox::Recover;
using inbox::ResumeRequest;
using inbox::ReviewSubmitted;
using inbox::send_signal;
using inbox::SessionAnswer;
using inbox::SessionCommand;
using inbox::SessionReply;
using inbox::Signal;
using inbox::StartRequest;
using inbox::StopRequest;
using inbox::TaskDelegated;
using inbox::Wake;

}  // namespace orvo::lab::orchestrator
