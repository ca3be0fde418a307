/*
 * Checks the command table and the dispatcher that answers calls by it. A call goes by name to a
 * table entry, then to the handler registered for it, and comes back through a reply as resolved,
 * rejected or not found. Most tests start a TestApp without its setup, add small handlers under
 * real command names and compare the answers, since a handler needs a name the table knows.
 * Covered on the way are the thread a handler runs on, the exact texts of refusals, failures whose
 * bytes can't be sent as they are, and calls made at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/unicode.h"
#include "core/args.h"
#include "core/dispatcher.h"
#include "support/harness.h"

namespace orvo {
namespace {

using nlohmann::json;
using test::Answer;
using test::TestApp;

// A command added, removed or moved between sync and async has to change these figures. Only the
// 42 is counted by kind; the 85 is the rest of 127.
TEST(CommandTable, Holds127UniqueNamesOf42SyncAnd85Async) {
    auto table = core::command_table();
    EXPECT_EQ(table.size(), 127u);
    std::set<std::string_view> names;
    for (auto const& spec : table)
        names.insert(spec.name);
    EXPECT_EQ(names.size(), 127u);
    auto sync = std::count_if(table.begin(), table.end(), [](auto const& s) { return s.kind == core::CommandKind::Sync; });
    EXPECT_EQ(sync, 42);
    // Looks up each entry by its own name, so an entry that the table lists but the lookup can't
    // reach, or confuses with another, is caught.
    for (auto const& spec : table) {
        SCOPED_TRACE(std::string(spec.name));
        auto found = core::find_command(spec.name);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name, spec.name);
    }
}

TEST(CommandTable, MatchesExactlyAndOnlyWithinTheLengthRange) {
    struct Case {
        char const* name;
        bool found;
    };
    // Several refused names are one step from a real one: `project_get` with a capital, with a
    // trailing space, or short of its last letter. A lookup that folded case, trimmed or matched
    // by prefix would accept them.
    Case const cases[] = {
        {"lab_kb", true},                    // shortest name, 6 bytes
        {"attachment_import_bytes", true},   // longest names, 23 bytes
        {"agent_forget_controller", true},
        {"lab_k", false},                    // 5 bytes
        {"attachment_import_bytesX", false}, // 24 bytes
        {"Project_get", false},
        {"project_get ", false},
        {"project_ge", false},
        {"PROJECT_GET", false},
        {"project_get", true},
        {"", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::find_command(c.name).has_value(), c.found);
    }
    // The kind belongs to the single command, not to its prefix: two vault commands differ here.
    EXPECT_EQ(core::find_command("vault_list")->kind, core::CommandKind::Sync);
    EXPECT_EQ(core::find_command("vault_status")->kind, core::CommandKind::Async);
    EXPECT_EQ(core::find_command("app_ready")->kind, core::CommandKind::Async);
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShellWithTheExactText) {
    TestApp t({.subsystems = lib::Subsystems::none()});
    for (auto name : {"Project_get", "project_get ", "no_such_command", "x"}) {
        SCOPED_TRACE(name);
        auto answer = t.call(name);
        EXPECT_EQ(answer.kind, Answer::Kind::NotFound);
        // The answer is a bare text with the name quoted as it was sent, the trailing space of
        // `project_get ` included.
        EXPECT_EQ(answer.value, json(std::string("Command ") + name + " not found"));
    }
}

TEST(Dispatcher, ACommandWhoseSubsystemRegisteredNoHandlerAnswersAClearRecord) {
    TestApp t({.subsystems = lib::Subsystems::none()});
    // A dispatcher of its own, with nothing registered: every table name is known but has no handler.
    core::Dispatcher bare(t.app());
    std::string text;
    // Starts at the outcome that is not expected, so the check below also fails if the reply never
    // comes.
    auto outcome = core::ReplyHandle::Outcome::Resolved;
    // The reply writes into locals of this test, which are read as soon as the call returns; the
    // refusal therefore has to arrive before that.
    bool known = bare.invoke_handler({"lab_snapshot", nullptr, "main",
                                      core::ReplyHandle([&](core::ReplyHandle::Outcome o, std::string const& answer) {
                                          outcome = o;
                                          text = answer;
                                      })});
    // The return value tells whether the name is in the table, not whether the command succeeded:
    // it is true here although the reply is a rejection.
    ASSERT_TRUE(known);
    ASSERT_EQ(outcome, core::ReplyHandle::Outcome::Rejected);
    auto record = json::parse(text);
    EXPECT_EQ(record["code"], "unavailable");
    EXPECT_NE(record["message"].get<std::string>().find("lab_snapshot"), std::string::npos);
}

TEST(Dispatcher, SyncHandlersReplyInsideTheCallAndAsyncOnesOnTheRuntime) {
    TestApp t({.run_setup = false});
    // Both start as the id of no thread, which equals no running thread's id, so the sync check
    // fails if its handler never ran.
    std::thread::id sync_thread, async_thread;
    t.dispatcher().add("quick_expand", [&](App&, core::Args const&) -> Result<json> {
        sync_thread = std::this_thread::get_id();
        return json{{"ok", true}};
    });
    t.dispatcher().add("chat_send", [&](App&, core::Args const&) -> Result<json> {
        async_thread = std::this_thread::get_id();
        return json(nullptr);
    });
    // The two names matter: the dispatcher picks the thread by the table's kind for the name, and
    // both handlers are registered in the same way.
    EXPECT_TRUE(t.call("quick_expand").ok());
    EXPECT_EQ(sync_thread, std::this_thread::get_id());
    auto answer = t.call("chat_send");
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(answer.value, json(nullptr));
    // Reading async_thread here is in order because the call has its answer, and the handler wrote
    // the id before returning.
    EXPECT_NE(async_thread, std::this_thread::get_id());
}

// After a failed start nothing may run against the state it never set up: every command, sync or async, with a
// handler or without, is refused before its handler runs.
TEST(Dispatcher, RefusingAllRunsNoHandler) {
    TestApp t({.run_setup = false});
    // Atomic because chat_send, were it let through, would count on a runtime thread.
    std::atomic<int> ran{0};
    for (auto name : {"quick_expand", "chat_send"})
        t.dispatcher().add(name, [&](App&, core::Args const&) -> Result<json> {
            ++ran;
            return json(nullptr);
        });
    // Comes after the handlers are added, so the refusal has to override handlers already in
    // place.
    t.dispatcher().refuse_all();
    for (auto name : {"quick_expand", "chat_send", "lab_snapshot"}) {
        SCOPED_TRACE(name);
        auto answer = t.call(name);
        EXPECT_EQ(answer.kind, Answer::Kind::Rejected);
        // `lab_snapshot` has no handler here and still gets `not_ready`, not the `unavailable` of
        // a command without one: the refusal is decided first.
        EXPECT_EQ(answer.value["code"], "not_ready");
    }
    // Names outside the table keep their own answer even now, so the lookup comes before the
    // refusal.
    EXPECT_EQ(t.call("no_such_command").kind, Answer::Kind::NotFound);
    EXPECT_EQ(ran.load(), 0);
}

TEST(Dispatcher, AnErrorIsRejectedAsItsRecordAndAnUnencodableResultAsText) {
    TestApp t({.run_setup = false});
    t.dispatcher().add("project_update", [](App&, core::Args const&) -> Result<json> {
        return AppError::coded("not_found", "That project no longer exists.");
    });
    // This handler succeeds: a JSON value may hold the byte ff, and only writing it out as text
    // fails. The dispatcher has to turn that late failure into a rejection.
    t.dispatcher().add("project_delete", [](App&, core::Args const&) -> Result<json> { return json("bad \xff"); });
    auto failed = t.call("project_update");
    ASSERT_EQ(failed.kind, Answer::Kind::Rejected);
    EXPECT_EQ(failed.value, (json{{"code", "not_found"}, {"message", "That project no longer exists."}}));
    auto unencodable = t.call("project_delete");
    ASSERT_EQ(unencodable.kind, Answer::Kind::Rejected);
    // Stops here if the answer is no object, as indexing a JSON string by key would throw.
    ASSERT_TRUE(unencodable.value.is_object()) << unencodable.text;
    EXPECT_EQ(unencodable.value["code"], "error");
    EXPECT_TRUE(unencodable.message().starts_with("The answer couldn't be sent: ")) << unencodable.message();
}

// Messages built from a library's exception text or from outside bytes may hold bytes that are not UTF-8;
// each kind still arrives as its whole record (or its text), the bytes replaced.
TEST(Dispatcher, ARejectionCarryingBytesThatAreNotUtf8ArrivesWholeWithThemReplaced) {
    TestApp t({.run_setup = false});
    // Gives the parser's own complaint about the byte ff inside a string; that message quotes what
    // was read last, so it carries the bad byte along.
    auto parse_text = [] {
        try {
            auto never = json::parse(std::string("{\"a\":\"\xff\"}"));
            return never.dump();
        } catch (json::exception const& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    struct Case {
        char const* command;
        std::function<Result<json>()> fails;
        char const* code;
        char const* kept;  // a part of the message that arrives as it was
    };
    // Two cases return coded errors and keep their codes; two throw, and arrive as `error`. The
    // bytes are bad in different ways: ff and fe never occur in UTF-8, c3 needs a continuation
    // byte but is followed by 28, a bracket, and e2 82 is a three-byte sequence cut short.
    std::vector<Case> const cases = {
        {"project_update",
         [&]() -> Result<json> { return AppError::coded("bad_results", "results.json is not valid JSON: " + parse_text()); },
         "bad_results", "results.json is not valid JSON: [json.exception.parse_error"},
        {"project_delete", []() -> Result<json> { throw std::runtime_error("worker said \xc3\x28 and stopped"); },
         "error", " and stopped"},
        {"project_create",
         []() -> Result<json> {
             throw std::filesystem::filesystem_error("can't open", std::filesystem::path("/tmp/report-\xfe.csv"),
                                                     std::make_error_code(std::errc::permission_denied));
         },
         "error", "can't open"},
        {"project_get",
         []() -> Result<json> { return AppError::coded("invalid_input", "\"\xe2\x82\" is not a project id."); },
         "invalid_input", " is not a project id."},
    };
    // `c` refers to the vector's element, not to a copy, so `cases` must stay unchanged for as
    // long as the commands are called.
    for (auto const& c : cases) t.dispatcher().add(c.command, [&c](App&, core::Args const&) { return c.fails(); });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = t.call(c.command);
        ASSERT_EQ(answer.kind, Answer::Kind::Rejected);
        EXPECT_TRUE(unicode::is_valid_utf8(answer.text)) << answer.text;
        // These three bytes are U+FFFD, the replacement character: the bad bytes must be visibly
        // replaced, not dropped.
        EXPECT_NE(answer.text.find("\xef\xbf\xbd"), std::string::npos) << answer.text;
        EXPECT_EQ(answer.code(), c.code);
        EXPECT_NE(answer.message().find(c.kept), std::string::npos) << answer.message();
    }
}

// Commands shaped like conversation_update and project_create read their arguments strictly.
Result<json> read_like_conversation_update(App&, core::Args const& args) {
    // A failed read returns its refusal at once, so the order of the reads picks the one reported:
    // with an empty record `id` is named, though `pinned` is missing too.
    auto id = TRY(args.required<std::string>("id"));
    auto pinned = TRY(args.required<bool>("pinned"));
    auto title = TRY(args.optional<std::string>("title"));
    return json{{"id", id}, {"pinned", pinned}, {"title", title ? json(*title) : json(nullptr)}};
}

Result<json> read_like_project_create(App&, core::Args const& args) {
    // The reader reports only its own part, such as \"missing field `name`\"; required_with puts
    // the argument and the command in front of it.
    return args.required_with("input", [](json const& v) -> Result<json> {
        // The text given here ends the refusal of anything but an object: for [1, 2] it reads
        // \"invalid type: sequence, expected struct ProjectCreateInput\".
        auto record = TRY(json_read::Record::open(v, "struct ProjectCreateInput"));
        auto name = TRY(record.field<std::string>("name"));
        auto color = TRY(record.optional_field<std::string>("color"));
        return json{{"name", name}, {"color", color ? json(*color) : json(nullptr)}};
    });
}

TEST(Dispatcher, ArgumentsAreReadStrictlyWithTheExactRefusals) {
    TestApp t({.run_setup = false});
    int runs = 0;
    auto counted = [&](auto reader) {
        return [&runs, reader](App& app, core::Args& args) {
            auto result = reader(app, args);
            // Counts accepted reads only. A plain int will do, as the calls go one at a time and
            // each is answered before the count is read.
            if (result) ++runs;
            return result;
        };
    };
    t.dispatcher().add("conversation_update", counted(read_like_conversation_update));
    t.dispatcher().add("project_create", counted(read_like_project_create));
    struct Case {
        char const* name;
        char const* command;
        json args;
        char const* refusal;  // null: accepted
    };
    // The empty record is spelt json::object() because empty braces would make a null instead.
    Case const cases[] = {
        {"all present, unknown keys ignored, null optional", "conversation_update",
         {{"id", "a1"}, {"pinned", true}, {"title", nullptr}, {"extra", 5}}, nullptr},
        {"missing required key", "conversation_update", json::object(),
         "invalid args `id` for command `conversation_update`: command conversation_update missing required key id"},
        {"wrong type", "conversation_update", {{"id", "a1"}, {"pinned", "yes"}},
         "invalid args `pinned` for command `conversation_update`: invalid type: string, expected a boolean"},
        {"wrong type of an optional", "conversation_update", {{"id", "a1"}, {"pinned", true}, {"title", 3}},
         "invalid args `title` for command `conversation_update`: invalid type: integer, expected a string"},
        {"a record, unknown keys ignored", "project_create", {{"input", {{"name", "Home"}, {"color", nullptr}}}, {"extra", 5}},
         nullptr},
        {"record missing a field", "project_create", {{"input", {{"color", "red"}}}},
         "invalid args `input` for command `project_create`: missing field `name`"},
        {"record of the wrong type", "project_create", {{"input", {1, 2}}},
         "invalid args `input` for command `project_create`: invalid type: sequence, expected struct ProjectCreateInput"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int before = runs;
        auto answer = t.call(c.command, c.args);
        if (!c.refusal) {
            EXPECT_TRUE(answer.ok()) << answer.value.dump();
            EXPECT_EQ(runs, before + 1);
        } else {
            ASSERT_EQ(answer.kind, Answer::Kind::Rejected);
            EXPECT_EQ(answer.value, json(c.refusal));  // a bare text, not a record
            EXPECT_EQ(runs, before);
        }
    }
}

TEST(Dispatcher, ConcurrentAsyncCallsEachGetTheirOwnReply) {
    TestApp t({.run_setup = false});
    t.dispatcher().add("lab_sessions", [](App&, core::Args const& args) -> Result<json> {
        auto n = TRY(args.required<int>("limit"));
        // Sleeps 0, 1 or 2 ms by the number, so that replies tend to finish out of order: 2 waits
        // 2 ms while 3 doesn't wait. A reply handed to the wrong caller then shows as a wrong
        // number.
        std::this_thread::sleep_for(std::chrono::milliseconds(n % 3));
        return json(n);
    });
    std::vector<std::thread> callers;
    std::atomic<int> right{0};
    for (int i = 0; i < 16; ++i)
        callers.emplace_back([&, i] {
            // Each thread has its own `i`, copied when it starts, and counts only if exactly that
            // number comes back.
            if (t.call("lab_sessions", {{"limit", i}}).value == json(i)) ++right;
        });
    // The threads use `t` and `right` by reference, so they must end before the count is read and
    // the app goes.
    for (auto& c : callers) c.join();
    EXPECT_EQ(right.load(), 16);
}

}  // namespace
}  // namespace orvo
