/*
 * Turns stored JSON text, files on disk and the owner's settings into small typed results, and
 * turns some of those back into JSON. Two static tables describe the stored records, and the one
 * for the check result serves both reading and writing, so the two directions stay in step. The
 * two lookups that use the store treat a bad record differently: `load_mcp_verification` returns
 * the failure to its caller, while `indicator_import_state` logs it and still describes the file.
 */
#include "lab/home/lookups.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "common/json_record.h"
#include "common/log.h"
#include "common/sha256.h"
#include "common/time_text.h"
#include "common/unicode.h"
#include "lab/home/paths.h"
#include "lab/home/state.h"
#include "lab/store/json_records.h"
#include "settings/settings.h"
#include "storage/write_atomic.h"

namespace orvo::lab::lookups {
namespace {

constexpr char const* log_target = "mivor_lib::lab::commands";

// Built on the first call and then shared by `read_mcp_verify` and `to_value`. A new struct field
// must be listed here too, or it is neither read nor written; listed as `Required`, it would make
// records stored before the change fail to read.
json_record::Table<McpVerifyResult> const& verify_table() {
    using R = McpVerifyResult;
    using json_record::member;
    using json_record::Need;
    auto const text = json_record::text();
    static json_record::Table<R> const table{"struct McpVerifyResult", store::json_records::wording,
                                             {member("status", &R::status, text, Need::Required),
                                              member("detail", &R::detail, text, Need::Required),
                                              member("tools", &R::tools, json_record::list(text), Need::Required),
                                              member("checkedAt", &R::checkedAt, text, Need::Required)}};
    return table;
}

json_record::Table<IndicatorImport> const& import_table() {
    using R = IndicatorImport;
    using json_record::member;
    using json_record::Need;
    auto const text = json_record::text();
    static json_record::Table<R> const table{
        "struct IndicatorImport",
        store::json_records::wording,
        {member("sha256", &R::sha256, text, Need::Required),
         member("sizeBytes", &R::sizeBytes, json_record::unsigned_as<std::uint64_t>("u64"), Need::Required),
         member("importedAt", &R::importedAt, text, Need::Required),
         member("originalName", &R::originalName, text, Need::Required)}};
    return table;
}

template <class T>
Result<T> read_record(std::string_view text, json_record::Table<T> const& table) {
    auto doc = TRY(json_record::parse_unique(text));
    return json_record::read(doc, table);
}

// Gives nullopt when `stat` fails, so the caller reports no time instead of an error.
std::optional<std::string> modified_text(std::filesystem::path const& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    // Seconds and nanoseconds are joined into whole milliseconds and the rest is dropped: 5 s and
    // 123456789 ns give 5000 + 123 = 5123.
    auto ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return time_text::format_rfc3339_ms(ms);
}

}  // namespace

McpVerifyResult McpVerifyResult::make(std::string status, std::string detail, std::vector<std::string> tools) {
    return {std::move(status), std::move(detail), std::move(tools),
            time_text::format_rfc3339_ms(std::chrono::system_clock::now())};
}

McpVerifyResult McpVerifyResult::error(std::string detail, std::vector<std::string> tools) {
    return make("error", std::move(detail), std::move(tools));
}

nlohmann::ordered_json McpVerifyResult::to_value() const { return json_record::write(*this, verify_table()); }

Result<McpVerifyResult> read_mcp_verify(std::string_view text) { return read_record(text, verify_table()); }

Result<IndicatorImport> read_indicator_import(std::string_view text) { return read_record(text, import_table()); }

bool is_massive_entry(McpServerConfig const& entry) {
    if (unicode::lower_ascii(unicode::trim_view(entry.name)) == "massive")
        return true;
    // `massive_host` is written in lower case, so the URL has to be lowered first or a host typed
    // in capitals would be missed.
    return entry.url && !entry.url->empty() &&
           unicode::lower_ascii(*entry.url).find(massive_host) != std::string::npos;
}

MassiveMcpServer massive_server_from(std::vector<McpServerConfig> const& servers) {
    for (auto const& entry : servers) {
        if (entry.transport != "http" || !is_massive_entry(entry))
            continue;
        // A matching entry without a URL ends the search: later entries are not tried, and the
        // built-in address is returned with `fromSettings` false.
        if (!entry.url)
            break;
        MassiveMcpServer server{*entry.url, {}, true};
        if (entry.headers)
            for (auto const& [name, value] : *entry.headers)
                server.headers[name] = value;
        return server;
    }
    return {std::string(massive_default_url), {}, false};
}

MassiveMcpServer massive_mcp_server(App& app) { return massive_server_from(orvo::settings::get(app).mcpServers); }

nlohmann::json massive_entry(MassiveMcpServer const& server) {
    nlohmann::json headers = nlohmann::json::object();
    for (auto const& [name, value] : server.headers)
        headers[name] = value;
    return {{"headers", std::move(headers)}, {"type", "http"}, {"url", server.url}};
}

store::StoreResult<std::optional<McpVerifyResult>> load_mcp_verification(store::LabStore& store) {
    auto text = TRY(store::meta_get(store.db(), mcp_verify_key));
    // No stored text is a success with an empty optional, while text that cannot be read becomes a
    // JSON error, so a caller can tell a check that never ran from a broken record.
    if (!text)
        return std::optional<McpVerifyResult>{};
    auto record = read_mcp_verify(*text);
    if (!record)
        return store::LabStoreError::json(record.error().text());
    return std::optional<McpVerifyResult>(std::move(record).release_value());
}

nlohmann::ordered_json IndicatorState::to_value() const {
    // An empty optional is written as JSON null, so the key is there whether or not the value is
    // known.
    auto or_null = [](auto const& value) { return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(); };
    nlohmann::ordered_json out;
    out["name"] = name;
    out["present"] = present;
    out["path"] = path;
    out["sizeBytes"] = or_null(sizeBytes);
    out["importedAt"] = or_null(importedAt);
    out["sha256"] = or_null(sha256);
    return out;
}

Result<IndicatorState> indicator_import_state(App& app) {
    auto paths = TRY(lab::paths::current(app));
    auto file = paths.indicators / std::string(indicator_file);
    IndicatorState state;
    // A Linux path may hold any bytes, but nlohmann's default `dump` throws on invalid UTF-8, so
    // the path is converted before it can reach `to_value`.
    state.path = unicode::to_utf8_lossy(file.native());
    auto bytes = storage::read_all(file);
    if (!bytes) {
        // Only ENOENT counts as not imported. After any other read failure the file is reported as
        // present, with its size if that can be had, but with no hash or import time.
        if (bytes.error().os_error() == ENOENT)
            return state;
        log::warn(log_target, "could not read {}: {}", state.path, bytes.error().text());
        state.present = true;
        std::error_code ec;
        auto size = std::filesystem::file_size(file, ec);
        if (!ec)
            state.sizeBytes = size;
        return state;
    }
    auto digest = sha256_hex(*bytes);
    auto lab = TRY(lab_state(app));
    std::optional<IndicatorImport> record;
    {
        // The inner block ends the guard's life once the record has been taken out; hashing is
        // done before it and the file's time is looked up after it. A failed or unreadable record
        // leaves `record` empty and does not fail the call.
        auto guard = lab->store();
        auto stored = store::meta_get(guard->db(), indicator_key);
        if (!stored) {
            log::warn(log_target, "the ZUV v3 import record is unreadable: {}", stored.error().fmt());
        } else if (*stored) {
            auto read = read_indicator_import(**stored);
            if (read)
                record = std::move(read).release_value();
            else
                log::warn(log_target, "the ZUV v3 import record is unreadable: {}", read.error().text());
        }
    }
    state.present = true;
    state.sizeBytes = bytes->size();
    state.sha256 = digest;
    // The recorded time holds only for the bytes that were imported. If the file was replaced
    // later, its digest differs from the recorded one and the file's modification time is given
    // instead, as it is when there is no record.
    state.importedAt = record && record->sha256 == digest ? std::optional<std::string>(record->importedAt)
                                                           : modified_text(file);
    return state;
}

}  // namespace orvo::lab::lookups
