// Lab record ids (prefix, hyphen, zero-padded counter value): handing out the next one from `counters`,
// recognising them, and the checks the lab tools run on ids given as arguments or cited in free text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lab/store/refs.h"
#include "lab/store/store.h"

namespace orvo::lab::store {

// Raises the named counter by one (a new one starts at 1) and returns the new value.
StoreResult<std::int64_t> bump_counter(LabStore& store, std::string_view name);
// The next id of the kind: TSK-000001, HYP-0001, HYP-10000. A prefix other than two or three capitals
// is refused with `invalid_input` and moves no counter.
StoreResult<std::string> next_id(LabStore& store, std::string_view prefix);

// The prefix of a well-formed lab id (1–4 capitals, hyphen, 1–12 digits), or none.
std::optional<std::string_view> lab_id_kind(std::string_view text);

enum class IdPresence { Exists, Missing, NotALabId };
// Whether the id names a row of its kind's table; a database failure is the library's own text.
struct IdLookup {
    IdPresence presence = IdPresence::NotALabId;
    std::optional<std::string> error;
};
IdLookup lab_id_exists(LabStore& store, std::string_view text);

// A refusal text when `id` is not an id of the kind `prefix`; `label` is the kind with its article.
std::optional<std::string> check_id_kind(std::string_view id, std::string_view prefix, std::string_view label);
// A refusal text for the first cited lab id that has no record.
std::optional<std::string> check_cited_ids(LabStore& store, std::vector<std::string> const& texts);
// The ids cited in one text, in order of appearance, each once.
std::vector<std::string> cited_ids(std::string_view text);

struct RefsArgument {
    Refs refs;
    std::optional<std::string> refusal;
};
// Reads the `refs` argument of a tool call.
RefsArgument parse_refs_argument(nlohmann::json const& arguments);
// A refusal text for the first set field whose record does not exist.
std::optional<std::string> check_refs_exist(LabStore& store, Refs const& refs);

}  // namespace orvo::lab::store
