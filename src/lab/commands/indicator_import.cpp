/*
 * Takes a Pine Script file chosen by the owner into the lab. The checks run from cheap to costly:
 * the path's text, then the file's kind and size, and only then its content. After that the order
 * matters: the copy is written first, the meta record describing it second, and the event and
 * change notice last, so nothing is announced for an import that failed.
 */
#include "lab/commands/indicator_import.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "common/unicode.h"
#include "lab/home/errors.h"
#include "lab/home/events.h"
#include "lab/home/paths.h"
#include "lab/home/state.h"
#include "lab/store/error.h"
#include "lab/store/store.h"
#include "storage/write_atomic.h"

namespace orvo::lab::commands {

namespace {

AppError invalid(std::string message) { return AppError::coded(codes::invalid_input, std::move(message)); }

// A path ending in "/" gives an empty name, which path_extension then treats as having no
// extension.
std::string_view last_component(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Folds only A to Z, whatever the locale, so "PINE" matches "pine" while bytes outside ASCII must
// be identical.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string_view> path_extension(std::string_view path) {
    auto name = last_component(path);
    if (name.empty() || name == "..") return std::nullopt;
    // The last dot decides: "zuv.v3.pine" gives "pine" and ".pine" gives none. "zuv." gives an
    // empty extension, which is a value here but fails the importer's comparison.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    auto extension = name.substr(dot + 1);
    if (!unicode::is_valid_utf8(extension)) return std::nullopt;
    return extension;
}

Result<lookups::IndicatorState> import_indicator(App& app, std::string_view argument) {
    auto path = unicode::trim(argument);
    // A full path on this system is one from the root.
    if (path.empty() || path.front() != '/') return invalid("Choose the Pine Script file with its full path.");
    auto extension = path_extension(path);
    if (!extension || !(ascii_iequals(*extension, "pine") || ascii_iequals(*extension, "txt")))
        return invalid("The indicator source must be a .pine or .txt file.");

    // The error_code overloads report failures as values and don't throw. A missing file may come
    // with or without a code, so both cases are handled and the text for ENOENT fills in when
    // there is none.
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        auto text = ec ? ec.message() : std::string(std::strerror(ENOENT));
        return AppError::coded(orvo::codes::not_found, fmt::format("Couldn't open {}: {}", path, text));
    }
    if (!std::filesystem::is_regular_file(status)) return invalid(fmt::format("{} is not a file.", path));
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return AppError::io(ec);
    // Checked before reading, so an oversized file is never loaded. The limit is 2 * 1024 * 1024:
    // 2,097,152 bytes pass and 2,097,153 are refused.
    if (size < 1 || size > indicator_max_bytes)
        return invalid(fmt::format("The indicator source must be between 1 byte and {} MB (this file has {} bytes).",
                                   indicator_limit_mb, size));

    auto bytes = storage::read_all(path);
    if (!bytes) return std::move(bytes).release_error();
    // NUL is valid UTF-8, so it needs its own test; it also catches most UTF-16 exports, where
    // each ASCII letter carries a zero byte.
    if (bytes->find('\0') != std::string::npos || !unicode::is_valid_utf8(*bytes))
        return invalid("That file isn't UTF-8 text \u2014 export the Pine Script source as plain text.");

    auto paths = paths::current(app);
    if (!paths) return std::move(paths).release_error();
    // Written before the record, so a failed copy leaves the stored record as it was.
    if (auto written = storage::write_atomic(paths->indicators / std::string(lookups::indicator_file), *bytes); !written)
        return std::move(written).release_error();

    auto digest = sha256_hex(*bytes);
    // File names on this system may hold any bytes, and dump() throws on invalid UTF-8, so the
    // name is made valid before it goes into the record and the event.
    auto name = unicode::to_utf8_lossy(last_component(path));

    auto lab = lab_state(app);
    if (!lab) return std::move(lab).release_error();
    {
        // The guard is held only for this block and is released before the event is recorded and
        // the state read again.
        auto guard = (*lab)->store();
        // The import time comes from the store's clock, as the record's own `updated_at` does.
        nlohmann::ordered_json record = {{"sha256", digest},
                                         {"sizeBytes", bytes->size()},
                                         {"importedAt", guard->now_text()},
                                         {"originalName", name}};
        if (auto stored = store::meta_put(*guard, lookups::indicator_key, record.dump()); !stored)
            return store::into_app_error(stored.error());
    }

    auto event = events::with_detail(events::NewEvent::of("indicator_imported", "ZUV v3 Pine source provided"),
                                     {{"file", name}, {"sha256", digest}, {"sizeBytes", bytes->size()}});
    (void)events::record(app, std::move(event));
    events::emit_changed(app, events::ChangeKind::Data, std::nullopt);
    return lookups::indicator_import_state(app);
}

}  // namespace orvo::lab::commands
