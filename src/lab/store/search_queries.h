// The word search over the research records: hypotheses, knowledge entries, decisions and experiments, each
// newest first, as rows of the same shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/store/store.h"

namespace orvo::lab::store {

enum class SearchSource { Hypotheses, Kb, Decisions, Experiments };

struct SearchQuery {
    // The words (the first eight), each a literal substring of one of the source's text columns.
    std::optional<std::string_view> words;
    // The status a hypothesis or an experiment must have.
    std::optional<std::string> status;
    // The kinds a knowledge entry must be of; none for any.
    std::vector<std::string> kb_kinds;
    std::int64_t limit = 0;
};

// One record found: `status` is a knowledge entry's kind and a decision's decision; `body` the text a snippet
// is cut from (rationale, body or summary; empty when missing); an experiment's title is its kind and purpose.
struct SearchRow {
    std::int64_t rid = 0;
    std::string id;
    std::string title;
    std::optional<std::string> status;
    std::string body;
    std::string created_at;
};

StoreResult<std::vector<SearchRow>> search_records(LabStore& store, SearchSource source, SearchQuery const& query);

}  // namespace orvo::lab::store
