/*
 * Checks which shell operations each window may call, which URLs may be opened and how glob
 * patterns match. The table tests read the shared Acl::program() and either walk its entries or
 * put a key, a window and an origin to check(). Counts and lists are exact, so granting or
 * withdrawing an operation means updating the expectations here as well.
 */
#include <map>

#include <gtest/gtest.h>

#include "lib/shell/acl.h"

namespace orvo::lib::shell {
namespace {

// Relies on keys shaped like "plugin:window|hide". The prefix "plugin:" is 7 characters long and
// the bar sits at 13, so substr(7, 6) yields "window". A key shorter than the prefix would make
// substr throw.
std::map<std::string, std::size_t> operations_by_module(Acl const& acl) {
    std::map<std::string, std::size_t> counts;
    for (auto const& entry : acl.entries()) {
        auto bar = entry.key.find('|');
        counts[entry.key.substr(7, bar - 7)]++;
    }
    return counts;
}

TEST(ShellAcl, GrantsEveryModuleItsOperations) {
    auto const& acl = Acl::program();
    // These counts add up to the 138 entries checked below, so the two change together. Comparing
    // whole maps also catches a module that is not listed.
    std::map<std::string, std::size_t> const expected = {
        {"app", 8},       {"autostart", 3}, {"clipboard-manager", 2}, {"dialog", 3},     {"event", 4},
        {"global-shortcut", 3}, {"image", 5}, {"log", 1},          {"menu", 22},      {"notification", 17},
        {"opener", 2},    {"path", 8},      {"resources", 1},      {"tray", 12},      {"webview", 4},
        {"window-state", 3}, {"window", 40},
    };
    EXPECT_EQ(operations_by_module(acl), expected);
    EXPECT_EQ(acl.entries().size(), 138u);
}

TEST(ShellAcl, MainAndQuickShareEveryGrantAndHudHoldsSix) {
    auto const& acl = Acl::program();
    std::vector<std::string> hud;
    for (auto const& entry : acl.entries()) {
        SCOPED_TRACE(entry.key);
        EXPECT_TRUE(acl.check(entry.key, "main", "main", Origin::Local));
        EXPECT_TRUE(acl.check(entry.key, "quick", "quick", Origin::Local));
        EXPECT_FALSE(acl.check(entry.key, "main", "main", Origin::Remote)) << "no grant holds for a foreign page";
        EXPECT_FALSE(acl.check(entry.key, "settings", "settings", Origin::Local)) << "unknown windows get nothing";
        if (acl.check(entry.key, "hud", "hud", Origin::Local))
            hud.push_back(entry.key);
    }
    // Order matters in this comparison: the keys must appear as entries() yields them, which for
    // these six is alphabetical.
    std::vector<std::string> const expected = {
        "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
        "plugin:webview|internal_toggle_devtools", "plugin:window|start_dragging"};
    EXPECT_EQ(hud, expected);
}

TEST(ShellAcl, RecordCountsOfDoubledKeys) {
    auto const& acl = Acl::program();
    struct Case { std::string_view key; std::size_t records; };
    Case const cases[] = {
        {"plugin:event|listen", 3}, {"plugin:webview|internal_toggle_devtools", 3},
        {"plugin:window|start_dragging", 2}, {"plugin:dialog|open", 2}, {"plugin:path|resolve_directory", 2},
        {"plugin:window|is_maximized", 2}, {"plugin:window|hide", 1}, {"plugin:menu|popup", 1},
    };
    // find() ignores the window and exposes all the records of a key, while check() returns just
    // the matching ones. For "plugin:event|listen" that is 3 records in total, 2 of them for main
    // and 1 for hud.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        auto const* entry = acl.find(c.key);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->grants.size(), c.records);
    }
    // Any matching record lets the call through, and the operation gets every matching one.
    EXPECT_EQ(acl.check("plugin:event|listen", "main", "main", Origin::Local)->size(), 2u);
    EXPECT_EQ(acl.check("plugin:event|listen", "hud", "hud", Origin::Local)->size(), 1u);
}

TEST(ShellAcl, RefusesWithTheKeyAsSent) {
    auto const& acl = Acl::program();
    struct Case { std::string_view key; std::string_view window; };
    // Two kinds of refusal share one text. "plugin:window|hide" is in the table but not granted to
    // hud; the keys tried from main or quick are absent altogether, because those windows pass on
    // every entry. A misspelt or differently cased key counts as absent.
    Case const cases[] = {
        {"plugin:window|hide", "hud"},        {"plugin:window|close", "hud"},
        {"plugin:window|show", "hud"},        {"plugin:window|set_size", "main"},
        {"plugin:window|set_always_on_top", "quick"}, {"plugin:opener|open_path", "main"},
        {"plugin:updater|check", "main"},     {"plugin:window|hidee", "main"},
        {"plugin:Window|hide", "main"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        auto refused = acl.check(c.key, c.window, c.window, Origin::Local);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), fmt::format("Command {} not allowed by ACL", c.key));
    }
}

TEST(ShellAcl, OpenerScope) {
    auto const& acl = Acl::program();
    for (auto url : {"https://example.com/a/b/c?q=1&r=2", "http://x", "mailto:a@b.c", "tel:+420123"})
        EXPECT_TRUE(acl.check_open_url(url)) << url;
    for (auto url : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.com", "ftp://x", ""}) {
        auto refused = acl.check_open_url(url);
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error().text(), std::string("Not allowed to open url ") + url);
    }
}

TEST(ShellGlob, MatchesWholeTextCaseSensitively) {
    struct Case { std::string_view pattern, text; bool match; };
    // A star matches any run of characters, slashes included, and also an empty one: "a**" fits
    // "a" with both stars empty. Without a star the whole text must be equal, so "main" does not
    // match "mainx".
    Case const cases[] = {
        {"main", "main", true},   {"main", "mainx", false}, {"main", "Main", false}, {"*", "", true},
        {"a*c", "abbbc", true},   {"a*c", "abbbd", false},  {"https://*", "https://a/b/c", true},
        {"*b*", "aaa", false},    {"a**", "a", true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

}  // namespace
}  // namespace orvo::lib::shell
