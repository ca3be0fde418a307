// The ZUV v3 indicator import: the path, extension, size and text checks, the copy, the stored record and
// its event, through the commands as the UI calls them.
#include <gtest/gtest.h>


#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "lab/commands/indicator_import.h"
#include "lab/store/store.h"
#include "storage/write_atomic.h"
#include "../lab_found_fixture.h"
#include "support/manual_clock.h"

namespace orvo::lab::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// This one message answers four different inputs below: an empty path, a blank one, a bare file
// name and a relative path.
std::string const full_path = "Choose the Pine Script file with its full path.";
std::string const bad_extension = "The indicator source must be a .pine or .txt file.";
// The escape keeps the source in ASCII, but the answer is compared with the encoded dash, so the
// literal has to come out as UTF-8.
std::string const not_utf8 = "That file isn't UTF-8 text \u2014 export the Pine Script source as plain text.";

// An import leaves three traces, and the helpers read one each: target() the copy, record() the
// stored entry, imported_events() the announcement. The tests look at all three to tell a full
// import from a refused one.
class IndicatorImport : public ::testing::Test {
protected:
    IndicatorImport() {
        // The store's clock moves one second per reading, so each import has a time of its own.
        auto clock = std::make_shared<orvo::test::ManualClock>(
            std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000)));
        clock->step_each_reading(std::chrono::seconds(1));
        lab_.store()->clock = clock;
    }
    orvo::test::Answer import(std::string const& path) { return lab_.test_app().call("lab_indicator_import", {{"path", path}}); }
    fs::path file(std::string const& name, std::string const& bytes) {
        auto path = dir_ / name;
        write_text(path, bytes);
        return path;
    }
    // The copy has this fixed name whatever the source was called, so ZUV.TXT also ends up as
    // zuv_v3.pine and a later import writes to the same place.
    fs::path target() { return lab_.state().paths.indicators / "zuv_v3.pine"; }
    std::vector<orvo::test::RecordedEvent> imported_events() {
        std::vector<orvo::test::RecordedEvent> out;
        for (auto const& e : lab_.test_app().events().named("lab://event"))
            if (e.payload["kind"] == "indicator_imported") out.push_back(e);
        return out;
    }
    // A failed read is reported as a test failure, while an absent entry comes back as nullopt.
    // The text is returned unparsed so that a test can also compare its key order.
    std::optional<std::string> record() {
        auto guard = lab_.store();
        auto stored = store::meta_get(guard->db(), lookups::indicator_key);
        EXPECT_TRUE(stored);
        return stored ? *stored : std::nullopt;
    }

    orvo::test::TempDir dir_;
    RunningLab lab_;
};

// No extension and an empty one are kept apart: "/a/zuv." gives "", "/a/zuv" gives nullopt. A name
// that only starts with a dot has none, a dot in a folder's name doesn't count, bytes that aren't
// UTF-8 give none, and letter case is kept.
TEST(IndicatorPath, TheExtensionIsThatOfTheLastComponent) {
    struct Case {
        char const* path;
        std::optional<std::string_view> extension;
    };
    for (auto const& c : std::initializer_list<Case>{{"/a/zuv.pine", "pine"},
                                                     {"/a/zuv.pine.bak", "bak"},
                                                     {"/a/.pine", std::nullopt},
                                                     {"/a/zuv", std::nullopt},
                                                     {"/a/..", std::nullopt},
                                                     {"/a/", std::nullopt},
                                                     {"/a.pine/zuv", std::nullopt},
                                                     {"/a/zuv.", ""},
                                                     {"/a/z\xff.\xfe", std::nullopt},
                                                     {"/a/ZUV.TXT", "TXT"}})
        EXPECT_EQ(commands::path_extension(c.path), c.extension) << c.path;
}

// The cases run from an unusable path to unusable contents, and the last three get as far as the
// file's text. What they share is that nothing is copied, stored or announced.
TEST_F(IndicatorImport, APathIsRefusedBeforeAnythingIsRead) {
    struct Case {
        std::string path;
        char const* code;
        std::string message;
    };
    auto pine = file("zuv.pine", "//@version=5\n");
    // The folder carries an accepted extension, so its refusal can only come from its not being a
    // file.
    auto folder = dir_ / "folder.pine";
    fs::create_directories(folder);
    // The files are written while this list is being built, before the first import. 2'097'153 is
    // 2 × 1024 × 1024 + 1, one byte over the limit. Strings with zero bytes are given an explicit
    // length, since a plain literal would be cut at the first zero.
    std::vector<Case> cases = {
        {"", "invalid_input", full_path},
        {"   ", "invalid_input", full_path},
        {"zuv.pine", "invalid_input", full_path},
        {"indicators/zuv.pine", "invalid_input", full_path},
        {file("zuv.pine.bak", "x").string(), "invalid_input", bad_extension},
        {file(".pine", "x").string(), "invalid_input", bad_extension},
        {file("zuv.js", "x").string(), "invalid_input", bad_extension},
        {(dir_ / "gone.pine").string(), "not_found", "Couldn't open " + (dir_ / "gone.pine").string() + ": No such file or directory"},
        {folder.string(), "invalid_input", folder.string() + " is not a file."},
        {file("empty.pine", "").string(), "invalid_input",
         "The indicator source must be between 1 byte and 2 MB (this file has 0 bytes)."},
        {file("big.pine", std::string(2'097'153, 'a')).string(), "invalid_input",
         "The indicator source must be between 1 byte and 2 MB (this file has 2097153 bytes)."},
        // UTF-16 with its byte-order mark: zero bytes.
        {file("utf16.txt", std::string("\xff\xfe/\0/\0", 6)).string(), "invalid_input", not_utf8},
        {file("latin1.pine", "// caf\xe9 cr\xe8me\n").string(), "invalid_input", not_utf8},
        {file("nul.pine", std::string("a\0b", 3)).string(), "invalid_input", not_utf8},
    };
    for (auto const& c : cases) {
        auto answer = import(c.path);
        EXPECT_EQ(answer.code(), c.code) << c.path;
        EXPECT_EQ(answer.message(), c.message) << c.path;
    }
    // Checked once after the loop, this covers every case: a single one that left a trace would
    // show here.
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_FALSE(record());
    EXPECT_TRUE(imported_events().empty());
    // Leaving the argument out gives the code "error", whereas an empty path gives
    // "invalid_input".
    EXPECT_EQ(lab_.test_app().call("lab_indicator_import", json::object()).code(), "error") << "path is required";
}

TEST_F(IndicatorImport, AFileAtTheLimitIsCopiedRecordedAndAnnounced) {
    // 2'097'152 is 2 × 1024 × 1024, the largest size accepted.
    std::string bytes(2'097'152, 'a');
    std::string const head = "// \xc3\xa9l\xc3\xa8ve\n//@v=5\n";
    // As many bytes are replaced as are put in, so the size stays exactly at the limit while the
    // text gains valid two-byte characters.
    bytes.replace(0, head.size(), head);
    auto path = file("ZUV.TXT", bytes);
    // The blanks around the path are dropped before it is used, and the upper-case extension is
    // accepted.
    auto answer = import("  " + path.string() + "\t\n");
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    auto digest = sha256_hex(bytes);
    // The clock starts at 1'750'000'000 seconds, which is 2025-06-15T15:06:40Z, so the import's
    // time is the first reading, taken before any step. An extra clock reading ahead of it would
    // move this value by a second.
    EXPECT_EQ(answer.value.dump(), json({{"name", "Institutional Order Blocks v3 (ZUV v3)"},
                                         {"present", true},
                                         {"path", target().string()},
                                         {"sizeBytes", 2'097'152},
                                         {"importedAt", "2025-06-15T15:06:40.000Z"},
                                         {"sha256", digest}})
                                       .dump());
    auto copied = storage::read_all(target());
    ASSERT_TRUE(copied);
    // EXPECT_EQ would print both 2 MB strings on a failure.
    EXPECT_TRUE(*copied == bytes);
    // The record is compared as text built from ordered_json, so the order of its keys is part of
    // the check.
    EXPECT_EQ(record(), nlohmann::ordered_json({{"sha256", digest},
                                                {"sizeBytes", 2'097'152},
                                                {"importedAt", "2025-06-15T15:06:40.000Z"},
                                                {"originalName", "ZUV.TXT"}})
                            .dump());
    auto events = imported_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["title"], "ZUV v3 Pine source provided");
    EXPECT_EQ(events[0].payload["level"], "info");
    EXPECT_EQ(events[0].payload["detail"].dump(),
              json({{"file", "ZUV.TXT"}, {"sha256", digest}, {"sizeBytes", 2'097'152}}).dump());
    auto changed = lab_.test_app().events().named("lab://changed");
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back().payload["kind"], "data");
    // The status command must describe the import exactly as the import itself answered.
    EXPECT_EQ(lab_.test_app().call("lab_indicator_status").value, answer.value);
}

// The same bytes are imported twice: the digest stays the same, the time differs because the clock
// steps, and each import announces itself.
TEST_F(IndicatorImport, ASecondImportHasItsOwnTimeAndEvent) {
    auto path = file("zuv.pine", "//@version=5\nindicator(\"ZUV\")\n");
    auto first = import(path.string());
    auto second = import(path.string());
    ASSERT_TRUE(first.ok() && second.ok()) << first.value.dump() << second.value.dump();
    EXPECT_NE(first.value["importedAt"], second.value["importedAt"]);
    EXPECT_EQ(first.value["sha256"], second.value["sha256"]);
    EXPECT_EQ(imported_events().size(), 2u);
    // There is one record, not a history: the second import has overwritten the first.
    EXPECT_EQ(json::parse(*record())["importedAt"], second.value["importedAt"]);
}

}  // namespace
}  // namespace orvo::lab::test
