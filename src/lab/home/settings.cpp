/*
 * Turns the lab settings into JSON and back, and holds the rules their text values must meet.
 * Reading runs from load through read_stored, which lays the stored row over the defaults, to
 * read_record, which insists on the types, and normalise, which repairs values instead of refusing
 * them. The validators return the cleaned text or an `invalid_input` error; a settings update
 * hands that error to its caller, while reading drops it and falls back. A new setting needs its
 * key in to_value, write_settings and read_record alike, or it is lost on the way to the store or
 * back.
 */
#include "lab/home/settings.h"

#include <algorithm>

#include <fmt/core.h>

#include "lab/store/store.h"
#include "common/unicode.h"
#include "common/json_read.h"
#include "common/log.h"

namespace orvo::lab {

namespace {

using nlohmann::json;

json optional_value(std::optional<std::string> const& v) { return v ? json(*v) : json(nullptr); }

std::string effort_list() {
    std::string out;
    for (auto level : EFFORT_LEVELS) {
        if (!out.empty()) out += ", ";
        out += level;
    }
    return out;
}

AppError invalid(std::string message) { return AppError::coded(codes::invalid_input, std::move(message)); }

}  // namespace

// The same keys as write_settings, but as a value: read_stored uses it as the base for its merge
// and change_list compares two of them key by key. Unset override fields appear as null rather
// than being left out.
json LabSettings::to_value() const {
    json overrides = json::object();
    for (auto const& [id, o] : agentOverrides)
        overrides[id] = json{{"model", optional_value(o.model)},
                             {"effort", optional_value(o.effort)},
                             {"enabled", o.enabled ? json(*o.enabled) : json(nullptr)}};
    return json{{"model", model},
                {"effort", effort},
                {"agentOverrides", overrides},
                {"maxParallelAgents", maxParallelAgents},
                {"maxParallelCompute", maxParallelCompute},
                {"maxTasksPerCycle", maxTasksPerCycle},
                {"allowWeb", allowWeb},
                {"allowCustomCode", allowCustomCode},
                {"allowApiMode", allowApiMode},
                {"autoResume", autoResume},
                {"massiveMcpForAgents", massiveMcpForAgents},
                {"secUserAgent", secUserAgent},
                {"massivePlan", massivePlan},
                {"massiveRequestsPerMinute", massiveRequestsPerMinute}};
}

namespace settings {

namespace {
void put_string(std::string& out, std::string const& text) {
    // With the `replace` handler, bytes that are not UTF-8 become U+FFFD; the default handler
    // would throw from here in the middle of a write.
    out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}
void put_optional(std::string& out, std::optional<std::string> const& text) {
    if (text) put_string(out, *text);
    else out += "null";
}
}  // namespace

// Written by hand to fix the key order: nlohmann::json sorts its keys, so dumping to_value() would
// start with "agentOverrides" instead of "model". Text is appended to `out`, and whatever it
// already holds stays.
void write_settings(LabSettings const& s, std::string& out) {
    out += "{\"model\":";
    put_string(out, s.model);
    out += ",\"effort\":";
    put_string(out, s.effort);
    out += ",\"agentOverrides\":{";
    bool first = true;
    for (auto const& [id, o] : s.agentOverrides) {
        if (!first) out += ',';
        first = false;
        put_string(out, id);
        out += ":{\"model\":";
        put_optional(out, o.model);
        out += ",\"effort\":";
        put_optional(out, o.effort);
        out += ",\"enabled\":";
        out += o.enabled ? (*o.enabled ? "true" : "false") : "null";
        out += '}';
    }
    // In a fmt string "}}" prints one brace, which here closes the agentOverrides object. With
    // three parallel agents the piece starts `},"maxParallelAgents":3`.
    out += fmt::format("}},\"maxParallelAgents\":{},\"maxParallelCompute\":{},\"maxTasksPerCycle\":{}",
                       s.maxParallelAgents, s.maxParallelCompute, s.maxTasksPerCycle);
    auto flag = [](bool b) { return b ? "true" : "false"; };
    out += fmt::format(",\"allowWeb\":{},\"allowCustomCode\":{},\"allowApiMode\":{},\"autoResume\":{},"
                       "\"massiveMcpForAgents\":{},\"secUserAgent\":",
                       flag(s.allowWeb), flag(s.allowCustomCode), flag(s.allowApiMode), flag(s.autoResume),
                       flag(s.massiveMcpForAgents));
    put_string(out, s.secUserAgent);
    out += ",\"massivePlan\":";
    put_string(out, s.massivePlan);
    // The first brace pair takes the number and the doubled brace after it prints the one that
    // closes the whole object.
    out += fmt::format(",\"massiveRequestsPerMinute\":{}}}", s.massiveRequestsPerMinute);
}

// Trims, then accepts 1 to 100 characters from the listed set, with case kept. The size is counted
// in bytes, which equals characters for any accepted name, since a byte outside ASCII fails the
// loop.
Result<std::string> validate_model(std::string_view text, std::string_view label) {
    auto trimmed = unicode::trim_view(text);
    bool good = !trimmed.empty() && trimmed.size() <= 100;
    for (char c : trimmed)
        good = good && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("-_.:[]/@").find(c) != std::string_view::npos);
    if (good) return std::string(trimmed);
    return invalid(fmt::format("{} \"{}\" is not a model name (letters, digits and - _ . : [ ] / @, up to {} characters).",
                               label, trimmed, 100));
}

Result<std::string> validate_effort(std::string_view text, std::string_view label) {
    // Lowering comes before the comparison, so " HIGH " is looked up as "high", and the lowered
    // form is also what gets stored.
    std::string lowered(unicode::trim_view(text));
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (auto level : EFFORT_LEVELS)
        if (level == lowered) return lowered;
    return invalid(fmt::format("{} \"{}\" is not an effort level (use {}).", label, lowered, effort_list()));
}

// An empty result is a valid answer: it means no contact is set, and it has to return before the
// e-mail test, which would refuse it. Otherwise the cleaned text needs at most 200 printable ASCII
// characters and one word shaped like an e-mail address.
Result<std::string> validate_sec_contact(std::string_view text) {
    auto stripped = unicode::strip_marks(text);
    auto normalised = unicode::collapse_white_space(stripped);
    if (normalised.empty()) return normalised;
    bool plain = unicode::length(normalised) <= 200;
    // Holds whether `char` is signed or not: a byte from 0x80 up is either negative, so below
    // 0x20, or above 0x7E.
    for (char c : normalised) plain = plain && c >= 0x20 && c <= 0x7E;
    if (!plain)
        return invalid(fmt::format(
            "The SEC contact must be plain text (Latin letters, digits, punctuation), up to {} characters.", 200));
    for (auto word : unicode::split_white_space(normalised)) {
        auto at = word.find('@');
        // A shape test only: the word's first '@' may not open it, and a dot must follow
        // somewhere. With '@' at index 3, a dot at index 4 or later passes; a dot before the '@'
        // does not count.
        if (at != std::string_view::npos && at > 0 && word.find('.', at + 1) != std::string_view::npos)
            return normalised;
    }
    return invalid("SEC EDGAR requires a contact e-mail in the User-Agent, e.g. \"Your Name you@example.com\".");
}

Result<std::string> validate_massive_plan(std::string_view text) {
    auto joined = unicode::collapse_white_space(text);
    // The limit applies after white space is collapsed, and uses unicode::length rather than the
    // byte size, because a plan name may hold characters outside ASCII.
    auto n = unicode::length(joined);
    if (n >= 1 && n <= 80) return joined;
    return invalid(fmt::format("The Massive plan name must be 1\u2013{} characters.", 80));
}

// Does not trim or lower: "Agent-1" and " agent-1" are both refused, so a caller that wants to
// accept padded ids trims first, as apply_patch does.
bool is_agent_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The lenient counterpart of the checks in apply_patch: a refused model or effort is dropped and
// the rest of the entry survives. None is returned for a bad id or when nothing is left, e.g. for
// an entry with just the model "two words", which fails on its space.
std::optional<AgentOverride> clean_override(std::string_view agent_id, AgentOverride const& entry) {
    AgentOverride cleaned = entry;
    if (cleaned.model) {
        auto model = validate_model(*cleaned.model, "");
        cleaned.model = model ? std::optional<std::string>(*model) : std::nullopt;
    }
    if (cleaned.effort) {
        auto effort = validate_effort(*cleaned.effort, "");
        cleaned.effort = effort ? std::optional<std::string>(*effort) : std::nullopt;
    }
    if (!is_agent_id(agent_id)) return std::nullopt;
    // Tests whether `enabled` is set, not its value, so an entry that merely switches an agent off
    // (`enabled` false) is kept.
    if (!cleaned.model && !cleaned.effort && !cleaned.enabled) return std::nullopt;
    return cleaned;
}

namespace {

// Strict about types: the first field that cannot be read fails the whole record. It expects a
// record already merged over the defaults, which is how a row that lacks some keys still passes.
Result<LabSettings> read_record(json const& merged) {
    auto record = TRY(json_read::Record::open(merged));
    LabSettings s;
    s.model = TRY(record.field<std::string>("model"));
    s.effort = TRY(record.field<std::string>("effort"));
    auto overrides = TRY(record.field<json>("agentOverrides"));
    if (!overrides.is_object()) return json_read::invalid_type(overrides, "a map");
    for (auto const& [id, value] : overrides.items()) {
        auto entry = TRY(json_read::Record::open(value));
        AgentOverride o;
        o.model = TRY(entry.optional_field<std::string>("model"));
        o.effort = TRY(entry.optional_field<std::string>("effort"));
        o.enabled = TRY(entry.optional_field<bool>("enabled"));
        s.agentOverrides[id] = o;
    }
    s.maxParallelAgents = TRY(record.field<std::int64_t>("maxParallelAgents"));
    s.maxParallelCompute = TRY(record.field<std::int64_t>("maxParallelCompute"));
    s.maxTasksPerCycle = TRY(record.field<std::int64_t>("maxTasksPerCycle"));
    s.allowWeb = TRY(record.field<bool>("allowWeb"));
    s.allowCustomCode = TRY(record.field<bool>("allowCustomCode"));
    s.allowApiMode = TRY(record.field<bool>("allowApiMode"));
    s.autoResume = TRY(record.field<bool>("autoResume"));
    s.massiveMcpForAgents = TRY(record.field<bool>("massiveMcpForAgents"));
    s.secUserAgent = TRY(record.field<std::string>("secUserAgent"));
    s.massivePlan = TRY(record.field<std::string>("massivePlan"));
    s.massiveRequestsPerMinute = TRY(record.field<std::int64_t>("massiveRequestsPerMinute"));
    return s;
}

// Cannot fail. Refused texts fall back to the default, except the SEC contact, which becomes
// empty; numbers move to the nearest bound, so 0 parallel agents becomes 1 and 9 becomes 6. These
// bounds match the ones apply_patch enforces; if they differed, an accepted setting could change
// at the next load.
LabSettings normalise(LabSettings s) {
    LabSettings defaults;
    auto model = validate_model(s.model, "");
    s.model = model ? *model : defaults.model;
    auto effort = validate_effort(s.effort, "");
    s.effort = effort ? *effort : defaults.effort;
    std::map<std::string, AgentOverride> kept;
    for (auto const& [id, entry] : s.agentOverrides)
        if (auto cleaned = clean_override(id, entry)) kept[id] = *cleaned;
    s.agentOverrides = std::move(kept);
    s.maxParallelAgents = std::clamp<std::int64_t>(s.maxParallelAgents, 1, 6);
    s.maxParallelCompute = std::clamp<std::int64_t>(s.maxParallelCompute, 1, 8);
    s.maxTasksPerCycle = std::clamp<std::int64_t>(s.maxTasksPerCycle, 1, 40);
    s.massiveRequestsPerMinute = std::clamp<std::int64_t>(s.massiveRequestsPerMinute, 1, 1000);
    auto contact = validate_sec_contact(s.secUserAgent);
    s.secUserAgent = contact ? *contact : std::string();
    auto plan = validate_massive_plan(s.massivePlan);
    s.massivePlan = plan ? *plan : defaults.massivePlan;
    return s;
}

}  // namespace

// Either `settings` is filled and `problem` is empty, or the reverse. load logs the problem, and
// the settings update takes missing settings as the sign that the row must be kept aside.
StoredRead read_stored(std::string_view text) {
    json base = LabSettings::defaults().to_value();
    auto parsed = store::parse_json(text);
    if (!parsed.value || !parsed.value->is_object())
        return {std::nullopt, "the stored lab settings are not a JSON object; using defaults"};
    // A merge of the top level only: a stored "agentOverrides" replaces the default map as a
    // whole. Keys read_record does not ask for have no effect on the result.
    for (auto const& [key, value] : parsed.value->items()) base[key] = value;
    auto record = read_record(base);
    if (!record)
        return {std::nullopt,
                fmt::format("the stored lab settings could not be read ({}); using defaults", record.error().text())};
    return {normalise(std::move(*record)), {}};
}

// Gives usable settings in every case. A failed read and an unreadable row are logged as errors,
// while an absent row quietly means defaults. The row itself is left as it is, so an unreadable
// one is still there for the next update to set aside.
LabSettings load(store::Connection& db) {
    auto stored = store::meta_get(db, "settings");
    if (!stored) {
        log::error(log_target, "could not read the lab settings: {}; using defaults", stored.error().fmt());
        return LabSettings::defaults();
    }
    // The outer result says whether the query worked, the inner optional whether a row exists.
    if (!*stored) return LabSettings::defaults();
    auto read = read_stored(**stored);
    if (!read.settings) {
        log::error(log_target, "{}", read.problem);
        return LabSettings::defaults();
    }
    return std::move(*read.settings);
}

}  // namespace settings
}  // namespace orvo::lab
