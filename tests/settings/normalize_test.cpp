/*
 * Pins down how settings are repaired, how text is clipped to 40 characters and how an owner's
 * name is derived, by comparing exact results for hand-made input. One deliberately messy Settings
 * value feeds both the repair test and the test that a second pass changes nothing, so an edit to
 * it reaches both. The name tests work in two layers: plain strings go straight to the parsing
 * function, then a fake folder provider, altered between calls, shows which source is tried first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "settings/normalize.h"
#include "platform/folders.h"

namespace orvo {
namespace {

using settings::normalize;

// Handed to normalize() as the fallback folder: untidy() leaves workspaceDir blank and the repair
// test expects exactly this path there.
std::filesystem::path const workspace = "/home/dana/Orvo";

// The length test comes first so that indexes 14 and 19 exist. Index 14 holds the version digit,
// index 19 the variant, which can only be 8, 9, a or b. Upper-case hex digits are refused.
bool is_uuid_v4(std::string const& text) {
    if (text.size() != 36 || text[14] != '4' || std::string_view("89ab").find(text[19]) == std::string_view::npos)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        // One comparison covers both mistakes: a dash out of place, and another character at 8,
        // 13, 18 or 23.
        if (dash != (c == '-')) return false;
        if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

Settings untidy() {
    Settings s;
    s.version = 7;
    s.profile.name = "  " + std::string(45, 'x') + " ";
    s.appearance.avatarScale = std::numeric_limits<float>::infinity();
    s.voice.silenceMs = 0;
    s.sleepAfterMinutes = 241;
    s.voice.tts.rate = -1;
    s.voice.tts.pitch = std::numeric_limits<float>::quiet_NaN();
    s.voice.tts.volume = 1.3f;
    s.voice.tts.elevenModel = " \t ";
    s.voice.tts.systemVoice = "   ";
    s.voice.inputDevice = " USB mic\u3000";
    s.claude.model = "";
    s.claude.workspaceDir = " ";
    s.summonShortcut = " ";
    s.controlStopShortcut = "";
    // Once trimmed, the second id repeats the first and the fourth is empty, so these two receive
    // generated ids. "A" differs from "a" by case and is kept.
    s.shortcuts = {
        {"a", "", " Ctrl+K ", true, shortcut_action::Talk{}},
        {" a", " ", "", false, shortcut_action::Instruction{"  run it  "}},
        {"A", "Mine", "", true, shortcut_action::QuickChat{}},
        {"", "x", "", true, shortcut_action::OpenOrvo{}},
    };
    s.permissions.allowedDirs = {" /Home/Dana ", "/home/dana", "   ", "/srv"};
    // Repeated ids stay as they are here, unlike those of shortcuts; only the blank one is
    // replaced. "HTTP " is trimmed and lower-cased, while "sse" and an empty transport both become
    // "stdio".
    s.mcpServers = {{" ", " n ", "HTTP ", {}, {}, {}, {}, {}, true}, {"same", "", "sse", {}, {}, {}, {}, {}, false},
                    {"same", "", "", {}, {}, {}, {}, {}, false}};
    return s;
}

TEST(Normalize, RepairsEveryFieldItOwns) {
    auto s = untidy();
    normalize(s, workspace);
    EXPECT_EQ(s.version, 1u);
    // Trimming has to come before clipping: cutting the raw text at 40 would count the two leading
    // spaces and leave only 38 x's.
    EXPECT_EQ(s.profile.name, std::string(40, 'x'));
    // Infinity falls back to 1 instead of being clamped to the upper bound of 1.2.
    EXPECT_EQ(s.appearance.avatarScale, 1.0f);
    EXPECT_EQ(s.voice.silenceMs, 400u);
    EXPECT_EQ(s.sleepAfterMinutes, 240u);
    EXPECT_EQ(s.voice.tts.rate, 1.0f);
    EXPECT_EQ(s.voice.tts.pitch, 1.0f);
    EXPECT_EQ(s.voice.tts.volume, 1.0f);
    EXPECT_EQ(s.voice.tts.elevenModel, "eleven_flash_v2_5");
    EXPECT_FALSE(s.voice.tts.systemVoice);
    // U+3000 is the ideographic space, so trimming must go beyond ASCII white space.
    EXPECT_EQ(s.voice.inputDevice, "USB mic");
    EXPECT_EQ(s.claude.model, "default");
    EXPECT_EQ(s.claude.workspaceDir, workspace.string());
    // A blank summon shortcut becomes unset, whereas an empty stop shortcut survives as an empty
    // string.
    EXPECT_FALSE(s.summonShortcut);
    EXPECT_EQ(s.controlStopShortcut, "");

    ASSERT_EQ(s.shortcuts.size(), 4u);
    EXPECT_EQ(s.shortcuts[0].id, "a");
    EXPECT_EQ(s.shortcuts[0].name, "Talk to Orvo");
    EXPECT_EQ(s.shortcuts[0].keys, "Ctrl+K");
    EXPECT_TRUE(is_uuid_v4(s.shortcuts[1].id)) << s.shortcuts[1].id;
    EXPECT_EQ(s.shortcuts[1].name, "Instruction");
    EXPECT_EQ(s.shortcuts[1].action, ShortcutAction(shortcut_action::Instruction{"run it"}));
    EXPECT_FALSE(s.shortcuts[1].enabled);
    EXPECT_EQ(s.shortcuts[2].id, "A");
    EXPECT_TRUE(is_uuid_v4(s.shortcuts[3].id));
    EXPECT_NE(s.shortcuts[3].id, s.shortcuts[1].id);

    EXPECT_EQ(s.permissions.allowedDirs, (std::vector<std::string>{"/Home/Dana", "/srv"}));

    EXPECT_TRUE(is_uuid_v4(s.mcpServers[0].id));
    EXPECT_EQ(s.mcpServers[0].name, "n");
    EXPECT_EQ(s.mcpServers[0].transport, "http");
    EXPECT_EQ(s.mcpServers[1].transport, "stdio");
    EXPECT_EQ(s.mcpServers[2].transport, "stdio");
    EXPECT_EQ(s.mcpServers[1].id, "same");
    EXPECT_EQ(s.mcpServers[2].id, "same");
}

// Generated ids make this more than a formality: a pass that replaced valid ids with new ones
// would break the equality.
TEST(Normalize, NormalisingTwiceChangesNothing) {
    auto once = untidy();
    normalize(once, workspace);
    auto twice = once;
    normalize(twice, workspace);
    EXPECT_EQ(twice, once);

    // The baseline is the defaults after one pass, since that pass may already fill in fields such
    // as the workspace folder.
    auto defaults = Settings::defaults();
    normalize(defaults, workspace);
    auto again = defaults;
    normalize(again, workspace);
    EXPECT_EQ(again, defaults);
}

TEST(Normalize, NumberRanges) {
    struct Case {
        float in;
        float scale;
        float rate;
        float volume;
    };
    // Each input goes into three fields with different rules. Scale is clamped to 0.8 to 1.2 and
    // volume to 0 to 1, but rate keeps positive finite values, even 1e-30 or 3.5, and turns the
    // rest into 1. So -0.2 gives 0.8, 1 and 0. Negative infinity gives 1 everywhere, which shows
    // that the finite check precedes clamping.
    Case const cases[] = {
        {0.5f, 0.8f, 0.5f, 0.5f}, {1.5f, 1.2f, 1.5f, 1.0f},   {1.0f, 1.0f, 1.0f, 1.0f},
        {0.0f, 0.8f, 1.0f, 0.0f}, {-0.2f, 0.8f, 1.0f, 0.0f},  {3.5f, 1.2f, 3.5f, 1.0f},
        {1e-30f, 0.8f, 1e-30f, 1e-30f},
        {-std::numeric_limits<float>::infinity(), 1.0f, 1.0f, 1.0f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        Settings s;
        s.appearance.avatarScale = c.in;
        s.voice.tts.rate = c.in;
        s.voice.tts.volume = c.in;
        normalize(s, workspace);
        EXPECT_EQ(s.appearance.avatarScale, c.scale);
        EXPECT_EQ(s.voice.tts.rate, c.rate);
        EXPECT_EQ(s.voice.tts.volume, c.volume);
    }
    // The bounds are 400 and 4000 inclusive; 401 passes through, so values are not rounded to a
    // step.
    for (auto [in, out] : {std::pair{0u, 400u}, {400u, 400u}, {401u, 401u}, {5000u, 4000u}}) {
        Settings s;
        s.voice.silenceMs = in;
        normalize(s, workspace);
        EXPECT_EQ(s.voice.silenceMs, out) << in;
    }
    // Zero is a legal sleep time: only the upper limit of 240 applies, and nothing lifts the value
    // to a minimum.
    Settings zero;
    zero.sleepAfterMinutes = 0;
    normalize(zero, workspace);
    EXPECT_EQ(zero.sleepAfterMinutes, 0u);
}

TEST(Normalize, ABindingRenamedToATakenUuidIsReplacedInItsTurn) {
    Settings s;
    s.shortcuts = {{"", "a", "", true, shortcut_action::QuickChat{}}, {"placeholder", "b", "", true, shortcut_action::QuickChat{}}};
    normalize(s, workspace);
    auto given = s.shortcuts[0].id;
    // Both bindings now carry the same valid UUID. The earlier one keeps it and the later one gets
    // another, so list order decides who holds on to an id.
    s.shortcuts[1].id = given;
    normalize(s, workspace);
    EXPECT_EQ(s.shortcuts[0].id, given);
    EXPECT_NE(s.shortcuts[1].id, given);
}

// The first spelling is what stays in the list, trimmed but not lower-cased; the lower-case form
// serves only for comparison. Mapping letters singly would end the first word in σ instead of ς
// and keep both folders.
TEST(Normalize, AllowedFoldersCompareByTheFullLowerCaseOfTheWholeText) {
    struct Case {
        std::vector<std::string> given, kept;
    };
    Case const cases[] = {
        // The final sigma: "ΟΔΟΣ" lower-cases to "οδος" as a whole word, so the second entry repeats the first.
        {{"/srv/ΟΔΟΣ", "/srv/οδος"}, {"/srv/ΟΔΟΣ"}},
        {{"/Data/İ", "/data/i"}, {"/Data/İ", "/data/i"}},  // "İ" lower-cases to "i" and a combining dot
        {{" /Home/Dana ", "/home/dana"}, {"/Home/Dana"}},
    };
    for (auto const& c : cases) {
        auto s = Settings::defaults();
        s.permissions.allowedDirs = c.given;
        settings::normalize(s, "/home/dana/Orvo");
        EXPECT_EQ(s.permissions.allowedDirs, c.kept) << c.given[0];
    }
}

TEST(ClipChars, CountsCharactersNotBytes) {
    // Each of these takes four bytes in UTF-8, so the 160-byte string is still exactly at the
    // limit of 40.
    std::string emoji;
    for (int i = 0; i < 40; ++i) emoji += "\U0001F600";
    EXPECT_EQ(settings::clip_chars(emoji), emoji);
    EXPECT_EQ(settings::clip_chars(emoji + "x"), emoji);
    // The cut after 40 characters leaves 37 letters and three spaces, and those spaces are then
    // trimmed as well.
    EXPECT_EQ(settings::clip_chars(std::string(37, 'a') + "   tail"), std::string(37, 'a'));
    EXPECT_EQ(settings::clip_chars(std::string(45, 'b')), std::string(40, 'b'));
}

TEST(OwnerName, CandidatesAndTheirResults) {
    struct Case {
        std::string candidate;
        std::optional<std::string> name;
    };
    // Domain prefixes, mail hosts and whatever follows a separator fall away. "roBin" keeps its
    // lower-case start because it already has a capital. Account names such as "user5" or "ADMIN"
    // yield nothing, as does "j2", which has a single letter.
    Case const cases[] = {
        {"alex.smith2", "Alex"},
        {"roBin", "roBin"},
        {"DOMAIN\\kim.o", "Kim"},
        {"dana@example.com", "Dana"},
        {"j2", std::nullopt},
        {"12345", std::nullopt},
        {"Administrator", std::nullopt},
        {"ADMIN", std::nullopt},
        {"Správce", std::nullopt},
        {"user5", std::nullopt},
        {"__--..", std::nullopt},
        {"žofie_k", "Žofie"},
        {"ßtefan", "SStefan"},  // the full upper-case form of the first letter
        {std::string(45, 'q'), std::string(1, 'Q') + std::string(39, 'q')},
        {"\xff" "bob", std::nullopt},  // not UTF-8: skipped, never a name with a replacement character
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.candidate);
        EXPECT_EQ(settings::owner_name_from(c.candidate), c.name);
    }
}

// Public fields let a test change the answers between calls. An unset profile_ produces an error,
// not an empty path, so the failing lookup is exercised too.
class Folders final : public platform::KnownFolders {
public:
    Result<std::filesystem::path> roaming_data() const override { return std::filesystem::path("/tmp"); }
    Result<std::filesystem::path> local_data() const override { return std::filesystem::path("/tmp"); }
    Result<std::filesystem::path> profile() const override {
        if (!profile_) return AppError::io_text("no profile folder");
        return *profile_;
    }
    std::optional<std::string> user_name() const override { return user_; }
    std::optional<std::string> user_;
    std::optional<std::filesystem::path> profile_;
};

TEST(OwnerName, TriesTheUserNameThenTheProfileFolder) {
    Folders folders;
    folders.user_ = "Administrator";
    folders.profile_ = "/home/dana";
    EXPECT_EQ(settings::derive_owner_name(folders), "Dana");
    folders.user_ = "kim";
    EXPECT_EQ(settings::derive_owner_name(folders), "Kim");
    folders.user_ = "user5";
    folders.profile_ = "/home/pc";
    EXPECT_EQ(settings::derive_owner_name(folders), std::nullopt);
    // The lone byte E9 is not valid UTF-8, so this candidate is passed over and the last part of
    // the profile path supplies the name.
    folders.user_ = "ren\xe9";  // a Latin-1 account name
    folders.profile_ = "/home/rene";
    EXPECT_EQ(settings::derive_owner_name(folders), "Rene");
    // With no user name and a failing profile lookup the result is simply no name; the error does
    // not reach the caller.
    folders.user_.reset();
    folders.profile_.reset();
    EXPECT_EQ(settings::derive_owner_name(folders), std::nullopt);
}

}  // namespace
}  // namespace orvo
