/*
 * Searches hypotheses, knowledge-base entries, decisions and experiments and returns one list,
 * newest first. The handler reads the arguments into a KbSearchArgs, takes the store guard, runs
 * one query for each chosen source, and then sorts and trims the combined hits. The limit is used
 * twice, once in each source's query and once on the merged list.
 */
#include <algorithm>

#include <fmt/format.h>

#include "common/unicode.h"
#include "lab/agents/tools/view/views.h"
#include "lab/home/state.h"
#include "lab/store/kb.h"
#include "lab/store/search_queries.h"

namespace orvo::lab::tools::view {

using nlohmann::json;

namespace {

// The word, or the word and "s", in any ASCII case.
bool names_kind(std::string_view item, std::string_view word) {
    if (unicode::ascii_iequal(item, word))
        return true;
    // The length test comes first because back() is undefined on an empty string. "Decisions" has
    // 9 characters against 8 for "decision", ends in s and matches on its first 8.
    return item.size() == word.size() + 1 && (item.back() == 's' || item.back() == 'S') &&
           unicode::ascii_iequal(item.substr(0, word.size()), word);
}

struct SearchSources {
    bool hypotheses = true, kb = true, decisions = true, experiments = true;
    std::vector<std::string> kb_kinds;
};

// No kinds means every source. Otherwise all sources start switched off and each item can switch
// some on; an item that matches nothing is ignored, so a list of unknown names searches nowhere
// and finds nothing.
SearchSources choose_sources(std::vector<std::string> const& kinds) {
    SearchSources out;
    if (kinds.empty())
        return out;
    out = SearchSources{false, false, false, false, {}};
    for (auto const& item : kinds) {
        if (auto kind = store::parse_kb_kind(unicode::lower_ascii(item)))
            out.kb_kinds.emplace_back(store::kind_text(*kind));
        out.hypotheses = out.hypotheses || names_kind(item, "hypothesis");
        out.kb = out.kb || names_kind(item, "kb");
        out.decisions = out.decisions || names_kind(item, "decision");
        out.experiments = out.experiments || names_kind(item, "experiment");
    }
    // Naming a kind of knowledge-base entry implies searching the knowledge base, even if "kb"
    // itself is not in the list.
    out.kb = out.kb || !out.kb_kinds.empty();
    return out;
}

// Appends what one source found.
store::StoreResult<void> add_hits(store::LabStore& store, std::string_view kind, store::SearchSource source,
                                  store::SearchQuery const& query, std::vector<KbSearchHit>& hits) {
    for (auto& row : TRY(store::search_records(store, source, query)))
        hits.push_back({row.rid, kind, std::move(row.id), std::move(row.title), std::move(row.status),
                        snippet_of(row.body), std::move(row.created_at)});
    return store::done();
}

store::StoreResult<std::vector<KbSearchHit>> run_searches(store::LabStore& store, KbSearchArgs const& args) {
    auto sources = choose_sources(args.kinds);
    store::SearchQuery query;
    // With an empty query, `words` keeps its default instead of being set to an empty string.
    if (!args.query.empty())
        query.words = args.query;
    query.status = args.status;
    query.kb_kinds = sources.kb_kinds;
    // Each source gets the whole limit because a single source may supply the entire final list.
    // With a limit of 10 and four sources, up to 40 hits are gathered and merge_hits keeps 10.
    query.limit = args.limit;
    std::vector<KbSearchHit> hits;
    if (sources.hypotheses)
        TRY(add_hits(store, "hypothesis", store::SearchSource::Hypotheses, query, hits));
    if (sources.kb)
        TRY(add_hits(store, "kb", store::SearchSource::Kb, query, hits));
    if (sources.decisions)
        TRY(add_hits(store, "decision", store::SearchSource::Decisions, query, hits));
    if (sources.experiments)
        TRY(add_hits(store, "experiment", store::SearchSource::Experiments, query, hits));
    return hits;
}

}  // namespace

Checked<KbSearchArgs> read_kb_search_args(json const& args) {
    KbSearchArgs out;
    if (auto query = rules::present_member(args, "query"); query && query->is_string()) {
        out.query = unicode::trim(query->get<std::string>());
        // Measured after trimming, so surrounding blanks don't count. A query that is too long is
        // refused, not cut.
        if (unicode::length(out.query) > search_query_chars)
            return Refusal{fmt::format("\u201cquery\u201d is too long (at most {} characters).", search_query_chars)};
    }
    auto kinds = rules::string_list_arg(args, search_kinds.name, search_kinds.max_items, search_kinds.max_chars);
    if (!kinds)
        return std::move(kinds).release_error();
    out.kinds = std::move(kinds).release_value();
    if (auto status = rules::present_member(args, "status"); status && status->is_string()) {
        auto text = unicode::trim(status->get<std::string>());
        // A blank status is treated as no status filter.
        if (!text.empty())
            out.status = std::move(text);
    }
    // A limit outside the range is moved to the nearer bound instead of being refused.
    out.limit = std::clamp<std::int64_t>(rules::whole_arg(args, search_limit), search_limit.min, search_limit.max);
    return out;
}

std::string snippet_of(std::string_view text) {
    // Collapsed before measuring, so runs of white space don't use up the snippet's length.
    auto flat = unicode::collapse_white_space(text);
    if (unicode::length(flat) <= snippet_chars)
        return flat;
    // One character is given up for the ellipsis, so a shortened snippet is still no longer than
    // snippet_chars.
    return unicode::take(flat, snippet_chars - 1) + "…";
}

void merge_hits(std::vector<KbSearchHit>& hits, std::size_t limit) {
    // Newest first, with the higher rid first among equal times: of two hits created together, rid
    // 9 precedes rid 4. Hits equal in both keep the order in which run_searches added them, which
    // is why the sort is stable.
    std::stable_sort(hits.begin(), hits.end(), [](KbSearchHit const& a, KbSearchHit const& b) {
        if (a.created_at != b.created_at)
            return a.created_at > b.created_at;
        return a.rid > b.rid;
    });
    if (hits.size() > limit)
        hits.resize(limit);
}

store::StoreResult<json> search_lab_memory(store::LabStore& store, KbSearchArgs const& args) {
    auto hits = TRY(run_searches(store, args));
    merge_hits(hits, static_cast<std::size_t>(args.limit));
    json list = json::array();
    // The strings are moved out of the hits, but the vector keeps its size, so the count below
    // stays right. That count is the number of hits returned after trimming, not of all matches in
    // the store.
    for (auto& hit : hits)
        list.push_back({{"kind", hit.kind},
                        {"id", std::move(hit.id)},
                        {"title", std::move(hit.title)},
                        {"status", hit.status ? json(*hit.status) : json(nullptr)},
                        {"snippet", std::move(hit.snippet)},
                        {"createdAt", std::move(hit.created_at)}});
    return json{{"count", hits.size()}, {"hits", std::move(list)}};
}

ToolAnswer kb_search(LabToolCall const& call) {
    auto args = read_kb_search_args(call.args);
    if (!args)
        return std::move(args).release_error();
    auto lab = lab_state(*call.app);
    if (!lab)
        return Refusal{lab.error().text()};
    // Every statement runs in one step on the store lane; the answer is built after.
    auto found = [&] {
        auto store = (*lab)->store();
        return search_lab_memory(*store, *args);
    }();
    if (!found)
        return Refusal{found.error().fmt()};
    // Read before the reply is built: the braces evaluate left to right, so by the time the text
    // is formatted the JSON has already been moved out.
    auto count = (*found)["count"].get<std::size_t>();
    return LabToolReply{std::move(found).release_value(), fmt::format("{} hit(s)", count), {}};
}

}  // namespace orvo::lab::tools::view
