// The command table's argument records: every entry parses into camelCase members named once, and a
// handler's read is held to its entry by name and kind.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/args.h"
#include "core/command_args.h"

namespace orvo::core {
namespace {

TEST(CommandArgs, EveryEntryParsesIntoMembersNamedOnceWithAnAnswer) {
    for (auto const& spec : command_table()) {
        SCOPED_TRACE(std::string(spec.name));
        auto members = arg_members(spec.args);
        ASSERT_TRUE(members) << spec.args;
        std::set<std::string_view> names;
        // insert answers false for a name already in the set, so a member declared twice in one
        // entry fails here with its name.
        for (auto const& m : *members) EXPECT_TRUE(names.insert(m.name).second) << m.name;
        EXPECT_FALSE(spec.answer.empty());
    }
}

// The semicolon between `limit` and `strategyId` lies inside braces and the one in 'a;b' inside
// quotes, so only the one after the closing brace splits: two members, not four.
TEST(CommandArgs, MembersSplitOnlyAtTheTopLevel) {
    auto members = arg_members("query: { limit: number; strategyId?: string }; service?: 'a;b' | 'c'");
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ((*members)[0].name, "query");
    EXPECT_EQ((*members)[0].type, "{ limit: number; strategyId?: string }");
    EXPECT_FALSE((*members)[0].optional);
    EXPECT_EQ((*members)[1].name, "service");
    EXPECT_EQ((*members)[1].type, "'a;b' | 'c'");
    EXPECT_TRUE((*members)[1].optional);
    // Empty text is a valid entry with no members, while malformed text gives no list at all;
    // callers have to tell the two apart.
    EXPECT_TRUE(arg_members("")->empty());
    // Refused in turn: no colon after the name, a name starting with a capital, and a name without
    // a type.
    EXPECT_FALSE(arg_members("id string"));
    EXPECT_FALSE(arg_members("Id: string"));
    EXPECT_FALSE(arg_members("id: "));
}

TEST(CommandArgs, AReadIsHeldToItsEntryByNameAndKind) {
    // A spec made up for the test, so that edits to the real table can't change what these cases
    // mean.
    CommandSpec const spec{"probe", CommandKind::Sync, "test",
                           "id: string; limit?: number | null; on: boolean; paths: string[]; service: 'a' | 'b'; "
                           "input: VaultEntryInput; query: { limit: number }",
                           "null"};
    struct Case {
        char const* key;
        ArgRead read;
        bool agrees;
    };
    // A union is judged by what its members are: `number | null` reads as a number, 'a' | 'b' as a
    // string. An inline record such as `query` agrees with Any but not with Number, and names are
    // matched by case, so `Id` is not `id`.
    Case const cases[] = {
        {"id", ArgRead::String, true},        {"id", ArgRead::Number, false},
        {"limit", ArgRead::Number, true},     {"limit", ArgRead::String, false},
        {"on", ArgRead::Boolean, true},       {"on", ArgRead::String, false},
        {"paths", ArgRead::StringList, true}, {"paths", ArgRead::String, false},
        {"service", ArgRead::String, true},   {"service", ArgRead::Boolean, false},
        {"input", ArgRead::String, true},     // a named type is the page's: any read
        {"query", ArgRead::Any, true},        {"query", ArgRead::Number, false},
        {"missing", ArgRead::Any, false},     {"Id", ArgRead::String, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.key));
        // An empty result means the read agrees with its entry, hence the negation.
        EXPECT_EQ(!declared_read_fault(spec, c.key, c.read).has_value(), c.agrees);
    }
    EXPECT_EQ(*declared_read_fault(spec, "missing", ArgRead::Any), "`probe` reads `missing`, which its table entry does not declare");
}

#ifndef NDEBUG
TEST(CommandArgsDeathTest, AHandlerReadingAnUndeclaredArgumentStopsADebugBuild) {
    // In this style the child process runs the test binary afresh instead of going on from a fork,
    // which suits a program that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    nlohmann::json record = {{"id", "v1"}, {"force", true}};
    Args args("vault_delete", record);
    EXPECT_TRUE(args.required<std::string>("id"));
    // The read dies in a child process, so the parent goes on with `args` unharmed; the text is
    // matched as a pattern against the child's stderr.
    EXPECT_DEATH((void)args.optional<bool>("force"), "`vault_delete` reads `force`, which its table entry does not declare");
    EXPECT_DEATH((void)args.required<bool>("id"), "`vault_delete` reads `id` as another kind");
    // A name outside the table is not checked.
    Args loose("not_a_command", record);
    EXPECT_TRUE(loose.required<bool>("force"));
}
#endif

}  // namespace
}  // namespace orvo::core
