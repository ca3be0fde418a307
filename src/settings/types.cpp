/*
 * Translates the settings record to and from JSON, with one table per record type serving both
 * directions. Codecs handle single values, tables bind them to members, and settings_table nests
 * the other tables to cover the whole tree. Both text and parsed JSON are turned into nodes and
 * end in read_settings, while whole records are written through settings_json. For the file,
 * to_file_tree also merges in members of the previous tree that the tables do not know, guided by
 * file_shape. A new nested record therefore needs an entry in its parent table and in file_shape.
 */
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
#include "common/json_read.h"
#include "common/json_record.h"

namespace orvo {
namespace {

using json_doc::Node;
using Kind = Node::Kind;

// ---- Enumerations: one table of value names each, in declared order. ----

template <class E>
struct Names;

// The array length is counted from the names given. A name's position is the numeric value of its
// enumerator, so the enumerators must start at 0 without gaps and stand in the same order as the
// names.
#define ORVO_ENUM_NAMES(E, ...)                                                 \
    template <>                                                                 \
    struct Names<E> {                                                           \
        static constexpr std::array<std::string_view, std::size(std::initializer_list<std::string_view>{__VA_ARGS__})> \
            list{__VA_ARGS__};                                                  \
    };

// These names are the file format. Once one is renamed, a file holding the old name is refused by
// find_name, and init then treats that whole file as damaged. The same word may stand at different
// positions: "system" is 2 for Theme and 0 for Motion.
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
    // Catches a value cast from a number that has no name before it is used as an index.
    auto index = static_cast<std::size_t>(value);
    ORVO_VERIFY(index < Names<E>::list.size());
    return Names<E>::list[index];
}

using json_read::expected_names;

// ---- One table per record serves reading and writing. Every refusal names the JSON type it found, never
// the value (it may be a secret), placed where the value ends. ----

using json_record::Codec;
using json_record::member;
using json_record::Need;
using json_record::Table;
using ojson = nlohmann::ordered_json;

// Given to every table and also used by the hand-written readers below, so refusals from both
// follow the same rules.
constexpr json_record::Wording wording{.type_at = json_record::Place::End,
                                       .quote_scalars = false,
                                       .missing_at = json_record::Place::End,
                                       .repeat_at = json_record::Place::End,
                                       .text_order = true,
                                       .array_form = true};

AppError fail(Node const& node, std::string text) { return json_record::refuse(node, std::move(text), wording); }

AppError refuse_type(Node const& node, std::string_view expected) {
    return json_record::invalid_type(node, expected, wording);
}

// The reverse of name_of: the position found becomes the value, so "light" gives 1 for Theme. The
// match is exact, including case.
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
        // {"dark": null} reads the same as "dark"; an object with no member or with two is
        // refused.
        if (n.members.size() != 1) return fail(n, "invalid value: map, expected map with a single key");
        auto const& [key, member] = n.members[0];
        // The name is checked before its value, so {"pink": 1} is reported as an unknown variant
        // and {"dark": 1} as a wrong type.
        auto value = TRY(find_name<E>(member, key));
        if (member.kind != Kind::Null) return refuse_type(member, "unit");
        return value;
    }
    return refuse_type(n, "string or map");
}

// Reading takes both forms of read_enum, but writing gives only the plain name, so a value read as
// an object is saved as a string.
template <class E>
Codec<E> variant() {
    return {[](Node const& n, json_record::Wording const&) { return read_enum<E>(n); },
            [](E const& v) { return ojson(std::string(name_of(v))); }};
}

// The shortest decimal that reads back as the same 32-bit value, carried as the double of that decimal so
// the JSON writer prints it the same way ("0.8", "1.0", not the float's full binary expansion).
double float_for_json(float value) {
    // Widening 0.8f directly would give about 0.800000012. Here to_chars writes "0.8" and strtod
    // turns that into the double nearest to 0.8. to_chars adds no terminator, which strtod needs,
    // so one is set at `end`.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    ORVO_VERIFY(ec == std::errc());
    *end = '\0';
    return std::strtod(buffer, nullptr);
}

// Whole numbers are accepted too, so 1 reads as 1.0. Very large ones are rounded to the nearest
// 32-bit value.
Result<float> read_f32(Node const& n) {
    switch (n.kind) {
    case Kind::Unsigned: return static_cast<float>(n.unsigned_value);
    case Kind::Signed: return static_cast<float>(n.signed_value);
    case Kind::Float: {
        double d = n.float_value;
        // Beyond the 32-bit range a number is an infinity of its sign, which normalisation gives the setting's
        // default. Up to half a step past the largest value it still rounds to that value: the largest is
        // written as "3.4028235e38", a little above it.
        constexpr double top = std::numeric_limits<float>::max();
        // The step between the largest 32-bit values is 2^104, so half a step is 2^103, about
        // 1.0e31. The text "3.4028235e38" lies only about 3.4e30 above the largest value and so
        // stays finite.
        constexpr double rounds_to_top = top + 0x1p103;
        constexpr float infinity = std::numeric_limits<float>::infinity();
        if (std::abs(d) >= rounds_to_top) return d > 0 ? infinity : -infinity;
        // The clamp brings a number in that last half step back to the largest value before the
        // cast, as the cast needs a number within the 32-bit range.
        return static_cast<float>(std::clamp(d, -top, top));
    }
    default: return refuse_type(n, "f32");
    }
}

// JSON has no infinity, so a value that is not finite is written as null. read_f32 refuses null,
// so a record has to be normalised before it is saved.
Codec<float> f32() {
    return {[](Node const& n, json_record::Wording const&) { return read_f32(n); },
            [](float const& v) { return std::isfinite(v) ? ojson(float_for_json(v)) : ojson(nullptr); }};
}

Codec<bool> const flag = json_record::boolean();
Codec<std::string> const plain_text = json_record::text();
// The codecs here are built from top to bottom, and this one and text_list are made from
// plain_text, so plain_text must stay above them.
Codec<std::optional<std::string>> const optional_text = json_record::optional(plain_text);
Codec<std::uint32_t> const u32 = json_record::unsigned_as<std::uint32_t>("u32");
Codec<std::uint16_t> const u16 = json_record::unsigned_as<std::uint16_t>("u16");
Codec<std::vector<std::string>> const text_list = json_record::list(plain_text);

// Later repeated keys replace earlier ones.
Codec<StringMap> const string_map{[](Node const& n, json_record::Wording const&) -> Result<StringMap> {
                                      if (n.kind != Kind::Object) return refuse_type(n, "a map");
                                      StringMap out;
                                      // One value that is not text refuses the whole map. With
                                      // {"A": "1", "A": "2"} the result holds "2" for A.
                                      for (auto const& [key, member] : n.members)
                                          out[key] = TRY(plain_text.read(member, wording));
                                      return out;
                                  },
                                  [](StringMap const& map) {
                                      ojson out = ojson::object();
                                      for (auto const& [key, value] : map) out[key] = value;
                                      return out;
                                  }};

// Like the other tables, this one is built on the first call and then shared. Parent tables are
// given the function itself, not its result.
Table<ProfileSettings> const& profile_table() {
    static Table<ProfileSettings> const table{"struct ProfileSettings", wording,
                                              {member("name", &ProfileSettings::name, plain_text)}};
    return table;
}

Table<AppearanceSettings> const& appearance_table() {
    using A = AppearanceSettings;
    static Table<A> const table{"struct AppearanceSettings", wording,
                                {member("theme", &A::theme, variant<Theme>()),
                                 member("motion", &A::motion, variant<Motion>()),
                                 member("avatarScale", &A::avatarScale, f32()),
                                 member("ambientGlow", &A::ambientGlow, flag),
                                 member("cursorTracking", &A::cursorTracking, flag)}};
    return table;
}

Table<StartupSettings> const& startup_table() {
    using S = StartupSettings;
    // launchAtLogin is compared in global_shortcuts_differ, and startMinimized and closeToTray are
    // read through the callbacks set in init, so renaming any of them touches the store as well.
    static Table<S> const table{"struct StartupSettings", wording,
                                {member("animation", &S::animation, variant<StartupAnimation>()),
                                 member("launchAtLogin", &S::launchAtLogin, flag),
                                 member("startMinimized", &S::startMinimized, flag),
                                 member("closeToTray", &S::closeToTray, flag),
                                 member("greetOnLaunch", &S::greetOnLaunch, flag)}};
    return table;
}

// prompt_fields_to_value writes this whole table, so a member added here shows up in its result
// too.
Table<PersonalitySettings> const& personality_table() {
    using P = PersonalitySettings;
    static Table<P> const table{"struct PersonalitySettings", wording,
                                {member("preset", &P::preset, variant<PersonalityPreset>()),
                                 member("customInstructions", &P::customInstructions, plain_text),
                                 member("language", &P::language, variant<Language>()),
                                 member("useEmoji", &P::useEmoji, flag)}};
    return table;
}

// workspaceDir is read as plain text with no check on the path; init and update normalise the
// record and then make the folder.
Table<ClaudeSettings> const& claude_table() {
    using C = ClaudeSettings;
    static Table<C> const table{"struct ClaudeSettings", wording,
                                {member("mode", &C::mode, variant<ClaudeMode>()),
                                 member("model", &C::model, plain_text),
                                 member("workspaceDir", &C::workspaceDir, plain_text)}};
    return table;
}

// The codecs for rate, pitch and volume check only that the value is a number. They let any size
// through, even infinity, and leave limits to normalisation.
Table<TtsSettings> const& tts_table() {
    using T = TtsSettings;
    static Table<T> const table{"struct TtsSettings", wording,
                                {member("provider", &T::provider, variant<TtsProvider>()),
                                 member("systemVoice", &T::systemVoice, optional_text),
                                 member("rate", &T::rate, f32()),
                                 member("pitch", &T::pitch, f32()),
                                 member("volume", &T::volume, f32()),
                                 member("elevenVoiceId", &T::elevenVoiceId, optional_text),
                                 member("elevenModel", &T::elevenModel, plain_text),
                                 member("falVoice", &T::falVoice, optional_text)}};
    return table;
}

Table<SttSettings> const& stt_table() {
    using S = SttSettings;
    static Table<S> const table{"struct SttSettings", wording,
                                {member("provider", &S::provider, variant<SttProvider>()),
                                 member("whisperModel", &S::whisperModel, variant<SttModel>()),
                                 member("language", &S::language, variant<Language>())}};
    return table;
}

Table<WakeSettings> const& wake_table() {
    using W = WakeSettings;
    static Table<W> const table{"struct WakeSettings", wording,
                                {member("mode", &W::mode, variant<WakeMode>()),
                                 member("phrase", &W::phrase, plain_text),
                                 member("sensitivity", &W::sensitivity, variant<WakeSensitivity>()),
                                 member("chime", &W::chime, flag)}};
    return table;
}

// tts, stt and wake are records of their own, so they are also listed in the voice shape in
// file_shape. Without that, members unknown to this program inside them would be lost on a save.
Table<VoiceSettings> const& voice_table() {
    using V = VoiceSettings;
    static Table<V> const table{"struct VoiceSettings", wording,
                                {member("enabled", &V::enabled, flag),
                                 member("tts", &V::tts, json_record::record(tts_table)),
                                 member("stt", &V::stt, json_record::record(stt_table)),
                                 member("inputDevice", &V::inputDevice, optional_text),
                                 member("outputDevice", &V::outputDevice, optional_text),
                                 member("silenceMs", &V::silenceMs, u32),
                                 member("speakReplies", &V::speakReplies, variant<SpeakReplies>()),
                                 member("wake", &V::wake, json_record::record(wake_table))}};
    return table;
}

// permissions_differ in the store compares what this table writes. A permission missing from it
// would be neither saved nor noticed as a change, and the ApprovalGrants step would not run for
// it.
Table<PermissionSettings> const& permissions_table() {
    using P = PermissionSettings;
    static Table<P> const table{"struct PermissionSettings", wording,
                                {member("confirmPolicy", &P::confirmPolicy, variant<ConfirmPolicy>()),
                                 member("filesRead", &P::filesRead, flag),
                                 member("filesWrite", &P::filesWrite, flag),
                                 member("shell", &P::shell, flag),
                                 member("web", &P::web, flag),
                                 member("apps", &P::apps, flag),
                                 member("computerControl", &P::computerControl, flag),
                                 member("screen", &P::screen, flag),
                                 member("vault", &P::vault, flag),
                                 member("email", &P::email, flag),
                                 member("allowedDirs", &P::allowedDirs, text_list)}};
    return table;
}

Table<NotificationSettings> const& notifications_table() {
    using N = NotificationSettings;
    static Table<N> const table{"struct NotificationSettings", wording,
                                {member("enabled", &N::enabled, flag),
                                 member("automationResults", &N::automationResults, flag),
                                 member("sounds", &N::sounds, flag)}};
    return table;
}

// The members marked WrittenWhenSet must also be listed as optional in the mcp_server shape. If
// `url` were left out there, clearing it would fail, because keep_unknown would copy the old one
// back from the file.
Table<McpServerConfig> const& mcp_server_table() {
    using M = McpServerConfig;
    static Table<M> const table{"struct McpServerConfig", wording,
                                {member("id", &M::id, plain_text, Need::Required),
                                 member("name", &M::name, plain_text, Need::Required),
                                 member("transport", &M::transport, plain_text, Need::Required),
                                 member("command", &M::command, optional_text, Need::WrittenWhenSet),
                                 member("args", &M::args, json_record::optional(text_list), Need::WrittenWhenSet),
                                 member("env", &M::env, json_record::optional(string_map), Need::WrittenWhenSet),
                                 member("url", &M::url, optional_text, Need::WrittenWhenSet),
                                 member("headers", &M::headers, json_record::optional(string_map),
                                        Need::WrittenWhenSet),
                                 member("enabled", &M::enabled, flag)}};
    return table;
}

// The record that reading an mcpServers entry starts from, so an entry that does not mention
// `enabled` is read as switched off.
McpServerConfig unread_mcp_server() {
    McpServerConfig record;
    record.enabled = false;
    return record;
}

// The writer picks the tag by a.index(), so this order must be that of the alternatives in
// ShortcutAction. Reading goes by name and would not reveal a wrong order.
constexpr std::array<std::string_view, 4> action_tags = {"quickChat", "openOrvo", "talk", "instruction"};

// `text` matters only for "instruction"; read_action has already made sure it is there in that
// case and passes nullopt for the other tags.
Result<ShortcutAction> action_for_tag(Node const& tag_node, std::optional<std::string> text) {
    if (tag_node.kind != Kind::String) return refuse_type(tag_node, "variant identifier");
    auto const& tag = tag_node.string;
    if (tag == "quickChat") return ShortcutAction(shortcut_action::QuickChat{});
    if (tag == "openOrvo") return ShortcutAction(shortcut_action::OpenOrvo{});
    if (tag == "talk") return ShortcutAction(shortcut_action::Talk{});
    if (tag == "instruction") return ShortcutAction(shortcut_action::Instruction{text.value_or(std::string())});
    return fail(tag_node, fmt::format("unknown variant `{}`, expected {}", tag, expected_names(action_tags)));
}

// Accepts {"type": "instruction", "text": "hi"} and also the list form ["instruction", "hi"]. Both
// lead to action_for_tag, so the set of known tags is the same for either.
Result<ShortcutAction> read_action(Node const& n) {
    if (n.kind == Kind::Object) {
        Node const* tag = nullptr;
        Node const* text_node = nullptr;
        // Goes through all members before anything else is judged, so "type" may stand anywhere in
        // the object, and a second "type" is refused.
        for (std::size_t m = 0; m < n.members.size(); ++m) {
            auto const& [key, member] = n.members[m];
            if (key == "type") {
                if (tag) return json_record::detail::repeated(n, m, wording);
                tag = &member;
            }
        }
        if (!tag) return json_record::detail::missing(n, "type", wording);
        // Only an instruction has its other members looked at. {"type": "talk", "text": 5} reads
        // as Talk, since "text" is never checked there.
        bool instruction = tag->kind == Kind::String && tag->string == "instruction";
        if (!instruction) return action_for_tag(*tag, std::nullopt);
        // Needs a second pass because "text" may come before "type", when it is not yet known
        // whether it matters. Unknown members are skipped.
        for (std::size_t m = 0; m < n.members.size(); ++m) {
            auto const& [key, member] = n.members[m];
            if (key != "text") continue;
            if (text_node) return json_record::detail::repeated(n, m, wording);
            text_node = &member;
        }
        if (!text_node) return json_record::detail::missing(n, "text", wording);
        return action_for_tag(*tag, TRY(plain_text.read(*text_node, wording)));
    }
    if (n.kind == Kind::Array) {
        if (n.items.empty()) return fail(n, "invalid length 0, expected internally tagged enum ShortcutAction");
        auto const& tag = n.items[0];
        if (tag.kind == Kind::String && tag.string == "instruction") {
            // The lengths in the messages leave out the tag: ["instruction"] is reported as length
            // 0, and ["instruction", "a", "b"] as length 2.
            if (n.items.size() != 2)
                return fail(n, fmt::format("invalid length {}, expected struct variant ShortcutAction::Instruction "
                                           "with 1 element",
                                           n.items.size() - 1));
            return action_for_tag(tag, TRY(plain_text.read(n.items[1], wording)));
        }
        // The tag is read before the length is checked, so an unknown tag in a list that is also
        // too long is reported as an unknown variant.
        auto action = TRY(action_for_tag(tag, std::nullopt));
        if (n.items.size() != 1)
            return fail(n, fmt::format("invalid length {}, expected unit variant of ShortcutAction", n.items.size() - 1));
        return action;
    }
    return refuse_type(n, "internally tagged enum ShortcutAction");
}

Codec<ShortcutAction> const action{[](Node const& n, json_record::Wording const&) { return read_action(n); },
                                   [](ShortcutAction const& a) {
                                       // Always writes the object form, so an action read from a
                                       // list is saved as an object.
                                       ojson out = ojson::object();
                                       out["type"] = std::string(action_tags[a.index()]);
                                       // "text" appears only for an instruction, which is why the
                                       // action shape in file_shape lists it as optional.
                                       if (auto const* instruction = std::get_if<shortcut_action::Instruction>(&a))
                                           out["text"] = instruction->text;
                                       return out;
                                   }};

// All members are required, so unlike an MCP server entry a binding has no starting record to fill
// gaps from.
Table<ShortcutBinding> const& binding_table() {
    using B = ShortcutBinding;
    static Table<B> const table{"struct ShortcutBinding", wording,
                                {member("id", &B::id, plain_text, Need::Required),
                                 member("name", &B::name, plain_text, Need::Required),
                                 member("keys", &B::keys, plain_text, Need::Required),
                                 member("enabled", &B::enabled, flag, Need::Required),
                                 member("action", &B::action, action, Need::Required)}};
    return table;
}

Table<DevicesSettings> const& devices_table() {
    using D = DevicesSettings;
    static Table<D> const table{"struct DevicesSettings", wording,
                                {member("agentEnabled", &D::agentEnabled, flag),
                                 member("agentName", &D::agentName, plain_text),
                                 member("agentPort", &D::agentPort, u16),
                                 member("allowScreen", &D::allowScreen, flag),
                                 member("allowControl", &D::allowControl, flag)}};
    return table;
}

// The root of all reading and writing. Each nested record or list of records here has an entry
// under the same name in the root shape of file_shape; keep the two in step.
Table<Settings> const& settings_table() {
    using S = Settings;
    using json_record::list;
    using json_record::record;
    static Table<S> const table{
        "struct Settings",
        wording,
        {member("version", &S::version, u32),
         member("profile", &S::profile, record(profile_table)),
         member("appearance", &S::appearance, record(appearance_table)),
         member("startup", &S::startup, record(startup_table)),
         member("personality", &S::personality, record(personality_table)),
         member("claude", &S::claude, record(claude_table)),
         member("voice", &S::voice, record(voice_table)),
         member("permissions", &S::permissions, record(permissions_table)),
         member("notifications", &S::notifications, record(notifications_table)),
         member("mcpServers", &S::mcpServers, list(record(mcp_server_table, unread_mcp_server()))),
         member("sleepAfterMinutes", &S::sleepAfterMinutes, u32),
         member("summonShortcut", &S::summonShortcut, optional_text),
         member("shortcuts", &S::shortcuts, list(record(binding_table))),
         member("controlStopShortcut", &S::controlStopShortcut, optional_text),
         member("devices", &S::devices, record(devices_table))}};
    return table;
}

// Reading starts from the defaults, so a member the file leaves out keeps its default value.
Result<Settings> read_settings(Node const& n) { return json_record::read(n, settings_table(), Settings::defaults()); }

ojson settings_json(Settings const& s) { return json_record::write(s, settings_table()); }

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
    // The pointers do not own their shapes. They refer to the static ones in file_shape, which
    // live until the program ends.
    std::vector<std::pair<std::string_view, Shape const*>> objects;
    std::vector<std::pair<std::string_view, Shape const*>> lists;
};

// A null result means the member has no inner shape, so keep_unknown leaves it just as it was
// written.
Shape const* shape_of(std::vector<std::pair<std::string_view, Shape const*>> const& members, std::string_view key) {
    for (auto const& [name, shape] : members)
        if (name == key) return shape;
    return nullptr;
}

// Declared ahead because this function and keep_unknown_in_list call each other.
void keep_unknown(nlohmann::ordered_json& written, nlohmann::ordered_json const& previous, Shape const& shape);

// Entries are paired by `id`, not by position, so extras follow their entry when the list is
// reordered. With previous [{a, x: 1}, {b}] and written [{b}, {a}], x goes to a. An entry removed
// from the record is not brought back, and a new one gains nothing.
void keep_unknown_in_list(nlohmann::ordered_json& written, nlohmann::ordered_json const& previous, Shape const& shape) {
    if (!written.is_array() || !previous.is_array()) return;
    for (auto& item : written) {
        auto id = item.find("id");
        if (id == item.end() || !id->is_string()) continue;
        for (auto const& old : previous) {
            auto old_id = old.is_object() ? old.find("id") : old.end();
            // If the old list has the same id twice, only the first such entry is used.
            if (old_id != old.end() && *old_id == *id) {
                keep_unknown(item, old, shape);
                break;
            }
        }
    }
}

// Changes `written` in place. The record wins for members present on both sides, and an old member
// missing from `written` is appended: {"version": 1} with previous {"version": 0, "x": 2} becomes
// {"version": 1, "x": 2}. A null `previous`, as on a first start, changes nothing.
void keep_unknown(nlohmann::ordered_json& written, nlohmann::ordered_json const& previous, Shape const& shape) {
    if (!written.is_object() || !previous.is_object()) return;
    for (auto const& [key, value] : previous.items()) {
        if (auto found = written.find(key); found != written.end()) {
            // Only members with a shape are entered. Plain values and lists of text stay as
            // written, so an entry removed from allowedDirs does not return from the old file.
            if (auto const* child = shape_of(shape.objects, key)) keep_unknown(*found, value, *child);
            else if (auto const* item = shape_of(shape.lists, key)) keep_unknown_in_list(*found, value, *item);
            continue;
        }
        // A known member that was not written has been cleared, so the old value must not come
        // back.
        if (std::find(shape.optional.begin(), shape.optional.end(), key) != shape.optional.end()) continue;
        written[key] = value;
    }
}

Shape const& file_shape() {
    // Has no inner objects or optional members, so for records using it each member found only in
    // the old file is kept.
    static Shape const plain;
    static Shape const voice{{}, {{"tts", &plain}, {"stt", &plain}, {"wake", &plain}}, {}};
    // `env` and `headers` have no shape of their own, so their written maps replace the old ones
    // whole and a deleted variable stays deleted.
    static Shape const mcp_server{{"command", "args", "env", "url", "headers"}, {}, {}};
    // Without "text" here, changing a binding from an instruction to "talk" would bring the old
    // instruction text back into the file.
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

// These overloads give the same names as the JSON, so text taken from here can be read back by the
// codecs.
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

// The defaults are the member initialisers of Settings itself.
Settings Settings::defaults() { return Settings{}; }

// Parses into nodes that keep repeated members apart, so the readers can refuse them. Broken JSON
// and a wrong member both come back as an error, and no partly filled record is returned.
Result<Settings> Settings::deserialize(std::string_view text) {
    auto root = TRY(json_doc::parse(text));
    return read_settings(root);
}

// A nlohmann::json object holds each key once, so repeats in the source text are already gone
// here, unlike in deserialize.
Result<Settings> Settings::from_value(nlohmann::json const& value) { return read_settings(json_doc::from_json(value)); }

std::string Settings::to_json(Settings const& s) { return dump(settings_json(s), -1); }
std::string Settings::to_pretty_json(Settings const& s) { return dump(settings_json(s), 2); }
// nlohmann::json objects do not depend on the order of members when compared, which suits the
// before and after check in init.
nlohmann::json Settings::to_value(Settings const& s) { return nlohmann::json(settings_json(s)); }
nlohmann::ordered_json Settings::to_ordered(Settings const& s) { return settings_json(s); }

// Returns the full tree to write, which then serves as `previous` for the next save. That is how
// unknown members last through any number of saves.
nlohmann::ordered_json Settings::to_file_tree(Settings const& s, nlohmann::ordered_json const& previous) {
    auto tree = settings_json(s);
    keep_unknown(tree, previous, file_shape());
    return tree;
}

std::string Settings::render_file_tree(nlohmann::ordered_json const& tree) { return dump(tree, 2); }

nlohmann::json PermissionSettings::to_value(PermissionSettings const& p) {
    return nlohmann::json(json_record::write(p, permissions_table()));
}

// Despite the name, nothing is filtered: all members in the personality table are written.
nlohmann::json PersonalitySettings::prompt_fields_to_value(PersonalitySettings const& p) {
    return nlohmann::json(json_record::write(p, personality_table()));
}

// Takes a name or the one-member object form, as in the file. On failure only the text of the
// refusal is passed on, in a plain message error.
Result<ClaudeMode> claude_mode_from_value(nlohmann::json const& value) {
    auto read = read_enum<ClaudeMode>(json_doc::from_json(value));
    if (!read) return AppError::message(read.error().text());
    return read;
}

}  // namespace orvo
