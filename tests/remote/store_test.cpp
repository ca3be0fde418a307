/*
 * Exercises how remote control's stored state is read from and written to a data folder: paired
 * PCs, allowed controllers, proven addresses and this PC's identity. A typical test puts JSON text
 * into a temporary folder, loads a state over it through load_state, then checks the state in
 * memory, the warnings logged and the bytes left on disk. Damaged lists stay untouched until a
 * save would replace them, while the identity file is settled during the load itself. The last
 * tests cover the state's registration at start-up and the choice of device name.
 */
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "common/log.h"
#include "common/time_text.h"
#include "remote/agent/standing.h"
#include "remote/limits.h"
#include "remote/store/store.h"
#include "remote_fixture.h"
#include "storage/write_atomic.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::remote {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The read's value is taken directly, so the name must be that of a file present in the golden
// directory.
std::string golden(char const* name) {
    return *storage::read_all(fs::path(ORVO_REMOTE_GOLDEN_DIR) / name);
}

// The assertion needs a function returning void, and a failure leaves only this helper: the
// calling test goes on, with the failure already recorded.
void put(fs::path const& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(storage::write_atomic(path, text));
}

// Records the store's warnings while alive.
struct Warnings {
    // The observer is in place only from this point, so a test creates this object before the load
    // whose warnings it wants to see.
    Warnings() {
        log::set_observer([this](log::Level level, std::string_view target, std::string_view message) {
            // The prefix match takes in nested targets such as mivor_lib::remote::store, and the
            // comparison lets through Warn and the levels ordered before it.
            if (level <= log::Level::Warn && target.starts_with("mivor_lib::remote")) {
                std::lock_guard lock(mutex);
                lines.emplace_back(message);
            }
        });
    }
    // The observer holds a pointer to this object, so it is taken out before the mutex and the
    // list are destroyed.
    ~Warnings() { log::set_observer({}); }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Matches names such as "devices.corrupt-" plus any ending, so the live "devices.json" is not
// counted. Directory order is unspecified, which is why the tests check that there is exactly one
// entry before they use the first.
std::vector<fs::path> set_aside_files(fs::path const& dir, std::string_view stem) {
    std::vector<fs::path> out;
    for (auto const& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(std::string(stem) + ".corrupt-")) out.push_back(entry.path());
    return out;
}

// Lower-case hyphenated UUID with version 4 and variant bits 10.
bool is_uuid_v4(std::string const& id) {
    // Fixing the length first keeps the indexes 14 and 19 used at the end within the string.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        char c = id[i];
        // One comparison refuses both a missing hyphen at the four group borders and a stray
        // hyphen elsewhere.
        if (hyphen != (c == '-')) return false;
        if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // Index 14 opens the third group and holds the version. Index 19 opens the fourth, where
    // variant bits 10 leave only the digits 1000 to 1011, that is 8, 9, a and b.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// Loading and saving without a change must give back the same bytes, so any shift in key order,
// spacing, number format or null handling shows up here.
TEST(RemoteStore, GoldenFilesRoundTrip) {
    orvo::test::TempDir dir;
    put(dir.path() / "devices.json", golden("devices.json"));
    put(dir.path() / "controllers.json", golden("controllers.json"));
    Host host;
    Warnings warnings;
    auto state = load_state(dir.path(), host);
    ASSERT_TRUE(state);
    EXPECT_TRUE(warnings.lines.empty());
    ASSERT_EQ(paired_devices(*state).size(), 2u);
    // The float is compared exactly on purpose: the value must be the nearest float to 1.1, and
    // the byte comparison below needs it written back as the same text.
    EXPECT_EQ(paired_devices(*state)[0].monitors[1].scale_factor, 1.1f);
    EXPECT_FALSE(paired_devices(*state)[1].last_seen);

    // Saving with Notify::No must still write the file but leave the hooks silent, which the last
    // check of this test confirms.
    state->save_devices(Notify::No);
    ASSERT_TRUE(state->save_controllers());
    EXPECT_EQ(*storage::read_all(dir.path() / "devices.json"), golden("devices.json"));
    EXPECT_EQ(*storage::read_all(dir.path() / "controllers.json"), golden("controllers.json"));
    EXPECT_TRUE(host.hooks->device_events.empty());
}

TEST(RemoteStore, StartsFreshWithoutFilesAndWritesEmptyLists) {
    orvo::test::TempDir dir;
    Host host;
    Warnings warnings;
    auto state = load_state(dir.path(), host);
    ASSERT_TRUE(state);
    EXPECT_TRUE(warnings.lines.empty());
    // The identity is made and written by the load alone; no save has been called yet when the
    // file is compared.
    EXPECT_TRUE(is_uuid_v4(state->identity_id_)) << state->identity_id_;
    EXPECT_EQ(*storage::read_all(dir.path() / "remote-identity.json"),
              "{\n  \"id\": \"" + state->identity_id_ + "\"\n}");
    EXPECT_TRUE(paired_devices(*state).empty());
    EXPECT_TRUE(controllers(*state).empty());

    // Notify::Yes reports the list once, even though it is empty and nothing in it changed.
    state->save_devices(Notify::Yes);
    ASSERT_TRUE(state->save_controllers());
    EXPECT_EQ(*storage::read_all(dir.path() / "devices.json"), "[]");
    EXPECT_EQ(*storage::read_all(dir.path() / "controllers.json"), "[]");
    ASSERT_EQ(host.hooks->device_events.size(), 1u);
    EXPECT_TRUE(host.hooks->device_events[0].empty());

    // The identity survives a restart.
    auto again = load_state(dir.path(), host);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->identity_id_, state->identity_id_);
}

// These files are well-formed JSON, so only the rule for ids decides whether the stored value
// stays.
TEST(RemoteStore, InvalidStoredIdentitiesAreReplaced) {
    struct Case {
        char const* name;
        std::string id;
        bool kept;
    };
    // The allowed length is 8 to 64 with both ends included, so the cases sit on each side of both
    // limits: 7 and 65 are refused, 8 and 64 are kept.
    Case const cases[] = {
        {"upper case", "ABCDEF12-0000", false},
        {"7 characters", "abc-123", false},
        {"65 characters", std::string(65, 'a'), false},
        {"8 characters", "abcd-123", true},
        {"64 characters", std::string(64, 'b'), true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        orvo::test::TempDir dir;
        put(dir.path() / "remote-identity.json", "{\"id\": \"" + c.id + "\"}");
        Host host;
        auto state = load_state(dir.path(), host);
        ASSERT_TRUE(state);
        // Compares two truths: a good id must come back unchanged, and a refused one must have
        // been exchanged for something else, which the next check requires to be valid.
        EXPECT_EQ(state->identity_id_ == c.id, c.kept);
        EXPECT_TRUE(store::is_valid_id(state->identity_id_));
    }
}

TEST(RemoteStore, DamagedDevicesFileGivesNoPairedPcsAndIsSetAsideBeforeTheNextSave) {
    // An object left open on purpose: each case closes it or adds members first, so the record is
    // sound apart from the one defect under test.
    auto const device = std::string(R"({"id":"laptop-0002","name":"L","address":"10.0.0.2:47821","online":true,)") +
                        R"("pairedAt":"2026-03-02T09:30:00.500Z")";
    struct Case {
        char const* name;
        std::string text;
    };
    // One defect anywhere, even a missing member inside a nested monitor, makes the whole list
    // unusable. This differs from a record with a bad id, which is dropped alone.
    Case const cases[] = {
        {"an object where the list should be", device + "}"},
        {"a record without online", R"([{"id":"laptop-0002","name":"L","address":"a","pairedAt":"p"}])"},
        {"a record without pairedAt", R"([{"id":"laptop-0002","name":"L","address":"a","online":false}])"},
        {"a monitor without scaleFactor",
         "[" + device +
             R"(,"monitors":[{"index":0,"name":"M","x":0,"y":0,"width":1,"height":1,"primary":true}]}])"},
        {"a key given twice", "[" + device + R"(,"name":"again"}])"},
        {"not JSON", "[{"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        orvo::test::TempDir dir;
        put(dir.path() / "devices.json", c.text);
        Host host;
        Warnings warnings;
        auto state = load_state(dir.path(), host);
        ASSERT_TRUE(state);
        EXPECT_TRUE(paired_devices(*state).empty());
        // Exactly one warning per damaged file; the text between the two checked ends is the
        // parser's reason and is left open.
        ASSERT_EQ(warnings.lines.size(), 1u);
        EXPECT_TRUE(warnings.lines[0].starts_with("devices.json could not be read ("));
        EXPECT_TRUE(warnings.lines[0].ends_with("); starting with no paired PCs"));
        // Left alone until a save would replace it; then moved aside whole.
        EXPECT_EQ(*storage::read_all(dir.path() / "devices.json"), c.text);
        // This save is what moves the damaged file away: the original text goes to the set-aside
        // name and the empty list takes its place.
        state->save_devices(Notify::No);
        auto aside = set_aside_files(dir.path(), "devices");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(*storage::read_all(aside[0]), c.text);
        EXPECT_EQ(*storage::read_all(dir.path() / "devices.json"), "[]");
        // Only the first save sets a file aside.
        state->save_devices(Notify::No);
        EXPECT_EQ(set_aside_files(dir.path(), "devices").size(), 1u);
    }
}

TEST(RemoteStore, DamagedControllersFileIsSetAsideToo) {
    orvo::test::TempDir dir;
    // Valid JSON of the wrong shape: an object where a list is expected counts as damage, not as
    // an empty list.
    put(dir.path() / "controllers.json", "{}");
    Host host;
    Warnings warnings;
    auto state = load_state(dir.path(), host);
    ASSERT_TRUE(state);
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_TRUE(warnings.lines[0].starts_with("controllers.json could not be read ("));
    EXPECT_TRUE(warnings.lines[0].ends_with("); no controllers are allowed"));
    ASSERT_TRUE(state->save_controllers());
    EXPECT_EQ(set_aside_files(dir.path(), "controllers").size(), 1u);
}

// The addresses that proved a key, with their times and controllers: written in a canonical form that reads
// back as itself; records whose address or time is no address or time are dropped, a controller that is no id
// (or none, as earlier versions wrote) is no controller, a wrong shape makes the file invalid.
TEST(RemoteStore, ProvenAddressesRoundTripAndBadRecordsAreDropped) {
    // The times are Unix milliseconds: 1'767'000'000'123 is 2025-12-29T09:20:00.123Z. The second
    // entry has no controller, so its rendered form leaves that member out instead of writing an
    // empty string.
    std::vector<ProvenAddress> kept{{"192.168.1.20", 1'767'000'000'123, "controller-0001"},
                                    {"fe80::1", 1'767'000'000'000}};
    auto text = store::render_standing(kept);
    EXPECT_EQ(text, R"([
  {
    "address": "192.168.1.20",
    "provenAt": "2025-12-29T09:20:00.123Z",
    "controller": "controller-0001"
  },
  {
    "address": "fe80::1",
    "provenAt": "2025-12-29T09:20:00.000Z"
  }
])");
    auto back = store::parse_standing(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, kept);
    // Only the first record survives, in canonical form: "FE80:0::1" becomes "fe80::1", 10:20 at
    // +01:00 becomes 09:20 UTC, and "No Id" breaks the id rule, so the controller is left empty.
    auto mixed = store::parse_standing(R"([{"address":"FE80:0::1","provenAt":"2025-12-29T10:20:00.000+01:00","controller":"No Id"},
        {"address":"not an address","provenAt":"2025-12-29T09:20:00.000Z"},
        {"address":"10.0.0.7","provenAt":"yesterday"}])");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(*mixed, (std::vector<ProvenAddress>{{"fe80::1", 1'767'000'000'000}}));
    // Unlike a bad value of the right type, these spoil the whole file: not a list, a member
    // missing, a number where text belongs, a key given twice, or JSON cut short.
    for (auto const* bad : {R"({})", R"([{"address":"10.0.0.7"}])", R"([{"address":7,"provenAt":"2025-12-29T09:20:00Z"}])",
                            R"([{"address":"10.0.0.7","provenAt":"2025-12-29T09:20:00Z","controller":7}])",
                            R"([{"address":"10.0.0.7","address":"10.0.0.8","provenAt":"2025-12-29T09:20:00Z"}])", "[{"})
        EXPECT_FALSE(store::parse_standing(bad)) << bad;
}

// At load, the standing a proof earned is as old as its stored time says: one older than the standing
// lasts is gone, one ahead of the clock counts as now, and beyond the bound only the newest are kept.
TEST(RemoteStore, ProvenAddressesLoadWithTheirAgeWithinTheBound) {
    orvo::test::TempDir dir;
    auto now = time_text::now_unix_ms();
    auto hour = std::int64_t(3'600'000);
    // One hour old, 25 hours old and one hour ahead of the clock: one entry to keep, one past its
    // day and one to be treated as fresh.
    std::vector<ProvenAddress> stored{{"10.0.0.2", now - hour}, {"10.0.0.3", now - 25 * hour}, {"10.0.0.4", now + hour}};
    // Fills the file past the bound, each entry one millisecond older than the one before, so the
    // order of age is exact. Index 260, for example, gives the address 10.1.1.10.
    for (std::size_t i = 0; i < limits::sources_on_record; ++i)
        stored.push_back({fmt::format("10.1.{}.{}", i / 250, i % 250), now - 2 * hour - std::int64_t(i)});
    put(dir.path() / "remote-standing.json", store::render_standing(stored));
    Host host;
    auto state = load_state(dir.path(), host);
    ASSERT_TRUE(state);
    // Stored times are wall-clock times, while the book keeps steady-clock ones, so ages are
    // measured against a steady reading taken after the load.
    auto steady_now = std::chrono::steady_clock::now();
    state->call_blocking([&](AgentBook& book) {
        auto const& proven = book.proven_sources;
        // The file holds the bound plus three entries. One is too old, which leaves two too many,
        // so the two oldest fillers must go as well.
        EXPECT_EQ(proven.size(), limits::sources_on_record);
        ASSERT_TRUE(proven.contains("10.0.0.2"));
        auto age = steady_now - proven.at("10.0.0.2").at;
        // A minute of slack on each side of the hour allows for the time the load takes and the
        // conversion between clocks.
        EXPECT_GE(age, std::chrono::minutes(59));
        EXPECT_LE(age, std::chrono::minutes(61));
        EXPECT_FALSE(proven.contains("10.0.0.3")) << "older than a day";
        ASSERT_TRUE(proven.contains("10.0.0.4"));
        EXPECT_LE(steady_now - proven.at("10.0.0.4").at, std::chrono::minutes(1));
        EXPECT_TRUE(proven.contains("10.1.0.0"));
        // The filler with the highest index is the oldest one, so it is the first to go when the
        // bound is applied.
        EXPECT_FALSE(proven.contains(fmt::format("10.1.{}.{}", (limits::sources_on_record - 1) / 250,
                                                 (limits::sources_on_record - 1) % 250)))
            << "the oldest beyond the bound";
    });
}

// At load each controller keeps its newest addresses within its bound; a proof after it reaches the file when
// the state ends (the program's exit), though no writer ran for it.
TEST(RemoteStore, ProvenAddressesLoadEachControllersNewestAndTheEndWritesWhatChanged) {
    orvo::test::TempDir dir;
    auto now = time_text::now_unix_ms();
    auto minute = std::int64_t(60'000);
    // Older than all twenty addresses of the other controller, so it would be the first to go if
    // they shared one bound. It must stay, because each controller is trimmed on its own.
    std::vector<ProvenAddress> stored{{"192.168.1.30", now - 90 * minute, "owner-laptop-1"}};
    // Address i is i minutes old, so a lower last number means a newer proof.
    for (int i = 0; i < 20; ++i) stored.push_back({fmt::format("10.4.0.{}", i), now - i * minute, "key-holder-1"});
    put(dir.path() / "remote-standing.json", store::render_standing(stored));
    Host host;
    auto state = load_state(dir.path(), host);
    ASSERT_TRUE(state);
    state->call_blocking([&](AgentBook& book) {
        EXPECT_EQ(book.proven_sources.size(), 1 + limits::proven_addresses_per_controller);
        EXPECT_EQ(book.proven_sources.at("192.168.1.30").controller, "owner-laptop-1");
        // With the newest at index 0, the last index kept is the bound minus one, and the index
        // equal to the bound is the first one dropped. This needs a bound below twenty.
        EXPECT_TRUE(book.proven_sources.contains(fmt::format("10.4.0.{}", limits::proven_addresses_per_controller - 1)));
        EXPECT_FALSE(book.proven_sources.contains(fmt::format("10.4.0.{}", limits::proven_addresses_per_controller)));
        // Changes only the book in memory; nothing in this test asks for a save afterwards.
        agent::note_proven_address(book, "10.5.0.1", "owner-laptop-1", std::chrono::steady_clock::now());
    });
    // Lets go of the test's only reference to the state, so its end, and the write that comes with
    // it, happens before the file is read on the next line.
    state.reset();
    auto text = storage::read_all(dir.path() / "remote-standing.json");
    ASSERT_TRUE(text);
    auto written = store::parse_standing(*text);
    ASSERT_TRUE(written);
    // Two addresses of the owner, the loaded one and the newly noted one, plus the other
    // controller's full share.
    EXPECT_EQ(written->size(), 2 + limits::proven_addresses_per_controller);
    auto last = std::find_if(written->begin(), written->end(), [](auto const& a) { return a.address == "10.5.0.1"; });
    ASSERT_NE(last, written->end());
    EXPECT_EQ(last->controller, "owner-laptop-1");
}

TEST(RemoteStore, DamagedStandingFileGivesNoStandingAndIsSetAsideBeforeTheNextSave) {
    orvo::test::TempDir dir;
    // The record lacks its time, which makes the whole file invalid instead of dropping one entry.
    put(dir.path() / "remote-standing.json", R"([{"address":"10.0.0.2"}])");
    Host host;
    Warnings warnings;
    auto state = load_state(dir.path(), host);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->call_blocking([](AgentBook& book) { return book.proven_sources.empty(); }));
    ASSERT_EQ(warnings.lines.size(), 1u);
    EXPECT_TRUE(warnings.lines[0].starts_with("remote-standing.json could not be read ("));
    // The load leaves the damaged text in place; only the save below moves it.
    EXPECT_EQ(*storage::read_all(dir.path() / "remote-standing.json"), R"([{"address":"10.0.0.2"}])");
    std::vector<ProvenAddress> now{{"10.0.0.5", time_text::now_unix_ms()}};
    // The first argument numbers the list. The later call with the same number 1 and an empty list
    // still answers success but must leave the file as it is.
    ASSERT_TRUE(state->save_standing(1, now));
    auto aside = set_aside_files(dir.path(), "remote-standing");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*storage::read_all(aside[0]), R"([{"address":"10.0.0.2"}])");
    EXPECT_EQ(*store::parse_standing(*storage::read_all(dir.path() / "remote-standing.json")), now);
    // A list taken before the one written is never written over it.
    ASSERT_TRUE(state->save_standing(1, {}));
    EXPECT_EQ(*store::parse_standing(*storage::read_all(dir.path() / "remote-standing.json")), now);
}

// A bad id costs only its own record, and without a warning, whereas a wrong shape costs the whole
// file. The times here are the plain text "p", so the load takes them as they stand.
TEST(RemoteStore, RecordsWithInvalidIdsAreDroppedAndTheRestLoad) {
    orvo::test::TempDir dir;
    put(dir.path() / "devices.json", R"([
      {"id":"Upper-Case-1","name":"A","address":"a","online":false,"pairedAt":"p"},
      {"id":"good-0001","name":"B","address":"b","online":true,"pairedAt":"p","extra":{"x":1}},
      {"id":"short","name":"C","address":"c","online":false,"pairedAt":"p"}
    ])");
    put(dir.path() / "controllers.json", R"([{"id":"bad id!","name":"X","pairedAt":"p","lastSeen":null},
      {"id":"ctrl-0001","name":"Y","pairedAt":"p"}])");
    Host host;
    Warnings warnings;
    auto state = load_state(dir.path(), host);
    ASSERT_TRUE(state);
    EXPECT_TRUE(warnings.lines.empty());
    ASSERT_EQ(paired_devices(*state).size(), 1u);
    EXPECT_EQ(paired_devices(*state)[0].id, "good-0001");
    // The file says online is true for this PC; the stored flag must be present but does not carry
    // over into the loaded state.
    EXPECT_FALSE(paired_devices(*state)[0].online) << "every PC starts offline";
    ASSERT_EQ(controllers(*state).size(), 1u);
    EXPECT_EQ(controllers(*state)[0].id, "ctrl-0001");

    // Missing optional members are written out in full; unknown ones are gone.
    state->save_devices(Notify::No);
    // The surviving record had no lastSeen, monitors or os, so finding them here shows the writer
    // fills them in, and the unknown "extra" is lost on the first save.
    auto saved = *storage::read_all(dir.path() / "devices.json");
    EXPECT_NE(saved.find("\"lastSeen\": null"), std::string::npos);
    EXPECT_NE(saved.find("\"monitors\": []"), std::string::npos);
    EXPECT_NE(saved.find("\"os\": null"), std::string::npos);
    EXPECT_EQ(saved.find("extra"), std::string::npos);
}

// A new identity means every PC paired with this one must pair again, so replacing a file that held no
// usable id is always logged; reading a good one says nothing.
TEST(RemoteStore, ReplacingAnIdentityFileIsLogged) {
    struct Case {
        char const* name;
        // The optional keeps a file that is absent apart from one that exists but is empty: only
        // the second means an identity was lost.
        std::optional<std::string> text;  // none: no file
        char const* logged;               // none: nothing about the identity
    };
    Case const cases[] = {
        {"empty", "", "remote-identity.json was empty; this PC has a new identity, so PCs paired with it must pair again"},
        {"blank", " \n\t", "remote-identity.json was empty; this PC has a new identity, so PCs paired with it must pair again"},
        {"no usable id", "{\"id\": \"NOT-AN-ID\"}",
         "remote-identity.json held no usable id; this PC has a new identity, so PCs paired with it must pair again"},
        {"good", "{\"id\": \"abcd-1234-efgh\"}", nullptr},
        {"missing: a first start", std::nullopt, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        orvo::test::TempDir dir;
        if (c.text) put(dir.path() / "remote-identity.json", *c.text);
        orvo::test::LogCapture logs;
        Host host;
        auto state = load_state(dir.path(), host);
        ASSERT_TRUE(state);
        // Counted by file name, so the quiet cases fail on any warning about the identity,
        // whatever its wording.
        auto about_identity = logs.count("mivor_lib::remote::store", log::Level::Warn, "remote-identity.json");
        if (c.logged) {
            EXPECT_TRUE(logs.has(c.logged));
            EXPECT_EQ(about_identity, 1u);
        } else {
            EXPECT_EQ(about_identity, 0u);
        }
    }
}

// A damaged identity file is set aside, never silently replaced, and the id it still shows stays this PC's id,
// so the PCs paired with it still know it.
TEST(RemoteStore, DamagedIdentityFileIsSetAsideAndKeepsItsReadableId) {
    struct Case {
        char const* name;
        std::string text;
        std::optional<std::string> kept;
    };
    // The first id that satisfies the rule is rescued from the raw text: with "BAD" followed by
    // "dddd-4444" the second is taken, while of two good ids the first wins. Where none is left, a
    // new UUID is made.
    Case const cases[] = {
        {"cut off", "{\"id\": \"abcd-1234-efgh\",", "abcd-1234-efgh"},
        {"repeated key", "{\"id\":\"aaaa-1111\",\"id\":\"bbbb-2222\"}", "aaaa-1111"},
        {"trailing text", "{\"id\" : \"cccc-3333\"} and more", "cccc-3333"},
        {"first id invalid", "{\"id\": \"BAD\", \"id\": \"dddd-4444\"", "dddd-4444"},
        {"no id left", "{\"i", std::nullopt},
        {"an id that breaks the rule", "{\"id\": \"ABCDEF12-0000\"}", std::nullopt},
        {"blank", " \n\t", std::nullopt},
        {"cut to nothing", "", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        orvo::test::TempDir dir;
        put(dir.path() / "remote-identity.json", c.text);
        Host host;
        auto state = load_state(dir.path(), host);
        ASSERT_TRUE(state);
        if (c.kept)
            EXPECT_EQ(state->identity_id_, *c.kept);
        else
            EXPECT_TRUE(is_uuid_v4(state->identity_id_)) << state->identity_id_;
        // The identity file is rewritten during the load, unlike the lists, so it is already
        // well-formed here without any save.
        EXPECT_EQ(*storage::read_all(dir.path() / "remote-identity.json"),
                  "{\n  \"id\": \"" + state->identity_id_ + "\"\n}");
        auto aside = set_aside_files(dir.path(), "remote-identity");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(*storage::read_all(aside[0]), c.text);
        // A second start finds the repaired file, so it keeps the same id and sets nothing further
        // aside.
        Host again_host;
        auto again = load_state(dir.path(), again_host);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->identity_id_, state->identity_id_);
        EXPECT_EQ(set_aside_files(dir.path(), "remote-identity").size(), 1u);
    }
}

// A file that cannot be read is not treated as a missing or damaged one: the load stops, so no new
// identity is put in its place.
TEST(RemoteStore, UnreadableIdentityFileFailsTheLoad) {
    orvo::test::TempDir dir;
    fs::create_directories(dir.path() / "remote-identity.json");  // a folder cannot be read as a file
    Host host;
    // Calls the store directly because load_state records a test failure whenever a load does not
    // succeed.
    auto loaded = store::load({.data_dir = dir.path(), .display_name = "PC", .handles = host.handles()});
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().text().find((dir.path() / "remote-identity.json").string()), std::string::npos)
        << loaded.error().text();
}

TEST(RemoteState, IsNotReadyUntilStartUpRegistersIt) {
    // With set-up skipped, nothing registers the remote state, which is the situation the refusal
    // is for.
    orvo::test::TestApp app({.run_setup = false});
    auto missing = remote_state(app.app());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "not_ready");
    EXPECT_EQ(missing.error().text(), "Remote devices aren't available right now. Restart Orvo and try again.");
    // The commands answer the same refusal, except the list of paired PCs, which is empty.
    auto status = app.call("agent_status");
    EXPECT_EQ(status.code(), "not_ready");
    // The list answers with an empty array instead of an error, so a caller can show it without
    // handling the refusal.
    auto listed = app.call("devices_list");
    ASSERT_TRUE(listed.ok()) << listed.message();
    EXPECT_EQ(listed.text, "[]");

    orvo::test::TestApp started;
    auto state = remote_state(started.app());
    ASSERT_TRUE(state) << "start-up registers the state";
    EXPECT_TRUE(fs::exists(started.data_dir() / "remote-identity.json"));
    // Without saved settings the agent stays off, and its port already has its default value.
    EXPECT_FALSE((*state)->agent_config().agent_enabled);
    EXPECT_EQ((*state)->agent_config().agent_port, 47821);
}

TEST(RemoteState, DeviceNameFallsBackToTheHostNameThenThisPc) {
    struct Case {
        char const* name;
        std::string configured;
        char const* computer;  // null: unset
        std::string want;
    };
    // The configured name is tried first, then the computer's, then "This PC", and blanks count as
    // absent. A lone zero-width space is not blank, so it does not fall through to "BOX"; it ends
    // as "PC".
    Case const cases[] = {
        {"trimmed configured name", "  Den PC  ", "BOX", "Den PC"},
        {"blank configured name", "   ", "BOX", "BOX"},
        {"blank computer name", "", "  ", "This PC"},
        {"no computer name", "", nullptr, "This PC"},
        {"long name cut to 64", std::string(70, 'n'), nullptr, std::string(64, 'n')},
        {"only a zero-width space", "\u200b", "BOX", "PC"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(device_name(c.configured, c.computer), c.want);
    }
    // The buffer starts zeroed and the call is given one byte less than its size, so the text is
    // terminated even if the host name is cut.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // The form with one argument looks up the computer's name itself, so it must agree with
    // passing the system's host name by hand.
    EXPECT_EQ(device_name(""), device_name("", host));
}

}  // namespace
}  // namespace orvo::remote
