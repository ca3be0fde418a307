/*
 * Serves the imported indicator source as pages of numbered lines, or a fixed "not_provided"
 * answer when nothing was imported. Each call reads and splits the whole file again and keeps no
 * position; a caller continues by passing `nextLine` back as the starting line.
 */
#include <algorithm>

#include <fmt/format.h>

#include "common/lines.h"
#include "common/unicode.h"
#include "lab/home/lookups.h"
#include "lab/agents/tools/view/values.h"
#include "lab/agents/tools/view/views.h"
#include "storage/write_atomic.h"

namespace orvo::lab::tools {

using nlohmann::json;

ToolAnswer indicator_source(LabToolCall const& call) {
    auto state = lookups::indicator_import_state(*call.app);
    if (!state)
        return Refusal{state.error().text()};
    if (!state->present)
        return LabToolReply{json{{"name", state->name},
                                 {"note", "The owner has not imported the ZUV v3 Pine source. Results refer to Orvo "
                                          "S&D v1; never invent or reconstruct the indicator's code."},
                                 {"status", "not_provided"}},
                            "not_provided",
                            {}};
    auto bytes = storage::read_all(state->path);
    if (!bytes)
        return Refusal{fmt::format("The ZUV v3 source exists but can't be read right now: {}", bytes.error().text())};
    // Invalid bytes are replaced before the text goes into the reply, because nlohmann::json
    // throws when it dumps a string that is not valid UTF-8.
    auto text = unicode::to_utf8_lossy(*bytes);
    auto lines = split_lines(text);
    auto total = static_cast<std::int64_t>(lines.size());

    json const& args = call.args.is_object() ? call.args : json::object();
    // Raised to the minimum but not capped at the end. Starting at 50 in a 40-line file skips the
    // loop and gives an empty source, toLine 49 and a null nextLine.
    auto from = std::max<std::int64_t>(rules::whole_arg(args, indicator_from_line), indicator_from_line.min);
    std::optional<std::int64_t> max_lines;
    if (auto value = rules::present_member(args, indicator_lines.name); value && value->is_number())
        max_lines = std::clamp<std::int64_t>(*rules::whole_number(*value), indicator_lines.min, indicator_lines.max);

    std::string page;
    auto to = from - 1;
    for (auto line = from; line <= total; ++line) {
        auto formatted = fmt::format("{:>5}| {}\n", line, lines[static_cast<std::size_t>(line - 1)]);
        auto taken = line - from;
        if (taken > 0 && (page.size() + formatted.size() > indicator_page_bytes || (max_lines && taken >= *max_lines)))
            break;
        page += formatted;
        to = line;
    }
    json next = to < total ? json(to + 1) : json(nullptr);
    return LabToolReply{json{{"fromLine", from},
                             {"importedAt", view::text_or_null(state->importedAt)},
                             {"name", state->name},
                             {"nextLine", std::move(next)},
                             {"sha256", view::text_or_null(state->sha256)},
                             {"source", std::move(page)},
                             {"status", "provided"},
                             {"toLine", to},
                             {"totalLines", total}},
                        fmt::format("lines {}-{}", from, to),
                        {}};
}

}  // namespace orvo::lab::tools
