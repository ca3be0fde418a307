/*
 * Sends a strategy spec to the research worker and turns the reply into either the form to store
 * or a refusal. The coroutine only asks and waits; read_validation then decides from the reply and
 * the submitted spec alone, without touching the lab. The two readers at the top give an empty
 * container for a null pointer or a wrongly typed value, so a looked-up member can be passed
 * straight in.
 */
#include "lab/agents/tools/work/strategy_validation.h"

#include <chrono>

#include <fmt/format.h>

#include "common/unicode.h"
#include "lab/research/research.h"

namespace orvo::lab::tools::work {

namespace {
std::string text_of(nlohmann::json const& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }
}  // namespace

std::vector<std::string> text_list(nlohmann::json const* value) {
    std::vector<std::string> out;
    if (!value || !value->is_array()) return out;
    for (auto const& item : *value)
        if (!item.is_null()) out.push_back(text_of(item));
    return out;
}

std::map<std::string, std::string> text_map(nlohmann::json const* value) {
    std::map<std::string, std::string> out;
    if (!value || !value->is_object()) return out;
    for (auto const& [key, item] : value->items()) out[key] = text_of(item);
    return out;
}

Checked<ValidatedSpec> read_validation(Result<nlohmann::json> const& reply, nlohmann::json const& submitted) {
    if (!reply)
        return Refusal{fmt::format("The spec can't be validated right now ({}); nothing was stored.", reply.error().text())};
    auto const& result = *reply;
    // A reply that isn't an object gives null for every key, so it ends in a refusal below and not
    // in a JSON exception.
    auto member = [&](char const* key) -> nlohmann::json const* {
        if (!result.is_object()) return nullptr;
        auto found = result.find(key);
        return found == result.end() ? nullptr : &*found;
    };
    auto const* ok = member("ok");
    // Only a boolean true passes: a missing "ok", the text "true" or the number 1 is refused just
    // like false.
    if (!ok || !ok->is_boolean() || !ok->get<bool>()) {
        auto reasons = text_list(member("errors"));
        std::string joined;
        for (auto const& reason : reasons) joined += (joined.empty() ? "" : "; ") + reason;
        return Refusal{fmt::format("The spec is not valid, nothing was stored: {}",
                                   reasons.empty() ? "the engine gave no reason" : joined)};
    }
    auto const* normalized = member("normalized");
    auto const* hash = member("specHash");
    // A hash that is missing, not a string or only blanks becomes empty here, and the spec is then
    // refused although "ok" was true.
    std::string spec_hash = hash && hash->is_string() ? unicode::trim(hash->get<std::string>()) : std::string();
    if (spec_hash.empty())
        return Refusal{"The engine returned no spec hash; nothing was stored."};
    return ValidatedSpec{normalized && normalized->is_object() ? *normalized : submitted, std::move(spec_hash)};
}

boost::asio::awaitable<Checked<ValidatedSpec>> validate_strategy_spec(LabToolCall const& call, nlohmann::json spec) {
    // The spec is copied into the request because read_validation needs it after the wait, as the
    // fallback when the reply has no "normalized" object.
    nlohmann::json params = {{"spec", spec}};
    auto asked = worker::call(*call.app, worker::methods::strategy_validate, std::move(params));
    auto reply = co_await std::move(asked);
    co_return read_validation(reply, spec);
}

}  // namespace orvo::lab::tools::work
