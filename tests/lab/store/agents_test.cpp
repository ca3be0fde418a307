#include "lab/store/agents.h"

#include <functional>

#include <nlohmann/json.hpp>

#include "../lab_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

class Agents : public StoreTest {
protected:
    store::NewAgent agent(std::string name = "Macro Rates Analyst") {
        return {.name = std::move(name),
                .title = "  Macro Rates Analyst  ",
                .description = " Studies rates. ",
                .department = Department::Fundamental,
                .role = AgentRole::Analyst,
                .reports_to = "cqro",
                .profiles = {"core", "data"},
                .system_prompt = "  You study rates.\n",
                .created_by = "cqro",
                .created_reason = "  Rates need their own analyst. "};
    }
    std::int64_t code_counter() { return read::counter(store_, "dynamic_agent_code"); }
};

TEST(AgentSlug, Table) {
    struct Case {
        std::string name;
        std::string slug;
    } const cases[] = {
        {"Macro Rates Analyst", "macro-rates-analyst"},
        {"  FX / Carry!!  ", "fx-carry"},
        {"Café Flow", "caf-flow"},
        {"rates-analyst", "rates-analyst"},
        {"!!!", ""},
        {"Ελληνικά", ""},
        {"\xE2\x84\xAA" "elvin", "kelvin"},           // the Kelvin sign lowers to an ASCII k
        {"\xC4\xB0stanbul", "i-stanbul"},             // İ lowers to i and a combining dot
        {std::string(60, 'a'), std::string(40, 'a')},
        {std::string(39, 'a') + " b", std::string(39, 'a')},
        {"bad \xFF byte", "bad-byte"},
    };
    for (auto const& c : cases) EXPECT_EQ(store::agent_slug(c.name), c.slug) << c.name;
}

TEST_F(Agents, CreatedAgentReadsBack) {
    auto created = store::insert_agent(store_, agent());
    ASSERT_TRUE(created) << created.error().fmt();
    EXPECT_EQ(created->id, "dyn-macro-rates-analyst");
    EXPECT_EQ(created->code, "X-1");
    EXPECT_EQ(created->title, "Macro Rates Analyst");
    EXPECT_EQ(created->description, "Studies rates.");
    EXPECT_EQ(created->system_prompt, "  You study rates.\n");
    EXPECT_EQ(created->created_reason, "Rates need their own analyst.");
    EXPECT_EQ(created->department, Department::Fundamental);
    EXPECT_EQ(created->role, AgentRole::Analyst);
    EXPECT_EQ(created->reports_to, "cqro");
    EXPECT_EQ(created->critic_of, std::nullopt);
    EXPECT_EQ(created->profiles, (std::vector<std::string>{"core", "data"}));
    EXPECT_TRUE(created->enabled);
    EXPECT_EQ(created->created_at, "2025-03-04T05:06:07.089Z");
    EXPECT_EQ(created->updated_at, created->created_at);
    EXPECT_EQ(read::text(store_, "agents", "profiles"), "[\"core\",\"data\"]");
    EXPECT_EQ(read::joined(store_, "agents", {"department", "role"}, {}, "/"), "fundamental/analyst");

    auto found = store::find_dynamic_agent(store_, "dyn-macro-rates-analyst");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->code, "X-1");
    EXPECT_EQ(*store::find_dynamic_agent(store_, "cqro"), std::nullopt);
}

TEST_F(Agents, RefusalsBeforeTheSavepointTouchNothing) {
    struct Case {
        std::function<void(store::NewAgent&)> change;
        std::string message;
    } const cases[] = {
        {[](auto& a) { a.name = "?? --"; }, "The agent needs a name with letters or digits."},
        {[](auto& a) { a.name = "Ωμέγα"; }, "The agent needs a name with letters or digits."},
        {[](auto& a) { a.created_reason = " \u3000\n"; }, "A new agent needs a documented reason."},
        {[](auto& a) { a.system_prompt = "\t "; }, "A new agent needs a system prompt."},
    };
    for (auto const& c : cases) {
        auto a = agent();
        c.change(a);
        auto refused = store::insert_agent(store_, a);
        ASSERT_FALSE(refused) << c.message;
        EXPECT_EQ(refused.error().code(), "invalid_input");
        EXPECT_EQ(refused.error().fmt(), c.message);
    }
    EXPECT_EQ(read::count(store_, "counters"), 0);
    EXPECT_EQ(read::count(store_, "agents"), 0);
}

TEST_F(Agents, SameSlugIsRefusedWithoutUsingACode) {
    ASSERT_TRUE(store::insert_agent(store_, agent("Rates Analyst")));
    auto second = store::insert_agent(store_, agent("rates-analyst"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code(), "already_exists");
    EXPECT_EQ(second.error().fmt(), "An agent with the id dyn-rates-analyst already exists.");
    EXPECT_EQ(code_counter(), 1);
    auto third = store::insert_agent(store_, agent("Credit Analyst"));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->code, "X-2");
}

TEST_F(Agents, CapCountsDisabledAgentsAndComesBeforeTheIdCheck) {
    for (int i = 1; i <= 6; ++i) ASSERT_TRUE(store::insert_agent(store_, agent("Analyst " + std::to_string(i))));
    for (auto id : {"dyn-analyst-1", "dyn-analyst-2"}) update("agents", id, {{"enabled", 0}});
    for (auto name : {"Analyst 7", "Analyst 1"}) {
        auto refused = store::insert_agent(store_, agent(name));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), "limit_reached");
        EXPECT_EQ(refused.error().fmt(), "The lab already has 6 dynamic agents (the maximum).");
    }
    EXPECT_EQ(code_counter(), 6);
}

TEST_F(Agents, FailedInsertRollsTheCodeBack) {
    // The insert itself fails after the code was taken.
    ASSERT_TRUE(store::plant_failure(store_.db(), {.table = "agents", .message = "insert refused"}));
    auto failed = store::insert_agent(store_, agent());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().fmt().find("insert refused"), std::string::npos);
    EXPECT_EQ(code_counter(), 0);
    ASSERT_TRUE(store::stop_failure(store_.db(), "agents"));
    EXPECT_EQ(store::insert_agent(store_, agent())->code, "X-1");
}

TEST_F(Agents, BadStoredTextsNameTheirColumn) {
    ASSERT_TRUE(store::insert_agent(store_, agent()));
    struct Case {
        store::Ident column;
        char const* stored;
        char const* expected;
    } const cases[] = {
        {"role", "Critic", "column role: unknown value \"Critic\""},
        {"department", "macro", "column department: unknown value \"macro\""},
        {"profiles", "[1]", "column profiles:"},
    };
    for (auto const& c : cases) {
        update_all("agents", {{"role", "analyst"}, {"department", "fundamental"}, {"profiles", "[]"}});
        update_all("agents", {{c.column, c.stored}});
        auto read = store::find_dynamic_agent(store_, "dyn-macro-rates-analyst");
        ASSERT_FALSE(read) << c.column.view();
        EXPECT_EQ(read.error().kind(), store::LabStoreError::Kind::Sqlite);
        EXPECT_NE(read.error().fmt().find(c.expected), std::string::npos) << read.error().fmt();
    }
}

TEST(AgentRoles, NamesAndParsing) {
    EXPECT_EQ(store::role_name(AgentRole::Auditor), nlohmann::json("auditor"));
    EXPECT_EQ(store::parse_department("backtesting"), Department::Backtesting);
    EXPECT_EQ(store::parse_department("Technical"), std::nullopt);
    EXPECT_EQ(store::parse_agent_role("critic"), AgentRole::Critic);
    EXPECT_EQ(store::parse_agent_role("critic "), std::nullopt);
}

}  // namespace
}  // namespace orvo::lab::test
