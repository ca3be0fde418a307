/*
 * Stores audits of backtests and reads them back, with one field table driving the insert, the
 * patch, the row mapper and the JSON form. An audit starts in insert_audit, can be changed by
 * write_audit and is closed by submit_audit, which holds the auditor's verdict against the
 * automated one. These three end by reading the row again, so the caller gets what the database
 * holds. Checks and findings have member tables of their own and sit in the audit row as lists.
 * The last functions gather a strategy or a backtest with its related records and write them as
 * JSON.
 */
#include "lab/store/audits.h"

#include <fmt/core.h>

#include "lab/store/ids.h"
#include "lab/store/json_records.h"
#include "lab/store/json_values.h"
#include "common/unicode.h"

namespace orvo::lab::store {

namespace {
constexpr std::string_view by_id_sql = "SELECT * FROM audits WHERE id = ?1";
constexpr std::string_view by_kind_sql = "SELECT * FROM audits WHERE backtest_id = ?1 AND kind = ?2";
// Rowid order gives the audits in the order they were inserted, whatever their ids look like.
constexpr std::string_view by_backtest_sql = "SELECT * FROM audits WHERE backtest_id = ?1 ORDER BY rowid";
constexpr std::string_view versions_sql = "SELECT * FROM strategy_versions WHERE strategy_id = ?1 ORDER BY version";

// Compares the text exactly, case included, and turns the index of the match into the enum value,
// so severity_names must keep the order of the enumeration. The node only gives the error its
// place in the document.
Result<Severity> severity_named(json_doc::Node const& node, std::string_view text) {
    for (std::size_t i = 0; i < std::size(severity_names); ++i)
        if (severity_names[i] == text) return static_cast<Severity>(i);
    // The accepted names are spelled out in this message and do not follow severity_names by
    // themselves; a new severity has to be added in both places.
    return json_doc::error_at(
        node, fmt::format("unknown variant `{}`, expected one of `critical`, `major`, `minor`, `info`", text));
}

// Reading goes through the text codec first, so a value that is not text fails with that codec's
// error before any name is compared. reported_severity copies the write function while the globals
// are initialised, so this definition must stay above it.
json_record::Codec<Severity> const severity{
    [](json_doc::Node const& node, json_record::Wording const& w) -> Result<Severity> {
        return severity_named(node, TRY(json_record::text().read(node, w)));
    },
    [](Severity const& s) { return nlohmann::ordered_json(severity_text(s)); }};

// The worker may also name the severity as the only key of an object.
json_record::Codec<Severity> const reported_severity{
    [](json_doc::Node const& node, json_record::Wording const& w) -> Result<Severity> {
        // An object with one key is read by that key alone: {"major": null} gives major, and the
        // value under the key is not looked at. An object with no key or with two goes on to the
        // plain codec, which wants text.
        if (node.kind == json_doc::Node::Kind::Object && node.members.size() == 1)
            return severity_named(node, node.members[0].first);
        return severity.read(node, w);
    },
    severity.write};

// Metrics are any map, or null.
json_record::Codec<std::optional<nlohmann::json>> const metrics{
    [](json_doc::Node const& node, json_record::Wording const& w) -> Result<std::optional<nlohmann::json>> {
        // A null becomes an empty optional, which the write function below turns back into null.
        if (node.is_null()) return std::optional<nlohmann::json>{};
        if (node.kind != json_doc::Node::Kind::Object) return json_record::invalid_type(node, "a map", w);
        return std::optional<nlohmann::json>(json_doc::to_json(node));
    },
    [](std::optional<nlohmann::json> const& m) {
        // The member is a plain json value and the writer works with ordered_json, so the value
        // crosses over through its text.
        return m ? nlohmann::ordered_json::parse(m->dump()) : nlohmann::ordered_json();
    }};

// Stored checks and checks reported by the worker share these members and differ in the wording
// and the severity codec passed in. The order matters beyond the look of the JSON: in the array
// form a value is matched to its member by position. Metrics is the one member not marked as
// required.
json_record::Table<AutomatedCheck> make_check_table(json_record::Wording wording,
                                                    json_record::Codec<Severity> const& severity_codec) {
    using C = AutomatedCheck;
    using json_record::member;
    using json_record::Need;
    auto const text = json_record::text();
    return {"struct AutomatedCheck", wording,
            {member("id", &C::id, text, Need::Required),
             member("title", &C::title, text, Need::Required),
             member("severity", &C::severity, severity_codec, Need::Required),
             member("passed", &C::passed, json_record::boolean(), Need::Required),
             member("detail", &C::detail, text, Need::Required),
             member("metrics", &C::metrics, metrics)}};
}

json_record::Table<AutomatedCheck> const& check_table() {
    static json_record::Table<AutomatedCheck> const table = make_check_table(json_records::wording, severity);
    return table;
}

// A check as the worker reports it: an object or the sequence of its six values.
json_record::Table<AutomatedCheck> const& reported_check_table() {
    static auto const wording = [] {
        auto w = json_records::wording;
        // The flag is set on a copy, so the shared wording, and with it the table for stored
        // checks, keeps its own setting.
        w.array_form = true;
        return w;
    }();
    static json_record::Table<AutomatedCheck> const table = make_check_table(wording, reported_severity);
    return table;
}

json_record::Table<AuditFinding> const& finding_table() {
    using F = AuditFinding;
    using json_record::member;
    using json_record::Need;
    auto const text = json_record::text();
    static json_record::Table<F> const table{"struct AuditFinding", json_records::wording,
                                             {member("severity", &F::severity, severity, Need::Required),
                                              member("title", &F::title, text, Need::Required),
                                              member("detail", &F::detail, text, Need::Required)}};
    return table;
}

// This and the next constant hold functions, not codecs; they are called where a codec is needed.
// No member table is therefore built while the globals are still being initialised.
auto const checks_codec = record_fields::record_list<AutomatedCheck, check_table>;
auto const findings_codec = record_fields::record_list<AuditFinding, finding_table>;

// Built once from the same table that reads the rows, so the column list of the insert and the
// reader are kept in one place.
std::string const& insert_sql() {
    static std::string const sql =
        record_fields::insert_sql("audits", {"id"}, audit_fields(), {{"created_at", std::nullopt}});
    return sql;
}
}  // namespace

// Each entry ties a column to its JSON key, its member and, where there is one, the patch member
// that may change it. Entries without a patch member, such as kind, backtest_id and created_at,
// cannot be altered through write_audit. The order of the entries is the key order of audit_value.
// The automated_summary column can be written by a patch but has no member in Audit, so a mapped
// audit does not carry it.
record_fields::Table<Audit, NewAudit, AuditPatch> const& audit_fields() {
    using F = record_fields::Table<Audit, NewAudit, AuditPatch>;
    using A = Audit;
    using P = AuditPatch;
    namespace c = record_fields;
    auto const text = c::text();
    auto const optional_text = c::optional_text();
    auto const verdict = c::optional_enumeration<AuditVerdict, audit_verdict_names>();
    static F const table{{
        F::field("id", "id", &A::id, text),
        F::given("backtestId", "backtest_id", &A::backtest_id, text),
        F::given("auditorAgent", "auditor_agent", &A::auditor_agent, text),
        F::given("kind", "kind", &A::kind, c::enumeration<AuditKind, audit_kind_names>()),
        F::field("automatedVerdict", "automated_verdict", &A::automated_verdict, verdict, &P::automated_verdict),
        F::field("automated", "automated", &A::automated, checks_codec(), &P::automated),
        F::field("verdict", "verdict", &A::verdict, verdict, &P::verdict),
        F::field("findings", "findings", &A::findings, findings_codec(), &P::findings),
        F::field("summary", "summary", &A::summary, optional_text, &P::summary),
        F::field("createdAt", "created_at", &A::created_at, text),
        F::field("submittedAt", "submitted_at", &A::submitted_at, optional_text, &P::submitted_at),
        F::given("", "session_id", &A::session_id, optional_text, &P::session_id),
        F::given("", "task_id", &A::task_id, optional_text, &P::task_id),
        F::patch_only("automated_summary", &P::automated_summary, optional_text),
    }};
    return table;
}

// The reader works on json_doc nodes, so the value is written to text and parsed again. With the
// replace handler, bytes that are not valid UTF-8 become the replacement character instead of
// making dump throw.
Result<AutomatedCheck> read_reported_check(nlohmann::json const& value) {
    auto node = json_doc::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!node) return std::move(node).release_error();
    return json_record::read(*node, reported_check_table());
}

StoreResult<std::string> automated_checks_json(std::vector<AutomatedCheck> const& checks) {
    return record_fields::strict_json(checks_codec().json(checks));
}

StoreResult<std::string> audit_findings_json(std::vector<AuditFinding> const& findings) {
    return record_fields::strict_json(findings_codec().json(findings));
}

StoreResult<Audit> map_audit_row(Statement const& row) { return record_fields::read_row(row, audit_fields()); }

StoreResult<Audit> get_audit(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(by_id_sql));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return LabStoreError::not_found(fmt::format("Audit {}", id));
    return map_audit_row(stmt);
}

// Finding no audit is a normal answer here, an empty optional; insert_audit relies on that to tell
// a free kind from a taken one.
StoreResult<std::optional<Audit>> find_audit_for_backtest(LabStore& store, std::string_view backtest_id, AuditKind kind) {
    auto stmt = TRY(store.db().prepare(by_kind_sql));
    TRY(stmt.bind_all(backtest_id, kind_text(kind)));
    if (!TRY(stmt.step())) return std::optional<Audit>{};
    return std::optional<Audit>(TRY(map_audit_row(stmt)));
}

StoreResult<std::vector<Audit>> audits_for_backtest(LabStore& store, std::string_view backtest_id) {
    auto stmt = TRY(store.db().cached(by_backtest_sql));
    TRY(stmt.bind(1, backtest_id));
    return record_fields::read_rows(stmt, audit_fields());
}

StoreResult<Audit> insert_audit(LabStore& store, NewAudit in) {
    // The backtest is checked before the kind, so an unknown id is reported as a missing backtest
    // and no audit row is written for it.
    if (!TRY(find_backtest(store, in.backtest_id)))
        return LabStoreError::not_found(fmt::format("Backtest {}", in.backtest_id));
    // Uniqueness is per backtest and kind: a second statistical audit is refused with the id of
    // the first, while an execution audit of the same backtest still goes in.
    if (auto existing = TRY(find_audit_for_backtest(store, in.backtest_id, in.kind)))
        return LabStoreError::coded(codes::already_exists,
                                    fmt::format("Backtest {} already has a {} audit ({}).", in.backtest_id,
                                                kind_text(in.kind), existing->id));
    auto id = TRY(record_fields::insert(store, insert_sql(), "AUD", in, audit_fields()));
    // The row is read back because it holds values the caller did not give, such as the id and
    // created_at.
    return get_audit(store, id);
}

StoreResult<Audit> write_audit(LabStore& store, std::string_view id, AuditPatch const& patch) {
    auto columns = TRY(record_fields::patch_columns(patch, audit_fields()));
    // An empty patch skips the update, so the call is then a plain read and an unknown id is
    // reported by get_audit below. Otherwise zero changed rows means that the id does not exist.
    if (!columns.empty() && TRY(update_columns_by_id(store.db(), columns, "audits", id)) == 0)
        return LabStoreError::not_found(fmt::format("Audit {}", id));
    return get_audit(store, id);
}

StoreResult<Audit> submit_audit(LabStore& store, std::string_view id, AuditVerdict verdict,
                                std::vector<AuditFinding> findings, std::string_view summary) {
    auto audit = TRY(get_audit(store, id));
    // A set submitted_at marks the audit as closed. This is tested before the verdicts are
    // compared, so a repeated submission gets already_submitted even when its verdict is also too
    // lenient.
    if (audit.submitted_at)
        return LabStoreError::coded(codes::already_submitted, fmt::format("Audit {} was already submitted.", id));
    // The enumeration runs from lenient to strict, so a smaller value is a milder verdict. With
    // pass_with_warnings (1) from the checks, pass (0) is refused, while pass_with_warnings (1)
    // and fail (2) are accepted. Without an automated verdict this test refuses nothing.
    if (audit.automated_verdict && verdict < *audit.automated_verdict)
        return LabStoreError::coded(
            codes::verdict_too_lenient,
            fmt::format("The automated checks returned \"{}\"; an auditor can only confirm it or be stricter (not \"{}\").",
                        verdict_text(*audit.automated_verdict), verdict_text(verdict)));
    AuditPatch patch;
    patch.verdict = std::optional<AuditVerdict>(verdict);
    patch.findings = std::move(findings);
    // A summary of nothing but white space is stored as empty text, not as NULL.
    patch.summary = std::optional<std::string>(std::string(unicode::trim_view(summary)));
    patch.submitted_at = std::optional<std::string>(store.now_text());
    // Verdict, findings, summary and submission time go out in one patch, so the row is not marked
    // as submitted in one write and given its verdict in another.
    return write_audit(store, id, patch);
}

nlohmann::ordered_json audit_value(Audit const& a) { return record_fields::write(a, audit_fields()); }

nlohmann::json serialize_audit(Audit const& audit) { return nlohmann::json::parse(audit_value(audit).dump()); }

StoreResult<StrategyDetail> strategy_detail(LabStore& store, std::string_view strategy_id) {
    StrategyDetail detail;
    detail.strategy = TRY(get_strategy(store, strategy_id));
    {
        // The inner block ends the use of this statement before the backtests are queried.
        auto stmt = TRY(store.db().cached(versions_sql));
        TRY(stmt.bind(1, strategy_id));
        detail.versions = TRY(record_fields::read_rows(stmt, strategy_version_fields()));
    }
    // Asks for at most 1000 runs, newest first, so it is the oldest runs of a very long history
    // that drop out.
    detail.backtests = TRY(list_backtests(store, {.limit = 1000, .strategy_id = std::string(strategy_id)}));
    return detail;
}

StoreResult<BacktestBundle> load_backtest_bundle(LabStore& store, std::string_view backtest_id) {
    auto detail = TRY(get_backtest_detail(store, backtest_id));
    BacktestBundle bundle;
    // A version that cannot be found leaves the spec empty and the bundle still loads; only a
    // failed query ends the call. The lookup needs detail.backtest, so it must come before the
    // moves below.
    if (auto version = TRY(find_strategy_version(store, detail.backtest.strategy_version_id))) bundle.spec = version->spec;
    bundle.audits = TRY(audits_for_backtest(store, backtest_id));
    bundle.backtest = std::move(detail.backtest);
    bundle.report = std::move(detail.report);
    bundle.plan = std::move(detail.plan);
    return bundle;
}

std::string strategy_detail_json(StrategyDetail const& detail) {
    nlohmann::ordered_json j;
    // An ordered_json keeps keys as they are added, so the sequence of these assignments is the
    // key order of the output.
    j["strategy"] = strategy_json(detail.strategy);
    // Starting from an explicit array makes a strategy without versions write [] where an
    // untouched value would write null.
    auto versions = nlohmann::ordered_json::array();
    for (auto const& v : detail.versions) versions.push_back(strategy_version_json(v));
    j["versions"] = std::move(versions);
    auto backtests = nlohmann::ordered_json::array();
    for (auto const& b : detail.backtests) backtests.push_back(backtest_value(b));
    j["backtests"] = std::move(backtests);
    return j.dump();
}

std::string backtest_bundle_json(BacktestBundle const& bundle) {
    nlohmann::ordered_json j;
    j["backtest"] = backtest_value(bundle.backtest);
    auto audits = nlohmann::ordered_json::array();
    for (auto const& a : bundle.audits) audits.push_back(audit_value(a));
    j["audits"] = std::move(audits);
    j["report"] = text_or_null(bundle.report);
    j["plan"] = nlohmann::ordered_json::parse(bundle.plan.dump());
    // A bundle without a spec still has the key, with null as its value.
    j["spec"] = bundle.spec ? nlohmann::ordered_json::parse(bundle.spec->dump()) : nlohmann::ordered_json();
    return j.dump();
}

}  // namespace orvo::lab::store
