/*
 * Runs the project store against a real temporary folder and checks its results, the bytes of
 * projects.json and the change events. init has to come first, since list answers "not_ready"
 * without it. What lies in the folder before init decides the start: no file gives "[]", text that
 * does not parse is set aside, and a valid file is loaded untouched. Later writes must reach the
 * disk before the list changes or an event goes out, so a failed one leaves no trace.
 */
#include <gtest/gtest.h>

#include "chat/fixture.h"
#include "projects/operations.h"
#include "projects/store.h"

namespace orvo::projects {
namespace {

namespace fs = std::filesystem;
using test::Core;
using test::TempDir;

// Must be the folder the store itself uses under the fixture's root; otherwise the seeded files
// would go unread.
fs::path data(TempDir const& dir) { return dir / "roaming" / "app.orvo.desktop"; }

// Puts id and name into the JSON unescaped, so neither may contain a quote or a backslash.
std::string project_json(std::string_view id, std::string_view name) {
    return fmt::format(
        R"({{"id":"{}","name":"{}","glyph":"x","color":"#8B7CF6","description":"","status":"active","createdAt":"a","updatedAt":"b"}})",
        id, name);
}

// Matches the prefix alone, leaving the rest of the name open. The data folder must exist, because
// directory_iterator throws when it does not.
std::vector<fs::path> set_aside_copies(TempDir const& dir) {
    std::vector<fs::path> out;
    for (auto const& entry : fs::directory_iterator(data(dir)))
        if (entry.path().filename().string().starts_with("projects.corrupt-")) out.push_back(entry.path());
    return out;
}

TEST(ProjectStore, FirstStartWritesAnEmptyListQuietly) {
    TempDir dir;
    {
        Core core(dir.path());
        test::LogCapture logs;
        ASSERT_TRUE(init(core.app()));
        EXPECT_EQ(test::read_file(data(dir) / "projects.json"), "[]");
        // Quiet means no record under the store's own target; other parts may log.
        for (auto const& r : logs.records()) EXPECT_NE(r.target, log_target) << r.message;
    }
    // A second Core on the same folder acts as a restart: it has to load the "[]" that the first
    // one wrote.
    Core again(dir.path());
    ASSERT_TRUE(init(again.app()));
    EXPECT_TRUE(list(again.app())->empty());
}

TEST(ProjectStore, DamagedFilesAreSetAsideAndReplaced) {
    struct Case {
        std::string_view name;
        std::string content;
    };
    // In the last case the first project is complete, yet it is not rescued into the new list: one
    // bad record sets the whole file aside.
    Case const cases[] = {{"zero bytes", ""},
                          {"byte-order mark", "\xEF\xBB\xBF[]"},
                          {"one project lacks updatedAt",
                           "[" + project_json("a", "A") + R"(,{"id":"b","name":"B","glyph":"x","color":"#FFF","description":"","status":"active","createdAt":"a"}])"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::write_file(data(dir) / "projects.json", c.content);
        Core core(dir.path());
        test::LogCapture logs;
        ASSERT_TRUE(init(core.app()));
        // Checked in two halves because the parser's own message stands between them.
        EXPECT_TRUE(logs.contains(log::Level::Error, "projects.json is not valid JSON ("));
        EXPECT_TRUE(logs.contains(log::Level::Error, "; it was set aside and an empty list was started"));
        EXPECT_EQ(test::read_file(data(dir) / "projects.json"), "[]");
        EXPECT_TRUE(list(core.app())->empty());
        auto copies = set_aside_copies(dir);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(test::read_file(copies[0]), c.content);
    }
}

// The owner's only copy must survive every writer until it has been moved out of the way.
TEST(ProjectStore, DamagedFileThatCannotBeSetAsideIsNeverOverwritten) {
    TempDir dir;
    std::string damaged = "[" + project_json("a", "Precious") + ",";
    test::write_file(data(dir) / "projects.json", damaged);
    Core core(dir.path());
    bool may_move = false;
    // An empty result tells the store that the file is still in place. may_move is captured by
    // reference, so the test can change the answer after init has received the callback.
    auto set_aside = [&](fs::path const& path) -> std::optional<fs::path> {
        if (!may_move) return std::nullopt;
        auto target = path.parent_path() / "projects.corrupt-test.json";
        fs::rename(path, target);
        return target;
    };
    // Start-up succeeds even so, with an empty list in memory while the damaged text stays on
    // disk.
    ASSERT_TRUE(init(core.app(), set_aside));
    EXPECT_TRUE(list(core.app())->empty());
    EXPECT_EQ(test::read_file(data(dir) / "projects.json"), damaged);

    auto created = create(core.app(), ProjectCreateInput{"New"});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code(), "projects_save_failed");
    EXPECT_TRUE(created.error().text().starts_with("Couldn't save projects: "));
    // Calling the writer directly shows that the refusal covers it too, not just create.
    auto direct = write_file(core.app(), {});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().code(), "projects_save_failed");
    EXPECT_EQ(test::read_file(data(dir) / "projects.json"), damaged);
    EXPECT_TRUE(list(core.app())->empty());
    EXPECT_TRUE(core.events().named("projects://changed").empty());

    // Once the file can be moved aside, writes go ahead and the damaged copy is kept.
    may_move = true;
    // The same Core recovers without a restart, so the move is tried again at this write. The new
    // file holds one project, "New"; "Precious" is only in the copy.
    ASSERT_TRUE(create(core.app(), ProjectCreateInput{"New"}));
    EXPECT_EQ(test::read_file(data(dir) / "projects.corrupt-test.json"), damaged);
    EXPECT_EQ(parse_file(test::read_file(data(dir) / "projects.json"))->size(), 1u);
}

// A folder in the file's place stops start-up with an error that names it, and is left alone.
TEST(ProjectStore, AFolderAtTheFileIsNamedInTheStartUpError) {
    TempDir dir;
    Core core(dir.path());
    fs::create_directories(data(dir) / "projects.json" / "inner");
    auto started = init(core.app());
    ASSERT_FALSE(started);
    // The path cannot be read at all, which is an "io" error returned from init, unlike unparsable
    // text, which init survives.
    EXPECT_EQ(started.error().code(), "io");
    EXPECT_NE(started.error().text().find((data(dir) / "projects.json").string()), std::string::npos)
        << started.error().text();
    EXPECT_TRUE(fs::is_directory(data(dir) / "projects.json" / "inner"));
}

TEST(ProjectStore, ValidFileLoadsAsItIsAndIsNotRewritten) {
    TempDir dir;
    // Both records have the id "a" and names that differ only in case; loading must neither merge
    // nor reject them.
    std::string content = "[" + project_json("a", "Same") + ", " + project_json("a", "same") + "]";
    test::write_file(data(dir) / "projects.json", content);
    Core core(dir.path());
    ASSERT_TRUE(init(core.app()));
    auto projects = *list(core.app());
    ASSERT_EQ(projects.size(), 2u);
    EXPECT_EQ(projects[1].name, "same");
    EXPECT_EQ(test::read_file(data(dir) / "projects.json"), content);
}

TEST(ProjectStore, NotReadyBeforeStartUp) {
    TempDir dir;
    Core core(dir.path());
    auto listed = list(core.app());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code(), "not_ready");
    EXPECT_EQ(listed.error().text(), "Projects are still loading. Try again in a moment.");
}

TEST(ProjectStore, FailedWriteChangesNothingAndSendsNothing) {
    TempDir dir;
    Core core(dir.path());
    ASSERT_TRUE(init(core.app()));
    ASSERT_TRUE(create(core.app(), ProjectCreateInput{"Kept"}));
    // Drops the event of the successful create, so the counts below start from zero.
    core.events().clear();
    {
        // Lasts until the end of the block; the delete further down needs the file writable again.
        test::Immutable frozen(data(dir) / "projects.json");
        if (!frozen.ok()) GTEST_SKIP() << "this file system cannot make a file immutable";
        auto created = create(core.app(), ProjectCreateInput{"Lost"});
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().code(), "projects_save_failed");
        EXPECT_TRUE(created.error().text().starts_with("Couldn't save projects: "));
    }
    ASSERT_EQ(list(core.app())->size(), 1u);
    EXPECT_TRUE(core.events().named("projects://changed").empty());

    auto id = (*list(core.app()))[0].id;
    ASSERT_TRUE(delete_project(core.app(), id));
    EXPECT_EQ(test::read_file(data(dir) / "projects.json"), "[]");
    auto events = core.events().named("projects://changed");
    // The one event is the delete's, as the failed create sent none. Its payload is the whole list
    // after the change, here an empty array.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, nlohmann::json::array());
}

}  // namespace
}  // namespace orvo::projects
