/*
 * Defines the JSON form of the orchestrator's records once, as codecs and tables, and builds the
 * read and write functions on them. Records nest by passing a table function to jr::record, so the
 * checkpoint and the carried-over list use the same TaskSpec form. Reading starts from a json_doc
 * node and refuses with record_wording; writing gives ordered JSON, which sorted() converts for
 * the in-memory object. A changed key or entry order therefore affects data that is already
 * stored.
 */
#include "lab/orchestrator/core/records.h"

#include <limits>

#include <fmt/core.h>

namespace orvo::lab::orchestrator::core {

namespace jr = json_record;
using json_doc::Node;
using ojson = nlohmann::ordered_json;

namespace {

// Joins the names for an error message: three names give "`a`, `b` or `c`", two give "`a` or `b`",
// and one stands alone.
template <std::size_t N>
std::string expected_names(std::string_view const (&names)[N]) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += i + 1 == N ? " or " : ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// A name as a string, or an object whose one key is the name and whose value is null.
template <class E, std::size_t N>
Result<E> read_variant(Node const& node, std::string_view const (&names)[N], jr::Wording const& w) {
    // Both accepted forms end in `name`, which points into the node and is valid only as long as
    // it: "early" and {"early": null} read the same.
    std::string const* name = nullptr;
    Node const* at = &node;
    if (node.kind == Node::Kind::String) {
        name = &node.string;
    } else if (node.kind == Node::Kind::Object) {
        // An empty object is refused here as well, so members[0] below exists.
        if (node.members.size() != 1)
            return jr::refuse(node, fmt::format("invalid length {}, expected a map with a single key",
                                                node.members.size()), w);
        if (!node.members[0].second.is_null())
            return jr::invalid_type(node.members[0].second, "unit variant", w);
        name = &node.members[0].first;
    } else {
        return jr::invalid_type(node, "a variant name", w);
    }
    // The position in `names` becomes the enum value, so the list must keep the order of the enum:
    // "early" is at index 2, which is WrapUpReason::Early. A name inserted in only one of them
    // would shift the meaning of those after it.
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == *name) return static_cast<E>(i);
    return jr::refuse(*at, fmt::format("unknown variant `{}`, expected one of {}", *name, expected_names(names)), w);
}

// An unset id leaves its key out, while the optional texts of the other records are written as
// null.
jr::Field<Refs> ref(std::string_view key, std::optional<std::string> Refs::*m) {
    return jr::member(key, m, jr::optional(jr::text()), jr::Need::WrittenWhenSet);
}

// The entry order is part of the format, since a record may come as an array of values: swapping
// two entries would put ids in the wrong fields without an error, as all are texts.
jr::Table<Refs> const& refs_table() {
    static jr::Table<Refs> const table{
        "struct Refs",
        record_wording,
        {ref("hypothesisId", &Refs::hypothesis_id), ref("strategyId", &Refs::strategy_id),
         ref("strategyVersionId", &Refs::strategy_version_id), ref("backtestId", &Refs::backtest_id),
         ref("experimentId", &Refs::experiment_id), ref("kbId", &Refs::kb_id),
         ref("taskId", &Refs::task_id), ref("sessionId", &Refs::session_id)}};
    return table;
}

}  // namespace

// Reading looks in store::task_kind_names and writing uses store::kind_text; the two must agree,
// or a written kind could not be read back.
jr::Codec<TaskKind> task_kind_codec() {
    return {[](Node const& n, jr::Wording const& w) { return read_variant<TaskKind>(n, store::task_kind_names, w); },
            [](TaskKind const& k) { return ojson(std::string(store::kind_text(k))); }};
}

jr::Codec<WrapUpReason> wrap_up_reason_codec() {
    return {[](Node const& n, jr::Wording const& w) {
                return read_variant<WrapUpReason>(n, wrap_up_reason_names, w);
            },
            [](WrapUpReason const& r) { return ojson(std::string(reason_text(r))); }};
}

jr::Codec<Refs> refs_codec() { return jr::record(&refs_table); }

// A whole number may arrive as a signed or an unsigned node, and both are taken if the value fits;
// any other kind is a type error.
jr::Codec<std::int64_t> i64_codec() {
    return {[](Node const& n, jr::Wording const& w) -> Result<std::int64_t> {
                if (n.kind == Node::Kind::Signed) return n.signed_value;
                if (n.kind != Node::Kind::Unsigned) return jr::invalid_type(n, "i64", w);
                // Checked before the cast, which would turn a larger value negative:
                // 9223372036854775807 passes, 9223372036854775808 is refused.
                if (n.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return jr::invalid_integer(n, "i64", w);
                return static_cast<std::int64_t>(n.unsigned_value);
            },
            [](std::int64_t const& v) { return ojson(v); }};
}

// Describes tasks in both the checkpoint's `deferred` list and the carry-over row. `priority` must
// be present although the struct has a default, so a spec without it is refused, not read as 0.
jr::Table<TaskSpec> const& task_spec_table() {
    static jr::Table<TaskSpec> const table{
        "struct TaskSpec",
        record_wording,
        {jr::member("agentId", &TaskSpec::agent_id, jr::text(), jr::Need::Required),
         jr::member("kind", &TaskSpec::kind, task_kind_codec(), jr::Need::Required),
         jr::member("title", &TaskSpec::title, jr::text(), jr::Need::Required),
         jr::member("instructions", &TaskSpec::instructions, jr::text(), jr::Need::Required),
         jr::member("refs", &TaskSpec::refs, refs_codec()),
         jr::member("priority", &TaskSpec::priority, i64_codec(), jr::Need::Required),
         jr::member("parentId", &TaskSpec::parent_id, jr::optional(jr::text())),
         jr::member("createdBy", &TaskSpec::created_by, jr::optional(jr::text()))}};
    return table;
}

// Part of the session checkpoint. Renaming a required key makes stored wrap-ups unreadable, and
// read_checkpoint then drops the whole state, not just this record.
jr::Table<WrapUp> const& wrap_up_table() {
    static jr::Table<WrapUp> const table{
        "struct WrapUp",
        record_wording,
        {jr::member("kind", &WrapUp::kind, wrap_up_reason_codec(), jr::Need::Required),
         jr::member("reason", &WrapUp::reason, jr::text(), jr::Need::Required),
         jr::member("startedAt", &WrapUp::started_at, jr::text(), jr::Need::Required),
         jr::member("graceUntil", &WrapUp::grace_until, jr::text(), jr::Need::Required),
         jr::member("interruptedAt", &WrapUp::interrupted_at, jr::optional(jr::text())),
         jr::member("reportTaskId", &WrapUp::report_task_id, jr::optional(jr::text()))}};
    return table;
}

// All three texts are required; that no model is blocked is expressed by null in place of the
// record, through the jr::optional around it.
jr::Table<BlockedModel> const& blocked_model_table() {
    static jr::Table<BlockedModel> const table{
        "struct BlockedModel",
        record_wording,
        {jr::member("agentId", &BlockedModel::agent_id, jr::text(), jr::Need::Required),
         jr::member("model", &BlockedModel::model, jr::text(), jr::Need::Required),
         jr::member("taskId", &BlockedModel::task_id, jr::text(), jr::Need::Required)}};
    return table;
}

ojson task_kind_value(TaskKind kind) { return task_kind_codec().write(kind); }
ojson wrap_up_reason_value(WrapUpReason reason) { return wrap_up_reason_codec().write(reason); }
ojson refs_value(Refs const& refs) { return jr::write(refs, refs_table()); }
ojson task_spec_value(TaskSpec const& spec) { return jr::write(spec, task_spec_table()); }
ojson wrap_up_value(WrapUp const& wrap_up) { return jr::write(wrap_up, wrap_up_table()); }

// Assigning into an ordered object appends a new key at the end and keeps the place of an existing
// one, so the order of such calls sets the order of the keys.
void write_task_kind(ojson& object, TaskKind kind) { object["kind"] = task_kind_value(kind); }

void write_blocked_model(ojson& object, std::optional<BlockedModel> const& blocked) {
    // The key is written even when nothing is blocked; read_blocked_model takes the null back as
    // none.
    object["blockedModel"] = blocked ? jr::write(*blocked, blocked_model_table()) : ojson(nullptr);
}

void write_deferred(ojson& object, std::vector<TaskSpec> const& deferred) {
    object["deferred"] = jr::list(jr::record(&task_spec_table)).write(deferred);
}

Result<TaskKind> read_task_kind(Node const& node) { return task_kind_codec().read(node, record_wording); }
Result<WrapUpReason> read_wrap_up_reason(Node const& node) {
    return wrap_up_reason_codec().read(node, record_wording);
}
Result<Refs> read_refs(Node const& node) { return jr::read(node, refs_table()); }
Result<TaskSpec> read_task_spec(Node const& node) { return jr::read(node, task_spec_table()); }
// A null node gives an empty optional, which is a success; an error means that a value was there
// but is not a valid record.
Result<std::optional<WrapUp>> read_wrap_up(Node const& node) {
    return jr::optional(jr::record(&wrap_up_table)).read(node, record_wording);
}
Result<std::optional<BlockedModel>> read_blocked_model(Node const& node) {
    return jr::optional(jr::record(&blocked_model_table)).read(node, record_wording);
}
// Gives the whole list or an error, never a partial list; parse_carry_over relies on it for the
// stored text.
Result<std::vector<TaskSpec>> read_deferred(Node const& node) {
    return jr::list(jr::record(&task_spec_table)).read(node, record_wording);
}

// Rebuilds the value recursively, since nested objects need their keys ordered too. Arrays keep
// their order: {"b": 1, "a": [2, 1]} becomes {"a": [2, 1], "b": 1}.
nlohmann::json sorted(ojson const& value) {
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto const& [key, item] : value.items()) out[key] = sorted(item);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (auto const& item : value) out.push_back(sorted(item));
        return out;
    }
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>();
    // Must come before the integer test, which is also true for unsigned numbers:
    // 18446744073709551615 would otherwise turn into -1.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) return value.get<double>();
    // Null ends here, as does a kind not tested above, such as binary.
    return nullptr;
}

}  // namespace orvo::lab::orchestrator::core
