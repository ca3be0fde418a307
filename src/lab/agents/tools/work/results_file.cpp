/*
 * Turns a backtest id into parsed results in fixed steps: the id's form, the backtest row, a
 * capped read of the file, the parse, and last a comparison of the id inside the file with the one
 * asked for. A failure at one step returns at once, so the later steps can rely on the earlier
 * ones. A missing file is an empty optional from the reader and becomes an error in the loader,
 * which has the row's status and verdict to explain it.
 */
#include "lab/agents/tools/work/results_file.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "lab/research/research.h"
#include "lab/home/state.h"
#include "lab/store/backtests.h"
#include "lab/store/error.h"

namespace orvo::lab {

namespace {
// True for an empty text, so a caller that needs at least one character tests for that itself.
bool all_of(std::string_view text, bool (*test)(char)) {
    for (char c : text)
        if (!test(c)) return false;
    return true;
}
}  // namespace

Result<void> check_record_id(std::string_view id, std::string_view prefix, std::string_view what) {
    auto dash = id.find('-');
    // The first dash splits the id, and its position is the number of letters: "BT-12" has it at
    // 2. "-12" has it at 0 and is refused.
    bool ok = dash != std::string_view::npos && dash >= 1 && dash <= 4;
    if (ok) {
        auto letters = id.substr(0, dash);
        auto digits = id.substr(dash + 1);
        // A second dash falls among the digits and fails there: "BT-1-2" leaves "1-2". Leading
        // zeros pass, so "BT-007" has a valid form.
        ok = all_of(letters, [](char c) { return c >= 'A' && c <= 'Z'; }) && !digits.empty() && digits.size() <= 12 &&
             all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) && letters == prefix;
    }
    if (!ok)
        return AppError::coded(orvo::codes::invalid_input, fmt::format("\"{}\" is not a {} id ({}-…).", id, what, prefix));
    return {};
}

}  // namespace orvo::lab

namespace orvo::lab::tools::work {

namespace {

// The division drops the fraction: 70,000,000 bytes are reported as 66 MB.
AppError too_large(std::filesystem::path const& path, std::uintmax_t size) {
    return AppError::coded(codes::results_too_large, fmt::format("{} is {} MB — larger than the 64 MB the dashboard reads.",
                                                                 path.string(), size / 1048576));
}

}  // namespace

Result<std::optional<std::string>> read_results_file(std::filesystem::path const& folder) {
    auto path = folder / "results.json";
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        // Also when a part of the path is a plain file instead of a folder: there can be no
        // results file below it, which counts as none yet and not as an I/O failure.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return std::optional<std::string>{};
        return AppError::io(ec);
    }
    // A file of exactly 67,108,864 bytes still passes.
    if (size > results_file_cap)
        return too_large(path, size);
    std::ifstream in(path, std::ios::binary);
    // Opening a stream need not set `errno`, so a zero there is replaced to keep the error from
    // reading as success.
    if (!in)
        return AppError::io(errno ? errno : EIO);
    // One byte past the size taken, and never more than one past the cap: a file that grew is still refused.
    std::string text;
    std::size_t got = 0;
    // The spare byte makes the end visible: a 1000-byte file gets room for 1001, the read stops at
    // 1000, and the loop ends. Had it grown to 5000 meanwhile, the room would go 1001, 2002, 4004,
    // 8008 until a read falls short.
    std::size_t room = static_cast<std::size_t>(size) + 1;
    while (true) {
        text.resize(room);
        in.read(text.data() + got, static_cast<std::streamsize>(room - got));
        // Reaching the end early sets the eof and fail bits, which is the normal way out here; the
        // bad bit alone means the read itself failed.
        if (in.bad())
            return AppError::io(EIO);
        got += static_cast<std::size_t>(in.gcount());
        if (got < room || room > results_file_cap)
            break;
        room = std::min<std::size_t>(room * 2, static_cast<std::size_t>(results_file_cap) + 1);
    }
    text.resize(got);
    if (got > results_file_cap)
        return too_large(path, std::max<std::uintmax_t>(got, std::filesystem::file_size(path, ec)));
    // Bytes that are not UTF-8 are not JSON either: the reader refuses them with the file's contract error.
    return std::optional<std::string>(std::move(text));
}

Result<results::BacktestResults> parse_results_file(std::string_view id, std::string_view text) {
    auto read = results::read_backtest_results(text);
    if (!read)
        return AppError::coded(codes::bad_results, fmt::format("results.json of {} doesn't match the BacktestResults "
                                                               "contract: {}",
                                                               id, read.error().text()));
    // The id written in the file decides, not the folder it was found in, so results copied into
    // another backtest's folder are not shown as that backtest's.
    if (read->id != id)
        return AppError::coded(codes::bad_results,
                               fmt::format("artifacts/{}/results.json belongs to {} — refusing to show it for {}.", id,
                                           read->id, id));
    return std::move(read).release_value();
}

Result<results::BacktestResults> load_backtest_results(App& app, std::string_view id, std::size_t* file_bytes) {
    TRY(check_record_id(id, "BT", "backtest"));
    auto lab = TRY(lab_state(app));
    // The row outlives the block below while the store handle does not: it is given back before
    // the file is read and parsed.
    std::optional<store::Backtest> row;
    {
        auto store = lab->store();
        auto found = store::find_backtest(*store, id);
        if (!found)
            return store::into_app_error(found.error());
        row = std::move(found).release_value();
    }
    if (!row)
        return AppError::coded(orvo::codes::not_found, fmt::format("Backtest {} was not found", id));
    // The id becomes a folder name here, which relies on the form check above: capital letters,
    // one dash and digits, with no path separator.
    auto text = TRY(read_results_file(lab->paths.artifacts / std::string(id)));
    if (!text)
        return AppError::coded(codes::no_results,
                               fmt::format("Backtest {} has no results yet (status: {}, verdict: {}).", id,
                                           store::status_text(row->status), store::verdict_text(row->verdict)));
    // Set before the parse, so the caller has the size even when the contents are refused; on the
    // earlier errors it is left as it was.
    if (file_bytes) *file_bytes = text->size();
    return parse_results_file(id, *text);
}

}  // namespace orvo::lab::tools::work
