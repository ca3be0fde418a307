#include "remote/host.h"

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "common/log.h"
#include "remote/codes.h"
#include "remote/store/store.h"
#include "settings/settings.h"
#include "system/notify.h"
#include "system/ops/run.h"

namespace orvo::remote {

nlohmann::ordered_json agent_status_json(RemoteAgentStatus const& s) {
    auto maybe = [](std::optional<std::string> const& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(); };
    nlohmann::ordered_json out;
    out["enabled"] = s.enabled;
    out["running"] = s.running;
    out["name"] = s.name;
    out["port"] = s.port;
    out["addresses"] = s.addresses;
    out["pairingCode"] = maybe(s.pairing_code);
    out["pairingExpiresAt"] = maybe(s.pairing_expires_at);
    out["controllers"] = s.controllers;
    out["connected"] = maybe(s.connected);
    out["message"] = maybe(s.message);
    return out;
}

namespace host {
namespace {

class AppHooks final : public RemoteHooks {
public:
    explicit AppHooks(App& app) : app_(app) {}

    void devices_changed(std::vector<PairedDevice> const& devices) override {
        emit("devices://changed", store::devices_json(devices));
    }
    void agent_status(RemoteAgentStatus const& status) override { emit("agent://status", agent_status_json(status)); }
    void notify(std::string_view title, std::string_view body) override {
        system::notify(app_, settings::get(app_).notifications.enabled, title, body);
    }

private:
    void emit(std::string_view event, nlohmann::ordered_json const& payload) {
        try {
            app_.events().emit_ordered(event, payload);
        } catch (std::exception const& e) {
            log::warn(log_target, "failed to emit {}: {}", event, e.what());
        }
    }

    App& app_;
};

class AppExecutor final : public RemoteExecutor {
public:
    explicit AppExecutor(App& app) : app_(app) {}
    boost::asio::awaitable<Result<nlohmann::json>> run(system::ops::SystemOp op, system::ops::OpStopToken token) override {
        auto ran = system::ops::run_checked(app_, std::move(op), system::ops::Origin::Remote, std::move(token));
        co_return co_await std::move(ran);
    }

private:
    App& app_;
};

}  // namespace

std::shared_ptr<RemoteHooks> app_hooks(App& app) { return std::make_shared<AppHooks>(app); }
std::shared_ptr<RemoteExecutor> app_executor(App& app) { return std::make_shared<AppExecutor>(app); }

}  // namespace host
}  // namespace orvo::remote
