/*
 * Builds the list of launchable applications from desktop files, joins it with the last stored
 * result of an optional background query, and attaches the aliases of well-known tools. A build
 * first starts the query if one is due, then reuses or repeats the folder scan, then copies what
 * the query has stored so far; it does not wait for the new result, which may therefore appear
 * only in a later build. The scan cache and the query state each have their own mutex, and neither
 * the folder walk nor the query runs while one is held. Entries from both sources are matched by
 * folded name.
 */
#include "system/apps/index.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/unicode.h"

namespace orvo::system::apps {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
constexpr auto log_target = "mivor_lib::system::apps";

// The mutex guards the other fields. An empty scanned_at means there is no scan to reuse, whatever
// the other fields hold.
struct StartMenuCache {
    std::mutex mutex;
    std::vector<AppEntry> entries;
    std::optional<Steady::time_point> scanned_at;
    std::vector<fs::path> roots;  // what the scan walked: other folders are scanned afresh
};

// At most one query runs at a time, marked by `running`. A failed query sets ended_at too but
// leaves `apps` as the last good result.
struct StoreAppsState {
    std::mutex mutex;
    std::vector<AppEntry> apps;
    std::optional<Steady::time_point> ended_at;
    bool running = false;
    StartAppsQuery query;
    std::thread worker;  // the last query's, joined before the next starts and at exit
};

// Both live until the process ends, never destroyed: a warm-up or a Start apps query may still be at work in a
// process that ends without its teardown.
StartMenuCache& start_menu_cache() {
    static auto* cache = new StartMenuCache;
    return *cache;
}

StoreAppsState& store_state() {
    static auto* state = new StoreAppsState;
    return *state;
}

// Names and aliases are kept as people write them, capitals and diacritics included; join_index
// folds them before comparing.
struct AliasRow {
    std::string_view name, path;
    std::vector<std::string_view> aliases;
};

std::vector<AliasRow> const& alias_rows() {
    // Never destroyed, as the caches above: the detached warm-up thread reads it.
    static auto const* rows = new std::vector<AliasRow>{
        {"Calculator", "calc.exe", {"kalkulačka", "kalkulacka", "calc"}},
        {"Notepad", "notepad.exe", {"poznámkový blok", "poznamkovy blok", "poznámky"}},
        {"Paint", "mspaint.exe", {"malování", "malovani", "mspaint"}},
        {"Settings", "ms-settings:", {"nastavení", "nastaveni", "windows settings"}},
        {"Task Manager", "taskmgr.exe", {"správce úloh", "spravce uloh", "taskmgr"}},
        {"Files", "explorer.exe", {"průzkumník", "průzkumník souborů", "explorer", "soubory", "file explorer"}},
        {"Command Prompt", "cmd.exe", {"příkazový řádek", "prikazovy radek", "cmd"}},
        {"Windows PowerShell", "powershell.exe", {"powershell"}},
        {"Terminal", "wt.exe", {"windows terminal", "terminál"}},
        {"Control Panel", "control.exe", {"ovládací panely", "ovladaci panely"}},
        {"Snipping Tool", "SnippingTool.exe", {"výstřižky", "nástroj výstřižky", "snipping"}},
        {"Microsoft Store", "ms-windows-store:", {"store", "obchod"}},
    };
    return *rows;
}

// Looked for anywhere inside a folded name, so each must be written in lower case without
// diacritics: "uninstall" also catches "Uninstaller".
constexpr std::string_view excluded_phrases[] = {
    "uninstall", "odinstal", "readme",  "read me", "documentation", "dokumentace", "release notes", "changelog",
    "license",   "licence",  "napoveda", "user manual", "user guide", "web site", "website",
};
// These must match a whole word: "help" excludes "Editor Help" but leaves "Helpdesk" in the index.
constexpr std::string_view excluded_words[] = {"faq", "manual", "help"};

// The keys of one group of a desktop entry that the index reads.
struct DesktopEntry {
    // A key missing from the file leaves its default here; the scan drops an entry whose type or
    // name stays empty.
    std::string type, name;
    bool no_display = false, hidden = false;
};

bool is_true(std::string_view v) { return v == "true"; }

// Gives nothing only when the file cannot be opened; one without the main group gives an entry
// with an empty type. Keys are compared whole, so a translated "Name[cs]" does not replace "Name".
// If a key is repeated, its last value counts.
std::optional<DesktopEntry> read_desktop_entry(fs::path const& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    DesktopEntry entry;
    bool in_main_group = false;
    std::string line;
    while (std::getline(in, line)) {
        // Files with Windows line ends leave a carriage return here, and the group header below
        // would not match with it.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Only the main group describes the application; actions follow it.
            if (in_main_group)
                break;
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group)
            continue;
        // Only the first equals sign splits the line, so a value may contain more of them.
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        auto key = unicode::trim(std::string_view(line).substr(0, eq));
        auto value = unicode::trim(std::string_view(line).substr(eq + 1));
        if (key == "Type") entry.type = value;
        else if (key == "Name") entry.name = value;
        else if (key == "NoDisplay") entry.no_display = is_true(value);
        else if (key == "Hidden") entry.hidden = is_true(value);
    }
    return entry;
}

// The extension may be in any letter case, but a file called just ".desktop" has no name before
// the dot and is refused.
bool has_desktop_extension(fs::path const& p) {
    auto name = p.filename().string();
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && unicode::lower_ascii(name.substr(dot + 1)) == "desktop";
}

// `keys` holds the key of each entry in `list`, so both must be passed together on every call. The
// first entry of a key stays and later ones are dropped.
void add_unique(std::vector<AppEntry>& list, std::vector<std::string>& keys, AppEntry entry) {
    if (std::find(keys.begin(), keys.end(), entry.key) != keys.end())
        return;
    keys.push_back(entry.key);
    list.push_back(std::move(entry));
}

// Body of the worker thread. It copies the query under the lock and runs it without, so builds can
// go on reading the stored apps while a slow query works.
void run_store_query() {
    StartAppsQuery query;
    {
        std::lock_guard lock(store_state().mutex);
        query = store_state().query;
    }
    auto result = query ? query() : Result<std::vector<AppEntry>>(std::vector<AppEntry>{});
    std::lock_guard lock(store_state().mutex);
    auto& s = store_state();
    s.running = false;
    s.ended_at = Steady::now();
    if (result) {
        log::info(log_target, "indexed {} Start apps", result->size());
        s.apps = std::move(*result);
    } else {
        log::warn(log_target, "Get-StartApps failed (Store apps won't be listed): {}", result.error().text());
    }
}

}  // namespace

std::string fold_text(std::string_view text) { return unicode::fold(text); }

// The tokens are views into `text`, which must outlive them. "Foo-2 bar" gives "Foo", "2" and
// "bar".
std::vector<std::string_view> tokenize(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < text.size()) {
        // The position is saved before the character is decoded, so a token ends just before its
        // separator, even a separator of several bytes.
        auto at = i;
        char32_t c = unicode::next(text, i);
        bool word = c < 0x80 ? std::isalnum(static_cast<unsigned char>(c)) != 0 : unicode::is_alphanumeric(c);
        if (word && start == std::string_view::npos)
            start = at;
        else if (!word && start != std::string_view::npos) {
            tokens.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        }
    }
    if (start != std::string_view::npos)
        tokens.push_back(text.substr(start));
    return tokens;
}

bool is_excluded_name(std::string_view name) {
    auto folded = fold_text(name);
    for (auto phrase : excluded_phrases)
        if (folded.find(phrase) != std::string::npos)
            return true;
    for (auto token : tokenize(folded))
        for (auto word : excluded_words)
            if (token == word)
                return true;
    return false;
}

std::vector<fs::path> application_roots() {
    std::vector<fs::path> roots;
    // A variable set to an empty text counts as unset, so the defaults apply to it as well.
    auto env = [](char const* name) -> std::optional<std::string> {
        char const* v = std::getenv(name);
        if (!v || !*v) return std::nullopt;
        return std::string(v);
    };
    if (auto data_home = env("XDG_DATA_HOME"))
        roots.push_back(fs::path(*data_home) / "applications");
    else if (auto home = env("HOME"))
        roots.push_back(fs::path(*home) / ".local/share/applications");
    std::string dirs = env("XDG_DATA_DIRS").value_or("/usr/local/share/:/usr/share/");
    std::size_t start = 0;
    // With "/a::rel:/b" the loop keeps /a/applications and /b/applications: the empty piece and
    // the relative one are dropped. Running up to and including the size lets a trailing colon end
    // in an empty piece.
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        auto piece = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Relative folders are ignored, as the base-directory rules say.
        if (!piece.empty() && piece[0] == '/')
            roots.push_back(fs::path(piece) / "applications");
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return roots;
}

std::vector<AppEntry> scan_applications(std::vector<fs::path> const& roots) {
    std::vector<AppEntry> found;
    std::vector<std::string> keys;
    // Desktop-file ids ("kde-calc.desktop" for kde/calc.desktop) already met: an entry of an earlier root
    // stands for the same id in the later ones, even when it hides or retypes the application.
    std::set<std::string> ids;
    // Counts every directory entry met, folders and other files included, over all roots together.
    // The entry after the 10,000th ends the scan, and what was found up to then is returned.
    std::size_t seen = 0;
    for (auto const& root : roots) {
        std::vector<std::pair<fs::path, int>> stack{{root, 0}};
        while (!stack.empty()) {
            auto [folder, depth] = stack.back();
            stack.pop_back();
            std::error_code ec;
            fs::directory_iterator it(folder, ec), end;
            // A root that does not exist or a folder that cannot be read is skipped without
            // failing the scan.
            if (ec)
                continue;
            for (; it != end; it.increment(ec)) {
                if (ec)
                    break;
                if (++seen > max_scan_entries) {
                    log::warn(log_target, "Start Menu scan stopped after {} entries", max_scan_entries);
                    return found;
                }
                auto const& p = it->path();
                std::error_code kind_ec;
                if (it->is_symlink(kind_ec) && fs::is_directory(p, kind_ec))
                    continue;  // linked folders are not followed: they may loop
                if (it->is_directory(kind_ec)) {
                    // The root has depth 0, so folders down to depth 8 are read and those inside
                    // them are not.
                    if (depth < max_scan_depth)
                        stack.push_back({p, depth + 1});
                    continue;
                }
                if (!has_desktop_extension(p))
                    continue;
                auto id = p.lexically_relative(root).generic_string();
                std::replace(id.begin(), id.end(), '/', '-');
                // The id is claimed before the file is read. Moved below the check for hidden
                // entries, this would let the system's file back in after the owner had hidden it.
                if (!ids.insert(id).second)
                    continue;
                auto path_text = p.string();
                if (!unicode::is_valid_utf8(path_text)) {
                    log::debug(log_target, "skipping Start Menu entry with a non-Unicode path: {}",
                               unicode::to_utf8_lossy(p.filename().string()));
                    continue;
                }
                auto entry = read_desktop_entry(p);
                if (!entry || entry->type != "Application" || entry->no_display || entry->hidden)
                    continue;
                auto name = unicode::trim(unicode::to_utf8_lossy(entry->name));
                if (name.empty() || is_excluded_name(name))
                    continue;
                // Files with different ids may still share a folded name; the one met first is
                // kept.
                add_unique(found, keys, AppEntry{name, path_text, fold_text(name), {}});
            }
        }
    }
    return found;
}

// Start entries go in first, so they win over store entries of the same key. Aliases are added
// last, because a row must be compared with the joined list.
std::vector<AppEntry> join_index(std::vector<AppEntry> const& start, std::vector<AppEntry> const& store) {
    std::vector<AppEntry> list;
    std::vector<std::string> keys;
    for (auto const& e : start)
        add_unique(list, keys, e);
    for (auto const& e : store)
        add_unique(list, keys, e);
    for (auto const& row : alias_rows()) {
        auto key = fold_text(row.name);
        std::vector<std::string> folded;
        for (auto a : row.aliases)
            folded.push_back(fold_text(a));
        // A row matches by its own name or by an alias. An entry named "Kalkulačka" has the key
        // "kalkulacka", matches the Calculator row, and gains "calc" and "calculator" but not its
        // own key. Only the first matching entry gets the aliases.
        auto match = std::find_if(list.begin(), list.end(), [&](AppEntry const& e) {
            return e.key == key || std::find(folded.begin(), folded.end(), e.key) != folded.end();
        });
        // A row that names no installed application adds nothing: its Windows program does not exist here.
        if (match == list.end())
            continue;
        auto add = [&](std::string const& alias) {
            if (alias != match->key && std::find(match->aliases.begin(), match->aliases.end(), alias) == match->aliases.end())
                match->aliases.push_back(alias);
        };
        for (auto const& a : folded)
            add(a);
        add(key);
    }
    return list;
}

Result<std::vector<AppEntry>> parse_start_apps(std::string_view output) {
    // The byte order mark goes before trimming, so output with nothing else but white space counts
    // as empty, which is an empty list and not an error.
    if (output.starts_with("\xEF\xBB\xBF"))
        output.remove_prefix(3);
    auto text = unicode::trim(unicode::to_utf8_lossy(output));
    std::vector<AppEntry> apps;
    if (text.empty())
        return apps;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (nlohmann::json::exception const& e) {
        return AppError::message(fmt::format("unexpected Get-StartApps output: {}", e.what()));
    }
    std::vector<nlohmann::json> items;
    // A single application may come as a bare object instead of an array of one. Any other JSON
    // value gives an empty list.
    if (doc.is_array())
        items.assign(doc.begin(), doc.end());
    else if (doc.is_object())
        items.push_back(doc);
    for (auto const& item : items) {
        if (!item.is_object())
            continue;
        // A missing field and one that is not a string both read as empty, and the item is then
        // skipped.
        auto field = [&](char const* k) {
            auto f = item.find(k);
            return f != item.end() && f->is_string() ? unicode::trim(f->get_ref<std::string const&>()) : std::string();
        };
        auto name = field("Name"), id = field("AppID");
        if (name.empty() || id.empty() || is_excluded_name(name))
            continue;
        auto lower = unicode::lower_ascii(id);
        // A web address is launched as it is; an id such as "Foo!App" becomes
        // "shell:AppsFolder\Foo!App". The lower-case copy serves the comparison only, so the id
        // keeps its letter case.
        auto path = lower.starts_with("http://") || lower.starts_with("https://") ? id : "shell:AppsFolder\\" + id;
        apps.push_back({name, path, fold_text(name), {}});
    }
    return apps;
}

// A query already copied by the worker finishes as it was; the new one is used at the next start,
// still subject to the interval since the last end.
void set_start_apps_query(StartAppsQuery query) {
    std::lock_guard lock(store_state().mutex);
    store_state().query = std::move(query);
}

void refresh_store_apps() {
    std::thread finished;
    {
        std::lock_guard lock(store_state().mutex);
        auto& s = store_state();
        // Without a query there is nothing to start, and nothing to log each time.
        if (!s.query || s.running)
            return;
        auto now = Steady::now();
        // The 600 seconds run from the end of the last query, failed or not. With no earlier end,
        // a query starts at once.
        if (s.ended_at && (*s.ended_at > now || now - *s.ended_at < store_query_interval))
            return;
        // Set under the same lock as the check, so a second caller arriving now returns instead of
        // starting another query.
        s.running = true;
        // The old thread is moved out to be joined without the lock. Assigning a new thread over
        // one still joinable would end the process.
        finished = std::move(s.worker);
    }
    // The last query has ended already: only its thread's exit is waited for.
    if (finished.joinable()) finished.join();
    try {
        // Kept under the lock, so that no exit comes between the start and the keeping; the query waits for it.
        std::lock_guard lock(store_state().mutex);
        store_state().worker = std::thread([] {
            pthread_setname_np(pthread_self(), "mivor-start-apps");
            run_store_query();
        });
    } catch (std::system_error const& e) {
        log::warn(log_target, "could not start the Start apps indexer: {}", e.what());
        // Unwinding has already released the lock taken in the try block, so it can be taken
        // again. Since ended_at is unchanged, the next build may try again at once.
        std::lock_guard lock(store_state().mutex);
        store_state().running = false;
    }
}

void join_store_query() {
    std::thread running;
    {
        std::lock_guard lock(store_state().mutex);
        // Taken out under the lock but joined after it: the worker needs the same mutex to store
        // its result, so joining while holding it would deadlock.
        running = std::move(store_state().worker);
    }
    if (running.joinable()) running.join();
}

// The environment is read on each call, so changed folders give other roots and with them a new
// scan.
std::vector<AppEntry> build_index() { return build_index_from(application_roots()); }

std::vector<AppEntry> build_index_from(std::vector<fs::path> const& roots) {
    refresh_store_apps();
    std::vector<AppEntry> start;
    bool fresh = false;
    {
        auto& cache = start_menu_cache();
        std::lock_guard lock(cache.mutex);
        auto now = Steady::now();
        // Reuse needs the same roots in the same order, because the order decides which file of an
        // id wins.
        if (cache.scanned_at && cache.roots == roots &&
            (*cache.scanned_at > now || now - *cache.scanned_at < scan_reuse)) {
            start = cache.entries;
            fresh = true;
        }
    }
    if (!fresh) {
        // Scanned without the lock, so two callers may both walk the folders at once; the one that
        // finishes last leaves its result in the cache.
        start = scan_applications(roots);
        auto& cache = start_menu_cache();
        std::lock_guard lock(cache.mutex);
        cache.entries = start;
        cache.scanned_at = Steady::now();
        cache.roots = roots;
    }
    std::vector<AppEntry> store;
    {
        std::lock_guard lock(store_state().mutex);
        store = store_state().apps;
    }
    return join_index(start, store);
}

// The list is thrown away; what stays is the filled scan cache and a query started if one was due.
void warm_index(std::vector<fs::path> const& roots) { (void)build_index_from(roots); }

// Makes the next build walk the folders again. Stored query results and their interval are left as
// they are.
void forget_cached_scan() {
    auto& cache = start_menu_cache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
    cache.scanned_at.reset();
}

}  // namespace orvo::system::apps
