/*
 * Checks how mission files in a folder become rows of the `missions` table. A test writes files,
 * calls `read_missions` on the store and compares the number of files loaded, the columns and the
 * log lines. A bad file costs that file alone and is logged with its reason, while a failing
 * database ends the reading with an error. Rows outlive a reading, so the tests that read twice or
 * use one id twice show which columns a later file may change.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "lab/home/missions_folder.h"
#include "lab/store/testing/planted.h"
#include "../lab_found_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

// Joins the store from `StoreTest` with a folder for the files and a log capture.
class LabMissionsFolder : public StoreTest {
protected:
    std::filesystem::path folder() const { return files_.path(); }
    void file(std::string const& name, std::string const& text) { write_text(files_ / name, text); }
    std::size_t read() { return counted(read_missions(store_, folder())); }
    // Reports a failed reading and returns 0, so the caller's comparison goes on without touching
    // a value that is not there. Because of the EXPECT, a test that expects 0 files still fails on
    // an error.
    static std::size_t counted(store::StoreResult<std::size_t> const& read) {
        EXPECT_TRUE(read) << read.error().fmt();
        return read ? *read : 0;
    }
    // The marker `<null>` keeps an unset column apart from one that holds an empty string; the
    // tests need both results.
    std::string column(std::string const& id, store::Ident name) {
        return read::text(store_, "missions", name, {{"id", id}}).value_or("<null>");
    }
    // What the missions reader wrote (opening lab.db logs under the store's own targets).
    std::vector<LogLine> lab_lines() {
        std::vector<LogLine> out;
        for (auto& line : logs_.records())
            if (line.target == "mivor_lib::lab") out.push_back(line);
        return out;
    }
    // Matches the whole message with the full path, so `error` must be the complete reason.
    bool skipped_with(std::string const& name, std::string const& error) {
        return logs_.has("mission file " + (files_ / name).string() + " skipped: " + error);
    }

    orvo::test::TempDir files_;
    LogCapture logs_;
};

// Files are taken by name, not in the order they were written. Both use the id `same`, so the row
// shows which came last.
TEST_F(LabMissionsFolder, FilesReadInNameOrder) {
    file("b.json", R"({"id": "same", "name": "From b"})");
    // The extension counts in any case. The text file, the name with nothing before `.json` and
    // the directory below are passed over.
    file("a.JSON", R"({"id": "same", "name": "From a", "holdoutStart": "2024-01-02"})");
    file("notes.txt", R"({"id": "txt", "name": "x"})");
    file(".json", R"({"id": "dot", "name": "x"})");
    std::filesystem::create_directories(files_ / "c.json");
    // The result counts files loaded, not rows: two files here make one row.
    EXPECT_EQ(read(), 2u);
    EXPECT_EQ(read::count(store_, "missions"), 1);
    EXPECT_EQ(column("same", "name"), "From b");
    EXPECT_EQ(column("same", "holdout_start"), "2024-01-02");  // the later file cannot clear it
    auto lines = lab_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "mission same loaded (From a)");
    EXPECT_EQ(lines[1].message, "mission same loaded (From b)");
}

// One good file lies among the bad ones, to show that a refusal does not stop the rest.
TEST_F(LabMissionsFolder, RefusedFilesAreSkippedWithTheirReason) {
    std::string const id64(64, 'a');
    struct Case {
        std::string_view name;
        std::string content;
        std::string error;
    };
    // An id may have 64 characters: the case with 65 is refused, while `good.json` uses exactly
    // 64. Letters means ASCII letters, so an accented one is refused too. Dates must exist in the
    // calendar and are not trimmed first.
    Case const cases[] = {
        {"blank in id", R"({"id": "m 1", "name": "x"})", "Mission id \"m 1\" must be 1\u201364 letters, digits, '-' or '_'."},
        {"id of 65", "{\"id\": \"" + id64 + "b\", \"name\": \"x\"}",
         "Mission id \"" + id64 + "b\" must be 1\u201364 letters, digits, '-' or '_'."},
        {"id outside ASCII", "{\"id\": \"mis\u00e9\", \"name\": \"x\"}",
         "Mission id \"mis\u00e9\" must be 1\u201364 letters, digits, '-' or '_'."},
        {"empty id", R"({"id": "", "name": "x"})", "Mission id \"\" must be 1\u201364 letters, digits, '-' or '_'."},
        {"blank name", R"({"id": "m2", "name": "   "})", "Mission m2 has no name."},
        {"February 30", R"({"id": "m3", "name": "x", "holdoutStart": "2024-02-30"})",
         "Mission m3: holdoutStart \"2024-02-30\" is not a YYYY-MM-DD date."},
        {"untrimmed date", R"({"id": "m4", "name": "x", "holdoutStart": " 2024-02-01"})",
         "Mission m4: holdoutStart \" 2024-02-01\" is not a YYYY-MM-DD date."},
        {"missing name", R"({"id": "m5"})", "lab database JSON error: missing field `name`"},
        {"number as id", R"({"id": 5, "name": "x"})", "lab database JSON error: invalid type: integer, expected a string"},
        {"number in markets", R"({"id": "m6", "name": "x", "markets": ["SPY", 1]})",
         "lab database JSON error: invalid type: integer, expected a string"},
        {"neither object nor array", R"("m7")", "lab database JSON error: invalid type: string, expected struct MissionFile"},
        {"short array", R"(["m8"])", "lab database JSON error: invalid length 1, expected struct MissionFile with 6 elements"},
        {"id given twice", R"({"id": "m9", "id": "m10", "name": "x"})", "lab database JSON error: duplicate field `id`"},
    };
    int n = 0;
    // The files are named by their place in the table, `case0.json` and so on. The loop further
    // down counts the same way to find the message for each case.
    for (auto const& c : cases) file("case" + std::to_string(n++) + ".json", c.content);
    file("good.json", "{\"id\": \"" + id64 + "\", \"name\": \"Long id\"}");
    EXPECT_EQ(read(), 1u);
    EXPECT_EQ(read::count(store_, "missions"), 1);
    n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(skipped_with("case" + std::to_string(n++) + ".json", c.error));
    }
}

// The two files fail at different stages. The byte order mark gets as far as the JSON parser, but
// the text that is not UTF-8 is refused as a file error before that. Only the start of each
// message is compared, as the rest is detail.
TEST_F(LabMissionsFolder, UnreadableFilesAreSkipped) {
    file("bom.json", "\xEF\xBB\xBF{\"id\": \"m\", \"name\": \"x\"}");
    file("latin1.json", "{\"id\": \"m\", \"name\": \"caf\xE9\"}");
    EXPECT_EQ(read(), 0u);
    EXPECT_TRUE(logs_.has_prefix("mission file " + (files_ / "bom.json").string() + " skipped: lab database JSON error: "));
    EXPECT_TRUE(logs_.has_prefix("mission file " + (files_ / "latin1.json").string() + " skipped: lab database file error: "));
}

// A FIFO named like a mission file is skipped at once with what it is; reading it would wait for a writer.
TEST_F(LabMissionsFolder, AFifoIsSkippedWithoutWaiting) {
    file("a.json", R"({"id": "a", "name": "A"})");
    // Opening a FIFO for reading normally blocks until something opens it for writing, so a reader
    // that did not check the file type would hang this test.
    ASSERT_EQ(::mkfifo((files_ / "b.json").c_str(), 0600), 0);
    EXPECT_EQ(read(), 1u);
    EXPECT_TRUE(skipped_with("b.json", "lab database file error: " + (files_ / "b.json").string() + " is a FIFO"))
        << logs_.messages(log::Level::Error).front();
}

// Three files cover the object form, the array form and the fallbacks between keys.
TEST_F(LabMissionsFolder, ColumnsDerivedFromTheFile) {
    file("m.json", R"({"name": "  Swing  ", "id": "M-1", "goal": "", "description": "not used",
        "markets": [" spy", "", "qqq ", "Spy"],
        "objectives": ["A", {"title": "B"}, {"text": "C"}, 5, {"title": " ", "text": "D"}, {"other": "E"}, "  "],
        "extra": {"z": 1, "a": 2}})");
    file("n.json", R"(["N-1", "Array form", null, ["iwm"]])");
    file("o.json", R"({"id": "O-1", "name": "o", "summary": " From summary ", "objective": null, "holdoutStart": null})");
    EXPECT_EQ(read(), 3u);
    EXPECT_EQ(column("M-1", "name"), "Swing");
    EXPECT_EQ(column("M-1", "objective"), "");  // a blank goal ends the search
    // Market names are trimmed and put in capitals, and empty ones are dropped. Duplicates stay: `
    // spy` and `Spy` both become `SPY`.
    EXPECT_EQ(column("M-1", "markets"), R"(["SPY","QQQ","SPY"])");
    // Strings and objects with a title or a text count. A blank title is not replaced by the text
    // beside it, so D is dropped along with the number, the object with another key and the blank
    // string.
    EXPECT_EQ(column("M-1", "objectives"), R"(["A","B","C"])");
    EXPECT_EQ(column("M-1", "holdout_start"), "<null>");
    // The definition column keeps what the file said, before trimming and including the entries
    // dropped above. Its keys are sorted.
    EXPECT_EQ(column("M-1", "definition"),
              R"({"description":"not used","extra":{"a":2,"z":1},"goal":"","id":"M-1","markets":[" spy","","qqq ","Spy"],)"
              R"("name":"  Swing  ","objectives":["A",{"title":"B"},{"text":"C"},5,{"text":"D","title":" "},{"other":"E"},"  "]})");
    // In the array form the values go by position, with the markets fourth.
    EXPECT_EQ(column("N-1", "markets"), R"(["IWM"])");
    EXPECT_EQ(column("N-1", "objectives"), "[]");
    // A null objective does not end the search the way a blank goal does, so the summary is used,
    // trimmed.
    EXPECT_EQ(column("O-1", "objective"), "From summary");
    EXPECT_EQ(column("O-1", "holdout_start"), "<null>");
    EXPECT_EQ(column("M-1", "created_at"), "2025-03-04T05:06:07.089Z");
}

// Reads the same id on two days. The holdout date and the creation time stay as first stored,
// although the second file names a later date; the other columns follow the edit.
TEST_F(LabMissionsFolder, AnEditKeepsTheHoldoutAndCreationTime) {
    file("m.json", R"({"id": "M", "name": "First", "holdoutStart": "2023-01-01", "markets": ["spy"]})");
    EXPECT_EQ(read(), 1u);
    // The timestamps come from the fixture's clock, so a step of 24 hours moves `updated_at` by
    // exactly one day.
    advance(std::chrono::hours(24));
    file("m.json", R"({"id": "M", "name": "Second", "holdoutStart": "2024-06-01", "markets": ["qqq"], "objective": "o"})");
    EXPECT_EQ(read(), 1u);
    EXPECT_EQ(column("M", "holdout_start"), "2023-01-01");
    EXPECT_EQ(column("M", "name"), "Second");
    EXPECT_EQ(column("M", "objective"), "o");
    EXPECT_EQ(column("M", "markets"), R"(["QQQ"])");
    EXPECT_EQ(column("M", "created_at"), "2025-03-04T05:06:07.089Z");
    EXPECT_EQ(column("M", "updated_at"), "2025-03-05T05:06:07.089Z");

    // A broken edit leaves the earlier row as it was.
    file("m.json", R"({"id": "M", "name": ""})");
    EXPECT_EQ(read(), 0u);
    EXPECT_EQ(column("M", "name"), "Second");
}

// A database that refuses the missions is no bad mission file: the reading stops with its error, so the lab
// never reads as empty while its missions are on disk, and no file is said to be skipped.
TEST_F(LabMissionsFolder, ADatabaseThatFailsStopsTheReadingWithItsError) {
    file("a.json", R"({"id": "a", "name": "A"})");
    file("b.json", R"({"id": "b", "name": "B"})");
    // Writes are refused only now, after the store was opened, so the failure happens while the
    // missions are being saved.
    ASSERT_TRUE(store::refuse_writes(store_.db()));
    // Calls the reader directly, because `counted` would report the expected error as a failure.
    auto read = read_missions(store_, folder());
    ASSERT_FALSE(read);
    EXPECT_TRUE(store::is_database_failure(read.error()));
    EXPECT_EQ(read.error().fmt(), "lab database error: attempt to write a readonly database");
    EXPECT_FALSE(logs_.has_prefix("mission file "));
    EXPECT_TRUE(lab_lines().empty());
}

// An empty folder is a normal state and logs nothing. A missing one also succeeds with 0 missions
// but leaves a log line.
TEST_F(LabMissionsFolder, EmptyAndMissingFolders) {
    EXPECT_EQ(read(), 0u);
    EXPECT_TRUE(lab_lines().empty());
    EXPECT_EQ(counted(read_missions(store_, files_ / "absent")), 0u);
    EXPECT_TRUE(logs_.has_prefix("could not read the missions folder " + (files_ / "absent").string() + ": "));
}

TEST_F(LabMissionsFolder, ShippedMissionLoads) {
    // Asks for at least one, so missions can be added to the shipped folder without changing this
    // line.
    EXPECT_GE(counted(read_missions(store_, std::filesystem::path(ORVO_LAB_SOURCE_DIR) / "missions")), 1u);
    for (auto const& line : lab_lines()) EXPECT_NE(line.level, log::Level::Error) << line.message;
    // All missions less those without a holdout date: exactly one shipped mission must have such a
    // date, however many there are.
    EXPECT_EQ((read::count(store_, "missions") - read::count(store_, "missions", {{"holdout_start", nullptr}})), 1);
}

}  // namespace
}  // namespace orvo::lab::test
