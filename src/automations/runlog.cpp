#include "automations/runlog.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "automations/store.h"
#include "common/json_record.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "core/app.h"
#include "core/clock.h"
#include "storage/bounded_read.h"
#include "storage/regular_file.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"

namespace orvo::automations::runlog {
namespace {

namespace fs = std::filesystem;
using json_record::member;
using json_record::Need;
using json_record::Table;

Table<AutomationLogEntry> const& entry_table() {
    using E = AutomationLogEntry;
    static auto const text = json_record::text();
    static Table<E> const table{"struct AutomationLogEntry",
                                {},
                                {member("id", &E::id, text, Need::Required),
                                 member("automationId", &E::automation_id, text, Need::Required),
                                 member("automationName", &E::automation_name, text, Need::Required),
                                 member("at", &E::at, text, Need::Required),
                                 member("status", &E::status, text, Need::Required),
                                 member("message", &E::message, text, Need::Required),
                                 member("details", &E::details, json_record::optional(text))}};
    return table;
}

// Blank means empty or white space only; a line that is no valid UTF-8 is not blank (it is a damaged line).
bool blank(std::string_view line) { return unicode::is_valid_utf8(line) && unicode::is_blank(line); }

// Appends one line. A file that does not end in a line feed (a write cut short by a kill) gets one first,
// so the torn line stays alone and the new entry is whole.
Result<void> append_line(fs::path const& path, std::string const& line) {
    auto file = TRY(storage::open_regular(path, O_RDWR | O_APPEND | O_CREAT));
    int fd = file.get();
    std::string out;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return AppError::io(errno);
    if (info.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, info.st_size - 1) != 1) return AppError::io(errno);
        if (last != '\n') out.push_back('\n');
    }
    out += line;
    std::size_t written = 0;
    while (written < out.size()) {
        auto n = ::write(fd, out.data() + written, out.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (int error = file.close(); error != 0) return AppError::io(error);
    return ok();
}

Result<void> write_and_trim(fs::path const& path, AutomationLogEntry const& entry) {
    TRY(append_line(path, to_json(entry).dump() + "\n"));
    // Only the newest part is read; a log larger than that is trimmed to the lines in it.
    auto tail = TRY(storage::read_tail(path, storage::bounds::automation_log_tail));
    std::vector<std::string_view> kept;
    for (auto line : split_lines(tail.bytes))
        if (!blank(line)) kept.push_back(line);
    if (kept.size() <= trim_above && tail.whole) return ok();
    std::string out;
    for (auto i = kept.size() - std::min(kept.size(), keep_lines); i < kept.size(); ++i) {
        out.append(kept[i]);
        out.push_back('\n');
    }
    return storage::write_atomic(path, out);
}

}  // namespace

AutomationLogEntry make_entry(App& app, std::string automation_id, std::string automation_name, std::string status,
                              std::string message, std::optional<std::string> details) {
    return {uuid_v4(),
            std::move(automation_id),
            std::move(automation_name),
            format_time(core::clock(app)->wall()),
            std::move(status),
            std::move(message),
            std::move(details)};
}

nlohmann::ordered_json to_json(AutomationLogEntry const& entry) { return json_record::write(entry, entry_table()); }

std::optional<AutomationLogEntry> parse_line(std::string_view line) {
    auto node = json_record::parse_unique(line);
    if (!node) return std::nullopt;
    auto entry = json_record::read(*node, entry_table());
    if (!entry) return std::nullopt;
    return std::move(entry).release_value();
}

void append(App& app, AutomationLogEntry entry) {
    auto failed = [](AppError const& error) {
        log::error(log_target, "could not write the automation log: {}", error.text());
    };
    if (auto s = state(app); !s) {
        failed(s.error());
    } else {
        std::lock_guard lock((*s)->file_lock);
        if (auto done = write_and_trim((*s)->data_dir / file_name, entry); !done) failed(done.error());
    }
    emit_logged(app, log_event, to_json(entry), log_target);
}

Result<std::vector<AutomationLogEntry>> newest(App& app, std::optional<std::uint32_t> limit) {
    std::size_t wanted = limit ? std::clamp<std::size_t>(*limit, 1, keep_lines) : 200;
    auto s = TRY(state(app));
    std::string bytes;
    {
        std::lock_guard lock(s->file_lock);
        auto read = storage::read_tail(s->data_dir / file_name, storage::bounds::automation_log_tail);
        if (!read) {
            if (read.error().os_error() == ENOENT) return std::vector<AutomationLogEntry>{};
            return std::move(read).release_error();
        }
        bytes = std::move(read->bytes);
    }
    std::vector<AutomationLogEntry> entries;
    auto lines = split_lines(bytes);
    for (auto it = lines.rbegin(); it != lines.rend() && entries.size() < wanted; ++it) {
        if (blank(*it)) continue;
        if (auto entry = parse_line(*it)) entries.push_back(std::move(*entry));
    }
    return entries;
}

}  // namespace orvo::automations::runlog
