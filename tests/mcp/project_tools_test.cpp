/*
 * Drives the project tools by name and checks each side of a change: the answer the caller gets
 * and the record written to projects.json. The tests create a project, act on it by id or by name,
 * and read the file back to see what was stored or left alone. Refusals are compared with their
 * full text, since that text is what the caller is shown. Later tests cover the approval a
 * deletion needs, the exact layout of the answers and the events sent on a change.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/time_text.h"
#include "projects/operations.h"
#include "storage/write_atomic.h"
#include "tool_fixture.h"

namespace orvo::mcp::test {
namespace {

using nlohmann::json;

// Adds short helpers over the generic tool calls. create returns the new project's id, which stays
// valid when a test renames the project, while get accepts any reference the tools accept.
class ProjectTools : public ToolTest {
protected:
    std::string create(std::string const& name) { return ok("project_create", {{"name", name}})["project"]["id"]; }
    json get(std::string const& ref) { return ok("project_get", {{"project", ref}}); }
    // What is on disk, read back through the file.
    json stored(std::string const& id) {
        // Reading the file instead of asking a tool shows what was really saved, including fields
        // that an answer leaves out.
        auto text = storage::read_all(t_.data_dir() / "projects.json");
        EXPECT_TRUE(text);
        for (auto const& p : json::parse(*text))
            if (p["id"] == id)
                return p;
        // Null stands for a project that is not in the file; the deletion test relies on this.
        return nullptr;
    }
};

TEST_F(ProjectTools, ListAndFind) {
    EXPECT_EQ(ok("projects_list"), json::parse(R"({"projects":[]})"));
    auto alpha = create("Alpha");
    create("Alphabet");
    // The accented first letter and the double blank are there for the lookup further down, which
    // finds this project as "skola brno": accents, case and the number of blanks do not count.
    auto school = create("\u0160kola  Brno");
    EXPECT_EQ(ok("projects_list")["projects"].size(), 3u);
    // Written member by member, exactly as the pretty tree of the same content.
    auto listed = call("projects_list").text;
    // The library keeps object keys sorted, so the text survives this round trip only if its
    // members were written in alphabetical order with an indent of two.
    EXPECT_EQ(json::parse(listed).dump(2), listed);
    // The letter appears as itself in UTF-8, not as an escape sequence.
    EXPECT_NE(listed.find("\u0160kola"), std::string::npos);
    // Alphabet begins with the same letters, but a name equal to the whole reference is taken
    // before partial matches are considered.
    EXPECT_EQ(get("  ALPHA ")["id"], alpha);
    EXPECT_EQ(get("skola brno")["id"], school);
    // Here no name equals the reference and two begin with it, so the tool asks instead of
    // choosing one.
    EXPECT_EQ(refused("project_get", {{"project", "alph"}}),
              "\"alph\" matches several projects (Alpha, Alphabet). Use the full name.");
    EXPECT_EQ(refused("project_get", {{"project", "zeta"}}), "No project named \"zeta\" was found.");
    EXPECT_EQ(refused("project_get", {{"project", "   "}}), "Missing required argument \u201Cproject\u201D.");
    EXPECT_EQ(refused("project_get", {{"project", 5}}), "Argument \u201Cproject\u201D must be a string, not a number.");
    // An id wins over another project's name.
    ok("project_update", {{"project", "Alphabet"}, {"name", alpha}});
    // The reference now fits two projects: it is the id of Alpha and the new name of the former
    // Alphabet.
    EXPECT_EQ(get(alpha)["name"], "Alpha");
}

TEST_F(ProjectTools, TasksAreAddedCompletedAndEdited) {
    auto id = create("Garden");
    // The project is found without regard to case, and the priority is trimmed and lower-cased
    // before it is checked and stored.
    auto added = ok("project_add_task", {{"project", "garden"}, {"title", "Water plants"}, {"priority", " HIGH "},
                                         {"due", "2026-03-01"}});
    EXPECT_EQ(added["project"], "Garden");
    EXPECT_EQ(added["task"]["priority"], "high");
    EXPECT_EQ(added["task"]["due"], "2026-03-01");
    EXPECT_EQ(stored(id)["tasks"][0]["title"], "Water plants");

    // Each row spoils one argument. The first date has the right shape but is not in the calendar,
    // so checking the pattern alone would let it through.
    struct Case {
        char const* name;
        json args;
        char const* text;
    } const refusals[] = {
        {"impossible date", {{"title", "x"}, {"due", "2026-02-30"}}, "due must be a date in YYYY-MM-DD format."},
        {"not a date", {{"title", "x"}, {"due", "soon"}}, "due must be a date in YYYY-MM-DD format."},
        {"bad priority", {{"title", "x"}, {"priority", "urgent"}}, "priority must be low, normal or high."},
        {"blank title", {{"title", "  "}}, "Missing required argument \u201Ctitle\u201D."},
    };
    for (auto const& c : refusals) {
        SCOPED_TRACE(c.name);
        // The rows are const, so a copy takes the project id, which is not known when a row's
        // arguments are spelled out on their own.
        auto args = c.args;
        args["project"] = id;
        EXPECT_EQ(refused("project_add_task", args), c.text);
    }
    // Only the task added at the start is there: the four refused calls stored nothing.
    EXPECT_EQ(stored(id)["tasks"].size(), 1u);

    // A title may have 300 characters. One of 301 is cut to 300 and gets an ellipsis instead of
    // being refused, while one of exactly 300 stays whole.
    std::string long_title(301, 'a');
    auto clipped = ok("project_add_task", {{"project", id}, {"title", long_title}});
    EXPECT_EQ(clipped["task"]["title"], std::string(300, 'a') + "\u2026");
    EXPECT_EQ(ok("project_add_task", {{"project", id}, {"title", std::string(300, 'b')}})["task"]["title"],
              std::string(300, 'b'));

    // Part of a title is enough while a single task contains it, and the word "yes" is accepted as
    // true.
    auto done = ok("project_complete_task", {{"project", id}, {"task", "water"}, {"done", "yes"}});
    EXPECT_EQ(done["task"]["done"], true);
    EXPECT_TRUE(done["task"]["doneAt"].is_string());
    // Reopening a task clears the completion time as well, so doneAt is set only while the task is
    // done.
    auto reopened = ok("project_complete_task", {{"project", id}, {"task", "WATER PLANTS"}, {"done", false}});
    EXPECT_TRUE(reopened["task"]["doneAt"].is_null());

    auto a = added["task"]["id"].get<std::string>();
    ok("project_add_task", {{"project", id}, {"title", "Water lawn"}});
    // With the lawn added, two titles contain the word. The refusal gives each title with its id,
    // so the caller can repeat the call with an exact reference.
    auto several = refused("project_complete_task", {{"project", id}, {"task", "WATER"}});
    EXPECT_TRUE(several.starts_with("Several tasks match \u201CWATER\u201D: \u201CWater plants\u201D (" + a + "), "))
        << several;
    EXPECT_EQ(refused("project_complete_task", {{"project", id}, {"task", "weed"}}),
              "No task matching \u201Cweed\u201D.");

    // A blank title counts as not given, which leaves this edit with nothing to do.
    EXPECT_EQ(refused("project_edit_task", {{"project", id}, {"task", a}, {"title", "   "}}),
              "Nothing to change: pass title, priority, due or delete=true.");
    // A blank due date, unlike a blank title, is a change: it removes the date.
    auto edited = ok("project_edit_task", {{"project", id}, {"task", a}, {"due", "  "}});
    EXPECT_TRUE(stored(id)["tasks"][0]["due"].is_null());
    // The four are the reopened first task, the two with long titles and the lawn.
    EXPECT_EQ(edited["project"]["openTasks"], 4);
    // Deleting takes precedence over the other fields, so the priority, which would be refused
    // when adding a task, does not stop the call.
    ok("project_edit_task", {{"project", id}, {"task", a}, {"delete", true}, {"priority", "bogus"}});
    EXPECT_EQ(stored(id)["tasks"].size(), 3u);
}

TEST_F(ProjectTools, NotesAndMemory) {
    auto id = create("Notes");
    EXPECT_EQ(refused("project_add_note", {{"project", id}, {"markdown", "   "}}), "markdown must not be empty.");
    // Blanks at the end are cut but the two at the start are kept, so the length is 2 + 5 = 7.
    EXPECT_EQ(ok("project_add_note", {{"project", id}, {"markdown", "  First  \n"}})["notesLength"], 7);
    EXPECT_EQ(stored(id)["notes"], "  First");
    ok("project_update", {{"project", id}, {"notes", "Top\n\n\n"}});
    ok("project_add_note", {{"project", id}, {"markdown", "Next"}});
    // One blank line separates the old text from the addition, although the old notes were given
    // with three line ends.
    EXPECT_EQ(stored(id)["notes"], "Top\n\nNext");
    // Notes that would grow past their limit are refused and stay as they were.
    EXPECT_EQ(refused("project_add_note", {{"project", id}, {"markdown", std::string(100'000, 'n')}}),
              "Project notes can be at most 100000 characters long.");
    EXPECT_EQ(stored(id)["notes"], "Top\n\nNext");

    auto remembered = ok("project_remember", {{"project", id}, {"text", "Prefers tea"}});
    EXPECT_EQ(remembered["memory"]["source"], "mivor");
    // The time is kept to show that remembering the same text again does not touch the record.
    auto before = stored(id)["updatedAt"];
    EXPECT_EQ(ok("project_remember", {{"project", id}, {"text", "PREFERS TEA"}})["note"], "Already remembered.");
    EXPECT_EQ(stored(id)["updatedAt"], before);
    // Only ASCII letters compare without case.
    ok("project_remember", {{"project", id}, {"text", "\u00C9clair"}});
    // The capital and small accented letters count as different, so this is a new memory and not a
    // repeat. The project now holds three.
    EXPECT_TRUE(ok("project_remember", {{"project", id}, {"text", "\u00E9clair"}}).contains("memory"));

    EXPECT_EQ(refused("project_edit_memory", {{"project", id}, {"item", "tea"}}),
              "Nothing to change: pass text or delete=true.");
    // An item can be named by part of its text. The next edit finds it by a word that this one put
    // there.
    ok("project_edit_memory", {{"project", id}, {"item", "tea"}, {"text", "Prefers green tea"}});
    EXPECT_EQ(stored(id)["memory"][0]["text"], "Prefers green tea");
    ok("project_edit_memory", {{"project", id}, {"item", "green"}, {"delete", true}});
    // Three memories less the deleted one; the two accented entries remain.
    EXPECT_EQ(stored(id)["memory"].size(), 2u);
}

TEST_F(ProjectTools, UpdateRules) {
    auto id = create("Plain");
    // A blank name is treated as absent, so the call has no field left to change.
    EXPECT_EQ(refused("project_update", {{"project", id}, {"name", "   "}}),
              "Nothing to change: pass at least one field (name, description, status, glyph, color, folder, notes).");
    ok("project_update", {{"project", id}, {"description", "Something"}});
    // An empty description is a value of its own and clears the text, where a blank name is
    // ignored.
    auto cleared = ok("project_update", {{"project", id}, {"description", ""}});
    EXPECT_EQ(cleared["project"]["description"], "");
    EXPECT_EQ(refused("project_update", {{"project", id}, {"color", "blue"}}), "\"blue\" is not a hex colour like #8B7CF6.");
    EXPECT_EQ(refused("project_update", {{"project", id}, {"status", "archived"}}),
              "Unknown project status \"archived\" (use active, paused or done).");
    auto folder = (t_.root() / "work").string();
    std::filesystem::create_directories(folder);
    EXPECT_EQ(ok("project_update", {{"project", id}, {"folder", folder}})["project"]["folder"], folder);
    EXPECT_EQ(refused("project_update", {{"project", id}, {"folder", "relative/dir"}}),
              "\"relative/dir\" is not a full folder path.");
    // Clearing the folder stores null and not an empty string.
    EXPECT_TRUE(ok("project_update", {{"project", id}, {"folder", ""}})["project"]["folder"].is_null());

    // A winding path is stored as written, since the system resolves its ".." after links; a NUL inside is
    // refused, by update and create alike.
    auto winding = folder + "/../work/./";
    // Only the blanks in front are removed; the dots in the path stay.
    EXPECT_EQ(ok("project_update", {{"project", id}, {"folder", "  " + winding}})["project"]["folder"], winding);
    EXPECT_EQ(stored(id)["folder"], winding);
    // The length is passed because the literal would otherwise end at its first character: one
    // NUL, a slash and five letters make 7.
    auto with_nul = folder + std::string("\0/other", 7);
    EXPECT_EQ(refused("project_update", {{"project", id}, {"folder", with_nul}}),
              "A folder path can't contain a NUL character.");
    EXPECT_EQ(refused("project_create", {{"name", "Nul"}, {"folder", with_nul}}),
              "A folder path can't contain a NUL character.");
    // The refused path replaced nothing.
    EXPECT_EQ(stored(id)["folder"], winding);
}

TEST_F(ProjectTools, LinksAndQuickActions) {
    auto id = create("Web");
    EXPECT_EQ(refused("project_links", {{"project", id}}), "Pass links to add and/or remove.");
    auto added = ok("project_links", {{"project", id},
                                      {"add", json::array({{{"url", "https://www.www.example.org/a"}},
                                                           {{"url", "http://docs.example.org"}, {"label", "Docs"}}})}});
    auto links = added["project"]["links"];
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0]["label"], "example.org");
    EXPECT_EQ(refused("project_links", {{"project", id}, {"add", json::array({{{"url", "mailto:a@b.c"}}})}}),
              "\u201Cmailto:a@b.c\u201D is not an http(s) URL.");
    // An entry must be an object with a url member; a bare string is not read as the url.
    EXPECT_EQ(refused("project_links", {{"project", id}, {"add", json::array({"https://x.org"})}}),
              "Missing required argument \u201Curl\u201D.");
    // A reference equal to a link's url wins over another link's label; removals run before additions.
    ok("project_links", {{"project", id}, {"add", json::array({{{"url", "https://c.org"}, {"label", "http://docs.example.org"}}})}});
    // The reference is the url of the link labelled Docs and the label of the link added just
    // before. The url wins, so Docs goes, and its label is then used again by the addition.
    auto removed = ok("project_links", {{"project", id}, {"remove", json::array({"http://docs.example.org"})},
                                        {"add", json::array({{{"url", "https://d.org"}, {"label", "Docs"}}})}});
    std::vector<std::string> labels;
    for (auto const& l : removed["project"]["links"])
        labels.push_back(l["label"]);
    EXPECT_EQ(labels, (std::vector<std::string>{"example.org", "http://docs.example.org", "Docs"}));
    // A failing removal discards the whole edit.
    EXPECT_EQ(refused("project_links", {{"project", id}, {"remove", json::array({"Docs", "nothing"})}}),
              "No link matching \u201Cnothing\u201D.");
    // The first removal in that call had a match, but the second had none, so the link labelled
    // Docs is still stored.
    EXPECT_EQ(stored(id)["links"].size(), 3u);

    // The value is checked according to the kind: openUrl needs a web address. An unknown kind is
    // refused by its own message.
    EXPECT_EQ(refused("project_quick_actions",
                      {{"project", id}, {"add", json::array({{{"label", "Go"}, {"kind", "openUrl"}, {"value", "x"}}})}}),
              "\u201Cx\u201D is not an http(s) URL.");
    EXPECT_EQ(refused("project_quick_actions",
                      {{"project", id}, {"add", json::array({{{"label", "Go"}, {"kind", "run"}, {"value", "x"}}})}}),
              "Unknown quick action type \"run\".");
    // Both additions above were refused, so the action removed here and the one that remains came
    // with the new project. The label is matched without case.
    auto actions = ok("project_quick_actions", {{"project", id}, {"remove", json::array({"plan next steps"})}});
    EXPECT_EQ(actions["project"]["quickActions"].size(), 1u);
}

TEST_F(ProjectTools, DeleteNeedsConfirmAndAFreshGrant) {
    auto id = create("Doomed");
    // The project does not exist, yet the answer is about confirm: that check comes before the
    // lookup.
    EXPECT_EQ(refused("project_delete", {{"project", "missing"}}),
              "Deleting needs confirm: true. Make sure the owner asked for this deletion first.");
    auto const needs_approval = "Deleting needs the owner's approval in Orvo, which was not given for this request.";
    // Without an approval flow there is never a grant.
    EXPECT_EQ(refused("project_delete", {{"project", id}, {"confirm", true}}), needs_approval);
    auto approvals = use_approvals();
    // The duration is the age of the grant. At 120 seconds it is too old, while 119 seconds, used
    // below, still counts.
    approvals->grant("project_delete:" + id, std::chrono::seconds(120));
    EXPECT_EQ(refused("project_delete", {{"project", id}, {"confirm", true}}), needs_approval);
    // The stale grant was used up by the refused attempt, so the next deletion needs a new one.
    EXPECT_EQ(approvals->left(), 0u);
    approvals->grant("project_delete:" + id, std::chrono::seconds(119));
    // The grant is keyed by the project's id, so it also holds when the caller refers to the
    // project by name.
    auto deleted = ok("project_delete", {{"project", "doomed"}, {"confirm", true}});
    EXPECT_EQ(deleted["deleted"], (json{{"id", id}, {"name", "Doomed"}}));
    EXPECT_TRUE(stored(id).is_null());
    EXPECT_EQ(ok("projects_list")["projects"], json::array());
}

// The answers are written member by member: each is exactly the pretty tree of its content, and what it
// shows of a project is the stored record's.
TEST_F(ProjectTools, AnswersAreThePrettyTreesOfTheStoredRecords) {
    auto folder = (t_.root() / "caf\u00e9").string();
    std::filesystem::create_directories(folder);
    // The quotes, backslash, line end, tab and letters outside ASCII each exercise the escaping in
    // the answer.
    auto created = call("project_create", {{"name", "Caf\u00e9 \"quoted\" \\"},
                                           {"description", "line\nbreak\ttab \u201Cmarks\u201D"},
                                           {"folder", folder}});
    ASSERT_FALSE(created.is_error) << created.text;
    std::string id = created.json()["project"]["id"];
    std::string name = created.json()["project"]["name"];
    // A braced list is evaluated from left to right, so each call sees the changes of those before
    // it. The checks below pick answers by position: 1 adds a task, 3 completes the other, 8 is
    // the update and 9 the full record. A new call in the middle shifts them.
    ToolCall const answers[] = {
        created,
        call("project_add_task", {{"project", id}, {"title", "T \u201Cone\u201D"}, {"due", "2026-03-01"}}),
        call("project_add_task", {{"project", id}, {"title", "two"}, {"priority", "low"}}),
        call("project_complete_task", {{"project", id}, {"task", "two"}}),
        call("project_add_note", {{"project", id}, {"markdown", "# Notes\n\"said\""}}),
        call("project_remember", {{"project", id}, {"text", "Prefers \u00e9clairs"}}),
        call("project_remember", {{"project", id}, {"text", "PREFERS \u00e9clairs"}}),
        call("project_links", {{"project", id}, {"add", json::array({{{"url", "https://example.org/a?b=1"}}})}}),
        call("project_update", {{"project", id}, {"status", "paused"}}),
        call("project_get", {{"project", id}}),
        call("projects_list"),
    };
    for (auto const& answer : answers) {
        SCOPED_TRACE(answer.text);
        EXPECT_FALSE(answer.is_error);
        EXPECT_EQ(json::parse(answer.text).dump(2), answer.text);
    }

    // The record is read after the last call. It can still be compared with earlier answers
    // because nothing changed those parts afterwards; answer 2 is not compared, since its task was
    // completed later.
    auto record = stored(id);
    auto const& tasks = record["tasks"];
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(answers[1].json(), (json{{"ok", true}, {"project", name}, {"task", tasks[0]}}));
    EXPECT_EQ(answers[3].json(), (json{{"ok", true}, {"project", name}, {"task", tasks[1]}}));
    // Seven characters, a line end and six more, quotes included, make 14.
    EXPECT_EQ(answers[4].json(), (json{{"ok", true}, {"project", name}, {"notesLength", 14}}));
    EXPECT_EQ(answers[5].json(), (json{{"ok", true}, {"project", name}, {"memory", record["memory"][0]}}));
    // Only the ASCII letters changed case between the two texts and the accented one stayed the
    // same, so the second counts as a repeat.
    EXPECT_EQ(answers[6].json(), (json{{"ok", true}, {"project", name}, {"note", "Already remembered."}}));
    json summary{{"openTasks", 1}, {"memoryItems", 1}};
    // A change is answered with a summary: notes, tasks, memory and times are left out, and two
    // counts take the place of the lists.
    for (auto key : {"id", "name", "glyph", "color", "status", "description", "folder", "links", "quickActions"})
        summary[key] = record[key];
    EXPECT_EQ(answers[8].json(), (json{{"ok", true}, {"project", summary}}));
    json shown;
    // The full record adds the long parts and the times but has no color, which only the summary
    // shows.
    for (auto key : {"id", "name", "glyph", "status", "description", "folder", "links", "notes", "memory", "tasks",
                     "quickActions", "createdAt", "updatedAt"})
        shown[key] = record[key];
    EXPECT_EQ(answers[9].json(), shown);

    auto approvals = use_approvals();
    approvals->grant("project_delete:" + id, std::chrono::seconds(119));
    auto deleted = call("project_delete", {{"project", id}, {"confirm", true}});
    EXPECT_EQ(deleted.text, (json{{"deleted", {{"id", id}, {"name", name}}}, {"ok", true}}).dump(2));
}

TEST_F(ProjectTools, ChangesAreAnnounced) {
    auto id = create("Loud");
    // Counted after the project was made, so an event from its creation does not affect the
    // result.
    auto before = t_.events().named("projects://changed").size();
    ok("project_add_task", {{"project", id}, {"title", "t"}});
    ok("project_remember", {{"project", id}, {"text", "x"}});
    ok("project_remember", {{"project", id}, {"text", "X"}});  // already remembered: silent
    refused("project_add_note", {{"project", id}, {"markdown", ""}});
    // Two of the four calls changed something: the new task and the first memory. The refused
    // note, like the repeated memory, sends no event.
    EXPECT_EQ(t_.events().named("projects://changed").size(), before + 2);
}

}  // namespace
}  // namespace orvo::mcp::test
