#include "vault/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "common/log.h"
#include "common/unicode.h"
#include "storage/write_atomic.h"
#include "vault/codes.h"
#include "vault/detail/json_strict.h"
#include "vault/state.h"

namespace orvo::vault {
namespace {

using nlohmann::json;

constexpr std::size_t reason_limit = 300;


std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
}

bool usable_line(std::string_view line) {
    return unicode::is_valid_utf8(line) && !unicode::is_blank(line);
}

// Appends `line` to the file, first ending a torn last line so that the record starts on its own.
// Answers how many line feeds were written.
Result<std::uint64_t> append_line(std::filesystem::path const& file, std::string const& line) {
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return AppError::io(errno);
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_fd{fd};
    ::fchmod(fd, 0600);
    std::string bytes = line;
    std::uint64_t feeds = 1;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
            bytes.insert(bytes.begin(), '\n');
            feeds = 2;
        }
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AppError::io(errno);
        }
        if (n == 0)
            return AppError::io_text("the file accepted no bytes");
        done += static_cast<std::size_t>(n);
    }
    return feeds;
}

Result<std::uint64_t> trim_file(std::filesystem::path const& file) {
    auto bytes = TRY(storage::read_all(file));
    std::vector<std::string_view> kept;
    for (auto line : split_lines(bytes))
        if (usable_line(line))
            kept.push_back(line);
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

void stamp_last_use(App& app, std::string_view entry_id) {
    auto stamped = [&]() -> Result<bool> {
        auto vault = TRY(state(app));
        std::optional<std::vector<VaultEntry>> changed;
        auto saved = vault->with_contents([&](VaultContents& contents) -> Result<void> {
            auto* open_vault = std::get_if<OpenVault>(&contents);
            if (!open_vault)
                return AppError::coded(codes::vault_locked, std::get<LockedVault>(contents).reason);
            VaultFile file;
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
        if (changed)
            emit_changed(app, *changed);
        return changed.has_value();
    }();
    if (!stamped)
        log::warn(codes::log_target, "could not update lastUsedAt for a vault entry: {}", stamped.error().text());
}

}  // namespace

std::string to_line(VaultAccessLogEntry const& entry) {
    nlohmann::ordered_json out;
    out["id"] = entry.id;
    out["entryId"] = entry.entry_id;
    out["entryTitle"] = entry.entry_title;
    out["at"] = entry.at;
    out["actor"] = entry.actor;
    out["action"] = entry.action;
    out["reason"] = entry.reason ? nlohmann::ordered_json(*entry.reason) : nlohmann::ordered_json(nullptr);
    return out.dump();
}

std::optional<VaultAccessLogEntry> read_line(std::string_view line) {
    auto doc = detail::parse_strict(line);
    if (!doc)
        return std::nullopt;
    char const* names[] = {"id", "entryId", "entryTitle", "at", "actor", "action"};
    std::string VaultAccessLogEntry::*fields[] = {&VaultAccessLogEntry::id,    &VaultAccessLogEntry::entry_id,
                                                  &VaultAccessLogEntry::entry_title, &VaultAccessLogEntry::at,
                                                  &VaultAccessLogEntry::actor, &VaultAccessLogEntry::action};
    VaultAccessLogEntry entry;
    json const* reason = nullptr;
    if (doc->is_object()) {
        for (std::size_t i = 0; i < 6; ++i) {
            auto found = doc->find(names[i]);
            if (found == doc->end() || !found->is_string())
                return std::nullopt;
            entry.*fields[i] = found->get<std::string>();
        }
        if (auto found = doc->find("reason"); found != doc->end())
            reason = &*found;
    } else if (doc->is_array()) {
        if (doc->size() < 6 || doc->size() > 7)
            return std::nullopt;
        for (std::size_t i = 0; i < 6; ++i) {
            if (!(*doc)[i].is_string())
                return std::nullopt;
            entry.*fields[i] = (*doc)[i].get<std::string>();
        }
        if (doc->size() == 7)
            reason = &(*doc)[6];
    } else {
        return std::nullopt;
    }
    if (reason && !reason->is_null()) {
        if (!reason->is_string())
            return std::nullopt;
        entry.reason = reason->get<std::string>();
    }
    return entry;
}

void log_access(App& app, std::string_view entry_id, std::string_view actor, std::string_view action,
                std::optional<std::string_view> reason) {
    auto vault = app.state().try_get<VaultState>();
    if (!vault) {
        log::warn(codes::log_target, "vault access could not be logged: the vault is not initialised");
        return;
    }
    VaultAccessLogEntry record;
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
    record.actor = unicode::ascii_iequal(actor, "mivor") ? "mivor" : "user";
    record.action = std::string(action);
    if (reason) {
        auto tidy = unicode::take(unicode::trim(unicode::to_utf8_lossy(*reason)), reason_limit);
        if (!tidy.empty())
            record.reason = std::move(tidy);
    }

    vault->with_log([&](std::uint64_t& lines) {
        auto written = [&]() -> Result<void> {
            auto feeds = TRY(append_line(vault->access_log(), to_line(record) + '\n'));
            lines += feeds;
            if (lines > trim_after_lines)
                lines = TRY(trim_file(vault->access_log()));
            return ok();
        }();
        if (!written)
            log::warn(codes::log_target, "could not write the vault access log: {}", written.error().text());
    });

    if (action != "denied")
        stamp_last_use(app, entry_id);
}

Result<std::vector<VaultAccessLogEntry>> read_access_log(App& app) {
    auto vault = TRY(state(app));
    return vault->with_log([&](std::uint64_t&) -> Result<std::vector<VaultAccessLogEntry>> {
        auto bytes = storage::read_all(vault->access_log());
        if (!bytes) {
            if (bytes.error().os_error() == ENOENT)
                return std::vector<VaultAccessLogEntry>{};
            return AppError::coded(codes::vault_io, "Couldn't read the vault access log: " + bytes.error().text());
        }
        std::vector<VaultAccessLogEntry> out;
        auto lines = split_lines(*bytes);
        for (auto it = lines.rbegin(); it != lines.rend() && out.size() < records_read_at_most; ++it) {
            // A damaged line costs only itself, never the rest of the log.
            if (!usable_line(*it))
                continue;
            auto trimmed = unicode::trim(*it);
            if (auto entry = read_line(trimmed))
                out.push_back(std::move(*entry));
        }
        return out;
    });
}

}  // namespace orvo::vault
