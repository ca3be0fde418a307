#include "settings/normalize.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <set>

#include <fmt/core.h>

#include "common/unicode.h"
#include "common/verify.h"
#include "platform/folders.h"

namespace orvo::settings {
namespace {

using unicode::trim;

constexpr std::size_t name_limit = 40;

// Account names that say nothing about the person using them.
constexpr std::array<std::string_view, 13> generic_names = {
    "pc", "user", "home", "admin", "owner", "guest", "public", "default", "spravce", "správce", "uzivatel", "uživatel",
    "administrator"};

constexpr std::array<std::string_view, 4> default_binding_names = {"Quick chat", "Open Orvo", "Talk to Orvo",
                                                                   "Instruction"};

void trim_optional(std::optional<std::string>& text) {
    if (!text) return;
    *text = trim(*text);
    if (text->empty()) text.reset();
}

}  // namespace

std::string clip_chars(std::string_view text) {
    auto cps = unicode::decode(text);
    if (cps.size() > name_limit) cps.resize(name_limit);
    return unicode::trim_end(unicode::encode(cps));
}

std::string new_uuid() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        // Without the system's random source no identifier can be trusted to be fresh.
        ORVO_VERIFY(n > 0);
        filled += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

void normalize(Settings& s, std::filesystem::path const& default_workspace) {
    s.version = 1;
    s.profile.name = clip_chars(trim(s.profile.name));

    auto& scale = s.appearance.avatarScale;
    scale = std::isfinite(scale) ? std::clamp(scale, 0.8f, 1.2f) : 1.0f;

    s.voice.silenceMs = std::clamp<std::uint32_t>(s.voice.silenceMs, 400, 4000);
    s.sleepAfterMinutes = std::min<std::uint32_t>(s.sleepAfterMinutes, 240);

    auto& tts = s.voice.tts;
    for (float* value : {&tts.rate, &tts.pitch})
        if (!(std::isfinite(*value) && *value > 0.0f)) *value = 1.0f;
    tts.volume = std::isfinite(tts.volume) ? std::clamp(tts.volume, 0.0f, 1.0f) : 1.0f;
    tts.elevenModel = trim(tts.elevenModel);
    if (tts.elevenModel.empty()) tts.elevenModel = "eleven_flash_v2_5";
    trim_optional(tts.systemVoice);
    trim_optional(tts.elevenVoiceId);
    trim_optional(tts.falVoice);
    trim_optional(s.voice.inputDevice);
    trim_optional(s.voice.outputDevice);

    s.claude.model = trim(s.claude.model);
    if (s.claude.model.empty()) s.claude.model = "default";
    s.claude.workspaceDir = trim(s.claude.workspaceDir);
    if (s.claude.workspaceDir.empty()) s.claude.workspaceDir = unicode::to_utf8_lossy(default_workspace.string());

    trim_optional(s.summonShortcut);

    std::set<std::string> seen_ids;
    for (auto& binding : s.shortcuts) {
        binding.id = trim(binding.id);
        if (binding.id.empty() || seen_ids.contains(binding.id)) binding.id = new_uuid();
        seen_ids.insert(binding.id);
        binding.keys = trim(binding.keys);
        binding.name = trim(binding.name);
        if (auto* instruction = std::get_if<shortcut_action::Instruction>(&binding.action))
            instruction->text = trim(instruction->text);
        if (binding.name.empty()) binding.name = std::string(default_binding_names[binding.action.index()]);
    }

    std::vector<std::string> dirs;
    std::set<std::string> seen_dirs;
    for (auto const& entry : s.permissions.allowedDirs) {
        auto dir = trim(entry);
        if (dir.empty()) continue;
        if (!seen_dirs.insert(unicode::lower(dir)).second) continue;
        dirs.push_back(std::move(dir));
    }
    s.permissions.allowedDirs = std::move(dirs);

    for (auto& server : s.mcpServers) {
        server.id = trim(server.id);
        if (server.id.empty()) server.id = new_uuid();
        server.name = trim(server.name);
        auto transport = trim(server.transport);
        std::transform(transport.begin(), transport.end(), transport.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        server.transport = transport == "http" ? "http" : "stdio";
    }
}

std::optional<std::string> owner_name_from(std::string_view raw) {
    // An account name that is not UTF-8 would come out with replacement characters in it: the next candidate
    // is tried instead.
    if (!unicode::is_valid_utf8(raw)) return std::nullopt;
    std::string candidate(raw);
    if (auto slash = candidate.rfind('\\'); slash != std::string::npos) candidate = candidate.substr(slash + 1);
    if (auto at = candidate.find('@'); at != std::string::npos) candidate = candidate.substr(0, at);

    auto cps = unicode::decode(candidate);
    std::u32string piece;
    for (char32_t c : cps) {
        bool separator = unicode::is_white_space(c) || c == U'-' || c == U'.' || c == U'_';
        if (separator) {
            if (!piece.empty()) break;
            continue;
        }
        piece.push_back(c);
    }
    if (piece.empty()) return std::nullopt;
    while (!piece.empty() && piece.back() >= U'0' && piece.back() <= U'9') piece.pop_back();
    if (piece.size() < 2) return std::nullopt;
    if (std::none_of(piece.begin(), piece.end(), unicode::c_is_alphabetic)) return std::nullopt;

    auto text = unicode::encode(piece);
    if (std::find(generic_names.begin(), generic_names.end(), unicode::lower(text)) != generic_names.end())
        return std::nullopt;

    // A first letter may upper-case into several ("ß" into "SS").
    if (std::none_of(piece.begin(), piece.end(), unicode::c_is_upper))
        text = unicode::upper_full(piece[0]) + unicode::encode(std::u32string_view(piece).substr(1));
    return clip_chars(text);
}

std::optional<std::string> derive_owner_name(platform::KnownFolders const& folders) {
    if (auto user = folders.user_name())
        if (auto name = owner_name_from(*user)) return name;
    if (auto profile = folders.profile(); profile) {
        auto last = profile->filename().string();
        if (last.empty()) last = profile->parent_path().filename().string();
        if (!last.empty())
            if (auto name = owner_name_from(last)) return name;
    }
    return std::nullopt;
}

}  // namespace orvo::settings
