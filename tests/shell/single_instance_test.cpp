// The single-instance lock and the hand-over socket between a second start and the first.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/shell/single_instance.h"
#include "support/temp_dir.h"

namespace orvo {
namespace {

// Collects what a serving primary hands to its caller (on the serving thread).
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<lib::shell::HandOver> messages;

    std::function<void(lib::shell::HandOver)> handler() {
        return [this](lib::shell::HandOver message) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(message));
            changed.notify_all();
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

// A peer that connects to the hand-over socket and says nothing.
int connect_silently(std::filesystem::path const& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

// True once the other side has closed the connection (waits up to ten seconds).
bool closed_by_server(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(ShellSingleInstance, SecondStartHandsOverToTheFirst) {
    test::TempDir dir;
    auto first = lib::shell::SingleInstance::acquire(dir / "run", "app.test");
    ASSERT_TRUE(first);
    ASSERT_EQ((*first)->role(), lib::shell::SingleInstance::Role::Primary);
    EXPECT_FALSE((*first)->listen_error());
    struct stat info{};
    ASSERT_EQ(::stat((dir / "run").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    Received received;
    (*first)->serve(received.handler());

    auto second = lib::shell::SingleInstance::acquire(dir / "run", "app.test");
    ASSERT_TRUE(second);
    ASSERT_EQ((*second)->role(), lib::shell::SingleInstance::Role::Secondary);
    EXPECT_TRUE((*second)->hand_over({{"orvo", "--autostart", "ü"}, "/home/x"}, std::chrono::seconds(10)));
    ASSERT_EQ(received.count(), 1u);
    EXPECT_EQ(received.messages[0].args, (std::vector<std::string>{"orvo", "--autostart", "ü"}));
    EXPECT_EQ(received.messages[0].cwd, "/home/x");

    // Once the first instance is gone, the next start takes over, even with the old socket file left.
    first->reset();
    second->reset();
    auto third = lib::shell::SingleInstance::acquire(dir / "run", "app.test");
    ASSERT_TRUE(third);
    EXPECT_EQ((*third)->role(), lib::shell::SingleInstance::Role::Primary);
}

// The lock sits with the data folder: a start given another runtime folder (or none) is still the second
// start on that data, and reaches the running instance through the socket path the lock file holds.
TEST(ShellSingleInstance, AnotherRuntimeFolderIsStillTheSecondStartOnTheSameData) {
    test::TempDir dir;
    auto first = lib::shell::SingleInstance::acquire(dir / "data", "app.test", dir / "runtime");
    ASSERT_TRUE(first);
    ASSERT_EQ((*first)->role(), lib::shell::SingleInstance::Role::Primary);
    EXPECT_TRUE(std::filesystem::is_socket(dir / "runtime" / "app.test.sock"));
    Received received;
    (*first)->serve(received.handler());

    auto second = lib::shell::SingleInstance::acquire(dir / "data", "app.test", dir / "cache" / "run");
    ASSERT_TRUE(second);
    ASSERT_EQ((*second)->role(), lib::shell::SingleInstance::Role::Secondary);
    EXPECT_TRUE((*second)->hand_over({{"orvo"}, "/"}, std::chrono::seconds(10)));
    EXPECT_EQ(received.count(), 1u);

    // Another data folder is another instance.
    auto elsewhere = lib::shell::SingleInstance::acquire(dir / "other-data", "app.test", dir / "runtime-2");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ((*elsewhere)->role(), lib::shell::SingleInstance::Role::Primary);
}

// A FIFO in the lock's place is refused at once, with the path and what stands there.
TEST(ShellSingleInstance, AFifoAtTheLockIsRefusedAtOnce) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "app.test.lock").c_str(), 0600), 0);
    auto taken = lib::shell::SingleInstance::acquire(dir.path(), "app.test");
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().text().find((dir / "app.test.lock").string() + " is a FIFO"), std::string::npos)
        << taken.error().text();
}

// Hand-overs are read on a thread of their own, several at once: peers that connect and say nothing
// neither hold up a real second start nor stay open past the read limit, and at most a fixed number wait.
TEST(ShellSingleInstance, SilentPeersNeitherDelayAHandOverNorStay) {
    test::TempDir dir;
    auto first = lib::shell::SingleInstance::acquire(dir.path(), "app.test");
    ASSERT_TRUE(first);
    Received received;
    (*first)->serve(received.handler(), std::chrono::seconds(60));
    std::vector<int> silent;
    for (int i = 0; i < 10; ++i)
        silent.push_back(connect_silently(dir / "app.test.sock"));

    // Read one at a time, ten silent peers would each hold the reader for its whole limit.
    auto second = lib::shell::SingleInstance::acquire(dir.path(), "app.test");
    ASSERT_TRUE(second);
    EXPECT_TRUE((*second)->hand_over({{"orvo"}, "/"}, std::chrono::seconds(5)));
    EXPECT_EQ(received.count(), 1u);

    // Past the cap the oldest waiting peer is closed first.
    for (std::size_t i = silent.size(); i < lib::shell::hand_over_max_waiting + 1; ++i)
        silent.push_back(connect_silently(dir / "app.test.sock"));
    EXPECT_TRUE(closed_by_server(silent.front()));
    for (int fd : silent)
        ::close(fd);
    (*first)->stop_serving();

    // With a short limit, a silent peer is closed by the server.
    test::TempDir other;
    auto quick = lib::shell::SingleInstance::acquire(other.path(), "app.test");
    ASSERT_TRUE(quick);
    (*quick)->serve(received.handler(), std::chrono::milliseconds(50));
    int fd = connect_silently(other / "app.test.sock");
    EXPECT_TRUE(closed_by_server(fd));
    ::close(fd);
    EXPECT_EQ(received.count(), 1u);
}

// A folder where the socket belongs: the lock still makes the first start the only full instance, the
// reason is told, and a later start gives up at once instead of running beside it.
TEST(ShellSingleInstance, AFolderAtTheSocketLeavesTheLockInCharge) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "app.test.sock");
    auto first = lib::shell::SingleInstance::acquire(dir.path(), "app.test");
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_EQ((*first)->role(), lib::shell::SingleInstance::Role::Primary);
    ASSERT_TRUE((*first)->listen_error());
    EXPECT_NE((*first)->listen_error()->find((dir / "app.test.sock").string() + " is taken by a folder"),
              std::string::npos)
        << *(*first)->listen_error();
    (*first)->serve([](lib::shell::HandOver) {});  // nothing to serve; must not fail

    auto second = lib::shell::SingleInstance::acquire(dir.path(), "app.test");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)->role(), lib::shell::SingleInstance::Role::Secondary);
    auto sent = (*second)->hand_over({{"orvo"}, "/"}, std::chrono::seconds(60));
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().text().find("is a folder"), std::string::npos) << sent.error().text();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "app.test.sock"));
}

TEST(ShellSingleInstance, HandOverWithoutAnyListenerFailsWithinItsLimit) {
    test::TempDir dir;
    auto first = lib::shell::SingleInstance::acquire(dir.path(), "app.test");
    auto second = lib::shell::SingleInstance::acquire(dir.path(), "app.test");
    ASSERT_TRUE(first && second);
    // The primary never serves: the connection is queued but never answered.
    auto sent = (*second)->hand_over({{"orvo"}, "/"}, std::chrono::milliseconds(200));
    EXPECT_FALSE(sent);
}

}  // namespace
}  // namespace orvo
