/*
 * Drives the project commands by name through a TestApp, with JSON going in and a value or an
 * error coming back, so argument decoding and its error texts are tested along with the results.
 * gtest builds a new fixture, and so a new app, for each test, and create() adds the projects a
 * test starts from. The list and the last change event are read back to see what a command left
 * behind.
 */
#include <gtest/gtest.h>

#include "support/harness.h"

namespace orvo::projects {
namespace {

using nlohmann::json;

class ProjectCommands : public ::testing::Test {
protected:
    // Checks with EXPECT because gtest's ASSERT macros return without a value, which a function
    // returning json can't do. After a failure the test goes on with whatever value the answer
    // holds.
    json create(json input) {
        auto answer = t_.call("project_create", {{"input", std::move(input)}});
        EXPECT_TRUE(answer.ok()) << answer.message();
        return answer.value;
    }
    // Conversations is among the subsystems because DeleteTwice puts a conversation into a
    // project.
    test::TestApp t_{{.subsystems = {lib::Subsystem::Settings, lib::Subsystem::Projects, lib::Subsystem::Conversations}}};
};

// Builds its own app with setup switched off, so the command is known but has no loaded projects
// to answer from.
TEST(ProjectCommandsBeforeStartUp, AnswerNotReady) {
    test::TestApp t({.run_setup = false});
    auto answer = t.call("projects_list");
    EXPECT_EQ(answer.code(), "not_ready");
    EXPECT_EQ(answer.message(), "Projects are still loading. Try again in a moment.");
}

// A null colour counts as not given and gets a default, while a malformed one is refused.
TEST_F(ProjectCommands, CreateFromANameAlone) {
    EXPECT_EQ(t_.call("projects_list").value, json::array());
    auto p = create({{"name", "Website redesign"}, {"color", nullptr}});
    EXPECT_EQ(p.size(), 15u);
    EXPECT_EQ(p["status"], "active");
    EXPECT_EQ(p["color"], "#8B7CF6");
    EXPECT_EQ(p["glyph"], "W");
    EXPECT_EQ(p["description"], "");
    EXPECT_EQ(p["notes"], "");
    EXPECT_EQ(p["folder"], nullptr);
    EXPECT_EQ(p["kind"], nullptr);
    EXPECT_EQ(p["tasks"], json::array());
    EXPECT_EQ(p["quickActions"].size(), 2u);
    EXPECT_EQ(t_.call("projects_list").value, json::array({p}));
    EXPECT_EQ(t_.events().named("projects://changed").back().payload, json::array({p}));

    EXPECT_EQ(t_.call("project_create", {{"input", {{"name", "Other"}, {"color", "zz"}}}}).code(), "invalid_input");
    auto no_name = t_.call("project_create", {{"input", {{"color", "#fff"}}}});
    EXPECT_EQ(no_name.message(), "invalid args `input` for command `project_create`: missing field `name`");
}

// Padding around a reference is ignored. "alp" begins both Alpha and Alphabet, so it is ambiguous.
// An empty id and an absent id fail with different messages.
TEST_F(ProjectCommands, GetResolvesReferences) {
    auto site = create({{"name", "Website redesign"}});
    create({{"name", "Alpha"}});
    create({{"name", "Alphabet"}});
    EXPECT_EQ(t_.call("project_get", {{"id", " Website redesign "}}).value, site);
    EXPECT_EQ(t_.call("project_get", {{"id", site["id"]}}).value, site);
    EXPECT_EQ(t_.call("project_get", {{"id", "alp"}}).code(), "ambiguous");
    auto empty = t_.call("project_get", {{"id", ""}});
    EXPECT_EQ(empty.code(), "invalid_input");
    EXPECT_EQ(empty.message(), "Which project? The project name or id is empty.");
    auto missing = t_.call("project_get", json::object());
    EXPECT_EQ(missing.message(), "invalid args `id` for command `project_get`: command project_get missing required key id");
}

// A record sent without "tasks" ends up with no tasks instead of keeping the stored one, while a
// record without "updatedAt" is refused.
TEST_F(ProjectCommands, UpdateReplacesTheWholeRecord) {
    auto p = create({{"name", "Tasks"}});
    p["tasks"] = {{{"id", ""}, {"title", "one"}, {"done", false}, {"priority", "low"}, {"createdAt", ""}}};
    auto with_task = t_.call("project_update", {{"project", p}});
    ASSERT_TRUE(with_task.ok()) << with_task.message();
    EXPECT_EQ(with_task.value["tasks"].size(), 1u);
    EXPECT_EQ(with_task.value["tasks"][0]["id"].get<std::string>().size(), 36u);

    auto without = with_task.value;
    without.erase("tasks");
    auto saved = t_.call("project_update", {{"project", without}});
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.value["tasks"], json::array());
    EXPECT_EQ(t_.call("projects_list").value[0]["tasks"], json::array());

    auto unknown = saved.value;
    unknown["id"] = "nope";
    auto refused = t_.call("project_update", {{"project", unknown}});
    EXPECT_EQ(refused.code(), "not_found");
    EXPECT_EQ(refused.message(), "This project no longer exists.");
    auto incomplete = saved.value;
    incomplete.erase("updatedAt");
    EXPECT_EQ(t_.call("project_update", {{"project", incomplete}}).message(),
              "invalid args `project` for command `project_update`: missing field `updatedAt`");
    auto bad_task = saved.value;
    // The string "true" is not converted to a boolean.
    bad_task["tasks"] = {{{"id", "t"}, {"title", "x"}, {"done", "true"}, {"priority", "low"}, {"createdAt", "c"}}};
    EXPECT_EQ(t_.call("project_update", {{"project", bad_task}}).message(),
              "invalid args `project` for command `project_update`: invalid type: string, expected a boolean");
}

// Deleting a project keeps its conversation and clears the link to it.
TEST_F(ProjectCommands, DeleteTwice) {
    auto p = create({{"name", "Short lived"}});
    auto conversation = t_.call("conversation_create", {{"projectId", p["id"]}});
    ASSERT_TRUE(conversation.ok());
    EXPECT_EQ(t_.call("project_delete", {{"id", p["id"]}}).value, nullptr);
    EXPECT_EQ(t_.call("conversations_list").value[0]["projectId"], nullptr);
    EXPECT_EQ(t_.call("project_delete", {{"id", p["id"]}}).code(), "not_found");
}

}  // namespace
}  // namespace orvo::projects
