// The settings record `Settings` and its sections: plain values, copied freely, with their defaults and
// their JSON forms (strict readers from text and from a parsed value, the file, compact and value forms).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace orvo {

enum class Theme : std::uint8_t { Dark, Light, System };
enum class Motion : std::uint8_t { System, Full, Reduced };
enum class StartupAnimation : std::uint8_t { Full, Short, Off };
enum class PersonalityPreset : std::uint8_t { Friendly, Professional, Playful, Concise, Mentor, Custom };
enum class Language : std::uint8_t { Auto, Cs, En };
enum class ClaudeMode : std::uint8_t { None, Subscription, ApiKey, Credits };
enum class ConfirmPolicy : std::uint8_t { Always, Risky, Never };
enum class TtsProvider : std::uint8_t { System, Elevenlabs, Fal };
enum class SttProvider : std::uint8_t { Whisper, Elevenlabs, Fal };
enum class SttModel : std::uint8_t { ParakeetV3, Base, Small, Medium, LargeV3Turbo };
enum class SpeakReplies : std::uint8_t { Voice, Always, Never };
enum class WakeMode : std::uint8_t { Off, Clap, Phrase, Both };
enum class WakeSensitivity : std::uint8_t { Low, Medium, High };

// The JSON value name of an enumeration value ("dark", "apiKey", "parakeet-v3", …).
std::string_view value_name(Theme);
std::string_view value_name(Motion);
std::string_view value_name(StartupAnimation);
std::string_view value_name(PersonalityPreset);
std::string_view value_name(Language);
std::string_view value_name(ClaudeMode);
std::string_view value_name(ConfirmPolicy);
std::string_view value_name(TtsProvider);
std::string_view value_name(SttProvider);
std::string_view value_name(SttModel);
std::string_view value_name(SpeakReplies);
std::string_view value_name(WakeMode);
std::string_view value_name(WakeSensitivity);

struct ProfileSettings {
    std::string name;
    friend bool operator==(ProfileSettings const&, ProfileSettings const&) = default;
};

struct AppearanceSettings {
    Theme theme = Theme::Dark;
    Motion motion = Motion::System;
    float avatarScale = 1.0f;
    bool ambientGlow = true;
    bool cursorTracking = true;
    friend bool operator==(AppearanceSettings const&, AppearanceSettings const&) = default;
};

struct StartupSettings {
    StartupAnimation animation = StartupAnimation::Full;
    bool launchAtLogin = false;
    bool startMinimized = false;
    bool closeToTray = false;
    bool greetOnLaunch = true;
    friend bool operator==(StartupSettings const&, StartupSettings const&) = default;
};

struct PersonalitySettings {
    PersonalityPreset preset = PersonalityPreset::Friendly;
    std::string customInstructions;
    Language language = Language::Auto;
    bool useEmoji = false;
    friend bool operator==(PersonalitySettings const&, PersonalitySettings const&) = default;

    // {preset, customInstructions, language, useEmoji}: the part of the personality that shapes a prompt.
    static nlohmann::json prompt_fields_to_value(PersonalitySettings const&);
};

struct ClaudeSettings {
    ClaudeMode mode = ClaudeMode::None;
    std::string model = "default";
    std::string workspaceDir;
    friend bool operator==(ClaudeSettings const&, ClaudeSettings const&) = default;
};

// The defaults are the engines that work on a fresh Linux desktop: the system voices for speech and Orvo
// cloud for recognition (the offline engine's runtime is published for Windows only).
struct TtsSettings {
    TtsProvider provider = TtsProvider::System;
    std::optional<std::string> systemVoice;
    float rate = 1.0f;
    float pitch = 1.0f;
    float volume = 1.0f;
    std::optional<std::string> elevenVoiceId;
    std::string elevenModel = "eleven_flash_v2_5";
    std::optional<std::string> falVoice;
    friend bool operator==(TtsSettings const&, TtsSettings const&) = default;
};

struct SttSettings {
    SttProvider provider = SttProvider::Fal;
    SttModel whisperModel = SttModel::ParakeetV3;
    Language language = Language::Auto;
    friend bool operator==(SttSettings const&, SttSettings const&) = default;
};

struct WakeSettings {
    WakeMode mode = WakeMode::Off;
    std::string phrase = "hey mivor";
    WakeSensitivity sensitivity = WakeSensitivity::Medium;
    bool chime = true;
    friend bool operator==(WakeSettings const&, WakeSettings const&) = default;
};

struct VoiceSettings {
    bool enabled = true;
    TtsSettings tts;
    SttSettings stt;
    std::optional<std::string> inputDevice;
    std::optional<std::string> outputDevice;
    std::uint32_t silenceMs = 1200;
    SpeakReplies speakReplies = SpeakReplies::Voice;
    WakeSettings wake;
    friend bool operator==(VoiceSettings const&, VoiceSettings const&) = default;
};

struct PermissionSettings {
    ConfirmPolicy confirmPolicy = ConfirmPolicy::Risky;
    bool filesRead = true;
    bool filesWrite = true;
    bool shell = true;
    bool web = true;
    bool apps = true;
    bool computerControl = false;
    bool screen = false;
    bool vault = true;
    bool email = true;
    std::vector<std::string> allowedDirs;
    friend bool operator==(PermissionSettings const&, PermissionSettings const&) = default;

    // The eleven keys as a JSON object; two sections are compared through it.
    static nlohmann::json to_value(PermissionSettings const&);
};

struct NotificationSettings {
    bool enabled = true;
    bool automationResults = true;
    bool sounds = true;
    friend bool operator==(NotificationSettings const&, NotificationSettings const&) = default;
};

// Keys in ascending byte order, each once.
using StringMap = std::map<std::string, std::string>;

struct McpServerConfig {
    std::string id;
    std::string name;
    std::string transport;
    std::optional<std::string> command;
    std::optional<std::vector<std::string>> args;
    std::optional<StringMap> env;
    std::optional<std::string> url;
    std::optional<StringMap> headers;
    bool enabled = false;
    friend bool operator==(McpServerConfig const&, McpServerConfig const&) = default;
};

struct DevicesSettings {
    bool agentEnabled = false;
    std::string agentName;
    std::uint16_t agentPort = 47821;
    bool allowScreen = true;
    bool allowControl = true;
    friend bool operator==(DevicesSettings const&, DevicesSettings const&) = default;
};

namespace shortcut_action {
struct QuickChat {
    friend bool operator==(QuickChat const&, QuickChat const&) = default;
};
struct OpenOrvo {
    friend bool operator==(OpenOrvo const&, OpenOrvo const&) = default;
};
struct Talk {
    friend bool operator==(Talk const&, Talk const&) = default;
};
struct Instruction {
    std::string text;
    friend bool operator==(Instruction const&, Instruction const&) = default;
};
}  // namespace shortcut_action

// What a keyboard-hook shortcut does; the variant index is the declared order.
using ShortcutAction = std::variant<shortcut_action::QuickChat, shortcut_action::OpenOrvo, shortcut_action::Talk,
                                    shortcut_action::Instruction>;

struct ShortcutBinding {
    std::string id;
    std::string name;
    std::string keys;
    bool enabled = true;
    ShortcutAction action;
    friend bool operator==(ShortcutBinding const&, ShortcutBinding const&) = default;
};

struct Settings {
    std::uint32_t version = 1;
    ProfileSettings profile;
    AppearanceSettings appearance;
    StartupSettings startup;
    PersonalitySettings personality;
    ClaudeSettings claude;
    VoiceSettings voice;
    PermissionSettings permissions;
    NotificationSettings notifications;
    std::vector<McpServerConfig> mcpServers;
    std::uint32_t sleepAfterMinutes = 10;
    std::optional<std::string> summonShortcut = "Ctrl+Alt+V";
    std::vector<ShortcutBinding> shortcuts = {
        {"quick-chat", "Quick chat", "Super+Shift+A", true, shortcut_action::QuickChat{}}};
    std::optional<std::string> controlStopShortcut = "Ctrl+Alt+Escape";
    DevicesSettings devices;
    friend bool operator==(Settings const&, Settings const&) = default;

    // The default record (every field at the default its section gives).
    static Settings defaults();

    // Reads `settings.json` text: one strict JSON document; a failure's message ends with its position.
    static Result<Settings> deserialize(std::string_view text);
    // Reads the `settings` argument of `settings_set` by the same rules (no positions, no repeated keys).
    static Result<Settings> from_value(nlohmann::json const& value);

    // Compact text, keys in their written order.
    static std::string to_json(Settings const&);
    // The file form: two-space indentation, no final line break.
    static std::string to_pretty_json(Settings const&);
    // The same keys and values as an in-memory JSON tree, for comparing two records.
    static nlohmann::json to_value(Settings const&);
    // The same tree with the keys in their written order: what `settings_get`, `settings_set` and the change
    // event hand the page.
    static nlohmann::ordered_json to_ordered(Settings const&);

    // The file tree of `s` with the members of `previous` (the file as last read or written) that this
    // version does not read kept after the known ones, at every level of objects: what a newer version
    // stored survives a save. Known fields are as `s` has them; list entries keep theirs by `id`.
    static nlohmann::ordered_json to_file_tree(Settings const& s, nlohmann::ordered_json const& previous);
    // A file tree in the file form: two-space indentation, no final line break.
    static std::string render_file_tree(nlohmann::ordered_json const& tree);
};

// Reads a connection mode from a JSON value ("apiKey", or {"apiKey": null}); also the `mode` argument of the
// Claude connection's commands.
Result<ClaudeMode> claude_mode_from_value(nlohmann::json const& value);

}  // namespace orvo
