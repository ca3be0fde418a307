// The vault access log, vault-access.jsonl: one JSON line per secret handed out, revealed, copied or
// refused (never the secret itself), and the stamp of the entry's last use in vault.bin.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::vault {

struct VaultAccessLogEntry {
    std::string id;
    std::string entry_id;
    std::string entry_title;
    std::string at;
    std::string actor;
    std::string action;
    std::optional<std::string> reason;

    friend bool operator==(VaultAccessLogEntry const&, VaultAccessLogEntry const&) = default;
};

// The compact line (without its line feed), keys in order.
std::string to_line(VaultAccessLogEntry const& entry);
// An object of the fields or an array of the seven values; nothing when the line is unreadable.
std::optional<VaultAccessLogEntry> read_line(std::string_view line);

inline constexpr std::size_t trim_after_lines = 2000;
inline constexpr std::size_t lines_kept_by_trim = 1000;
inline constexpr std::size_t records_read_at_most = 500;

// Appends a record and, unless the action is "denied", stamps the entry's lastUsedAt. Never fails:
// problems are logged as warnings. Call it without holding the contents lock.
void log_access(App& app, std::string_view entry_id, std::string_view actor, std::string_view action,
                std::optional<std::string_view> reason);

// The newest records first, at most records_read_at_most; unreadable lines are skipped.
Result<std::vector<VaultAccessLogEntry>> read_access_log(App& app);

}  // namespace orvo::vault
