#include <gtest/gtest.h>

#include "chat/fixture.h"
#include "chat/store/records.h"
#include "chat/store/store.h"
#include "support/killed_child.h"

namespace orvo::chat::store {
namespace {

namespace fs = std::filesystem;

// Starts the helper, lets it finish `saves` saves and kills it mid-way through the next ones.
void run_and_kill(fs::path const& root, int saves) {
    auto run = test::kill_after_lines(ORVO_SAVE_LOOP_HELPER, {root.string()}, saves);
    ASSERT_EQ(run.lines, saves) << "the helper stopped on its own";
    ASSERT_TRUE(run.signaled);
}

TEST(ConversationStoreDurability, SavesKilledMidWayLeaveEveryFileReadableAndTheIndexCatchesUp) {
    test::TempDir dir;
    auto folder = dir / "roaming" / "app.orvo.desktop" / "conversations";
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        run_and_kill(dir.path(), 2 + round * 5);
        std::size_t checked = 0;
        for (auto const& entry : fs::directory_iterator(folder)) {
            auto name = entry.path().filename().string();
            if (entry.path().extension() != ".json") continue;  // the writer's temporary files
            SCOPED_TRACE(name);
            auto text = test::read_file(entry.path());
            if (name == "index.json") {
                auto index = parse_index(text);
                ASSERT_TRUE(index) << index.error().text();
                ASSERT_EQ(index->size(), 1u);
            } else {
                auto conversation = parse_conversation(text);
                ASSERT_TRUE(conversation) << conversation.error().text();
                EXPECT_GE(conversation->messages.size(), static_cast<std::size_t>(2 + round * 5));
            }
            ++checked;
        }
        EXPECT_EQ(checked, 2u);

        // The index may lag the last saves the kill cut short; the next start brings it level with the file.
        test::Core core(dir.path());
        ASSERT_TRUE(store::init(core.app()));
        auto conversation = store::load(core.app(), "loop");
        ASSERT_TRUE(conversation) << conversation.error().text();
        auto metas = store::list(core.app());
        ASSERT_TRUE(metas);
        ASSERT_EQ(metas->size(), 1u);
        EXPECT_EQ((*metas)[0].message_count, conversation->messages.size());
    }
}

}  // namespace
}  // namespace orvo::chat::store
