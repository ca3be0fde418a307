#include "mcp/tools/opening_tools.h"

#include <future>

#include <boost/asio/awaitable.hpp>

#include <fmt/core.h>

#include "approvals/devices.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/async/spawn.h"
#include "core/runtime.h"
#include "mcp/tools/desktop_tools.h"
#include "system/system.h"
#include "system/ops/run.h"

namespace orvo::mcp::tools {
namespace {

using nlohmann::json;
using system::ops::Op;
using system::ops::SystemOp;

// The call's target as the dispatcher admitted it: this PC, or the paired PC `device` names.
Target target_of(App& app, json const& args) {
    auto device = optional_text_arg(args, "device");
    if (!device || approvals::names_this_pc(*device))
        return std::nullopt;
    auto state = approvals::remote_state(app);
    if (!state)
        return std::nullopt;
    auto devices = (*state)->snapshot();
    auto resolved = approvals::resolve_device(devices, *device);
    return resolved ? *resolved : std::nullopt;
}

// Runs a paired PC's operation and hands its answer, or the exception it ended with, to the caller waiting for
// it; the caller hears the failure, so it is not logged here.
boost::asio::awaitable<void> answer_op(App& app, Target target, SystemOp op,
                                       std::shared_ptr<std::promise<ToolValue<json>>> answer) {
    try {
        auto pending = run_system_op(app, std::move(target), std::move(op));
        answer->set_value(co_await std::move(pending));
    } catch (...) {
        answer->set_exception(std::current_exception());
    }
}

// A paired PC's operation goes through remote control; this PC's runs here, already on the blocking pool.
ToolValue<json> run_op(App& app, json const& args, SystemOp op) {
    if (auto target = target_of(app, args)) {
        auto answer = std::make_shared<std::promise<ToolValue<json>>>();
        auto future = answer->get_future();
        core::async::spawn(app, answer_op(app, std::move(target), std::move(op), answer), "paired PC operation");
        return future.get();
    }
    if (auto refused = system::ops::check_permissions(app, op, system::ops::Origin::Local); !refused)
        return refuse(refused.error().text());
    switch (op.op) {
    case Op::ListApps: {
        auto listed = json::array();
        for (auto const& e : system::apps::list_apps(op.query))
            listed.push_back({{"name", e.name}, {"path", e.path}});
        return json{{"apps", std::move(listed)}};
    }
    case Op::OpenApp: {
        auto opened = told(system::apps::open_app(app, op.name));
        if (!opened) return std::move(opened).release_error();
        return json{{"ok", true}, {"opened", *opened}};
    }
    default: {
        auto opened = told(system::apps::open_target(app, op.target));
        if (!opened) return std::move(opened).release_error();
        return json{{"ok", true}, {"opened", op.target}};
    }
    }
}

// application/x-www-form-urlencoded: a blank is "+", every byte but the unreserved ones is percent-encoded.
std::string form_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Opens on this PC whatever the call's target: files and videos are the owner's own.
ToolValue<void> open_here(App& app, std::string const& target) {
    try {
        auto opened = system::apps::open_target(app, target);
        if (!opened)
            return refuse(opened.error().text());
    } catch (std::exception const& e) {
        return refuse(fmt::format("The system call failed inside Orvo: {}", e.what()));
    }
    return {};
}

}  // namespace

json app_names_answer(json const& listed) {
    json apps = json::array();
    if (listed.is_object())
        if (auto found = listed.find("apps"); found != listed.end() && found->is_array())
            apps = *found;
    auto names = json::array();
    for (std::size_t i = 0; i < apps.size() && i < listed_app_names; ++i) {
        auto const& e = apps[i];
        auto name = e.is_object() && e.contains("name") ? e["name"] : json(nullptr);
        names.push_back({{"name", name}});
    }
    return {{"total", apps.size()}, {"apps", std::move(names)}};
}

ToolAnswer open_url(App& app, json const& args) {
    auto url = TRY(required_text_arg(args, "url"));
    if (!is_web_url(url) && !unicode::lower_ascii(url).starts_with("mailto:"))
        return refuse("Only http(s) and mailto: links can be opened.");
    auto op = make(Op::OpenTarget);
    op.target = url;
    return json_text_result(TRY(run_op(app, args, std::move(op))));
}

ToolAnswer open_app(App& app, json const& args) {
    auto op = make(Op::OpenApp);
    op.name = TRY(required_text_arg(args, "name"));
    return json_text_result(TRY(run_op(app, args, std::move(op))));
}

ToolAnswer list_apps(App& app, json const& args) {
    auto op = make(Op::ListApps);
    op.query = optional_text_arg(args, "query");
    return json_text_result(app_names_answer(TRY(run_op(app, args, std::move(op)))));
}

ToolAnswer open_path(App& app, json const& args) {
    auto path = TRY(required_text_arg(args, "path"));
    if (system::apps::is_unc_path(path))
        return refuse("Network paths (\\\\server\\share\\\u2026) can't be opened by Orvo \u2014 only local files and folders.");
    // Absolute on this desktop: from the root.
    if (!path.starts_with('/'))
        return refuse("Give an absolute path.");
    std::error_code ec;
    auto found = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(found))
        return refuse(fmt::format("\u201C{}\u201D does not exist.", path));
    TRY(open_here(app, path));
    return json_text_result({{"ok", true}, {"opened", path}});
}

ToolAnswer play_youtube(App& app, json const& args) {
    auto url = args.is_object() ? optional_text_arg(args, "url") : std::nullopt;
    auto query = args.is_object() ? optional_text_arg(args, "query") : std::nullopt;
    if (!url && !query)
        return refuse("Give either a YouTube url or a search query.");
    std::string address, kind;
    if (url && is_youtube_url(*url)) {
        address = *url;
        kind = "url";
    } else if (url && !query) {
        return refuse(fmt::format("\u201C{}\u201D is not a YouTube URL \u2014 pass a query instead.", *url));
    } else {
        address = "https://www.youtube.com/results?search_query=" + form_encode(*query);
        kind = "search page";
    }
    TRY(open_here(app, address));
    return json_text_result({{"ok", true}, {"opened", address}, {"resolved", kind}});
}

}  // namespace orvo::mcp::tools
