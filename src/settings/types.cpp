#include "settings/types.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <span>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "common/json_doc.h"

namespace orvo {
namespace {

using json_doc::Node;
using json_doc::Position;
using Kind = Node::Kind;

// ---- Enumerations: one table of value names each, in declared order. ----

template <class E>
struct Names;

#define ORVO_ENUM_NAMES(E, ...)                                                 \
    template <>                                                                 \
    struct Names<E> {                                                           \
        static constexpr std::array<std::string_view, std::size(std::initializer_list<std::string_view>{__VA_ARGS__})> \
            list{__VA_ARGS__};                                                  \
    };

ORVO_ENUM_NAMES(Theme, "dark", "light", "system")
ORVO_ENUM_NAMES(Motion, "system", "full", "reduced")
ORVO_ENUM_NAMES(StartupAnimation, "full", "short", "off")
ORVO_ENUM_NAMES(PersonalityPreset, "friendly", "professional", "playful", "concise", "mentor", "custom")
ORVO_ENUM_NAMES(Language, "auto", "cs", "en")
ORVO_ENUM_NAMES(ClaudeMode, "none", "subscription", "apiKey", "credits")
ORVO_ENUM_NAMES(ConfirmPolicy, "always", "risky", "never")
ORVO_ENUM_NAMES(TtsProvider, "system", "elevenlabs", "fal")
ORVO_ENUM_NAMES(SttProvider, "whisper", "elevenlabs", "fal")
ORVO_ENUM_NAMES(SttModel, "parakeet-v3", "base", "small", "medium", "large-v3-turbo")
ORVO_ENUM_NAMES(SpeakReplies, "voice", "always", "never")
ORVO_ENUM_NAMES(WakeMode, "off", "clap", "phrase", "both")
ORVO_ENUM_NAMES(WakeSensitivity, "low", "medium", "high")
#undef ORVO_ENUM_NAMES

template <class E>
std::string_view name_of(E value) {
    auto index = static_cast<std::size_t>(value);
    ORVO_VERIFY(index < Names<E>::list.size());
    return Names<E>::list[index];
}

std::string expected_names(std::span<std::string_view const> names) {
    if (names.size() == 1)
        return fmt::format("`{}`", names[0]);
    if (names.size() == 2)
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// ---- Reading. Every refusal names the JSON type it found, never the value (it may be a secret). ----

AppError fail(Position at, std::string text) { return json_doc::error_at(at, std::move(text)); }
AppError fail(Node const& node, std::string text) { return fail(node.end, std::move(text)); }

AppError invalid_type(Node const& node, std::string_view expected) {
    return fail(node, fmt::format("invalid type: {}, expected {}", json_doc::type_name(node), expected));
}

Result<bool> read_bool(Node const& n) {
    if (n.kind != Kind::Bool) return invalid_type(n, "a boolean");
    return n.boolean;
}

Result<std::string> read_string(Node const& n) {
    if (n.kind != Kind::String) return invalid_type(n, "a string");
    return n.string;
}

Result<std::optional<std::string>> read_optional_string(Node const& n) {
    if (n.kind == Kind::Null) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(read_string(n)));
}

template <class U>
Result<U> read_unsigned(Node const& n, std::string_view expected) {
    if (n.kind == Kind::Unsigned) {
        if (n.unsigned_value > std::numeric_limits<U>::max())
            return fail(n, fmt::format("invalid value: integer, expected {}", expected));
        return static_cast<U>(n.unsigned_value);
    }
    if (n.kind == Kind::Signed)
        return fail(n, fmt::format("invalid value: integer, expected {}", expected));
    return invalid_type(n, expected);
}

Result<float> read_f32(Node const& n) {
    switch (n.kind) {
    case Kind::Unsigned: return static_cast<float>(n.unsigned_value);
    case Kind::Signed: return static_cast<float>(n.signed_value);
    case Kind::Float: {
        double d = n.float_value;
        // Beyond the 32-bit range a number becomes an infinity, which normalisation then replaces.
        if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
        if (d < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
        return static_cast<float>(d);
    }
    default: return invalid_type(n, "f32");
    }
}

template <class E>
Result<E> find_name(Node const& at, std::string_view name) {
    auto const& list = Names<E>::list;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == name) return static_cast<E>(i);
    return fail(at, fmt::format("unknown variant `{}`, expected {}", name, expected_names(list)));
}

// A value name, or an object whose one member is a value name with null.
template <class E>
Result<E> read_enum(Node const& n) {
    if (n.kind == Kind::String) return find_name<E>(n, n.string);
    if (n.kind == Kind::Object) {
        if (n.members.size() != 1) return fail(n, "invalid value: map, expected map with a single key");
        auto const& [key, member] = n.members[0];
        auto value = TRY(find_name<E>(member, key));
        if (member.kind != Kind::Null) return invalid_type(member, "unit");
        return value;
    }
    return invalid_type(n, "string or map");
}

template <class T, class F>
Result<std::vector<T>> read_list(Node const& n, F item) {
    if (n.kind != Kind::Array) return invalid_type(n, "a sequence");
    std::vector<T> out;
    out.reserve(n.items.size());
    for (auto const& element : n.items) out.push_back(TRY(item(element)));
    return out;
}

// Later repeated keys replace earlier ones.
Result<StringMap> read_string_map(Node const& n) {
    if (n.kind != Kind::Object) return invalid_type(n, "a map");
    StringMap out;
    for (auto const& [key, member] : n.members) out[key] = TRY(read_string(member));
    return out;
}

template <class T>
struct Field {
    std::string_view key;
    std::function<Result<void>(Node const&, T&)> read;
    bool required = false;
};

// A member read into `T` by a value reader.
template <class T, class M, class R>
Field<T> field(std::string_view key, M T::*member, R reader, bool required = false) {
    return {key,
            [member, reader](Node const& n, T& record) -> Result<void> {
                record.*member = TRY(reader(n));
                return ok();
            },
            required};
}

// The record rules: an object with exact keys (unknown ones skipped, repeats refused) or the array form
// in field order; missing fields keep the defaults in `record` unless they are required.
template <class T>
Result<T> read_record(Node const& n, std::string_view name, std::vector<Field<T>> const& fields, T record) {
    if (n.kind == Kind::Object) {
        std::vector<bool> seen(fields.size(), false);
        for (std::size_t m = 0; m < n.members.size(); ++m) {
            auto const& [key, member] = n.members[m];
            for (std::size_t f = 0; f < fields.size(); ++f) {
                if (fields[f].key != key) continue;
                if (seen[f]) return fail(n.key_ends[m], fmt::format("duplicate field `{}`", key));
                seen[f] = true;
                TRY(fields[f].read(member, record));
                break;
            }
        }
        for (std::size_t f = 0; f < fields.size(); ++f)
            if (fields[f].required && !seen[f]) return fail(n, fmt::format("missing field `{}`", fields[f].key));
        return record;
    }
    if (n.kind == Kind::Array) {
        std::size_t required = 0;
        for (auto const& f : fields) required += f.required ? 1 : 0;
        if (n.items.size() < required || n.items.size() > fields.size())
            return fail(n, fmt::format("invalid length {}, expected struct {} with {} elements", n.items.size(), name,
                                       fields.size()));
        for (std::size_t i = 0; i < n.items.size(); ++i) TRY(fields[i].read(n.items[i], record));
        return record;
    }
    return invalid_type(n, fmt::format("struct {}", name));
}

constexpr auto as_bool = read_bool;
constexpr auto as_string = read_string;
constexpr auto as_optional_string = read_optional_string;
Result<std::uint32_t> as_u32(Node const& n) { return read_unsigned<std::uint32_t>(n, "u32"); }
Result<std::uint16_t> as_u16(Node const& n) { return read_unsigned<std::uint16_t>(n, "u16"); }
template <class E>
Result<E> as_enum(Node const& n) {
    return read_enum<E>(n);
}

Result<ProfileSettings> read_profile(Node const& n) {
    static std::vector<Field<ProfileSettings>> const fields = {field("name", &ProfileSettings::name, as_string)};
    return read_record(n, "ProfileSettings", fields, ProfileSettings{});
}

Result<AppearanceSettings> read_appearance(Node const& n) {
    using A = AppearanceSettings;
    static std::vector<Field<A>> const fields = {
        field("theme", &A::theme, as_enum<Theme>),       field("motion", &A::motion, as_enum<Motion>),
        field("avatarScale", &A::avatarScale, read_f32), field("ambientGlow", &A::ambientGlow, as_bool),
        field("cursorTracking", &A::cursorTracking, as_bool)};
    return read_record(n, "AppearanceSettings", fields, A{});
}

Result<StartupSettings> read_startup(Node const& n) {
    using S = StartupSettings;
    static std::vector<Field<S>> const fields = {
        field("animation", &S::animation, as_enum<StartupAnimation>), field("launchAtLogin", &S::launchAtLogin, as_bool),
        field("startMinimized", &S::startMinimized, as_bool),        field("closeToTray", &S::closeToTray, as_bool),
        field("greetOnLaunch", &S::greetOnLaunch, as_bool)};
    return read_record(n, "StartupSettings", fields, S{});
}

Result<PersonalitySettings> read_personality(Node const& n) {
    using P = PersonalitySettings;
    static std::vector<Field<P>> const fields = {
        field("preset", &P::preset, as_enum<PersonalityPreset>),
        field("customInstructions", &P::customInstructions, as_string),
        field("language", &P::language, as_enum<Language>), field("useEmoji", &P::useEmoji, as_bool)};
    return read_record(n, "PersonalitySettings", fields, P{});
}

Result<ClaudeSettings> read_claude(Node const& n) {
    using C = ClaudeSettings;
    static std::vector<Field<C>> const fields = {field("mode", &C::mode, as_enum<ClaudeMode>),
                                                 field("model", &C::model, as_string),
                                                 field("workspaceDir", &C::workspaceDir, as_string)};
    return read_record(n, "ClaudeSettings", fields, C{});
}

Result<TtsSettings> read_tts(Node const& n) {
    using T = TtsSettings;
    static std::vector<Field<T>> const fields = {
        field("provider", &T::provider, as_enum<TtsProvider>),
        field("systemVoice", &T::systemVoice, as_optional_string),
        field("rate", &T::rate, read_f32),
        field("pitch", &T::pitch, read_f32),
        field("volume", &T::volume, read_f32),
        field("elevenVoiceId", &T::elevenVoiceId, as_optional_string),
        field("elevenModel", &T::elevenModel, as_string),
        field("falVoice", &T::falVoice, as_optional_string)};
    return read_record(n, "TtsSettings", fields, T{});
}

Result<SttSettings> read_stt(Node const& n) {
    using S = SttSettings;
    static std::vector<Field<S>> const fields = {field("provider", &S::provider, as_enum<SttProvider>),
                                                 field("whisperModel", &S::whisperModel, as_enum<SttModel>),
                                                 field("language", &S::language, as_enum<Language>)};
    return read_record(n, "SttSettings", fields, S{});
}

Result<WakeSettings> read_wake(Node const& n) {
    using W = WakeSettings;
    static std::vector<Field<W>> const fields = {
        field("mode", &W::mode, as_enum<WakeMode>), field("phrase", &W::phrase, as_string),
        field("sensitivity", &W::sensitivity, as_enum<WakeSensitivity>), field("chime", &W::chime, as_bool)};
    return read_record(n, "WakeSettings", fields, W{});
}

Result<VoiceSettings> read_voice(Node const& n) {
    using V = VoiceSettings;
    static std::vector<Field<V>> const fields = {
        field("enabled", &V::enabled, as_bool),
        field("tts", &V::tts, read_tts),
        field("stt", &V::stt, read_stt),
        field("inputDevice", &V::inputDevice, as_optional_string),
        field("outputDevice", &V::outputDevice, as_optional_string),
        field("silenceMs", &V::silenceMs, as_u32),
        field("speakReplies", &V::speakReplies, as_enum<SpeakReplies>),
        field("wake", &V::wake, read_wake)};
    return read_record(n, "VoiceSettings", fields, V{});
}

Result<std::vector<std::string>> read_string_list(Node const& n) { return read_list<std::string>(n, read_string); }

Result<PermissionSettings> read_permissions(Node const& n) {
    using P = PermissionSettings;
    static std::vector<Field<P>> const fields = {
        field("confirmPolicy", &P::confirmPolicy, as_enum<ConfirmPolicy>),
        field("filesRead", &P::filesRead, as_bool),
        field("filesWrite", &P::filesWrite, as_bool),
        field("shell", &P::shell, as_bool),
        field("web", &P::web, as_bool),
        field("apps", &P::apps, as_bool),
        field("computerControl", &P::computerControl, as_bool),
        field("screen", &P::screen, as_bool),
        field("vault", &P::vault, as_bool),
        field("email", &P::email, as_bool),
        field("allowedDirs", &P::allowedDirs, read_string_list)};
    return read_record(n, "PermissionSettings", fields, P{});
}

Result<NotificationSettings> read_notifications(Node const& n) {
    using N = NotificationSettings;
    static std::vector<Field<N>> const fields = {field("enabled", &N::enabled, as_bool),
                                                 field("automationResults", &N::automationResults, as_bool),
                                                 field("sounds", &N::sounds, as_bool)};
    return read_record(n, "NotificationSettings", fields, N{});
}

Result<std::optional<std::vector<std::string>>> read_optional_list(Node const& n) {
    if (n.kind == Kind::Null) return std::optional<std::vector<std::string>>{};
    return std::optional<std::vector<std::string>>(TRY(read_string_list(n)));
}

Result<std::optional<StringMap>> read_optional_map(Node const& n) {
    if (n.kind == Kind::Null) return std::optional<StringMap>{};
    return std::optional<StringMap>(TRY(read_string_map(n)));
}

Result<McpServerConfig> read_mcp_server(Node const& n) {
    using M = McpServerConfig;
    static std::vector<Field<M>> const fields = {
        field("id", &M::id, as_string, true),
        field("name", &M::name, as_string, true),
        field("transport", &M::transport, as_string, true),
        field("command", &M::command, as_optional_string),
        field("args", &M::args, read_optional_list),
        field("env", &M::env, read_optional_map),
        field("url", &M::url, as_optional_string),
        field("headers", &M::headers, read_optional_map),
        field("enabled", &M::enabled, as_bool)};
    M record;
    record.enabled = false;
    return read_record(n, "McpServerConfig", fields, record);
}

constexpr std::array<std::string_view, 4> action_tags = {"quickChat", "openOrvo", "talk", "instruction"};

Result<ShortcutAction> action_for_tag(Node const& tag_node, std::optional<std::string> text) {
    if (tag_node.kind != Kind::String) return invalid_type(tag_node, "variant identifier");
    auto const& tag = tag_node.string;
    if (tag == "quickChat") return ShortcutAction(shortcut_action::QuickChat{});
    if (tag == "openOrvo") return ShortcutAction(shortcut_action::OpenOrvo{});
    if (tag == "talk") return ShortcutAction(shortcut_action::Talk{});
    if (tag == "instruction") return ShortcutAction(shortcut_action::Instruction{text.value_or(std::string())});
    return fail(tag_node, fmt::format("unknown variant `{}`, expected {}", tag, expected_names(action_tags)));
}

Result<ShortcutAction> read_action(Node const& n) {
    if (n.kind == Kind::Object) {
        Node const* tag = nullptr;
        Node const* text = nullptr;
        for (std::size_t m = 0; m < n.members.size(); ++m) {
            auto const& [key, member] = n.members[m];
            if (key == "type") {
                if (tag) return fail(n.key_ends[m], "duplicate field `type`");
                tag = &member;
            }
        }
        if (!tag) return fail(n, "missing field `type`");
        bool instruction = tag->kind == Kind::String && tag->string == "instruction";
        if (!instruction) return action_for_tag(*tag, std::nullopt);
        for (std::size_t m = 0; m < n.members.size(); ++m) {
            auto const& [key, member] = n.members[m];
            if (key != "text") continue;
            if (text) return fail(n.key_ends[m], "duplicate field `text`");
            text = &member;
        }
        if (!text) return fail(n, "missing field `text`");
        return action_for_tag(*tag, TRY(read_string(*text)));
    }
    if (n.kind == Kind::Array) {
        if (n.items.empty()) return fail(n, "invalid length 0, expected internally tagged enum ShortcutAction");
        auto const& tag = n.items[0];
        if (tag.kind == Kind::String && tag.string == "instruction") {
            if (n.items.size() != 2)
                return fail(n, fmt::format("invalid length {}, expected struct variant ShortcutAction::Instruction "
                                           "with 1 element",
                                           n.items.size() - 1));
            return action_for_tag(tag, TRY(read_string(n.items[1])));
        }
        auto action = TRY(action_for_tag(tag, std::nullopt));
        if (n.items.size() != 1)
            return fail(n, fmt::format("invalid length {}, expected unit variant of ShortcutAction", n.items.size() - 1));
        return action;
    }
    return invalid_type(n, "internally tagged enum ShortcutAction");
}

Result<ShortcutBinding> read_binding(Node const& n) {
    using B = ShortcutBinding;
    static std::vector<Field<B>> const fields = {field("id", &B::id, as_string, true),
                                                 field("name", &B::name, as_string, true),
                                                 field("keys", &B::keys, as_string, true),
                                                 field("enabled", &B::enabled, as_bool, true),
                                                 field("action", &B::action, read_action, true)};
    return read_record(n, "ShortcutBinding", fields, B{});
}

Result<DevicesSettings> read_devices(Node const& n) {
    using D = DevicesSettings;
    static std::vector<Field<D>> const fields = {
        field("agentEnabled", &D::agentEnabled, as_bool), field("agentName", &D::agentName, as_string),
        field("agentPort", &D::agentPort, as_u16),        field("allowScreen", &D::allowScreen, as_bool),
        field("allowControl", &D::allowControl, as_bool)};
    return read_record(n, "DevicesSettings", fields, D{});
}

Result<std::vector<McpServerConfig>> read_mcp_list(Node const& n) { return read_list<McpServerConfig>(n, read_mcp_server); }
Result<std::vector<ShortcutBinding>> read_binding_list(Node const& n) {
    return read_list<ShortcutBinding>(n, read_binding);
}

Result<Settings> read_settings(Node const& n) {
    using S = Settings;
    static std::vector<Field<S>> const fields = {
        field("version", &S::version, as_u32),
        field("profile", &S::profile, read_profile),
        field("appearance", &S::appearance, read_appearance),
        field("startup", &S::startup, read_startup),
        field("personality", &S::personality, read_personality),
        field("claude", &S::claude, read_claude),
        field("voice", &S::voice, read_voice),
        field("permissions", &S::permissions, read_permissions),
        field("notifications", &S::notifications, read_notifications),
        field("mcpServers", &S::mcpServers, read_mcp_list),
        field("sleepAfterMinutes", &S::sleepAfterMinutes, as_u32),
        field("summonShortcut", &S::summonShortcut, as_optional_string),
        field("shortcuts", &S::shortcuts, read_binding_list),
        field("controlStopShortcut", &S::controlStopShortcut, as_optional_string),
        field("devices", &S::devices, read_devices)};
    return read_record(n, "Settings", fields, Settings::defaults());
}

// ---- Writing. One builder serves the ordered (text) and the plain (value) JSON types. ----

// The shortest decimal that reads back as the same 32-bit value, carried as the double of that decimal so
// the JSON writer prints it the same way ("0.8", "1.0", not the float's full binary expansion).
double float_for_json(float value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    ORVO_VERIFY(ec == std::errc());
    *end = '\0';
    return std::strtod(buffer, nullptr);
}

template <class J>
J number(float value) {
    if (!std::isfinite(value)) return J(nullptr);
    return J(float_for_json(value));
}

template <class J>
J optional_text(std::optional<std::string> const& text) {
    return text ? J(*text) : J(nullptr);
}

template <class J, class E>
J enum_value(E value) {
    return J(std::string(name_of(value)));
}

template <class J>
J string_map(StringMap const& map) {
    J out = J::object();
    for (auto const& [key, value] : map) out[key] = value;
    return out;
}

template <class J>
J string_list(std::vector<std::string> const& list) {
    J out = J::array();
    for (auto const& item : list) out.push_back(item);
    return out;
}

template <class J>
J permissions_json(PermissionSettings const& p) {
    J out = J::object();
    out["confirmPolicy"] = enum_value<J>(p.confirmPolicy);
    out["filesRead"] = p.filesRead;
    out["filesWrite"] = p.filesWrite;
    out["shell"] = p.shell;
    out["web"] = p.web;
    out["apps"] = p.apps;
    out["computerControl"] = p.computerControl;
    out["screen"] = p.screen;
    out["vault"] = p.vault;
    out["email"] = p.email;
    out["allowedDirs"] = string_list<J>(p.allowedDirs);
    return out;
}

template <class J>
J personality_json(PersonalitySettings const& p) {
    J out = J::object();
    out["preset"] = enum_value<J>(p.preset);
    out["customInstructions"] = p.customInstructions;
    out["language"] = enum_value<J>(p.language);
    out["useEmoji"] = p.useEmoji;
    return out;
}

template <class J>
J action_json(ShortcutAction const& action) {
    J out = J::object();
    out["type"] = std::string(action_tags[action.index()]);
    if (auto const* instruction = std::get_if<shortcut_action::Instruction>(&action)) out["text"] = instruction->text;
    return out;
}

template <class J>
J settings_json(Settings const& s) {
    J out = J::object();
    out["version"] = s.version;
    out["profile"] = J::object();
    out["profile"]["name"] = s.profile.name;

    J appearance = J::object();
    appearance["theme"] = enum_value<J>(s.appearance.theme);
    appearance["motion"] = enum_value<J>(s.appearance.motion);
    appearance["avatarScale"] = number<J>(s.appearance.avatarScale);
    appearance["ambientGlow"] = s.appearance.ambientGlow;
    appearance["cursorTracking"] = s.appearance.cursorTracking;
    out["appearance"] = std::move(appearance);

    J startup = J::object();
    startup["animation"] = enum_value<J>(s.startup.animation);
    startup["launchAtLogin"] = s.startup.launchAtLogin;
    startup["startMinimized"] = s.startup.startMinimized;
    startup["closeToTray"] = s.startup.closeToTray;
    startup["greetOnLaunch"] = s.startup.greetOnLaunch;
    out["startup"] = std::move(startup);

    out["personality"] = personality_json<J>(s.personality);

    J claude = J::object();
    claude["mode"] = enum_value<J>(s.claude.mode);
    claude["model"] = s.claude.model;
    claude["workspaceDir"] = s.claude.workspaceDir;
    out["claude"] = std::move(claude);

    auto const& v = s.voice;
    J tts = J::object();
    tts["provider"] = enum_value<J>(v.tts.provider);
    tts["systemVoice"] = optional_text<J>(v.tts.systemVoice);
    tts["rate"] = number<J>(v.tts.rate);
    tts["pitch"] = number<J>(v.tts.pitch);
    tts["volume"] = number<J>(v.tts.volume);
    tts["elevenVoiceId"] = optional_text<J>(v.tts.elevenVoiceId);
    tts["elevenModel"] = v.tts.elevenModel;
    tts["falVoice"] = optional_text<J>(v.tts.falVoice);
    J stt = J::object();
    stt["provider"] = enum_value<J>(v.stt.provider);
    stt["whisperModel"] = enum_value<J>(v.stt.whisperModel);
    stt["language"] = enum_value<J>(v.stt.language);
    J wake = J::object();
    wake["mode"] = enum_value<J>(v.wake.mode);
    wake["phrase"] = v.wake.phrase;
    wake["sensitivity"] = enum_value<J>(v.wake.sensitivity);
    wake["chime"] = v.wake.chime;
    J voice = J::object();
    voice["enabled"] = v.enabled;
    voice["tts"] = std::move(tts);
    voice["stt"] = std::move(stt);
    voice["inputDevice"] = optional_text<J>(v.inputDevice);
    voice["outputDevice"] = optional_text<J>(v.outputDevice);
    voice["silenceMs"] = v.silenceMs;
    voice["speakReplies"] = enum_value<J>(v.speakReplies);
    voice["wake"] = std::move(wake);
    out["voice"] = std::move(voice);

    out["permissions"] = permissions_json<J>(s.permissions);

    J notifications = J::object();
    notifications["enabled"] = s.notifications.enabled;
    notifications["automationResults"] = s.notifications.automationResults;
    notifications["sounds"] = s.notifications.sounds;
    out["notifications"] = std::move(notifications);

    J servers = J::array();
    for (auto const& m : s.mcpServers) {
        J server = J::object();
        server["id"] = m.id;
        server["name"] = m.name;
        server["transport"] = m.transport;
        if (m.command) server["command"] = *m.command;
        if (m.args) server["args"] = string_list<J>(*m.args);
        if (m.env) server["env"] = string_map<J>(*m.env);
        if (m.url) server["url"] = *m.url;
        if (m.headers) server["headers"] = string_map<J>(*m.headers);
        server["enabled"] = m.enabled;
        servers.push_back(std::move(server));
    }
    out["mcpServers"] = std::move(servers);

    out["sleepAfterMinutes"] = s.sleepAfterMinutes;
    out["summonShortcut"] = optional_text<J>(s.summonShortcut);
    J bindings = J::array();
    for (auto const& b : s.shortcuts) {
        J binding = J::object();
        binding["id"] = b.id;
        binding["name"] = b.name;
        binding["keys"] = b.keys;
        binding["enabled"] = b.enabled;
        binding["action"] = action_json<J>(b.action);
        bindings.push_back(std::move(binding));
    }
    out["shortcuts"] = std::move(bindings);
    out["controlStopShortcut"] = optional_text<J>(s.controlStopShortcut);

    J devices = J::object();
    devices["agentEnabled"] = s.devices.agentEnabled;
    devices["agentName"] = s.devices.agentName;
    devices["agentPort"] = s.devices.agentPort;
    devices["allowScreen"] = s.devices.allowScreen;
    devices["allowControl"] = s.devices.allowControl;
    out["devices"] = std::move(devices);
    return out;
}

std::string dump(nlohmann::ordered_json const& value, int indent) {
    // Texts in the record are valid UTF-8 (the readers refuse anything else, paths are converted lossily).
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- Members this version does not read, kept through a save. ----

// What this version knows of one object of the file: the members it writes only when set (never taken
// back from the old file, so clearing them sticks), the members that are objects of their own and the
// lists of objects matched by `id`. Every other member it writes is known because it is written.
struct Shape {
    std::vector<std::string_view> optional;
    std::vector<std::pair<std::string_view, Shape const*>> objects;
    std::vector<std::pair<std::string_view, Shape const*>> lists;
};

Shape const* shape_of(std::vector<std::pair<std::string_view, Shape const*>> const& members, std::string_view key) {
    for (auto const& [name, shape] : members)
        if (name == key) return shape;
    return nullptr;
}

void keep_unknown(nlohmann::ordered_json& written, nlohmann::ordered_json const& previous, Shape const& shape);

void keep_unknown_in_list(nlohmann::ordered_json& written, nlohmann::ordered_json const& previous, Shape const& shape) {
    if (!written.is_array() || !previous.is_array()) return;
    for (auto& item : written) {
        auto id = item.find("id");
        if (id == item.end() || !id->is_string()) continue;
        for (auto const& old : previous) {
            auto old_id = old.is_object() ? old.find("id") : old.end();
            if (old_id != old.end() && *old_id == *id) {
                keep_unknown(item, old, shape);
                break;
            }
        }
    }
}

void keep_unknown(nlohmann::ordered_json& written, nlohmann::ordered_json const& previous, Shape const& shape) {
    if (!written.is_object() || !previous.is_object()) return;
    for (auto const& [key, value] : previous.items()) {
        if (auto found = written.find(key); found != written.end()) {
            if (auto const* child = shape_of(shape.objects, key)) keep_unknown(*found, value, *child);
            else if (auto const* item = shape_of(shape.lists, key)) keep_unknown_in_list(*found, value, *item);
            continue;
        }
        if (std::find(shape.optional.begin(), shape.optional.end(), key) != shape.optional.end()) continue;
        written[key] = value;
    }
}

Shape const& file_shape() {
    static Shape const plain;
    static Shape const voice{{}, {{"tts", &plain}, {"stt", &plain}, {"wake", &plain}}, {}};
    static Shape const mcp_server{{"command", "args", "env", "url", "headers"}, {}, {}};
    static Shape const action{{"text"}, {}, {}};
    static Shape const binding{{}, {{"action", &action}}, {}};
    static Shape const root{{},
                            {{"profile", &plain},
                             {"appearance", &plain},
                             {"startup", &plain},
                             {"personality", &plain},
                             {"claude", &plain},
                             {"voice", &voice},
                             {"permissions", &plain},
                             {"notifications", &plain},
                             {"devices", &plain}},
                            {{"mcpServers", &mcp_server}, {"shortcuts", &binding}}};
    return root;
}

}  // namespace

std::string_view value_name(Theme v) { return name_of(v); }
std::string_view value_name(Motion v) { return name_of(v); }
std::string_view value_name(StartupAnimation v) { return name_of(v); }
std::string_view value_name(PersonalityPreset v) { return name_of(v); }
std::string_view value_name(Language v) { return name_of(v); }
std::string_view value_name(ClaudeMode v) { return name_of(v); }
std::string_view value_name(ConfirmPolicy v) { return name_of(v); }
std::string_view value_name(TtsProvider v) { return name_of(v); }
std::string_view value_name(SttProvider v) { return name_of(v); }
std::string_view value_name(SttModel v) { return name_of(v); }
std::string_view value_name(SpeakReplies v) { return name_of(v); }
std::string_view value_name(WakeMode v) { return name_of(v); }
std::string_view value_name(WakeSensitivity v) { return name_of(v); }

Settings Settings::defaults() { return Settings{}; }

Result<Settings> Settings::deserialize(std::string_view text) {
    auto root = TRY(json_doc::parse(text));
    return read_settings(root);
}

Result<Settings> Settings::from_value(nlohmann::json const& value) { return read_settings(json_doc::from_json(value)); }

std::string Settings::to_json(Settings const& s) { return dump(settings_json<nlohmann::ordered_json>(s), -1); }
std::string Settings::to_pretty_json(Settings const& s) { return dump(settings_json<nlohmann::ordered_json>(s), 2); }
nlohmann::json Settings::to_value(Settings const& s) { return settings_json<nlohmann::json>(s); }

nlohmann::ordered_json Settings::to_file_tree(Settings const& s, nlohmann::ordered_json const& previous) {
    auto tree = settings_json<nlohmann::ordered_json>(s);
    keep_unknown(tree, previous, file_shape());
    return tree;
}

std::string Settings::render_file_tree(nlohmann::ordered_json const& tree) { return dump(tree, 2); }

nlohmann::json PermissionSettings::to_value(PermissionSettings const& p) { return permissions_json<nlohmann::json>(p); }

nlohmann::json PersonalitySettings::prompt_fields_to_value(PersonalitySettings const& p) {
    return personality_json<nlohmann::json>(p);
}

Result<ClaudeMode> claude_mode_from_value(nlohmann::json const& value) {
    auto read = read_enum<ClaudeMode>(json_doc::from_json(value));
    if (!read) return AppError::message(read.error().text());
    return read;
}

}  // namespace orvo
