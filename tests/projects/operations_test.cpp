/*
 * Tests the project operations beneath the commands: creating, updating and deleting through an
 * app in a temporary directory, and the rules for names, colours, glyphs and references called
 * directly. ProjectOperations starts the project and chat stores before each test, and
 * ProjectDeletion adds conversations to it. Many tests run a table of cases through one call and
 * compare the error's code and exact text. Where an update must be refused, projects.json is also
 * compared before and after, to show that nothing was written.
 */
#include <gtest/gtest.h>

#include "chat/fixture.h"
#include "chat/store/store.h"
#include "projects/limits.h"
#include "projects/operations.h"
#include "projects/store.h"

namespace orvo::projects {
namespace {

namespace fs = std::filesystem;

// Builds a project in memory without going through create, so nothing is cleaned or checked. The
// id is made before name is moved from: "Beta" gets the id "id-Beta".
Project named(std::string name, std::string color = "#000") {
    Project p;
    p.id = "id-" + name;
    p.name = std::move(name);
    p.color = std::move(color);
    p.status = "active";
    return p;
}

// dir_ is declared before core_, so core_, which works in that directory, is destroyed first.
class ProjectOperations : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so no test runs on a store that did not
    // start.
    void SetUp() override {
        core_ = std::make_unique<test::Core>(dir_.path());
        ASSERT_TRUE(init(core_->app()));
        ASSERT_TRUE(chat::store::init(core_->app()));
    }
    App& app() { return core_->app(); }
    // On failure this records the error and returns an empty Project, so the calling test goes on
    // and may report further mismatches that follow from the first one.
    Project make(std::string name, std::optional<std::string> folder = std::nullopt) {
        ProjectCreateInput input{std::move(name)};
        input.folder = std::move(folder);
        auto made = create(app(), input);
        EXPECT_TRUE(made) << made.error().text();
        return made ? *made : Project{};
    }
    test::TempDir dir_;
    std::unique_ptr<test::Core> core_;
};

// Runs of spaces inside the name collapse as well as those around it, and the cleaned name is the
// one used in the quick action texts.
TEST_F(ProjectOperations, CreateFillsTheDefaults) {
    auto p = make("  Website   redesign ");
    EXPECT_EQ(p.name, "Website redesign");
    EXPECT_EQ(p.glyph, "W");
    EXPECT_EQ(p.color, "#8B7CF6");
    EXPECT_EQ(p.status, "active");
    EXPECT_EQ(p.description, "");
    EXPECT_FALSE(p.kind);
    EXPECT_EQ(p.created_at, p.updated_at);
    EXPECT_EQ(p.id.size(), 36u);
    ASSERT_EQ(p.quick_actions.size(), 2u);
    EXPECT_EQ(p.quick_actions[0].kind, "askMivor");
    EXPECT_EQ(p.quick_actions[0].label, "Summarize where we left off");
    EXPECT_EQ(p.quick_actions[0].value, "Summarize where we left off on the Website redesign project.");
    EXPECT_EQ(p.quick_actions[1].value, "Help me plan the next steps for the Website redesign project.");
    EXPECT_NE(p.quick_actions[0].id, p.quick_actions[1].id);
    // The first project already uses #8B7CF6, so the second gets the next palette colour.
    EXPECT_EQ(make("Second").color, "#5B8DEF");
    EXPECT_EQ(list(app())->back().name, "Second");  // appended at the end
    auto changed = core_->events().named("projects://changed").back();
    EXPECT_EQ(changed.payload.size(), 2u);
    // Each project's members come in the record's order, as in projects.json.
    EXPECT_TRUE(changed.text.starts_with(R"([{"id":")")) << changed.text;
    // Searches the event's raw text, because comparing parsed JSON objects would not notice a
    // change in the order of their members.
    EXPECT_NE(changed.text.find(R"(","name":"Website redesign","glyph":"W","color":"#8B7CF6","description":"","status":"active","folder":null,"links":[],"notes":"")"),
              std::string::npos)
        << changed.text;
}

// A project with a folder gets a third quick action, placed before the two default ones, that
// opens the folder.
TEST_F(ProjectOperations, CreateChecksTheFolder) {
    auto folder = dir_ / "site";
    fs::create_directories(folder);
    auto p = make("With folder", "  " + folder.string() + " ");
    EXPECT_EQ(p.folder, folder.string());
    ASSERT_EQ(p.quick_actions.size(), 3u);
    EXPECT_EQ(p.quick_actions[0].label, "Open folder");
    EXPECT_EQ(p.quick_actions[0].kind, "openFolder");
    EXPECT_EQ(p.quick_actions[0].value, folder.string());
    // A folder of spaces counts as no folder, not as an invalid one.
    EXPECT_FALSE(make("Blank folder", "   ").folder);
    // The trimmed path is stored as written. Its ".." steps are the system's to resolve after links:
    // "link/.." is the folder above the link's target, not the folder holding the link.
    fs::create_directories(dir_ / "far" / "deep");
    // link points to far/deep, so link/.. is far and the winding path leads to far/deep, which
    // exists. Shortened in the text it would be dir_/deep, which does not, so this create passes
    // only if the path is left to the system.
    fs::create_symlink(dir_ / "far" / "deep", dir_ / "link");
    auto winding_path = (dir_ / "link" / ".." / "." / "deep//").string();
    auto winding = make("Winding", "  " + winding_path + " ");
    EXPECT_EQ(winding.folder, winding_path);
    EXPECT_EQ(winding.quick_actions[0].value, winding_path);
    ProjectCreateInput near{"Near"};
    near.folder = (dir_ / "link" / ".." / "site").string();  // would be dir_/site if resolved in the text
    EXPECT_EQ(create(app(), near).error().code(), "folder_not_found");

    test::write_file(dir_ / "a-file", "x");
    struct Case {
        std::string folder;
        std::string_view code;
        std::string message;
    };
    // The first two paths are refused for their form, before the question of whether they exist. A
    // plain file counts as a missing folder. The NUL case gives the length 11 explicitly, since a
    // string built from the literal alone would end at the NUL and be empty.
    Case const cases[] = {{"Work\\Site", "invalid_folder", "\"Work\\Site\" is not a full folder path."},
                          {"C:Work", "invalid_folder", "\"C:Work\" is not a full folder path."},
                          {(dir_ / "missing").string(), "folder_not_found", "The folder \"" + (dir_ / "missing").string() + "\" doesn't exist."},
                          {(dir_ / "a-file").string(), "folder_not_found", "The folder \"" + (dir_ / "a-file").string() + "\" doesn't exist."},
                          // The system would test only the part before the NUL, an existing folder.
                          {folder.string() + std::string("\0/elsewhere", 11), "invalid_folder",
                           "A folder path can't contain a NUL character."},
                          {(dir_ / "missing" / ".." / "site" / "..").string() + "/../../nowhere", "folder_not_found",
                           "The folder \"" + (dir_ / "missing" / ".." / "site" / "..").string() + "/../../nowhere\" doesn't exist."}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.folder);
        ProjectCreateInput input{"Bad folder"};
        input.folder = c.folder;
        auto made = create(app(), input);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().code(), c.code);
        EXPECT_EQ(made.error().text(), c.message);
    }
}

// eighty is 80 characters but 81 bytes, as the last letter takes two bytes in UTF-8. It passes, so
// the limit counts characters. Normalizing drops case, accents and extra spaces, and treats a
// letter followed by a combining accent like the single accented letter.
TEST(ProjectRules, Names) {
    std::string eighty = std::string(79, 'a') + "\u00e9";
    EXPECT_EQ(*clean_name(eighty), eighty);
    EXPECT_EQ(clean_name(eighty + "a").error().text(), "Project names can be at most 80 characters long.");
    EXPECT_EQ(clean_name(" \t ").error().text(), "Give the project a name.");
    EXPECT_EQ(normalize_name("Caf\u00e9  Plans"), "cafe plans");
    EXPECT_EQ(normalize_name(" CAF\u00c9 PLANS "), "cafe plans");
    EXPECT_EQ(normalize_name("cafe\u0301"), "cafe");
}

// The "#" may be left out and spaces around the value are ignored, but the result has one "#" and
// capital digits. Only one "#" is taken off, so "##abc" fails, and so does a count of five digits.
TEST(ProjectRules, Colours) {
    struct Case {
        std::string_view given;
        std::optional<std::string_view> result;
    };
    Case const cases[] = {{"abc", "#ABC"}, {" #8b7cf6 ", "#8B7CF6"}, {"#12345", std::nullopt},
                          {"#GGGGGG", std::nullopt}, {"", std::nullopt}, {"##abc", std::nullopt}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.given);
        auto colour = normalize_color(c.given);
        if (c.result) {
            EXPECT_EQ(*colour, *c.result);
        } else {
            ASSERT_FALSE(colour);
            EXPECT_EQ(colour.error().text(), fmt::format("\"{}\" is not a hex colour like #8B7CF6.", c.given));
        }
    }
}

// Picks the least used palette colour, and the earliest one on a tie.
TEST(ProjectRules, Palette) {
    std::vector<Project> projects;
    EXPECT_EQ(pick_color(projects), "#8B7CF6");
    projects.push_back(named("a", "#8b7cf6"));
    EXPECT_EQ(pick_color(projects), "#5B8DEF");  // used colours compare without case
    projects.clear();
    // Uses each palette colour once, so the tie goes to the first. The two projects added next
    // bring the first two colours to two uses, and the third, still at one, is picked.
    for (auto colour : palette) projects.push_back(named(std::string(colour), std::string(colour)));
    EXPECT_EQ(pick_color(projects), "#8B7CF6");
    projects.push_back(named("x", "#8B7CF6"));
    projects.push_back(named("y", "#5B8DEF"));
    EXPECT_EQ(pick_color(projects), "#FF7A59");
}

TEST(ProjectRules, Glyphs) {
    struct Case {
        std::string_view name;
        std::string_view glyph;
    };
    Case const cases[] = {{"42 Things", "4"}, {"\u00dfeta", "SS"}, {"\u00e9lan", "\u00c9"}, {"!!!", "\u2022"}, {"  ok", "O"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(default_glyph(c.name), c.glyph);
    }
    Project p = named("Glyphs");
    // A given glyph is trimmed before it is cut: of 20 letters with spaces around them, 16 letters
    // remain, and the spaces take up none of the room.
    p.glyph = "  " + std::string(20, 'g') + " ";
    Project::normalize(p);
    EXPECT_EQ(p.glyph, std::string(16, 'g'));
}

// Shows the order in which matches win: an id, then a whole name, then the start of a name, then a
// part of it. "alpha" finds Alpha although Alphabet starts with it too. "bet" finds Beta although
// Alphabet contains it. "phab" starts no name and is found inside Alphabet. Two matches at the
// same step are ambiguous.
TEST(ProjectRules, ResolveByIdNameAndParts) {
    std::vector<Project> projects = {named("Alpha"), named("Alphabet"), named("Beta"), named("id-Beta")};
    // Gives the last project an id unlike its name, so "id-Beta" is the id of the third project
    // and only the name of the fourth.
    projects[3].id = "plain";
    struct Case {
        std::string_view reference;
        std::optional<std::size_t> found;
        std::string_view code;
        std::string_view message;
    };
    Case const cases[] = {
        {"alpha", 0, "", ""},
        {"alp", std::nullopt, "ambiguous", "\"alp\" matches several projects (Alpha, Alphabet). Use the full name."},
        {"bet", 2, "", ""},
        {"phab", 1, "", ""},
        {"x", std::nullopt, "not_found", "No project named \"x\" was found."},
        {"   ", std::nullopt, "invalid_input", "Which project? The project name or id is empty."},
        {" id-Beta ", 2, "", ""},  // an id wins over a project named like it
        {"ALPHABET", 1, "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.reference);
        auto found = resolve(projects, c.reference);
        if (c.found) {
            ASSERT_TRUE(found) << found.error().text();
            // The result is an index into projects, not a project.
            EXPECT_EQ(*found, *c.found);
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().code(), c.code);
            EXPECT_EQ(found.error().text(), c.message);
        }
    }
}

// Two names clash when their normalized forms are equal. The error quotes the cleaned name, with
// its spaces collapsed but its case as typed.
TEST_F(ProjectOperations, NamesAreUniqueByFoldedForm) {
    auto cafe = make("Caf\u00e9 Plans");
    for (auto name : {"cafe  plans", "CAFE PLANS"}) {
        SCOPED_TRACE(name);
        auto made = create(app(), ProjectCreateInput{name});
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().code(), "already_exists");
        EXPECT_EQ(made.error().text(), fmt::format("A project named \"{}\" already exists.", clean_name(name).value()));
    }
    // The new name folds to the same form as the old one. The update passes because a project does
    // not clash with itself.
    cafe.name = "cafe plans";
    auto renamed = update(app(), cafe);
    ASSERT_TRUE(renamed) << renamed.error().text();
    EXPECT_EQ(renamed->name, "cafe plans");
}

// An update repairs some fields and refuses others. An unknown priority or memory source is
// replaced by a default, while an unknown status, colour or action kind is an error. The creation
// time is taken from the stored record, whatever the edit says.
TEST_F(ProjectOperations, UpdateCleansTheEditedRecord) {
    auto stored = make("Editable");
    auto edited = stored;
    edited.status = " Done ";
    edited.created_at = "1999-01-01T00:00:00.000Z";
    edited.kind = "trading-lab";
    edited.color = "abc";
    // The first task is done but has no id, creation time or done time, and gets all three. The
    // second is not done but carries a done time, which is cleared.
    edited.tasks = {ProjectTask{"", "tick", true, "High", std::nullopt, "", std::nullopt},
                    ProjectTask{"kept", "untick", false, "low", std::nullopt, "c", "was done"}};
    // Only the exact lower-case "mivor" is kept as a source; "Mivor" and "assistant" both become
    // "user".
    edited.memory = {MemoryItem{"", "a", "assistant", ""}, MemoryItem{"m2", "b", "Mivor", "c"}, MemoryItem{"m3", "c", "mivor", "c"}};
    edited.links = {ProjectLink{" ", "Docs", "https://example.org"}};
    auto saved = update(app(), edited);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(saved->status, "done");
    EXPECT_EQ(saved->created_at, stored.created_at);
    EXPECT_FALSE(saved->kind);
    EXPECT_EQ(saved->color, "#ABC");
    EXPECT_EQ(saved->tasks[0].priority, "normal");
    EXPECT_EQ(saved->tasks[0].id.size(), 36u);
    EXPECT_TRUE(saved->tasks[0].done_at);
    EXPECT_FALSE(saved->tasks[0].created_at.empty());
    EXPECT_EQ(saved->tasks[1].id, "kept");
    EXPECT_FALSE(saved->tasks[1].done_at);
    EXPECT_EQ(saved->memory[0].source, "user");
    EXPECT_EQ(saved->memory[1].source, "user");
    EXPECT_EQ(saved->memory[2].source, "mivor");
    EXPECT_EQ(saved->links[0].id.size(), 36u);
    EXPECT_EQ((*list(app()))[0].status, "done");

    struct Case {
        std::string_view name;
        std::function<void(Project&)> edit;
        std::string_view code;
        std::string_view message;
    };
    Case const cases[] = {
        {"unknown status", [](Project& p) { p.status = "archived"; }, "invalid_input",
         "Unknown project status \"archived\" (use active, paused or done)."},
        {"empty colour", [](Project& p) { p.color = ""; }, "invalid_input", "\"\" is not a hex colour like #8B7CF6."},
        {"unknown action kind", [](Project& p) { p.quick_actions[0].kind = "openurl"; }, "invalid_input",
         "Unknown quick action type \"openurl\"."},
        {"unknown id", [](Project& p) { p.id = "nope"; }, "not_found", "This project no longer exists."},
    };
    // Read after the successful update above, so the comparison at the end shows that none of the
    // refused updates reached the file.
    auto before = test::read_file(dir_ / "roaming" / "app.orvo.desktop" / "projects.json");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from the saved record, so a case carries just its own mistake.
        auto broken = *saved;
        c.edit(broken);
        auto result = update(app(), broken);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code(), c.code);
        EXPECT_EQ(result.error().text(), c.message);
    }
    EXPECT_EQ(test::read_file(dir_ / "roaming" / "app.orvo.desktop" / "projects.json"), before);
}

// The folder is checked only when it changes. Otherwise a project whose folder was removed could
// not be edited at all.
TEST_F(ProjectOperations, UpdateKeepsAFolderThatDisappeared) {
    auto folder = dir_ / "was-here";
    fs::create_directories(folder);
    auto p = make("Foldered", folder.string());
    fs::remove(folder);
    p.description = "still editable";
    ASSERT_TRUE(update(app(), p));
    p.folder = (dir_ / "other-missing").string();
    EXPECT_EQ(update(app(), p).error().code(), "folder_not_found");
    p.folder = "  ";
    EXPECT_FALSE(update(app(), p)->folder);

    // A new folder is stored trimmed, as written; one with a NUL is refused.
    fs::create_directories(dir_ / "next");
    // Joining with an empty last part leaves a trailing slash. The ".." and the slash must both be
    // stored as written, with only the leading space removed.
    auto written = (dir_ / "next" / ".." / "next" / "").string();
    p.folder = " " + written;
    EXPECT_EQ(update(app(), p)->folder, written);
    // The length 1 is needed to keep the NUL, because a plain "\0" literal would add an empty
    // string.
    p.folder = (dir_ / "next").string() + std::string("\0", 1);
    EXPECT_EQ(update(app(), p).error().code(), "invalid_folder");
    EXPECT_EQ((*list(app()))[0].folder, written);
}

// Free texts have length limits: a text one past its limit is refused naming the field and the limit,
// one at the limit passes, and a text already stored longer does not block other edits.
TEST_F(ProjectOperations, OversizedTextsAreRefused) {
    auto stored = make("Sized");
    // text(n) has n characters but n + 1 bytes, since its last letter takes two. For the limit
    // 200, text(200) is 201 bytes long and must pass, so a limit counted in bytes would fail the
    // test.
    auto text = [](std::size_t n) { return std::string(n - 1, 'a') + "\u00e9"; };  // lengths in characters
    struct Case {
        std::string_view field;
        std::function<void(Project&, std::string)> set;
        std::size_t limit;
        std::string_view message;
    };
    // A setter changes one field, so the message can only come from that field's limit.
    Case const cases[] = {
        {"notes", [](Project& p, std::string t) { p.notes = std::move(t); }, limits::notes,
         "Project notes can be at most 100000 characters long."},
        {"task title", [](Project& p, std::string t) { p.tasks = {ProjectTask{"t", std::move(t), false, "normal", {}, "c", {}}}; },
         limits::task_title, "Task titles can be at most 500 characters long."},
        {"memory item", [](Project& p, std::string t) { p.memory = {MemoryItem{"m", std::move(t), "user", "c"}}; },
         limits::memory_text, "Memory items can be at most 2000 characters long."},
        {"link label", [](Project& p, std::string t) { p.links = {ProjectLink{"l", std::move(t), "https://a.example"}}; },
         limits::link_label, "Link labels can be at most 200 characters long."},
        {"link address", [](Project& p, std::string t) { p.links = {ProjectLink{"l", "Docs", std::move(t)}}; },
         limits::link_url, "Link addresses can be at most 8000 characters long."},
        {"action label", [](Project& p, std::string t) { p.quick_actions[0].label = std::move(t); },
         limits::action_label, "Quick action labels can be at most 200 characters long."},
        {"action value", [](Project& p, std::string t) { p.quick_actions[1].value = std::move(t); },
         limits::action_value, "Quick action values can be at most 8000 characters long."},
    };
    auto file = dir_ / "roaming" / "app.orvo.desktop" / "projects.json";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.field);
        // Read again for each case, because the accepted update at the end of the previous one
        // rewrote the record.
        auto before = test::read_file(file);
        auto over = stored;
        c.set(over, text(c.limit + 1));
        auto refused = update(app(), over);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), "invalid_input");
        EXPECT_EQ(refused.error().text(), c.message);
        EXPECT_EQ(test::read_file(file), before);
        // Starts from stored, not from the last saved record. As an update replaces the texts, the
        // long one from the previous case does not pile up.
        auto at = stored;
        c.set(at, text(c.limit));
        EXPECT_TRUE(update(app(), at));
    }

    // Texts stored longer (by an older version) stay editable around them; changing them is refused.
    auto state = store(app());
    ASSERT_TRUE(state);
    {
        // Writes into the store directly, since update would refuse these lengths. The lock guards
        // the shared list and is released at the end of the block, before list and update are
        // called.
        std::lock_guard lock((*state)->mutex_);
        auto& p = (*state)->projects_[0];
        p.notes = text(limits::notes + 5);
        p.tasks = {ProjectTask{"t", text(limits::task_title + 5), false, "normal", {}, "c", {}}};
    }
    auto current = (*list(app()))[0];
    // The notes and the task title go back unchanged, 5 characters over their limits, and only the
    // status differs, so the update passes. Adding "!" changes the notes, and then their limit
    // applies.
    current.status = "paused";
    EXPECT_TRUE(update(app(), current));
    current.notes += "!";
    EXPECT_EQ(update(app(), current).error().text(), "Project notes can be at most 100000 characters long.");
}

class ProjectDeletion : public ProjectOperations {
protected:
    // Creates a conversation whose update time is one day later than the previous one's: the first
    // gets 2026-01-01, the fourth 2026-01-04. The day is appended to a fixed "0", so a test can
    // create at most nine before the date stops being valid.
    std::string conversation(std::string const& id, std::optional<std::string> project) {
        chat::store::ConversationMeta meta{id, "T " + id, "2026-01-01T00:00:00.000Z", "2026-01-0" + std::to_string(++day_) + "T00:00:00.000Z"};
        meta.project_id = std::move(project);
        EXPECT_TRUE(chat::store::create(app(), meta));
        return id;
    }
    int day_ = 0;
};

TEST_F(ProjectDeletion, DetachesItsConversations) {
    auto doomed = make("Doomed");
    auto other = make("Other");
    for (auto id : {"c1", "c2", "c3"}) conversation(id, doomed.id);
    conversation("c4", other.id);
    auto before = *chat::store::list(app());
    // Drops the events raised while setting up, so the counts below cover the deletion alone.
    core_->events().clear();

    ASSERT_TRUE(delete_project(app(), doomed.id));
    auto after = *chat::store::list(app());
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(after[i].id);
        EXPECT_EQ(after[i].id, before[i].id);  // same order
        // Detaching must not count as an edit. A new update time would move the conversation to
        // the top of the list.
        EXPECT_EQ(after[i].updated_at, before[i].updated_at);
        EXPECT_EQ(after[i].project_id.has_value(), after[i].id == "c4");
    }
    // Loads one conversation by itself, to show that its own record was detached and not just its
    // list entry.
    EXPECT_FALSE(chat::store::load(app(), "c2")->meta.project_id);
    // One event for each of the three detached conversations and none for c4, which belongs to the
    // other project.
    EXPECT_EQ(core_->events().named("chat://event").size(), 3u);
    EXPECT_EQ(core_->events().named("projects://changed").size(), 1u);
    EXPECT_EQ(delete_project(app(), doomed.id).error().text(), "This project no longer exists.");
}

// Detaching follows the list order: c3 is detached, c2 can't be written, and c1 is not tried. The
// project is deleted all the same, and the failure shows up only as a warning in the log.
TEST_F(ProjectDeletion, StopsDetachingAtTheFirstFailureButStillDeletes) {
    auto doomed = make("Doomed");
    // Index order is newest first: c3, c2, c1.
    for (auto id : {"c1", "c2", "c3"}) conversation(id, doomed.id);
    auto conversations = dir_ / "roaming" / "app.orvo.desktop" / "conversations";
    test::Immutable frozen(conversations / "c2.json");
    // Without the immutable file nothing would fail, so the test is skipped instead of reporting a
    // wrong result.
    if (!frozen.ok()) GTEST_SKIP() << "this file system cannot make a file immutable";
    test::LogCapture logs;
    ASSERT_TRUE(delete_project(app(), doomed.id));
    EXPECT_TRUE(list(app())->empty());
    auto after = *chat::store::list(app());
    // Entry 0 is c3, the only one detached before the failure; c2 and c1 still name the deleted
    // project.
    EXPECT_FALSE(after[0].project_id);
    EXPECT_EQ(after[1].project_id, doomed.id);
    EXPECT_EQ(after[2].project_id, doomed.id);
    EXPECT_TRUE(logs.contains(log::Level::Warn, "could not detach conversations from deleted project " + doomed.id + ": "));
}

// Non-strings and empty texts in "remove" are passed over and the rest are trimmed. When "remove"
// is absent or not a list, or the input is not an object, the result is empty and not an error.
TEST(ProjectRules, IdsToRemove) {
    using nlohmann::json;
    EXPECT_EQ(ids_to_remove(json{{"remove", {" a ", 1, "", "b", nullptr}}}), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(ids_to_remove(json{{"remove", "a"}}).empty());
    EXPECT_TRUE(ids_to_remove(json::array({"a"})).empty());
    EXPECT_TRUE(ids_to_remove(json::object()).empty());
}

}  // namespace
}  // namespace orvo::projects
