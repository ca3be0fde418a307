// The working context of one orchestrator cycle: the locked store, the settings, registry and
// environment the step reads, and everything the step decides that reaches outside lab.db, collected
// while the store is held and carried out after it is released. The outputs can be marked and taken
// back to the mark, so a step that rolls back its writes announces nothing of the undone part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lab/home/events.h"
#include "lab/orchestrator/inbox.h"
#include "lab/home/paths.h"
#include "lab/home/registry.h"
#include "lab/agents/agents.h"
#include "lab/home/settings.h"
#include "lab/store/sessions.h"
#include "lab/store/store.h"

namespace orvo::lab::orchestrator {

// The research runtime's state as the cycle sees it.
enum class RuntimeReadiness { Other = 0, Ready = 1, Checking = 2 };

struct CycleEnv;

// What a task start builds the agent's brief with, given the wall-time limit in seconds and the tool budget.
using BriefBuilder = std::function<store::StoreResult<std::string>(store::LabStore&, CycleEnv const&,
                                                                   store::FullSession const&, store::LabTask const&,
                                                                   registry::AgentDefinition const&, std::uint64_t,
                                                                   std::uint32_t)>;

struct CycleEnv {
    std::optional<std::string> runtime_detail;
    std::string sources;
    std::optional<LabPaths> paths;
    bool massive_mcp_verified = false;
    RuntimeReadiness runtime_readiness = RuntimeReadiness::Other;
    // Empty takes the task brief of the digest.
    BriefBuilder brief;
    // The agent definitions and the owner's brief templates of `paths`, read before the store is locked so
    // the step reads no file while it holds it; empty, the step reads them itself.
    registry::Definitions definitions;
    std::shared_ptr<std::map<std::string, std::string, std::less<>> const> brief_templates;
};

using Change = std::pair<events::ChangeKind, std::optional<std::string>>;

struct CycleOutputs {
    std::vector<events::LabEvent> events;
    std::vector<runner::AttemptSpec> launches;
    std::vector<std::pair<std::string, std::string>> interrupts;  // task id, reason
    std::vector<ProbeKind> probes;
    std::vector<std::pair<std::string, std::string>> notices;  // title, body
    std::set<std::string> changed_sessions;
    std::set<Change> changes;
    bool roster_changed = false;
};

struct CycleContext {
    store::LabStore& store;
    LabSettings settings;
    registry::AgentRegistry registry;
    CycleEnv env;
    CycleOutputs out;

    // A point the outputs can be taken back to.
    struct Mark {
        std::size_t events = 0, launches = 0, interrupts = 0, probes = 0, notices = 0;
        std::set<std::string> changed_sessions;
        std::set<Change> changes;
        bool roster_changed = false;
    };
    Mark mark() const {
        return {out.events.size(), out.launches.size(), out.interrupts.size(), out.probes.size(),
                out.notices.size(), out.changed_sessions, out.changes, out.roster_changed};
    }
    void roll_back(Mark const& m) {
        out.events.resize(m.events);
        out.launches.resize(m.launches);
        out.interrupts.resize(m.interrupts);
        out.probes.resize(m.probes);
        out.notices.resize(m.notices);
        out.changed_sessions = m.changed_sessions;
        out.changes = m.changes;
        out.roster_changed = m.roster_changed;
    }

    void changed(events::ChangeKind kind, std::optional<std::string> id = std::nullopt) {
        out.changes.emplace(kind, std::move(id));
    }
    void session_changed(std::string const& id) { out.changed_sessions.insert(id); }
    registry::AgentDefinition const* agent(std::string_view id) const {
        for (auto const& a : registry)
            if (a.id == id) return &a;
        return nullptr;
    }
};

}  // namespace orvo::lab::orchestrator
