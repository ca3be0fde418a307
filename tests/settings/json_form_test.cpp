/*
 * Checks how the settings record is read from JSON and written back. There are two ways in,
 * Settings::deserialize for text and Settings::from_value for a parsed value, and they must agree
 * on the record; only the text reader can add a line and column to its errors. The written forms
 * are compact text, indented text and a JSON value, and each must read back to an equal record.
 * Reading does not bring values into range: that is left to settings::normalize, which the float
 * test runs as a separate step. Most rules are listed in tables of cases that one loop runs
 * through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "settings/normalize.h"
#include "settings/types.h"

namespace orvo {
namespace {

using nlohmann::json;

// Opened in binary mode so that line ends arrive untouched, which a comparison byte for byte
// needs. A file that can't be opened gives an empty string, not an error, so the caller has to
// check for that.
std::string read_golden(std::string_view name) {
    std::ifstream in(std::string(ORVO_SETTINGS_GOLDEN_DIR) + "/" + std::string(name), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A failed read marks the test as failed, with the text and the error, and then hands back the
// defaults, so the caller can go on without touching an empty result.
Settings read_ok(std::string_view text) {
    auto read = Settings::deserialize(text);
    EXPECT_TRUE(read) << text << " -> " << (read ? "" : read.error().text());
    return read ? *read : Settings::defaults();
}

TEST(SettingsJson, EmptyObjectAndEmptyArrayGiveTheDefaults) {
    EXPECT_EQ(read_ok("{}"), Settings::defaults());
    // An empty array is a record in array form with no position filled, so each field takes its
    // default. White space around the document is allowed.
    EXPECT_EQ(read_ok(" \r\n\t[] "), Settings::defaults());
    auto from_value = Settings::from_value(json::object());
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, Settings::defaults());
}

TEST(SettingsJson, DefaultFileFormMatchesTheGoldenFileByteForByte) {
    auto golden = read_golden("default_settings.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(Settings::to_pretty_json(Settings::defaults()), golden);
    // The compact form is the same document without white space, keys in the same order.
    EXPECT_EQ(Settings::to_json(Settings::defaults()), nlohmann::ordered_json::parse(golden).dump());
}

TEST(SettingsJson, WrittenFormsReadBackToTheSameRecord) {
    // The sample gathers the awkward spots: a quote, a control character and a non-ASCII letter in
    // the name, an empty url next to a command that isn't there, env keys out of order, and a
    // shortcut set to null. The null has to survive the round trip, because a missing key would
    // read back as the default shortcut.
    Settings s = read_ok(R"({
      "profile": {"name": "Dana \"D\" \u0001 ž"},
      "appearance": {"avatarScale": 0.9},
      "voice": {"tts": {"rate": 3.5, "systemVoice": "Zira"}, "inputDevice": "USB mic"},
      "mcpServers": [{"id": "m", "name": "M", "transport": "http", "url": "", "env": {"b": "1", "A": "2"},
                      "args": [], "enabled": true}],
      "summonShortcut": null,
      "shortcuts": [{"id": "x", "name": "Say", "keys": "", "enabled": false,
                     "action": {"type": "instruction", "text": "hello"}}]
    })");
    auto pretty = Settings::to_pretty_json(s);
    EXPECT_EQ(read_ok(pretty), s);
    EXPECT_EQ(read_ok(Settings::to_json(s)), s);
    auto from_value = Settings::from_value(Settings::to_value(s));
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, s);
    // Only quote, backslash and control characters are escaped; other characters stay UTF-8.
    EXPECT_NE(pretty.find(R"("Dana \"D\" \u0001 ž")"), std::string::npos);
    // Absent MCP fields are left out; present empty ones stay; map keys in byte order.
    auto compact = Settings::to_json(s);
    // The env keys went in as b, A and come out as A, b, since capital letters have lower byte
    // values than small ones.
    EXPECT_NE(compact.find(R"({"id":"m","name":"M","transport":"http","args":[],"env":{"A":"2","b":"1"},"url":"","enabled":true})"),
              std::string::npos)
        << compact;
    // The pitch was not in the input, so this is its default. A whole number in a float field
    // keeps its ".0".
    EXPECT_NE(compact.find(R"("rate":3.5,"pitch":1.0)"), std::string::npos);
    // A 32-bit float holds 0.9 as about 0.89999998. The writer has to pick the shortest decimal
    // that reads back to the same float.
    EXPECT_NE(compact.find(R"("avatarScale":0.9,)"), std::string::npos);
}

TEST(SettingsJson, AcceptedFormsAndTheirMeaning) {
    struct Case {
        std::string_view name;
        std::string_view text;
        // Looks only at the fields that matter for the case; the loop below then compares the
        // whole record across both readers.
        std::function<void(Settings const&)> check;
    };
    Case const cases[] = {
        {"section in array form, trailing fields defaulted", R"({"appearance": ["light"]})",
         [](Settings const& s) {
             // The array form goes by position: "light" fills the first field, the theme, and the
             // fields after it keep their defaults.
             EXPECT_EQ(s.appearance.theme, Theme::Light);
             EXPECT_EQ(s.appearance.motion, Motion::System);
             EXPECT_TRUE(s.appearance.cursorTracking);
         }},
        {"enumeration as a one-key object with null", R"({"appearance": {"theme": {"light": null}}})",
         [](Settings const& s) { EXPECT_EQ(s.appearance.theme, Theme::Light); }},
        {"integer float and out-of-range float", R"({"appearance": {"avatarScale": 1}, "voice": {"tts": {"rate": 1e39}}})",
         [](Settings const& s) {
             EXPECT_EQ(s.appearance.avatarScale, 1.0f);
             // 1e39 is above the largest 32-bit float, about 3.4e38, and becomes infinity. It
             // isn't refused or clamped at this stage.
             EXPECT_EQ(s.voice.tts.rate, std::numeric_limits<float>::infinity());
         }},
        {"unknown and differently cased keys are skipped", R"({"Version": 5, "extra": {"deep": [1, {"x": null}]},
           "claude": {"mode": "credits", "other": 3}})",
         [](Settings const& s) {
             // Keys are matched by exact case, so "Version" is an unknown key and its 5 never
             // reaches the field.
             EXPECT_EQ(s.version, 1u);
             EXPECT_EQ(s.claude.mode, ClaudeMode::Credits);
             EXPECT_EQ(s.claude.model, "default");
         }},
        {"keys in another order", R"({"devices": {"agentPort": 0}, "version": 7, "sleepAfterMinutes": 0})",
         [](Settings const& s) {
             EXPECT_EQ(s.version, 7u);
             EXPECT_EQ(s.devices.agentPort, 0);
             EXPECT_EQ(s.sleepAfterMinutes, 0u);
         }},
        {"null shortcut texts are absent, missing ones default", R"({"summonShortcut": null})",
         [](Settings const& s) {
             // Null and missing differ for these texts: null means no shortcut at all, while a
             // missing key brings in the default.
             EXPECT_FALSE(s.summonShortcut);
             EXPECT_EQ(s.controlStopShortcut, "Ctrl+Alt+Escape");
         }},
        {"mcp entry of three positions, later env key wins",
         R"({"mcpServers": [["a", "A", "stdio"], {"id": "b", "name": "B", "transport": "x", "command": null,
             "env": {"K": "1", "K": "2"}}]})",
         [](Settings const& s) {
             ASSERT_EQ(s.mcpServers.size(), 2u);
             // Three positions, the id, name and transport, are enough for an entry. The rest is
             // filled in, and enabled then becomes false, so a short entry is off until it says
             // otherwise.
             EXPECT_FALSE(s.mcpServers[0].enabled);
             EXPECT_FALSE(s.mcpServers[0].command);
             EXPECT_FALSE(s.mcpServers[1].command);
             // env is a map with free keys, where a repeat overwrites the earlier value. A
             // repeated field of a record is an error instead, as the duplicate cases in the next
             // table show.
             EXPECT_EQ(s.mcpServers[1].env, (StringMap{{"K", "2"}}));
         }},
        {"binding and action in array form, extra keys ignored",
         R"({"shortcuts": [["i", "N", "Ctrl+K", true, ["instruction", "go"]],
                           {"id": "t", "name": "", "keys": "", "enabled": true, "action": {"text": "x", "type": "talk"},
                            "more": 1}]})",
         [](Settings const& s) {
             ASSERT_EQ(s.shortcuts.size(), 2u);
             // In array form an action starts with its tag, followed by the fields of that kind,
             // here the text "go".
             EXPECT_EQ(s.shortcuts[0].action, ShortcutAction(shortcut_action::Instruction{"go"}));
             // The tag may come after other keys, so the reader can't decide on the kind from the
             // first key. The text is ignored, as a talk action has none.
             EXPECT_EQ(s.shortcuts[1].action, ShortcutAction(shortcut_action::Talk{}));
         }},
        {"empty lists stay empty", R"({"shortcuts": [], "permissions": {"allowedDirs": []}})",
         [](Settings const& s) {
             // A list that is present but empty is a choice and must not be replaced by the
             // default entries.
             EXPECT_TRUE(s.shortcuts.empty());
             EXPECT_TRUE(s.permissions.allowedDirs.empty());
         }},
        {"a whole record in array form", R"([3, {"name": "Kim"}])",
         [](Settings const& s) {
             EXPECT_EQ(s.version, 3u);
             EXPECT_EQ(s.profile.name, "Kim");
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto from_text = read_ok(c.text);
        c.check(from_text);
        // The value path reads the same record wherever the text holds no repeated key.
        if (c.name.find("later env key") == std::string_view::npos) {
            auto from_value = Settings::from_value(json::parse(c.text));
            ASSERT_TRUE(from_value) << from_value.error().text();
            EXPECT_EQ(*from_value, from_text);
        }
    }
}

TEST(SettingsJson, InvalidDocumentsGiveTheExactMessage) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view message;
    };
    Case const cases[] = {
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"white space only", "  \n", "EOF while parsing a value at line 2 column 0"},
        {"null document", "null", "invalid type: null, expected struct Settings at line 1 column 4"},
        {"number document", "5", "invalid type: integer, expected struct Settings at line 1 column 1"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"text after the value", "{} x", "trailing characters at line 1 column 4"},
        {"trailing comma", R"({"version": 1,})", "trailing comma at line 1 column 15"},
        {"missing comma", "{\"version\": 1\n \"profile\": {}}", "expected `,` or `}` at line 2 column 2"},
        {"invalid UTF-8 in a string", "{\"profile\": {\"name\": \"a\xFF\"}}",
         "invalid unicode code point at line 1 column 24"},
        {"lone surrogate escape", R"({"profile": {"name": "\ud800"}})",
         "lone leading surrogate in hex escape at line 1 column 28"},
        {"negative version", R"({"version": -1})", "invalid value: integer, expected u32 at line 1 column 14"},
        {"fraction version", R"({"version": 1.5})", "invalid type: floating point, expected u32 at line 1 column 15"},
        {"string version", R"({"version": "1"})", "invalid type: string, expected u32 at line 1 column 15"},
        {"null section", R"({"profile": null})", "invalid type: null, expected struct ProfileSettings at line 1 column 16"},
        {"duplicate root key", R"({"version": 1, "version": 1})", "duplicate field `version` at line 1 column 24"},
        {"duplicate section key", R"({"startup": {"closeToTray": true, "closeToTray": false}})",
         "duplicate field `closeToTray` at line 1 column 47"},
        {"theme in another case", R"({"appearance": {"theme": "Dark"}})",
         "unknown variant `Dark`, expected one of `dark`, `light`, `system` at line 1 column 31"},
        {"enumeration object with a non-null value", R"({"appearance": {"theme": {"light": 1}}})",
         "invalid type: integer, expected unit at line 1 column 36"},
        {"enumeration as an empty object", R"({"appearance": {"theme": {}}})",
         "invalid value: map, expected map with a single key at line 1 column 27"},
        {"enumeration as a number", R"({"personality": {"language": 1}})",
         "invalid type: integer, expected string or map at line 1 column 30"},
        {"avatar scale as a string", R"({"appearance": {"avatarScale": "1.0"}})",
         "invalid type: string, expected f32 at line 1 column 36"},
        {"appearance array too long", R"({"appearance": ["dark", "system", 1, true, true, 1]})",
         "invalid length 6, expected struct AppearanceSettings with 5 elements at line 1 column 51"},
        {"boolean as null", R"({"personality": {"useEmoji": null}})",
         "invalid type: null, expected a boolean at line 1 column 33"},
        {"mode with an underscore", R"({"claude": {"mode": "api_key"}})",
         "unknown variant `api_key`, expected one of `none`, `subscription`, `apiKey`, `credits` at line 1 column 29"},
        {"silence as a fraction", R"({"voice": {"silenceMs": 1200.0}})",
         "invalid type: floating point, expected u32 at line 1 column 30"},
        {"wake phrase null", R"({"voice": {"wake": {"phrase": null}}})",
         "invalid type: null, expected a string at line 1 column 34"},
        {"voice as a string", R"({"voice": "on"})", "invalid type: string, expected struct VoiceSettings at line 1 column 14"},
        {"port beyond 16 bits", R"({"devices": {"agentPort": 65536}})",
         "invalid value: integer, expected u16 at line 1 column 31"},
        {"allowed folders null", R"({"permissions": {"allowedDirs": null}})",
         "invalid type: null, expected a sequence at line 1 column 36"},
        {"mcp list as an object", R"({"mcpServers": {}})", "invalid type: map, expected a sequence at line 1 column 17"},
        {"mcp entry without id", R"({"mcpServers": [{"name": "a", "transport": "stdio"}]})",
         "missing field `id` at line 1 column 51"},
        {"mcp entry of two positions", R"({"mcpServers": [["a", "b"]]})",
         "invalid length 2, expected struct McpServerConfig with 9 elements at line 1 column 26"},
        {"mcp env value not a string", R"({"mcpServers": [{"id": "a", "name": "a", "transport": "x", "env": {"K": 1}}]})",
         "invalid type: integer, expected a string at line 1 column 73"},
        {"binding without enabled", R"({"shortcuts": [{"id": "a", "name": "a", "keys": "", "action": {"type": "talk"}}]})",
         "missing field `enabled` at line 1 column 79"},
        {"binding of four positions", R"({"shortcuts": [["a", "a", "", true]]})",
         "invalid length 4, expected struct ShortcutBinding with 5 elements at line 1 column 35"},
        {"action as a bare tag", R"({"shortcuts": [["a", "a", "", true, "talk"]]})",
         "invalid type: string, expected internally tagged enum ShortcutAction at line 1 column 42"},
        {"action tag in another case", R"({"shortcuts": [["a", "a", "", true, {"type": "Talk"}]]})",
         "unknown variant `Talk`, expected one of `quickChat`, `openOrvo`, `talk`, `instruction` at line 1 column 51"},
        {"action without type", R"({"shortcuts": [["a", "a", "", true, {"text": "x"}]]})",
         "missing field `type` at line 1 column 49"},
        {"instruction without text", R"({"shortcuts": [["a", "a", "", true, {"type": "instruction"}]]})",
         "missing field `text` at line 1 column 59"},
        {"action with two types", R"({"shortcuts": [["a", "a", "", true, {"type": "talk", "type": "talk"}]]})",
         "duplicate field `type` at line 1 column 59"},
        {"instruction array with two texts", R"({"shortcuts": [["a", "a", "", true, ["instruction", "x", "y"]]]})",
         "invalid length 2, expected struct variant ShortcutAction::Instruction with 1 element at line 1 column 61"},
    };
    // For arrays of the wrong size the message gives the full number of fields, even where fewer
    // would do: an MCP entry of two positions is told 9, although three are accepted. A binding
    // needs all five. The tag of an action isn't counted, so ["instruction", "x", "y"] has length
    // 2 where 1 is expected.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = Settings::deserialize(c.text);
        // Has to stop the test on failure, because the lines below read the error, which a
        // successful result doesn't have.
        ASSERT_FALSE(read);
        // The code is the same for broken syntax and for a value of the wrong type; only the text
        // tells them apart.
        EXPECT_EQ(read.error().code(), "json");
        EXPECT_EQ(read.error().text(), c.message);
    }
}

// A number beyond the 32-bit range is read as an infinity of its sign and saved as the setting's default; up
// to half a step past the largest value it is that value, which is how the largest is written.
TEST(SettingsJson, NumbersBeyondTheFloatRangeAreInfinitiesSavedAsTheDefault) {
    constexpr float top = std::numeric_limits<float>::max();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        // Kept as text so that the settings reader does the conversion and not the compiler.
        char const* number;
        float read;
        float scale_saved;  // avatarScale, 0.8 to 1.2
        float rate_saved;   // voice.tts.rate, any positive number
    };
    // Infinity counts as no usable number and gives the default 1.0, not the nearest limit. The
    // largest float is a real number, so the scale is clamped to 1.2 while the rate, which has no
    // upper limit, keeps it. Its negative is clamped to 0.8 for the scale, but is no valid rate
    // and gives 1.0. The decimal 3.4028235e38 lies about 3.4e30 above the largest float, less than
    // half a step of about 1e31, so it rounds down to it.
    Case const cases[] = {{"1e39", infinity, 1.0f, 1.0f},          {"3.5e38", infinity, 1.0f, 1.0f},
                          {"1e300", infinity, 1.0f, 1.0f},         {"-1e300", -infinity, 1.0f, 1.0f},
                          {"3.4028235e38", top, 1.2f, top},        {"-3.4028235e38", -top, 0.8f, 1.0f},
                          {"1.1", 1.1f, 1.1f, 1.1f}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.number);
        // The same number goes into a field with two limits and into one that need only be
        // positive, so a single read covers both rules.
        auto first = read_ok(std::string(R"({"appearance": {"avatarScale": )") + c.number +
                             R"(}, "voice": {"tts": {"rate": )" + c.number + "}}}");
        EXPECT_EQ(first.appearance.avatarScale, c.read);
        EXPECT_EQ(first.voice.tts.rate, c.read);
        // Normalising changes the record in place and has to come before writing, since JSON has
        // no way to write infinity.
        settings::normalize(first, "/home/owner/Orvo");
        EXPECT_EQ(first.appearance.avatarScale, c.scale_saved);
        EXPECT_EQ(first.voice.tts.rate, c.rate_saved);
        auto written = Settings::to_pretty_json(first);
        auto again = read_ok(written);
        settings::normalize(again, "/home/owner/Orvo");
        // A saved record must be stable: reading it and normalising it again changes nothing.
        // Otherwise values would drift with each load and save.
        EXPECT_EQ(again, first) << written;
    }
}

TEST(SettingsJson, NestingBeyondTheLimitIsRefused) {
    // The outer object is one level, so depth - 1 arrays go inside it: nested(3) gives {"extra":
    // [[]]}. The depth must be at least 1, because a negative count would turn into a huge string
    // length.
    auto nested = [](int depth) {
        return R"({"extra": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    // The limit is 128 levels, the outer object included. It also holds under a key the record
    // doesn't know, so skipped values are counted like the others.
    EXPECT_TRUE(Settings::deserialize(nested(128)));
    auto deep = Settings::deserialize(nested(129));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text().rfind("recursion limit exceeded", 0), 0u) << deep.error().text();
}

TEST(SettingsJson, ValueReaderRefusesWithoutPositionAndNeverEchoesTheValue) {
    // The name is a number where text is needed. The message gives only the kind of value found
    // and, as a parsed value has no position, no line or column.
    auto read = Settings::from_value(json{{"profile", {{"name", 42}}}, {"claude", {{"model", "sk-secret"}}}});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "invalid type: integer, expected a string");
    // Here the text sits inside an array where a string is expected, and the message must not
    // quote it. Unknown variant names are different: those do appear in the message, as the
    // next-to-last test table and the mode test show.
    auto secret = Settings::from_value(json{{"devices", {{"agentName", json::array({"sk-secret"})}}}});
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error().text().find("sk-secret"), std::string::npos);
}

// JSON arrays are compared position by position, so the same folders in another order count as a
// different value.
TEST(SettingsJson, PermissionValueComparesFolderOrder) {
    PermissionSettings a, b;
    a.allowedDirs = {"/a", "/b"};
    b.allowedDirs = {"/b", "/a"};
    EXPECT_NE(PermissionSettings::to_value(a), PermissionSettings::to_value(b));
    b.allowedDirs = a.allowedDirs;
    EXPECT_EQ(PermissionSettings::to_value(a), PermissionSettings::to_value(b));
    // Ties the number of written keys to the record. A field that is added must appear in the
    // value too, or a change to it would go unnoticed in such comparisons.
    EXPECT_EQ(PermissionSettings::to_value(a).size(), 11u);
}

TEST(SettingsJson, ClaudeModeReaderAcceptsNameOrOneKeyObject) {
    EXPECT_EQ(*claude_mode_from_value("apiKey"), ClaudeMode::ApiKey);
    // The object form names the variant by its key and must hold null, just as in the text reader.
    EXPECT_EQ(*claude_mode_from_value(json{{"credits", nullptr}}), ClaudeMode::Credits);
    EXPECT_EQ(claude_mode_from_value("ApiKey").error().text(),
              "unknown variant `ApiKey`, expected one of `none`, `subscription`, `apiKey`, `credits`");
    EXPECT_EQ(claude_mode_from_value(3).error().text(), "invalid type: integer, expected string or map");
    // Two keys leave open which variant is meant, so this fails with the same message as the empty
    // object in the table above.
    EXPECT_EQ(claude_mode_from_value(json{{"none", nullptr}, {"credits", nullptr}}).error().text(),
              "invalid value: map, expected map with a single key");
}

}  // namespace
}  // namespace orvo
