/*
 * Turns mission files into rows of the store. `read_missions` lists the folder and hands each file
 * to `load_mission_file`, which checks the encoding, parses the text into a node tree, lets
 * `read_mission_file` pick out the known fields, then validates, tidies and upserts them. The
 * picked-out fields partly point into the tree, so the tree must outlive them. An error costs only
 * the file it belongs to, except a database failure, which ends the whole run.
 */
#include "lab/home/missions_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "lab/home/file_names.h"
#include "lab/store/missions.h"
#include "common/unicode.h"
#include "storage/write_atomic.h"
#include "common/json_doc.h"
#include "common/json_record.h"
#include "common/log.h"

namespace orvo::lab {

namespace {

using json_doc::Node;
using nlohmann::json;
using store::LabStoreError;

// A name's position here is also its case in `read_field` and its place in the array form of a
// mission. Adding or moving a name means changing that switch, the limits of 6 and the rule that
// the first two are required, all together.
constexpr char const* fields[] = {"id", "name", "objective", "markets", "objectives", "holdoutStart"};

struct MissionFile {
    std::string id;
    std::string name;
    std::optional<std::string> objective;
    std::vector<std::string> markets;
    // Borrowed from the parsed document and valid only while it lives. The nodes are kept as they
    // are because `objective_item` accepts both strings and objects.
    std::vector<Node const*> objectives;
    std::optional<std::string> holdout_start;
};

LabStoreError json_error(std::string text) { return LabStoreError::json(std::move(text)); }

LabStoreError wrong_type(Node const& node, std::string_view expected) {
    return json_error(json_record::invalid_type_text(json_doc::type_name(node), expected));
}

// Strict: a number, a boolean or null is refused, not converted to text.
store::StoreResult<std::string> read_string(Node const& node) {
    if (node.kind != Node::Kind::String) return wrong_type(node, "a string");
    return node.string;
}

store::StoreResult<std::optional<std::string>> read_optional_string(Node const* node) {
    if (!node || node->is_null()) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(read_string(*node)));
}

// A field that is absent or null takes its default; so does a missing trailing array element.
store::StoreResult<void> read_field(MissionFile& m, int index, Node const* node) {
    switch (index) {
        // `id` and `name` are dereferenced without a null test, which holds because
        // `read_mission_file` rejects an object that lacks them and an array of fewer than two
        // elements. An explicit null does reach `read_string` and fails there as a wrong type.
        case 0: m.id = TRY(read_string(*node)); break;
        case 1: m.name = TRY(read_string(*node)); break;
        case 2: m.objective = TRY(read_optional_string(node)); break;
        case 3:
            if (node && !node->is_null()) {
                if (node->kind != Node::Kind::Array) return wrong_type(*node, "a sequence");
                // One item that is not a string fails the whole file, unlike the objectives below,
                // where an unusable item is only dropped later.
                for (auto const& item : node->items) m.markets.push_back(TRY(read_string(item)));
            }
            break;
        case 4:
            if (node && !node->is_null()) {
                if (node->kind != Node::Kind::Array) return wrong_type(*node, "a sequence");
                for (auto const& item : node->items) m.objectives.push_back(&item);
            }
            break;
        case 5: m.holdout_start = TRY(read_optional_string(node)); break;
    }
    return store::done();
}

store::StoreResult<MissionFile> read_mission_file(Node const& doc) {
    MissionFile m;
    if (doc.kind == Node::Kind::Object) {
        // Fields are looked up in the order of `fields`, not of the file, so with several mistakes
        // the earliest field is the one reported. The inner loop goes on after a hit to catch a
        // repeated key; unknown keys are passed over.
        for (int i = 0; i < 6; ++i) {
            Node const* node = nullptr;
            for (auto const& [key, value] : doc.members) {
                if (key != fields[i]) continue;
                if (node) return json_error(fmt::format("duplicate field `{}`", fields[i]));
                node = &value;
            }
            if (!node && i < 2) return json_error(fmt::format("missing field `{}`", fields[i]));
            TRY(read_field(m, i, node));
        }
        return m;
    }
    if (doc.kind == Node::Kind::Array) {
        auto n = doc.items.size();
        // The array form fills fields by position. For ["m1", "Gap study"] n is 2, so places 0 and
        // 1 are read, and places 2 to 5 get a null pointer and keep their defaults.
        if (n < 2 || n > 6)
            return json_error(fmt::format("invalid length {}, expected struct MissionFile with 6 elements", n));
        for (std::size_t i = 0; i < 6; ++i) TRY(read_field(m, static_cast<int>(i), i < n ? &doc.items[i] : nullptr));
        return m;
    }
    return wrong_type(doc, "struct MissionFile");
}

// The ranges are spelled out, so the locale has no say. The size counts bytes, which equals
// characters for any id that passes, since a byte outside ASCII is refused.
bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A given `objective` wins even when it is blank. The other keys are tried only when it is absent
// or null, and only in the object form; a value there that is not a string is passed over for the
// next key.
std::string objective_text(MissionFile const& m, Node const& doc) {
    if (m.objective) return std::string(unicode::trim_view(*m.objective));
    if (doc.kind == Node::Kind::Object)
        for (auto key : {"goal", "description", "summary"})
            if (auto const* v = doc.find(key); v && v->kind == Node::Kind::String)
                return std::string(unicode::trim_view(v->string));
    return {};
}

// The first key that holds a string decides, even if that string is blank: {"title": " ", "text":
// "Test gaps"} stops at `title`, trims it to nothing and yields nullopt, so the item is dropped.
std::optional<std::string> objective_item(Node const& item) {
    std::string_view text;
    if (item.kind == Node::Kind::String) {
        text = item.string;
    } else if (item.kind == Node::Kind::Object) {
        Node const* found = nullptr;
        for (auto key : {"title", "text", "objective", "description", "name"})
            if (auto const* v = item.find(key); v && v->kind == Node::Kind::String) {
                found = v;
                break;
            }
        if (!found) return std::nullopt;
        text = found->string;
    } else {
        return std::nullopt;
    }
    auto trimmed = unicode::trim_view(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Only a regular file is read: a FIFO in a mission file's place is refused at once, never waited on.
store::StoreResult<std::string> read_file(std::filesystem::path const& file) {
    auto bytes = storage::read_all(file);
    if (!bytes)
        return LabStoreError::io(std::error_code(bytes.error().os_error(), std::generic_category()), bytes.error().text());
    return std::move(bytes).release_value();
}

}  // namespace

store::StoreResult<LoadedMission> load_mission_file(store::LabStore& lab, std::filesystem::path const& file) {
    auto bytes = read_file(file);
    if (!bytes) return std::move(bytes).release_error();
    // Checked before parsing, so a badly encoded file is reported as an I/O error and not as a
    // JSON one.
    if (!unicode::is_valid_utf8(*bytes))
        return LabStoreError::io(std::make_error_code(std::errc::illegal_byte_sequence));
    auto parsed = json_doc::parse(*bytes);
    if (!parsed) return json_error(std::string(parsed.error().text()));
    auto const& doc = *parsed;
    auto m = TRY(read_mission_file(doc));

    if (!valid_id(m.id))
        return LabStoreError::coded("invalid_mission",
                                    fmt::format("Mission id \"{}\" must be 1\u201364 letters, digits, '-' or '_'.", m.id));
    // The name is trimmed before it is checked and stored, while the id must already be right as
    // written: a space around it fails `valid_id`.
    auto name = std::string(unicode::trim_view(m.name));
    if (name.empty()) return LabStoreError::coded("invalid_mission", fmt::format("Mission {} has no name.", m.id));
    if (m.holdout_start && !store::is_holdout_date(*m.holdout_start))
        return LabStoreError::coded(
            "invalid_mission",
            fmt::format("Mission {}: holdoutStart \"{}\" is not a YYYY-MM-DD date.", m.id, *m.holdout_start));

    auto now = lab.now_text();
    json markets = json::array();
    for (auto const& market : m.markets) {
        auto trimmed = unicode::trim_view(market);
        // Blank entries are dropped and the rest trimmed and raised to capitals: [" es ", "",
        // "nq"] becomes ["ES", "NQ"]. Duplicates stay.
        if (!trimmed.empty()) markets.push_back(upper_ascii(trimmed));
    }
    json objectives = json::array();
    for (auto const* item : m.objectives)
        if (auto text = objective_item(*item)) objectives.push_back(*text);

    auto markets_text = TRY(store::compact_json(markets));
    auto objectives_text = TRY(store::compact_json(objectives));
    // Made from the whole document, so keys that `read_mission_file` passes over are still kept in
    // the stored definition.
    auto definition = TRY(store::compact_json(json_doc::to_json(doc)));
    TRY(store::upsert_mission(lab.db(),
                              {m.id, name, objective_text(m, doc), std::move(markets_text), std::move(objectives_text),
                               m.holdout_start, std::move(definition)},
                              now));
    auto row = TRY(store::find_mission(lab.db(), m.id));
    if (!row) return LabStoreError::not_found("Mission " + m.id);
    return LoadedMission{row->id, row->name};
}

store::StoreResult<std::size_t> read_missions(store::LabStore& lab, std::filesystem::path const& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    // A folder that cannot be opened is logged and counts as zero missions, not as a failure, so
    // the caller gets a success.
    if (ec) {
        log::warn(lab_log_target, "could not read the missions folder {}: {}", folder.string(), ec.message());
        return std::size_t{0};
    }
    std::vector<std::filesystem::path> files;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code meta;
        // `status` follows symbolic links, so a link to a folder is skipped and a link to a file
        // is kept. Other kinds, such as a FIFO, pass here and are left to `read_file`.
        auto status = std::filesystem::status(it->path(), meta);
        if (meta || std::filesystem::is_directory(status)) continue;
        if (has_extension(it->path().filename().string(), "json")) files.push_back(it->path());
    }
    // Directory iteration has no specified order. Sorting fixes the order of the upserts, so of
    // two files with the same id the one later by name is written last.
    std::sort(files.begin(), files.end());
    std::size_t loaded = 0;
    for (auto const& file : files) {
        auto mission = load_mission_file(lab, file);
        // A database that fails is no bad mission file: the lab would read as empty with its missions on disk.
        if (!mission && store::is_database_failure(mission.error())) return std::move(mission).release_error();
        if (!mission) {
            log::error(lab_log_target, "mission file {} skipped: {}", file.string(), mission.error().fmt());
            continue;
        }
        log::info(lab_log_target, "mission {} loaded ({})", mission->id, mission->name);
        ++loaded;
    }
    return loaded;
}

}  // namespace orvo::lab
