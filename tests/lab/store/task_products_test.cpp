// What a task produced: the strategy versions come from the task's events, which may name a version twice or
// not at all, and the records of other tasks never count.
#include "lab/store/events.h"
#include "lab/store/task_products.h"
#include "../records_fixture.h"

namespace orvo::lab::test {
namespace {

using store::TaskProduct;

// Adds two shorthands to the records fixture: one stores an event for a given task, the other
// returns a task's product ids of one kind.
class TaskProducts : public RecordsTest {
protected:
    void event(std::string kind, std::string task, std::optional<nlohmann::json> detail) {
        auto e = events::NewEvent::of(std::move(kind), "strategy");
        e.task_id = std::move(task);
        e.detail = std::move(detail);
        auto stored = store::insert_event(store_, std::move(e));
        ASSERT_TRUE(stored) << stored.error().fmt();
    }
    // A function that returns a value cannot use ASSERT, so a failed lookup is recorded with
    // EXPECT and an empty list is returned in its place.
    std::vector<std::string> ids(TaskProduct product, std::string const& task) {
        auto found = store::task_product_ids(store_, product, task);
        EXPECT_TRUE(found) << found.error().fmt();
        return found ? *found : std::vector<std::string>{};
    }
};

TEST_F(TaskProducts, StrategyVersionsComeOnceEachInEventOrder) {
    // Of the six events for TSK-000001, the first two supply STV-0002 and STV-0001. The third
    // repeats STV-0002, the next two name no version, and the tool_call is of a kind that does not
    // count. The order is that of first mention, not of the ids.
    event("strategy_revised", "TSK-000001", nlohmann::json{{"strategyVersionId", "STV-0002"}});
    event("strategy_created", "TSK-000001", nlohmann::json{{"strategyVersionId", "STV-0001"}});
    event("strategy_revised", "TSK-000001", nlohmann::json{{"strategyVersionId", "STV-0002"}});
    event("strategy_created", "TSK-000001", nlohmann::json{{"other", 1}});
    event("strategy_created", "TSK-000001", std::nullopt);
    event("tool_call", "TSK-000001", nlohmann::json{{"strategyVersionId", "STV-0009"}});
    event("strategy_created", "TSK-000002", nlohmann::json{{"strategyVersionId", "STV-0003"}});

    EXPECT_EQ(ids(TaskProduct::StrategyVersions, "TSK-000001"), (std::vector<std::string>{"STV-0002", "STV-0001"}));
    EXPECT_EQ(ids(TaskProduct::StrategyVersions, "TSK-000002"), (std::vector<std::string>{"STV-0003"}));
    EXPECT_TRUE(ids(TaskProduct::StrategyVersions, "TSK-000003").empty());
}

TEST_F(TaskProducts, RecordsCountForTheirOwnTaskOnly) {
    auto first = hypothesis("First");
    review(first.id, {});  // stored by TSK-000001
    // Only the hypothesis moves to TSK-000002; its review stays with TSK-000001, which shows that
    // a review is counted by its own task and not by that of the hypothesis it concerns. "Second"
    // is stored after the move and must show up under neither task.
    update_all("hypotheses", {{"task_id", "TSK-000002"}});
    hypothesis("Second");

    EXPECT_EQ(ids(TaskProduct::Reviews, "TSK-000001").size(), 1u);
    EXPECT_TRUE(ids(TaskProduct::Reviews, "TSK-000002").empty());
    EXPECT_EQ(ids(TaskProduct::Hypotheses, "TSK-000002"), (std::vector<std::string>{first.id}));
    EXPECT_TRUE(ids(TaskProduct::Hypotheses, "TSK-000001").empty());
}

}  // namespace
}  // namespace orvo::lab::test
