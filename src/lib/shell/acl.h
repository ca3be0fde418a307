// The permission table of the shell's built-in operations ("plugin:{module}|{operation}") and its check:
// which window may call which operation, for the program's own pages only, plus the opener's URL scope.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvo::lib::shell {

enum class Origin { Local, Remote };

// One grant: the window labels it holds for (glob patterns) and the origin it holds for (always local here).
struct Grant {
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    Origin origin = Origin::Local;
};

struct AclEntry {
    std::string key;
    std::vector<Grant> grants;
};

class Acl {
public:
    // The program's fixed table.
    static Acl const& program();

    // The matching grants of `key` for the caller, or the refusal "Command {key} not allowed by ACL".
    Result<std::vector<Grant const*>> check(std::string_view key, std::string_view window, std::string_view webview,
                                            Origin origin) const;

    std::span<AclEntry const> entries() const { return entries_; }
    AclEntry const* find(std::string_view key) const;

    // The opener's scope: "mailto:*", "tel:*", "http://*", "https://*"; refusal "Not allowed to open url {url}".
    Result<void> check_open_url(std::string_view url) const;

    static std::string refusal_text(std::string_view key);

private:
    static Acl build();
    std::vector<AclEntry> entries_;  // sorted by key
    std::vector<std::string> opener_allow_;
};

// Case-sensitive whole-text glob; `*` matches any run of characters, "/" included.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orvo::lib::shell
