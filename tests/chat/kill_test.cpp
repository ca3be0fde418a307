/*
 * Kills a saving process after ever more saves and checks that the files it leaves can still be
 * parsed. Each round spawns a helper on the same temporary folder, counts the lines it prints
 * through a pipe, ends it with SIGKILL and reads the folder back. A later round therefore starts
 * from what the earlier kill left behind.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "chat/fixture.h"
#include "chat/store/records.h"
#include "chat/store/store.h"

extern char** environ;

namespace orvo::chat {
namespace {

namespace fs = std::filesystem;

// Starts the helper, lets it finish `saves` saves and kills it mid-way through the next ones.
void run_and_kill(fs::path const& root, int saves) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = ORVO_SAVE_LOOP_HELPER;
    std::string folder = root.string();
    char* argv[] = {program.data(), folder.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // This process must have closed its write end by now: with a copy still open here, fgets would
    // wait for ever on a helper that died early instead of seeing end of file.
    FILE* lines = ::fdopen(out[0], "r");
    char line[64];
    int seen = 0;
    while (seen < saves && std::fgets(line, sizeof line, lines)) ++seen;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(lines);
    ASSERT_EQ(seen, saves) << "the helper stopped on its own";
    ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(ConversationStoreDurability, SavesKilledMidWayLeaveEveryFileReadable) {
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
                // A lower bound, since the helper may finish further saves between the last line
                // read and the kill.
                EXPECT_GE(conversation->messages.size(), static_cast<std::size_t>(2 + round * 5));
            }
            ++checked;
        }
        // The index and one conversation; without this count an empty folder would pass.
        EXPECT_EQ(checked, 2u);
    }
}

}  // namespace
}  // namespace orvo::chat
