// The single-instance lock and the hand-over socket between a second start and the first.
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/shell/single_instance.h"
#include "support/mount_namespace.h"
#include "support/temp_dir.h"
#include "storage/paths.h"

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

// A data folder that takes no writes still has one instance: the lock file already there is taken read-only,
// else the runtime folder's lock for that data holds (and says why the data folder's did not); only with
// neither is the start told that later starts are not kept out. Each case runs in a child of its own where
// the folders are really read-only, root or not.
TEST(ShellSingleInstance, AReadOnlyDataFolderStillKeepsASecondStartOut) {
    struct Case {
        char const* name;
        bool lock_file_there;
        bool runtime_read_only;
        bool writable_before_second;  // the data folder takes writes again before the second start
        char const* expected;
    };
    Case const cases[] = {
        {"with the lock file there", true, false, false, "first primary; lock error none; second secondary; handed over"},
        {"without a lock file", false, false, false,
         "first primary; lock error {data}/app.test.lock; second secondary; handed over"},
        {"writable again before the second start", false, false, true,
         "first primary; lock error {data}/app.test.lock; second secondary; handed over"},
        {"with a read-only runtime folder too", false, true, false, "first refused"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto data = dir / "data", runtime = dir / "runtime";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(runtime);
        // The runtime folder is its owner's alone, as the session's is: the socket goes nowhere else.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        if (c.lock_file_there) {
            auto earlier = lib::shell::SingleInstance::acquire(data, "app.test", runtime);
            ASSERT_TRUE(earlier);
        }
        std::string refusal;
        auto outcome = test::in_mount_namespace([&]() -> std::string {
            if (!test::make_read_only(data) || (c.runtime_read_only && !test::make_read_only(runtime)))
                return "no read-only mount";
            auto first = lib::shell::SingleInstance::acquire(data, "app.test", runtime);
            if (!first) return "first refused\n" + first.error().text();
            if ((*first)->role() != lib::shell::SingleInstance::Role::Primary) return "first secondary";
            std::string said = "first primary; lock error ";
            auto const& lock_error = (*first)->lock_error();
            said += !lock_error ? "none"
                    : lock_error->find((data / "app.test.lock").string() + ": Read-only file system") != std::string::npos
                        ? "{data}/app.test.lock"
                        : *lock_error;
            Received received;
            (*first)->serve(received.handler());
            if (c.writable_before_second && !test::make_writable_again(data)) return "still read-only";
            auto second = lib::shell::SingleInstance::acquire(data, "app.test", runtime);
            if (!second) return said + "; second refused: " + second.error().text();
            if ((*second)->role() != lib::shell::SingleInstance::Role::Secondary) return said + "; second primary";
            auto sent = (*second)->hand_over({{"orvo"}, "/"}, std::chrono::seconds(10));
            if (!sent || received.count() != 1) return said + "; second secondary; not handed over";
            return said + "; second secondary; handed over";
        });
        if (!outcome) GTEST_SKIP() << "no mount namespace can be made here to hold a read-only folder";
        auto first_line = outcome->substr(0, outcome->find('\n'));
        EXPECT_EQ(first_line, c.expected);
        if (first_line == "first refused") {
            // Both locks, each with the system's reason, and what it means.
            auto text = outcome->substr(outcome->find('\n') + 1);
            EXPECT_NE(text.find((data / "app.test.lock").string() + ": Read-only file system"), std::string::npos) << text;
            EXPECT_NE(text.find("; cannot open the instance lock " + runtime.string() + "/app.test."), std::string::npos)
                << text;
            EXPECT_NE(text.find("later starts are not kept out"), std::string::npos) << text;
        }
    }
}

// A socket that cannot be there (its folder takes no writes, so the running instance could not listen) is no
// reason to wait out the hand-over's limit: the second start says why.
TEST(ShellSingleInstance, AHandOverToASocketThatCannotBeMadeSaysWhy) {
    test::TempDir dir;
    auto data = dir / "data", runtime = dir / "runtime";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    auto outcome = test::in_mount_namespace([&]() -> std::string {
        if (!test::make_read_only(runtime)) return "no read-only mount";
        auto first = lib::shell::SingleInstance::acquire(data, "app.test", runtime);
        if (!first) return "first refused: " + first.error().text();
        (*first)->serve([](lib::shell::HandOver) {});
        auto second = lib::shell::SingleInstance::acquire(data, "app.test", runtime);
        if (!second || (*second)->role() != lib::shell::SingleInstance::Role::Secondary) return "no second start";
        auto sent = (*second)->hand_over({{"orvo"}, "/"}, std::chrono::seconds(60));
        return sent ? std::string("handed over") : sent.error().text();
    });
    if (!outcome) GTEST_SKIP() << "no mount namespace can be made here to hold a read-only folder";
    EXPECT_NE(outcome->find("the running instance cannot be reached: nothing listens at " + runtime.string() + "/"),
              std::string::npos)
        << *outcome;
    EXPECT_NE(outcome->find("and its folder cannot be written (Read-only file system)"), std::string::npos) << *outcome;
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

// The folders Orvo reuses are its account's: another account's folder, or one open to others, is refused
// with the reason, for the lock's folder and the socket's. Needs root to hand a folder to another account.
TEST(ShellSingleInstance, FoldersOfOtherAccountsOrOpenToThemAreRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another account needs root";
    struct Case {
        std::string name;
        uid_t owner;
        mode_t mode;
        bool lock_folder;  // the folder is the lock's (with the data) rather than the socket's
        std::string why;   // empty: accepted
    };
    Case const cases[] = {
        {"socket folder of another account", 65534, 0700, false, "belongs to another account (uid 65534)"},
        {"socket folder others may enter", 0, 0755, false, "is open to other accounts (mode 0755)"},
        {"socket folder others may write", 0, 0733, false, "is open to other accounts (mode 0733)"},
        {"lock folder of another account", 65534, 0700, true, "belongs to another account (uid 65534)"},
        {"lock folder others may write", 0, 0777, true, "is open to other accounts (mode 0777)"},
        {"lock folder others may read", 0, 0755, true, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto data = dir / "data";
        auto run = dir / "run";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(run);
        auto planted = c.lock_folder ? data : run;
        ASSERT_EQ(::chmod(planted.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(planted.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(c.lock_folder ? run.c_str() : data.c_str(), 0700), 0);
        auto first = lib::shell::SingleInstance::acquire(data, "app.test", run);
        if (c.why.empty()) {
            ASSERT_TRUE(first) << first.error().text();
            EXPECT_FALSE((*first)->listen_error());
            continue;
        }
        // A refused lock folder stops the start; a refused socket folder leaves the lock in charge, listening
        // nowhere, and says why.
        std::string error = first ? (*first)->listen_error().value_or("") : first.error().text();
        EXPECT_EQ(c.lock_folder, !first) << error;
        EXPECT_NE(error.find(planted.string() + " " + c.why), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(run / "app.test.sock"));
    }
}

// A runtime folder refused for the socket (open to everyone, another account's, or reached through another
// account's link, even one that points at a private folder of ours) is told by the running instance, and a
// second start says why at once rather than trying for the whole hand-over limit.
TEST(ShellSingleInstance, ARefusedRuntimeFolderIsToldAndASecondStartFailsAtOnce) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder or a link to another account needs root";
    struct Case {
        std::string name;
        std::function<std::filesystem::path(std::filesystem::path const&)> plant;  // answers the runtime folder
        std::string why;
    };
    Case const cases[] = {
        {"open to everyone",
         [](auto const& dir) {
             std::filesystem::create_directories(dir / "run");
             ::chmod((dir / "run").c_str(), 0777);
             return dir / "run";
         },
         "is open to other accounts (mode 0777)"},
        {"another account's",
         [](auto const& dir) {
             std::filesystem::create_directories(dir / "run");
             ::chmod((dir / "run").c_str(), 0700);
             (void)!::chown((dir / "run").c_str(), 65534, 65534);
             return dir / "run";
         },
         "belongs to another account (uid 65534)"},
        {"another account's link to a folder of ours",
         [](auto const& dir) {
             std::filesystem::create_directories(dir / "ours");
             ::chmod((dir / "ours").c_str(), 0700);
             std::filesystem::create_directory_symlink(dir / "ours", dir / "run");
             (void)!::lchown((dir / "run").c_str(), 65534, 65534);
             return dir / "run";
         },
         "a link of another account (uid 65534)"},
        {"a folder below another account's link",
         [](auto const& dir) {
             std::filesystem::create_directories(dir / "ours/run");
             ::chmod((dir / "ours/run").c_str(), 0700);
             std::filesystem::create_directory_symlink(dir / "ours", dir / "link");
             (void)!::lchown((dir / "link").c_str(), 65534, 65534);
             return dir / "link" / "run";
         },
         "a link of another account (uid 65534)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto run = c.plant(dir.path());
        auto first = lib::shell::SingleInstance::acquire(dir / "data", "app.test", run);
        ASSERT_TRUE(first) << first.error().text();
        ASSERT_EQ((*first)->role(), lib::shell::SingleInstance::Role::Primary);
        ASSERT_TRUE((*first)->refused_folder());
        EXPECT_NE((*first)->refused_folder()->find(c.why), std::string::npos) << *(*first)->refused_folder();
        EXPECT_NE((*first)->listen_error().value_or("").find(c.why), std::string::npos);
        std::error_code ec;
        EXPECT_FALSE(std::filesystem::exists(run / "app.test.sock", ec));

        auto second = lib::shell::SingleInstance::acquire(dir / "data", "app.test", run);
        ASSERT_TRUE(second) << second.error().text();
        ASSERT_EQ((*second)->role(), lib::shell::SingleInstance::Role::Secondary);
        // A limit no test run reaches: the answer comes from what is known, not from giving up.
        auto sent = (*second)->hand_over({{"orvo", "/home/owner/plan.pdf"}, "/home/owner"}, std::chrono::hours(1));
        ASSERT_FALSE(sent);
        EXPECT_NE(sent.error().text().find("the running instance cannot be reached: "), std::string::npos)
            << sent.error().text();
        EXPECT_NE(sent.error().text().find(c.why), std::string::npos) << sent.error().text();

        // A second start with a runtime folder of its own learns from the lock that nothing listens.
        auto elsewhere = dir / "elsewhere";
        std::filesystem::create_directories(elsewhere);
        ::chmod(elsewhere.c_str(), 0700);
        auto third = lib::shell::SingleInstance::acquire(dir / "data", "app.test", elsewhere);
        ASSERT_TRUE(third) << third.error().text();
        ASSERT_EQ((*third)->role(), lib::shell::SingleInstance::Role::Secondary);
        sent = (*third)->hand_over({{"orvo"}, "/"}, std::chrono::hours(1));
        ASSERT_FALSE(sent);
        EXPECT_NE(sent.error().text().find("the running instance cannot be reached: it listens for no later start"),
                  std::string::npos)
            << sent.error().text();
    }
}

// Another account that got at the socket's place is handed nothing: neither arguments nor working folder.
TEST(ShellSingleInstance, ASocketOfAnotherAccountIsHandedNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a listener as another account needs root";
    test::TempDir dir;
    auto first = lib::shell::SingleInstance::acquire(dir / "data", "app.test", dir / "run");
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_FALSE((*first)->listen_error());
    auto socket_path = dir / "run" / "app.test.sock";
    // The other account's socket takes the place of ours (it listens in a folder of its own, and the socket is
    // moved into ours: a later start refuses a socket folder the other account could write to at all).
    auto theirs = dir / "theirs";
    std::filesystem::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ::unlink(socket_path.c_str());
    auto their_socket = theirs / "app.test.sock";
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    pid_t stranger = ::fork();
    if (stranger == 0) {
        ::close(told[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", their_socket.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0)
            ::_exit(3);
        char ready = 'r';
        (void)!::write(told[1], &ready, 1);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10'000) != 1)
            ::_exit(0);
        int peer = ::accept(fd, nullptr, nullptr);
        pollfd q{peer, POLLIN, 0};
        char buffer[512];
        auto n = ::poll(&q, 1, 2'000) == 1 ? ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT) : 0;
        (void)!::send(peer, "ok\n", 3, MSG_NOSIGNAL);
        ::_exit(n > 0 ? 10 : 0);  // 10: it read the hand-over
    }
    ::close(told[1]);
    char ready = 0;
    ASSERT_EQ(::read(told[0], &ready, 1), 1) << "the stranger could not listen";
    ::close(told[0]);
    ASSERT_EQ(::rename(their_socket.c_str(), socket_path.c_str()), 0);

    auto second = lib::shell::SingleInstance::acquire(dir / "data", "app.test", dir / "run");
    ASSERT_TRUE(second) << second.error().text();
    ASSERT_EQ((*second)->role(), lib::shell::SingleInstance::Role::Secondary);
    auto sent = (*second)->hand_over({{"orvo", "/home/owner/private.pdf"}, "/home/owner"}, std::chrono::seconds(5));
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().text().find("is served by another account (uid 65534)"), std::string::npos)
        << sent.error().text();
    int status = 0;
    ::kill(stranger, SIGTERM);
    ASSERT_EQ(::waitpid(stranger, &status, 0), stranger);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << "the other account read the hand-over";
}

// Without a home or runtime folder in the environment the socket's folder is still the account's own, never
// one below /tmp that any account could make first.
TEST(ShellSingleInstance, DefaultFolderWithoutHomeOrRuntimeIsTheAccountsOwn) {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (char const* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) {
        char const* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    auto folder = lib::shell::SingleInstance::default_folder();
    for (auto const& [name, value] : saved)
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
    EXPECT_NE(folder.string().rfind("/tmp/.cache", 0), 0u) << folder;
    auto const* account = ::getpwuid(::getuid());
    auto expected = account && account->pw_dir && *account->pw_dir == '/'
                        ? std::filesystem::path(account->pw_dir) / ".cache" / "app.orvo.desktop" / "run"
                        : std::filesystem::path("/tmp") / ("orvo-" + std::to_string(::getuid()));
    EXPECT_EQ(folder, expected);
}

}  // namespace
}  // namespace orvo
