#include "system/apps/open.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <fmt/core.h>

#include "common/unicode.h"
#include "core/app.h"
#include "platform/opener.h"

namespace orvo::system::apps {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view blocked_extensions[] = {
    "exe", "com", "bat", "cmd", "ps1", "psm1", "psd1", "vbs", "vbe", "vb", "js", "jse", "wsf", "wsh", "ws", "msi",
    "msp", "mst", "scr", "pif", "lnk", "url", "website", "reg", "hta", "cpl", "msc", "jar", "appref-ms",
    "application", "chm", "inf", "scf", "settingcontent-ms", "diagcab", "appx", "appxbundle", "msix", "msixbundle",
    "appinstaller", "gadget", "shs", "library-ms", "xll", "iqy", "slk",
    // What starts programs on this desktop.
    "desktop", "sh", "run", "bin", "appimage"};

constexpr std::string_view file_extensions[] = {
    "txt", "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "csv", "json", "xml", "png", "jpg",
    "jpeg", "gif", "webp", "bmp", "svg", "mp3", "mp4", "wav", "mkv", "avi", "zip", "rar", "exe",
    "lnk", "msi", "bat", "ps1", "md", "rs", "py", "js", "ts", "log", "ini", "cfg", "dll"};

constexpr char const* not_allowed_text =
    "For safety I can only open web links (http/https), mailto: links, Windows Settings pages (ms-settings:) and "
    "existing files or folders.";

AppError program_refused(std::string_view cleaned) {
    return AppError::coded("target_not_allowed",
                           fmt::format("\"{}\" is a program or script, so Orvo won't run it from a link. Open apps by "
                                       "name instead.",
                                       cleaned));
}

AppError launch_failed(std::string_view name, std::string_view why) {
    return AppError::coded("launch_failed", fmt::format("The desktop couldn't open \"{}\": {}", name, why));
}

// Trims, drops double quotes at both ends, trims again.
std::string clean(std::string_view text) {
    auto t = unicode::trim_view(text);
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    return unicode::trim(t);
}

bool has_control(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = unicode::next(text, i);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            return true;
    }
    return false;
}

bool one_of(std::string_view value, auto const& list) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

std::string extension_of(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return unicode::lower_ascii(file_name.substr(dot + 1));
}

bool is_executable_file(fs::path const& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// Percent-encodes a local path into a file URI.
std::string file_uri(fs::path const& p) {
    std::string out = "file://";
    for (unsigned char c : p.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

bool is_network_mount(fs::path const& p) {
    // The nearest existing folder decides: a missing file on a share is on the share.
    fs::path probe = p;
    std::error_code ec;
    while (!probe.empty() && !fs::exists(probe, ec)) {
        if (probe == probe.parent_path())
            return false;
        probe = probe.parent_path();
    }
    struct statfs info{};
    if (probe.empty() || ::statfs(probe.c_str(), &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
        return true;
    default:
        return false;
    }
}

std::shared_ptr<platform::Opener> opener_of(App& app) { return app.state().try_get<platform::Opener>(); }

}  // namespace

std::uint32_t score_name(std::string_view name, std::string_view query, std::vector<std::string_view> const& qtokens) {
    if (name.empty() || query.empty())
        return 0;
    if (name == query)
        return 1000;
    auto name_len = unicode::length(name), query_len = unicode::length(query);
    std::uint32_t penalty = static_cast<std::uint32_t>(std::min<std::size_t>(name_len > query_len ? name_len - query_len : 0, 100));
    if (name.starts_with(query))
        return 900 - penalty;
    auto ntokens = tokenize(name);
    if (!qtokens.empty() && std::all_of(qtokens.begin(), qtokens.end(), [&](std::string_view q) {
            return std::any_of(ntokens.begin(), ntokens.end(), [&](std::string_view n) { return n.starts_with(q); });
        })) {
        std::size_t extra = ntokens.size() > qtokens.size() ? ntokens.size() - qtokens.size() : 0;
        return 700 - 10 * static_cast<std::uint32_t>(std::min<std::size_t>(extra, 20));
    }
    if (name.find(query) != std::string_view::npos)
        return 500 - penalty;
    if (qtokens.size() >= 2 && std::all_of(qtokens.begin(), qtokens.end(), [&](std::string_view q) {
            return name.find(q) != std::string_view::npos;
        }))
        return 350;
    if (qtokens.size() == 1 && query_len >= 2 && ntokens.size() >= query_len) {
        std::string initials;
        for (auto t : ntokens) {
            std::size_t i = 0;
            unicode::next(t, i);
            initials += t.substr(0, i);
        }
        if (std::string_view(initials).starts_with(query))
            return 320;
    }
    return 0;
}

std::vector<AppMatch> match_apps(std::vector<AppEntry> const& index, std::string_view request) {
    auto query = fold_text(unicode::trim_view(request));
    auto tokens = tokenize(query);
    std::vector<AppMatch> matches;
    for (auto const& e : index) {
        auto score = score_name(e.key, query, tokens);
        for (auto const& alias : e.aliases) {
            auto s = score_name(alias, query, tokens);
            score = std::max(score, s > 5 ? s - 5 : 0);
        }
        if (score > 0)
            matches.push_back({score, &e});
    }
    std::stable_sort(matches.begin(), matches.end(), [](AppMatch const& a, AppMatch const& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.entry->key.size() != b.entry->key.size()) return a.entry->key.size() < b.entry->key.size();
        return a.entry->key < b.entry->key;
    });
    return matches;
}

std::vector<AppEntry> list_apps(std::optional<std::string> const& query) {
    auto index = build_index();
    if (query && !unicode::is_blank(*query)) {
        std::vector<AppEntry> found;
        for (auto const& m : match_apps(index, unicode::trim(*query)))
            found.push_back(*m.entry);
        return found;
    }
    std::stable_sort(index.begin(), index.end(), [](AppEntry const& a, AppEntry const& b) { return a.key < b.key; });
    return index;
}

fs::path expand_path(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto open = text.find('%', pos);
        if (open == std::string_view::npos) {
            out += text.substr(pos);
            break;
        }
        auto close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out += text.substr(pos);
            break;
        }
        if (close == open + 1) {
            out += text.substr(pos);  // "%%": nothing after it is expanded
            break;
        }
        out += text.substr(pos, open - pos);
        auto name = std::string(text.substr(open + 1, close - open - 1));
        char const* value = std::getenv(name.c_str());
        if (value && unicode::is_valid_utf8(value))
            out += value;
        else
            out += text.substr(open, close - open + 1);
        pos = close + 1;
    }
    if (out == "~" || out.starts_with("~/") || out.starts_with("~\\")) {
        if (char const* home = std::getenv("HOME")) {
            auto rest = std::string_view(out).substr(1);
            while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
            return rest.empty() ? fs::path(home) : fs::path(home) / std::string(rest);
        }
    }
    return fs::path(out);
}

bool is_unc_path(std::string_view path) {
    auto text = clean(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    if (text.empty())
        return false;
    if (text.starts_with("\\\\?\\")) {
        bool drive = text.size() >= 6 && std::isalpha(static_cast<unsigned char>(text[4])) && text[5] == ':';
        return !drive;
    }
    return text.starts_with("\\\\");
}

Result<void> check_local_target(std::string_view request, fs::path const& expanded) {
    if (is_unc_path(request) || is_unc_path(unicode::to_utf8_lossy(expanded.string())) || is_network_mount(expanded))
        return AppError::coded("target_not_allowed",
                               fmt::format("\"{}\" is on a network share. For safety Orvo only opens local files and "
                                           "folders \u2014 copy it here, or open the share in your file manager yourself.",
                                           request));
    return ok();
}

bool is_blocked_file_name(std::string_view file_name) {
    while (!file_name.empty() && (file_name.back() == '.' || file_name.back() == ' '))
        file_name.remove_suffix(1);
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    return one_of(unicode::lower_ascii(file_name.substr(dot + 1)), blocked_extensions);
}

bool is_program_file(fs::path const& path) {
    auto name = unicode::to_utf8_lossy(path.filename().string());
    if (is_blocked_file_name(name))
        return true;
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, sizeof head);
    auto got = in.gcount();
    if (got >= 4 && std::string_view(head, 4) == "\x7f" "ELF")
        return true;
    if (got >= 2 && head[0] == '#' && head[1] == '!')
        return true;
    return extension_of(name).empty() && is_executable_file(path);
}

Result<void> check_web_address(std::string_view address) {
    if (unicode::has_space_or_control(address))
        return AppError::coded("invalid_input", "That web address contains spaces or invalid characters.");
    auto scheme_end = address.find("://");
    std::string_view authority;
    if (scheme_end != std::string_view::npos) {
        authority = address.substr(scheme_end + 3);
        authority = authority.substr(0, authority.find_first_of("/?#"));
    }
    auto at = authority.rfind('@');
    auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (host.empty())
        return AppError::coded("invalid_input", "That web address has no host name.");
    return ok();
}

bool looks_like_domain(std::string_view text) {
    auto host = text.substr(0, text.find_first_of("/?#"));
    auto last_dot = host.rfind('.');
    auto last = last_dot == std::string_view::npos ? host : host.substr(last_dot + 1);
    if (one_of(unicode::lower_ascii(last), file_extensions))
        return false;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = unicode::next(text, i);
        if (unicode::is_white_space(c) || c == '\\' || c == ':')
            return false;
    }
    if (last_dot == std::string_view::npos || host.front() == '.' || host.back() == '.')
        return false;
    i = 0;
    while (i < host.size()) {
        char32_t c = unicode::next(host, i);
        if (!(unicode::is_alphanumeric(c) || c == '-' || c == '.'))
            return false;
    }
    if (last.size() < 2)
        return false;
    i = 0;
    while (i < last.size())
        if (!unicode::c_is_alphabetic(unicode::next(last, i)))
            return false;
    return true;
}

Result<void> shell_open(App& app, std::string_view target, std::string_view display_name, OpenMode mode) {
    auto opener = opener_of(app);
    if (!opener)
        return launch_failed(display_name, "no opener is available");
    std::string text(target);
    auto lower = unicode::lower_ascii(text);
    bool link = lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:");
    Result<void> done = ok();
    std::error_code ec;
    fs::path path(text);
    if (link) {
        done = opener->open_uri(text);
    } else if (fs::is_directory(path, ec)) {
        // A folder opens in the file manager; a failed reveal is only a reason to try the plain open.
        if (opener->open_folder(path))
            return ok();
        done = opener->open_uri(file_uri(path));
    } else if (mode == OpenMode::Launch && fs::is_regular_file(path, ec) && extension_of(path.filename().string()) == "desktop") {
        done = opener->launch_entry(path);
    } else if (mode == OpenMode::Launch && is_executable_file(path)) {
        done = opener->run_program(path);
    } else if (!path.is_absolute()) {
        // Names that are neither links nor local paths (another system's identifiers) have no handler here.
        done = AppError::shell("nothing on this desktop opens it");
    } else {
        done = opener->open_uri(file_uri(path));
    }
    if (!done)
        return launch_failed(display_name, done.error().text());
    return ok();
}

Result<std::string> open_app(App& app, std::string_view name) {
    auto request = clean(name);
    if (request.empty())
        return AppError::coded("invalid_input", "Tell me which app to open.");
    if (request.size() > 16 && (unicode::lower_ascii(request.substr(0, 17)) == "shell:appsfolder\\" ||
                                unicode::lower_ascii(request.substr(0, 17)) == "shell:appsfolder/")) {
        auto index = build_index();
        std::string display = request.substr(17);
        for (auto const& e : index)
            if (unicode::ascii_iequal(e.path, request)) {
                display = e.name;
                break;
            }
        TRY(shell_open(app, request, display, OpenMode::Launch));
        return display;
    }
    auto expanded = expand_path(request);
    TRY(check_local_target(request, expanded));
    std::error_code ec;
    if (fs::is_regular_file(expanded, ec)) {
        // A desktop entry or a program file; documents open through open_target instead.
        auto ext = extension_of(expanded.filename().string());
        if (ext == "desktop" || is_executable_file(expanded)) {
            auto display = expanded.has_filename() ? unicode::to_utf8_lossy(expanded.stem().string()) : request;
            TRY(shell_open(app, expanded.string(), display, OpenMode::Launch));
            return display;
        }
        return AppError::coded("not_an_app", fmt::format("\"{}\" is a file, not an app. Ask me to open it instead and it "
                                                         "will open in its default app.",
                                                         request));
    }
    if (fs::is_directory(expanded, ec))
        return AppError::coded("not_an_app",
                               fmt::format("\"{}\" is a folder, not an app. Ask me to open it instead.", request));
    auto index = build_index();
    auto matches = match_apps(index, request);
    if (matches.empty() || matches.front().score < launch_threshold)
        return AppError::coded("app_not_found",
                               fmt::format("I couldn't find an app called \"{}\" in the application menu.", request));
    auto const& entry = *matches.front().entry;
    TRY(shell_open(app, entry.path, entry.name, OpenMode::Launch));
    return entry.name;
}

Result<void> open_target(App& app, std::string_view target) {
    auto cleaned = clean(target);
    if (cleaned.empty())
        return AppError::coded("invalid_input", "Tell me what to open (a link, file or folder).");
    auto lower = unicode::lower_ascii(cleaned);
    if (lower.starts_with("http://") || lower.starts_with("https://")) {
        TRY(check_web_address(cleaned));
        return shell_open(app, cleaned, cleaned, OpenMode::Document);
    }
    if (lower.starts_with("mailto:")) {
        if (has_control(cleaned))
            return AppError::coded("invalid_input", "That link contains invalid characters.");
        return shell_open(app, cleaned, cleaned, OpenMode::Document);
    }
    if (lower.starts_with("ms-settings:")) {
        if (has_control(cleaned))
            return AppError::coded("invalid_input", "That link contains invalid characters.");
        return launch_failed(cleaned, "this desktop has no Windows Settings pages");
    }
    auto expanded = expand_path(cleaned);
    TRY(check_local_target(cleaned, expanded));
    std::error_code ec;
    if (fs::exists(expanded, ec)) {
        if (fs::is_directory(expanded, ec))
            return shell_open(app, expanded.string(), cleaned, OpenMode::Document);
        if (is_program_file(expanded))
            return program_refused(cleaned);
        // A harmless-looking link to a program is still a program.
        if (auto final_path = fs::canonical(expanded, ec); !ec && is_program_file(final_path))
            return program_refused(cleaned);
        return shell_open(app, fs::absolute(expanded, ec).string(), cleaned, OpenMode::Document);
    }
    if (looks_like_domain(cleaned)) {
        auto address = "https://" + cleaned;
        TRY(check_web_address(address));
        return shell_open(app, address, cleaned, OpenMode::Document);
    }
    auto colon = cleaned.find(':');
    bool scheme_shape = colon != std::string::npos && colon >= 2 && std::isalpha(static_cast<unsigned char>(cleaned[0])) &&
                        std::all_of(cleaned.begin(), cleaned.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                        });
    if (scheme_shape)
        return AppError::coded("target_not_allowed", not_allowed_text);
    return AppError::coded("target_not_found",
                           fmt::format("I couldn't find \"{}\". Check the path, or give me a full web address.", cleaned));
}

}  // namespace orvo::system::apps
