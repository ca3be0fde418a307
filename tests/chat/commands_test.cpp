/*
 * Sends JSON arguments through the harness's command call and compares the replies, error codes,
 * emitted events, log lines and files on disk with each other. The fixture starts settings,
 * projects and conversations, and its helpers create records and set the workspace through the
 * same app, so later calls in a test see what earlier ones stored. Several tests also change or
 * remove conversation files directly, which puts the files and the index out of step before the
 * next command runs.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "chat/fixture.h"
#include "settings/settings.h"
#include "support/harness.h"
#include "support/log_capture.h"

namespace orvo::chat {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// GoogleTest builds a new fixture for each test, so each one starts with its own app and an empty
// conversation list. Tests that compare the whole list or its size depend on that.
class ConversationCommands : public ::testing::Test {
protected:
    fs::path conversations() { return t_.data_dir() / "conversations"; }
    // Uses EXPECT because ASSERT needs a function that returns void. A refused create is therefore
    // recorded as a failure, and the test goes on with whatever value the reply holds.
    json create(json args = json::object()) {
        auto answer = t_.call("conversation_create", std::move(args));
        EXPECT_TRUE(answer.ok()) << answer.message();
        return answer.value;
    }
    // ASSERT leaves just this helper, not the test that called it, so a test continues with the
    // old workspace after a failed save.
    void set_workspace(std::string folder) {
        auto saved = settings::update(t_.app(), [&](Settings& s) { s.claude.workspaceDir = folder; });
        ASSERT_TRUE(saved) << saved.error().text();
    }
    // The "folder" key is left out entirely when no folder is given, so the command sees a missing
    // member rather than null.
    json project(std::string name, std::optional<fs::path> folder = std::nullopt) {
        json input{{"name", name}};
        if (folder) input["folder"] = folder->string();
        auto answer = t_.call("project_create", {{"input", input}});
        EXPECT_TRUE(answer.ok()) << answer.message();
        return answer.value;
    }
    test::TestApp t_{{.subsystems = {lib::Subsystem::Settings, lib::Subsystem::Projects, lib::Subsystem::Conversations}}};
};

// A plain TEST, because the fixture would already have run the set-up. It needs a suite name of
// its own, since GoogleTest refuses to mix TEST and TEST_F in one suite.
TEST(ConversationCommandsBeforeStartUp, AnswerNotReady) {
    test::TestApp t({.run_setup = false});
    auto answer = t.call("conversations_list");
    EXPECT_EQ(answer.code(), "not_ready");
    EXPECT_EQ(answer.message(), "Conversations are still loading. Try again in a moment.");
}

TEST_F(ConversationCommands, CreateGivesAFreshSummaryFirstInTheList) {
    EXPECT_EQ(t_.call("conversations_list").value, json::array());
    // Made first so that the order of the list means something: the newer conversation must come
    // before this one.
    auto older = create();
    // Explicit nulls have to act like missing arguments: the title becomes "New chat" and the
    // conversation belongs to no project.
    auto meta = create({{"projectId", nullptr}, {"title", nullptr}});
    EXPECT_EQ(meta["title"], "New chat");
    EXPECT_EQ(meta["projectId"], nullptr);
    EXPECT_EQ(meta["pinned"], false);
    EXPECT_EQ(meta["messageCount"], 0);
    EXPECT_EQ(meta["preview"], "");
    EXPECT_EQ(meta["claudeSessionId"], nullptr);
    EXPECT_EQ(meta["model"], nullptr);
    EXPECT_EQ(meta["createdAt"], meta["updatedAt"]);
    auto id = meta["id"].get<std::string>();
    // The text form of a version 4 UUID: 36 characters, with the version digit at index 14, after
    // 8 + 1 + 4 + 1 characters.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // Neither a project nor a workspace setting applies here, so this is the default folder,
    // placed under the test's own home.
    EXPECT_EQ(fs::path(meta["cwd"].get<std::string>()), t_.root() / "home" / "Orvo");

    auto listed = t_.call("conversations_list").value;
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], id);
    auto events = t_.events().named("chat://event");
    // Must stop the test when it fails, because back() on an empty vector is undefined. The last
    // event belongs to the second create.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload["conversation"]["id"], id);
    auto got = t_.call("conversation_get", {{"id", id}});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value["messages"], json::array());
}

// Every reply of the conversation and project commands carries its records' members in their declared
// order, as the files and the events do.
TEST_F(ConversationCommands, RepliesKeepTheRecordsMemberOrder) {
    // Parses with ordered_json, since plain nlohmann::json sorts its keys and would hide the order
    // in the reply. For a list the first record is examined, and at(0) throws if the list is
    // empty.
    auto first_keys = [](std::string const& text) {
        auto value = nlohmann::ordered_json::parse(text);
        auto const& record = value.is_array() ? value.at(0) : value;
        std::vector<std::string> keys;
        for (auto const& [key, _] : record.items()) keys.push_back(key);
        return keys;
    };
    std::vector<std::string> const meta_keys{"id",      "title",           "createdAt", "updatedAt", "projectId", "pinned",
                                             "messageCount", "preview", "claudeSessionId", "cwd", "model"};
    auto conversation_keys = meta_keys;
    conversation_keys.push_back("messages");
    std::vector<std::string> const project_keys{"id",    "name",  "glyph", "color",        "description",
                                                "status", "folder", "links", "notes",       "memory",
                                                "tasks", "quickActions", "createdAt", "updatedAt", "kind"};
    std::vector<std::string> const attachment_keys{"id", "name", "path", "mime", "size", "kind"};
    auto made = t_.call("project_create", {{"input", {{"name", "Ordered"}}}});
    ASSERT_TRUE(made.ok()) << made.message();
    // Finds the project by its name, and also gives the get and update cases below an id to work
    // on.
    auto conversation = create({{"projectId", "Ordered"}});
    auto id = conversation["id"].get<std::string>();
    // The update command takes a whole project record, so the edit starts from the reply of the
    // create.
    auto edited = made.value;
    edited["notes"] = "kept in order";
    struct Case {
        std::string command;
        json args;
        // Refers to the key lists declared above, which must therefore outlive the case table.
        std::vector<std::string> const& keys;
    };
    Case const cases[] = {{"conversation_create", json::object(), meta_keys},
                          {"conversations_list", json::object(), meta_keys},
                          {"conversation_get", {{"id", id}}, conversation_keys},
                          {"conversation_update", {{"id", id}, {"pinned", true}}, meta_keys},
                          {"project_create", {{"input", {{"name", "Second"}}}}, project_keys},
                          {"projects_list", json::object(), project_keys},
                          {"project_get", {{"id", "Ordered"}}, project_keys},
                          {"project_update", {{"project", edited}}, project_keys},
                          {"attachment_import_bytes", {{"name", "a.txt"}, {"mime", "text/plain"}, {"dataBase64", "aGk="}},
                           attachment_keys}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = t_.call(c.command, c.args);
        ASSERT_TRUE(answer.ok()) << answer.message();
        // Compares the raw reply text, because the parsed value has already lost the member order.
        EXPECT_EQ(first_keys(answer.text), c.keys) << answer.text;
    }
}

TEST_F(ConversationCommands, CreateNormalizesTheTitle) {
    struct Case {
        json title;
        std::string expected;
    };
    // Outer blanks go and inner runs of spaces and tabs shrink to one space, a title with nothing
    // left gets the default, and 130 characters are cut to 120.
    Case const cases[] = {{"  two  \t words ", "two words"}, {"   ", "New chat"}, {std::string(130, 'x'), std::string(120, 'x')}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title.dump());
        EXPECT_EQ(create({{"title", c.title}})["title"], c.expected);
    }
}

TEST_F(ConversationCommands, CreateFindsTheProjectAndItsFolder) {
    auto folder = t_.root() / "site";
    fs::create_directories(folder);
    auto with_folder = project("Website redesign", folder);
    // The folder exists while the project is created and is removed afterwards, so the record
    // keeps a path that leads nowhere.
    auto gone_folder = t_.root() / "later-gone";
    fs::create_directories(gone_folder);
    auto without = project("Garden", gone_folder);
    fs::remove(gone_folder);
    set_workspace((t_.root() / "chosen").string());

    // Part of the name in another letter case is enough: "website" finds "Website redesign".
    auto meta = create({{"projectId", "website"}});
    EXPECT_EQ(meta["projectId"], with_folder["id"]);
    EXPECT_EQ(meta["cwd"], folder.string());

    // Capturing has to begin before the create that logs the warning.
    test::LogCapture logs;
    auto fallback = create({{"projectId", without["id"]}});
    EXPECT_EQ(fallback["cwd"], (t_.root() / "chosen").string());
    // Nothing in the test makes this folder, so its presence shows that the create made it on
    // falling back to the workspace.
    EXPECT_TRUE(fs::is_directory(t_.root() / "chosen"));
    EXPECT_TRUE(logs.contains(log::Level::Warn, "project folder " + gone_folder.string() + " is missing"));

    // Counted before the refused create, to show that a failed project lookup leaves no
    // conversation behind.
    auto before = t_.call("conversations_list").value.size();
    auto unknown = t_.call("conversation_create", {{"projectId", "nothing like it"}});
    EXPECT_EQ(unknown.code(), "not_found");
    EXPECT_EQ(t_.call("conversations_list").value.size(), before);
    // A blank project id means no project; it is not looked up and refused like an unknown one.
    EXPECT_EQ(create({{"projectId", "  "}})["projectId"], nullptr);
}

TEST_F(ConversationCommands, CreateRefusesAWorkspaceThatCannotExist) {
    // A folder cannot be made below a regular file, so creating the workspace fails whatever
    // rights the test runs with.
    std::ofstream(t_.root() / "a-file") << "x";
    set_workspace((t_.root() / "a-file" / "below").string());
    auto answer = t_.call("conversation_create");
    EXPECT_EQ(answer.code(), "workspace_unavailable");
    // The system's own reason follows the colon and differs between platforms, so the fixed text
    // before it and the advice after it are matched separately.
    EXPECT_NE(answer.message().find("Couldn't create the workspace folder \"" + (t_.root() / "a-file" / "below").string() + "\": "),
              std::string::npos);
    EXPECT_NE(answer.message().find("Pick another folder in Settings \u2192 Claude."), std::string::npos);
    EXPECT_EQ(t_.call("conversations_list").value, json::array());
}

TEST_F(ConversationCommands, UpdateChangesOnlyWhatIsGiven) {
    auto first = create();
    auto second = create();
    auto pinned = t_.call("conversation_update", {{"id", first["id"]}, {"pinned", true}});
    ASSERT_TRUE(pinned.ok()) << pinned.message();
    // Built from the create reply with one member changed, so comparing whole records also proves
    // that pinning leaves updatedAt alone.
    auto expected = first;
    expected["pinned"] = true;
    EXPECT_EQ(pinned.value, expected);
    EXPECT_EQ(t_.call("conversations_list").value[0]["id"], second["id"]);  // kept its place

    // Cleared so that the single event counted below comes from the update without changes, which
    // is still announced.
    t_.events().clear();
    auto nothing = t_.call("conversation_update", {{"id", second["id"]}});
    EXPECT_EQ(nothing.value, second);
    EXPECT_EQ(t_.events().named("chat://event").size(), 1u);

    auto renamed = t_.call("conversation_update", {{"id", second["id"]}, {"title", " Trip  plans "}});
    EXPECT_EQ(renamed.value["title"], "Trip plans");

    // The title is checked before the id is looked up: a blank title with an unknown id gives
    // invalid_input, and a good title then gives not_found. Create differs, as it turns a blank
    // title into the default.
    EXPECT_EQ(t_.call("conversation_update", {{"id", "unknown"}, {"title", " "}}).code(), "invalid_input");
    EXPECT_EQ(t_.call("conversation_update", {{"id", "unknown"}, {"title", "ok"}}).code(), "not_found");
    auto bad_type = t_.call("conversation_update", {{"id", first["id"]}, {"pinned", "yes"}});
    EXPECT_EQ(bad_type.message(), "invalid args `pinned` for command `conversation_update`: invalid type: string, expected a boolean");
}

TEST_F(ConversationCommands, DeleteHandlesEveryMixOfFileAndEntry) {
    auto both = create()["id"].get<std::string>();
    auto file_only = create()["id"].get<std::string>();
    auto entry_only = create()["id"].get<std::string>();
    // A file that the index lacks, and an index entry whose file is gone.
    test::write_file(conversations() / "loose.json",
                     R"({"id":"loose","title":"t","createdAt":"2026-01-01T00:00:00.000Z","updatedAt":"2026-01-01T00:00:00.000Z"})");
    // Removed without the app's knowledge, so the index still lists the conversation.
    fs::remove(conversations() / (entry_only + ".json"));
    (void)file_only;

    EXPECT_EQ(t_.call("conversation_delete", {{"id", both}}).value, nullptr);
    EXPECT_FALSE(fs::exists(conversations() / (both + ".json")));
    EXPECT_EQ(t_.call("conversation_delete", {{"id", "loose"}}).value, nullptr);
    EXPECT_FALSE(fs::exists(conversations() / "loose.json"));
    EXPECT_EQ(t_.call("conversation_delete", {{"id", entry_only}}).value, nullptr);
    auto listed = t_.call("conversations_list").value;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], file_only);

    // A second delete finds neither a file nor an entry, which gives the same code as an id that
    // never existed.
    EXPECT_EQ(t_.call("conversation_delete", {{"id", both}}).code(), "not_found");
    EXPECT_EQ(t_.call("conversation_delete", {{"id", "never-was"}}).code(), "not_found");

    // An opening brace alone is not valid JSON. Damage to the file must not keep the user from
    // deleting the conversation, so the delete goes on and leaves a warning.
    test::write_file(conversations() / (file_only + ".json"), "{");
    test::LogCapture logs;
    EXPECT_EQ(t_.call("conversation_delete", {{"id", file_only}}).value, nullptr);
    // The parser's own wording stands between this fragment and the next, and is left unchecked.
    EXPECT_TRUE(logs.contains(log::Level::Warn, "conversation file " + file_only + ".json is unreadable ("));
    EXPECT_TRUE(logs.contains(log::Level::Warn, "); deleting it anyway"));
    EXPECT_FALSE(fs::exists(conversations() / (file_only + ".json")));
    // An id with path parts gets a code of its own instead of not_found, which keeps ids from
    // reaching files outside the conversations folder.
    EXPECT_EQ(t_.call("conversation_delete", {{"id", "../x"}}).code(), "invalid_id");
}

TEST_F(ConversationCommands, DeleteRemovesOnlyAttachmentFoldersThatAreReallyTheirs) {
    // An empty mime type and base64 without its padding are both accepted; "aGk" stands for "hi".
    auto made = t_.call("attachment_import_bytes", {{"name", "a.txt"}, {"mime", ""}, {"dataBase64", "aGk"}});
    ASSERT_TRUE(made.ok());
    auto own_folder = fs::path(made.value["path"].get<std::string>()).parent_path();
    auto keep = t_.root() / "owner" / "keep.txt";
    fs::create_directories(keep.parent_path());
    std::ofstream(keep) << "mine";
    // A record that claims another id's folder name but points at the owner's file.
    json outside = made.value;
    outside["id"] = "c0ffee00-0000-4000-8000-000000000000";
    outside["path"] = keep.string();

    auto id = create()["id"].get<std::string>();
    json message = {{"id", "m1"}, {"role", "user"}, {"createdAt", "2026-01-01T00:00:00.000Z"},
                    {"blocks", json::array()}, {"attachments", {made.value, outside}}, {"status", "complete"}};
    // Edits the stored file directly, so the delete meets the attachment records exactly as
    // written here, including the one no import produced.
    auto file = json::parse(test::read_file(conversations() / (id + ".json")));
    file["messages"] = {message};
    test::write_file(conversations() / (id + ".json"), file.dump());

    ASSERT_TRUE(t_.call("conversation_delete", {{"id", id}}).ok());
    // Two records, two outcomes: the imported attachment loses its folder, while the file that the
    // altered record points at keeps its content. Removing the parent folder of whatever path a
    // record names would fail here.
    EXPECT_FALSE(fs::exists(own_folder));
    EXPECT_EQ(test::read_file(keep), "mine");
}

}  // namespace
}  // namespace orvo::chat
