/*
 * Keeps the access log as a file of JSON lines, appended at the end and read back from it.
 * log_access builds a record, appends it and adds the line feeds written to the counter that
 * with_log hands out; once the counter passes its limit, the file is rewritten with its newest
 * lines. Only after that is the entry's last use stamped, in a separate pass through the vault
 * file. read_access_log walks the same file backwards. Writing problems end as warnings, while
 * reading returns its errors to the caller.
 */
#include "vault/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "common/json_record.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/unicode.h"
#include "storage/bounded_read.h"
#include "storage/regular_file.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"
#include "vault/codes.h"
#include "vault/state.h"

namespace orvo::vault {
namespace {

using nlohmann::json;

constexpr std::size_t reason_limit = 300;

// Checks only that the line is non-blank UTF-8, not that it is a record, so a line of broken JSON
// survives trimming and is counted as damaged when the log is read.
bool usable_line(std::string_view line) {
    return unicode::is_valid_utf8(line) && !unicode::is_blank(line);
}

// Appends `line` to the file, first ending a torn last line so that the record starts on its own.
// Answers how many line feeds were written.
Result<std::uint64_t> append_line(std::filesystem::path const& file, std::string const& line) {
    // Reading is needed as well as appending, because the last byte is inspected before the write.
    auto opened = TRY(storage::open_regular(file, O_RDWR | O_APPEND | O_CREAT));
    int fd = opened.get();
    ::fchmod(fd, 0600);
    std::string bytes = line;
    std::uint64_t feeds = 1;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        // Starts as a line feed so that a failed pread adds nothing to the record.
        char last = '\n';
        if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
            bytes.insert(bytes.begin(), '\n');
            // After a torn "{"id" the bytes written are a line feed, the record and its own line
            // feed. Both feeds are counted, since the torn piece now takes up a line of its own.
            feeds = 2;
        }
    }
    std::size_t done = 0;
    // write may take only part of the bytes, so the loop goes on from where it stopped, and a call
    // interrupted by a signal is repeated.
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AppError::io(errno);
        }
        // Without this a write that takes nothing would keep the loop running forever.
        if (n == 0)
            return AppError::io_text("the file accepted no bytes");
        done += static_cast<std::size_t>(n);
    }
    return feeds;
}

// Damaged lines (not text, or text that is no record) are reported once per vault state, naming the file.
void tell_damage(VaultState& vault, std::size_t damaged, std::string_view what) {
    // The order matters: with no damage the flag stays untouched, so a later call that does find
    // some can still report it.
    if (damaged == 0 || vault.log_damage_told().exchange(true))
        return;
    log::warn(codes::log_target, "{} holds {} damaged line(s); they were {}", vault.access_log().string(), damaged, what);
}

// Rewrites the log with at most lines_kept_by_trim usable lines and answers how many remain, which
// becomes the caller's new line count.
Result<std::uint64_t> trim_file(VaultState& vault, std::filesystem::path const& file) {
    // The lines kept are the newest, so only the newest part is read.
    auto tail = TRY(storage::read_tail(file, storage::bounds::vault_access_tail));
    // These are views rather than copies, so the new text is put together while the bytes read are
    // still held.
    std::vector<std::string_view> kept;
    std::size_t damaged = 0;
    for (auto line : split_lines(tail.bytes)) {
        if (usable_line(line))
            kept.push_back(line);
        else if (!unicode::is_blank(line))
            ++damaged;
    }
    tell_damage(vault, damaged, "dropped when the log was trimmed");
    // Lines run from oldest to newest, so the surplus goes from the front: of 1500 usable lines
    // the first 500 are erased.
    if (kept.size() > lines_kept_by_trim)
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(lines_kept_by_trim));
    std::string out;
    for (auto line : kept) {
        out.append(line);
        out += '\n';
    }
    TRY(storage::write_atomic(file, out));
    return static_cast<std::uint64_t>(kept.size());
}

// Sets the entry's last use in the vault file and refreshes the cached public list. The inner
// lambda lets TRY leave early with an error, which then becomes a warning, so a failed stamp does
// not fail the access being logged.
void stamp_last_use(App& app, std::string_view entry_id) {
    auto stamped = [&]() -> Result<bool> {
        auto vault = TRY(state(app));
        std::optional<std::vector<VaultEntry>> changed;
        auto saved = vault->with_contents([&](VaultContents& contents) -> Result<void> {
            auto* open_vault = std::get_if<OpenVault>(&contents);
            if (!open_vault)
                return AppError::coded(codes::vault_locked, std::get<LockedVault>(contents).reason);
            VaultFile file;
            // The full records are loaded from the file, because the open vault's cached list
            // holds only what public_entries lets through and could not be saved back.
            file.entries = TRY(load_records(vault->vault_file(), open_vault->key));
            bool matched = false;
            for (auto& record : file.entries) {
                if (record.id == entry_id) {
                    record.last_used_at = format_time(vault->clock().wall());
                    matched = true;
                    break;
                }
            }
            TRY(save_records(vault->vault_file(), open_vault->key, file));
            open_vault->entries = public_entries(file.entries);
            if (matched)
                changed = open_vault->entries;
            return ok();
        });
        TRY(std::move(saved));
        // Announced after with_contents has returned, so listeners are not called from inside it.
        // An unknown id leaves the list unset and nothing is announced.
        if (changed)
            emit_changed(app, *changed);
        return changed.has_value();
    }();
    if (!stamped)
        log::warn(codes::log_target, "could not update lastUsedAt for a vault entry: {}", stamped.error().text());
}

// One line of the log: an object of these members, or their values in this order.
json_record::Table<VaultAccessLogEntry> const& line_table() {
    using E = VaultAccessLogEntry;
    using json_record::member;
    using json_record::Need;
    auto const text = json_record::text();
    // Built once and used by both to_line and read_line, so the written and the accepted members
    // cannot drift apart.
    static json_record::Table<E> const table{"a log line",
                                             {.array_form = true},
                                             {member("id", &E::id, text, Need::Required),
                                              member("entryId", &E::entry_id, text, Need::Required),
                                              member("entryTitle", &E::entry_title, text, Need::Required),
                                              member("at", &E::at, text, Need::Required),
                                              member("actor", &E::actor, text, Need::Required),
                                              member("action", &E::action, text, Need::Required),
                                              member("reason", &E::reason, json_record::optional(text))}};
    return table;
}

}  // namespace

std::string to_line(VaultAccessLogEntry const& entry) { return json_record::write(entry, line_table()).dump(); }

// Text that does not parse and a document that does not fit the table both give nullopt, so the
// caller can count the line as damaged without knowing why.
std::optional<VaultAccessLogEntry> read_line(std::string_view line) {
    auto doc = json_record::parse_unique(line);
    if (!doc)
        return std::nullopt;
    auto entry = json_record::read(*doc, line_table());
    if (!entry)
        return std::nullopt;
    return std::move(entry).release_value();
}

void log_access(App& app, std::string_view entry_id, std::string_view actor, std::string_view action,
                std::optional<std::string_view> reason) {
    auto vault = app.state().try_get<VaultState>();
    if (!vault) {
        log::warn(codes::log_target, "vault access could not be logged: the vault is not initialised");
        return;
    }
    VaultAccessLogEntry record;
    // The title is copied into the record, so the log still names the entry after it is renamed or
    // deleted. A locked vault has no list to search and gets the placeholder, as an unknown id
    // does.
    record.entry_title = vault->with_contents([&](VaultContents& contents) -> std::string {
        if (auto* open_vault = std::get_if<OpenVault>(&contents))
            for (auto const& entry : open_vault->entries)
                if (entry.id == entry_id)
                    return entry.title;
        return "(unknown entry)";
    });
    record.id = new_uuid();
    record.entry_id = std::string(entry_id);
    record.at = format_time(vault->clock().wall());
    // Only two actors are recorded: "MIVOR" becomes "mivor", and every other name becomes "user".
    record.actor = unicode::ascii_iequal(actor, "mivor") ? "mivor" : "user";
    record.action = std::string(action);
    if (reason) {
        // Made valid UTF-8 first, since usable_line would later reject the whole line for one bad
        // byte. A reason that is empty after trimming is left out.
        auto tidy = unicode::take(unicode::trim(unicode::to_utf8_lossy(*reason)), reason_limit);
        if (!tidy.empty())
            record.reason = std::move(tidy);
    }

    vault->with_log([&](std::uint64_t& lines) {
        auto written = [&]() -> Result<void> {
            auto feeds = TRY(append_line(vault->access_log(), to_line(record) + '\n'));
            lines += feeds;
            // With the limits of 2000 and 1000, the append that brings the count to 2001 trims the
            // file to 1000 lines, so a rewrite is needed only about once in a thousand records.
            if (lines > trim_after_lines)
                lines = TRY(trim_file(*vault, vault->access_log()));
            return ok();
        }();
        if (!written)
            log::warn(codes::log_target, "could not write the vault access log: {}", written.error().text());
    });

    // Runs after with_log has returned, so the log and the contents are not held together. It also
    // runs when the log line could not be written.
    if (action != "denied")
        stamp_last_use(app, entry_id);
}

Result<std::vector<VaultAccessLogEntry>> read_access_log(App& app) {
    auto vault = TRY(state(app));
    return vault->with_log([&](std::uint64_t&) -> Result<std::vector<VaultAccessLogEntry>> {
        auto tail = storage::read_tail(vault->access_log(), storage::bounds::vault_access_tail);
        if (!tail) {
            // No file means that nothing has been logged yet, which is an empty log and not an
            // error.
            if (tail.error().os_error() == ENOENT)
                return std::vector<VaultAccessLogEntry>{};
            return AppError::coded(codes::vault_io, "Couldn't read the vault access log: " + tail.error().text());
        }
        std::vector<VaultAccessLogEntry> out;
        std::size_t damaged = 0;
        auto lines = split_lines(tail->bytes);
        // Going backwards gives the newest first and stops once enough records are found. Damaged
        // lines do not use up the limit, and lines older than the stopping point are not examined.
        for (auto it = lines.rbegin(); it != lines.rend() && out.size() < records_read_at_most; ++it) {
            // A damaged line costs only itself, never the rest of the log.
            if (unicode::is_blank(*it))
                continue;
            auto entry = usable_line(*it) ? read_line(unicode::trim(*it)) : std::nullopt;
            if (entry)
                out.push_back(std::move(*entry));
            else
                ++damaged;
        }
        tell_damage(*vault, damaged, "ignored");
        return out;
    });
}

}  // namespace orvo::vault
