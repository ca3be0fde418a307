#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace orvo::process {
namespace {

using namespace std::chrono_literals;

constexpr char const* test_child = ORVO_TEST_CHILD;

SpawnSpec child_spec(std::vector<std::string> args) {
    SpawnSpec spec;
    spec.program = test_child;
    spec.args = std::move(args);
    return spec;
}

RunSpec run_spec(std::vector<std::string> args, std::chrono::milliseconds limit = 60s) {
    return RunSpec{child_spec(std::move(args)), std::nullopt, limit};
}

std::string read_file(std::filesystem::path const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using orvo::test::process_gone;

// The processes are expected to go at once; the bound is generous.
bool wait_gone(std::vector<pid_t> const& pids) {
    return orvo::test::eventually([&] {
        return std::all_of(pids.begin(), pids.end(), [](pid_t p) { return process_gone(p); });
    });
}

// The pids the double writes once both processes run: the child's and its grandchild's.
std::pair<pid_t, pid_t> wait_for_pids(std::filesystem::path const& file) {
    pid_t child = 0, grandchild = 0;
    orvo::test::eventually([&] {
        std::istringstream in(read_file(file));
        in >> child >> grandchild;
        return grandchild > 0;
    });
    return {child, grandchild};
}

TEST(ProcessSpawn, ReportsWhyTheProgramCouldNotStart) {
    test::TempDir dir;
    std::ofstream(dir / "not-executable") << "#!/bin/sh\n";
    struct Case {
        char const* name;
        std::filesystem::path program;
        std::filesystem::path workdir;
        int expected_errno;
    };
    Case const cases[] = {
        {"missing program", dir / "no-such-program", {}, ENOENT},
        {"not executable", dir / "not-executable", {}, EACCES},
        {"missing working folder", test_child, dir / "no-such-folder", ENOENT},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SpawnSpec spec = child_spec({"exit", "0"});
        spec.program = c.program;
        spec.workdir = c.workdir;
        auto child = Child::spawn(spec);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().code(), codes::spawn_failed);
        EXPECT_EQ(child.error().text(), std::strerror(c.expected_errno));
    }
}

TEST(ProcessSpawn, PassesArgvVerbatimAndOnlyTheGivenEnvironment) {
    auto args = run_spec({"args", "", "two words", "$(touch /tmp/x); echo", "--flag=a b"});
    auto out = run(args);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->stdout_bytes, "[]\n[two words]\n[$(touch /tmp/x); echo]\n[--flag=a b]\n");

    ::setenv("ORVO_TEST_LEAK", "1", 1);
    auto env = run_spec({"env"});
    env.spawn.env = {{"ONE", "1"}, {"EMPTY", ""}, {"WITH_EQUALS", "a=b"}};
    out = run(env);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->stdout_bytes, "ONE=1\nEMPTY=\nWITH_EQUALS=a=b\n");
    ::unsetenv("ORVO_TEST_LEAK");

    test::TempDir dir;
    auto cwd = run_spec({"cwd"});
    cwd.spawn.workdir = dir.path();
    out = run(cwd);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->stdout_bytes, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ProcessSpawn, ChildInheritsNoDescriptorsBeyondItsStreams) {
    // A descriptor opened without close-on-exec (as libraries sometimes do) must not reach the child: an
    // inherited pipe end would keep another child's stream open forever.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    auto out = run(run_spec({"fds"}));
    ::close(leaky);
    ASSERT_TRUE(out) << out.error().text();
    // The child's own listing opens one descriptor of its own (the directory it reads).
    std::istringstream lines(out->stdout_bytes);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_NE(std::stoi(line), leaky);
    }
    EXPECT_LE(count, 1);
}

TEST(ProcessSpawn, ChildStartsWithDefaultSignalHandlingWhateverOrvoSet) {
    // Orvo ignores SIGPIPE for itself; a thread may block signals or have its own handlers.
    struct sigaction ignore {}, before_pipe {}, before_hup {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before_pipe);
    ::sigaction(SIGHUP, &ignore, &before_hup);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    auto out = run(run_spec({"signals"}));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::sigaction(SIGHUP, &before_hup, nullptr);
    ::sigaction(SIGPIPE, &before_pipe, nullptr);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->stdout_bytes, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(ProcessSpawn, ReportsExitCodesAndSignals) {
    struct Case {
        char const* name;
        std::vector<std::string> args;
        ExitStatus expected;
    };
    Case const cases[] = {
        {"exit 0", {"exit", "0"}, {0, std::nullopt}},
        {"exit 3", {"exit", "3"}, {3, std::nullopt}},
        {"killed by SIGKILL", {"signal", "9"}, {std::nullopt, 9}},
        {"terminated by SIGTERM", {"signal", "15"}, {std::nullopt, 15}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = run(run_spec(c.args));
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(out->status, c.expected);
    }
    EXPECT_EQ((ExitStatus{3, std::nullopt}.describe()), "exit code 3");
    EXPECT_EQ((ExitStatus{std::nullopt, 9}.describe()).substr(0, 9), "signal 9 ");
}

// A parent may hand Orvo an ignored SIGCHLD through exec; children that exit at once must still be seen and their
// codes read, rather than reaped by the kernel before Orvo looks.
TEST(ProcessSpawn, QuickChildrenStayWaitableWhenSigchldWasIgnored) {
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &before);
    for (int i = 0; i < 20; ++i) {
        auto out = run(run_spec({"exit", "3"}));
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(out->status, (ExitStatus{3, std::nullopt}));
    }
    struct sigaction now {};
    ::sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    ::sigaction(SIGCHLD, &before, nullptr);
}

// The mask kept for the programs opened for the owner is not one Orvo's own children get. (Before the next
// test, which leaves a child mask set for the rest of the process.)
TEST(ProcessSpawn, OwnChildrenKeepOrvosMaskBesideTheOwnersKeptOne) {
    auto own = ::umask(0077);
    platform::keep_owner_file_mask(0022);
    SpawnSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "umask"};
    auto out = run(RunSpec{spec, std::nullopt, 60s});
    platform::clear_owner_file_mask();
    ::umask(own);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->stdout_bytes, "0077\n");
}

// Orvo's own mask keeps its files private; the programs it starts get the owner's mask back.
TEST(ProcessSpawn, ChildrenStartWithTheGivenFileModeMask) {
    auto own = ::umask(0077);
    set_child_file_mask(0022);
    SpawnSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "umask"};
    auto out = run(RunSpec{spec, std::nullopt, 60s});
    set_child_file_mask(own);
    ::umask(own);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->stdout_bytes, "0022\n");
}

TEST(ProcessRun, CollectsAMegabyteOnEachStreamWithoutBlocking) {
    auto out = run(run_spec({"flood", "1048576"}));
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->stdout_bytes, std::string(1 << 20, 'o'));
    EXPECT_EQ(out->stderr_bytes, std::string(1 << 20, 'e'));
    EXPECT_TRUE(out->status.success());
}

TEST(ProcessRun, FeedsInputWhileReadingOutput) {
    // More than a pipe holds in both directions: writing all input before reading would deadlock.
    std::string input;
    for (int i = 0; input.size() < (1u << 20); ++i) input += "line " + std::to_string(i) + "\n";
    auto spec = run_spec({"echo"});
    spec.input = input;
    auto out = run(spec);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->stdout_bytes, input);
}

TEST(ProcessRun, InputTheChildNeverReadsAndNoInputAtAll) {
    auto ignored = run_spec({"exit", "0"});
    ignored.input = std::string(1 << 20, 'x');
    auto out = run(ignored);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(out->status.success());

    out = run(run_spec({"stdin-eof"}));
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->stdout_bytes, "eof\n");
}

TEST(ProcessRun, TimeOutKillsTheWholeGroupAndNamesTheSeconds) {
    test::TempDir dir;
    auto pid_file = dir / "pids";
    auto out = run(run_spec({"grandchild", pid_file.string()}, 1s));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code(), codes::timed_out);
    EXPECT_EQ(out.error().text(), "process_test_child did not finish within 1 seconds.");
    auto [child, grandchild] = wait_for_pids(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(wait_gone({child, grandchild}));
}

TEST(ProcessRun, ACancelKillsTheWholeGroupAtOnce) {
    test::TempDir dir;
    auto pid_file = dir / "pids";
    auto spec = run_spec({"grandchild", pid_file.string()});
    auto cancel = std::make_shared<CancelSignal>();
    spec.cancel = cancel;
    std::thread stopper([&] {
        wait_for_pids(pid_file);
        cancel->fire();
        cancel->fire();  // a second fire changes nothing
    });
    auto out = run(std::move(spec));
    stopper.join();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code(), codes::cancelled) << "the run waited for its limit";
    auto [child, grandchild] = wait_for_pids(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(wait_gone({child, grandchild}));

    // Fired before the run, it keeps the child from starting.
    auto never = run_spec({"grandchild", (dir / "never").string()});
    never.cancel = cancel;
    auto refused = run(std::move(never));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), codes::cancelled);
    EXPECT_FALSE(std::filesystem::exists(dir / "never"));
}

TEST(ProcessChild, KillFromAnotherThreadEndsAWait) {
    auto child = Child::spawn(child_spec({"sleep"}));
    ASSERT_TRUE(child) << child.error().text();
    std::thread killer([&] { (*child)->kill_group(SIGTERM); });
    auto status = (*child)->wait();
    killer.join();
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(status->signal, SIGTERM);
    EXPECT_EQ((*child)->try_wait(), *status);
}

TEST(ProcessChild, DroppingTheChildEndsItsGroup) {
    test::TempDir dir;
    auto pid_file = dir / "pids";
    auto spec = child_spec({"grandchild", pid_file.string()});
    spec.stdout_mode = OutputMode::Null;
    auto child = Child::spawn(spec);
    ASSERT_TRUE(child) << child.error().text();
    auto pids = wait_for_pids(pid_file);
    ASSERT_GT(pids.second, 0);
    child = AppError::message("dropped");
    EXPECT_TRUE(wait_gone({pids.first, pids.second}));
}

TEST(ProcessChild, DroppingAnExitedChildEndsWhatItLeftInItsGroup) {
    test::TempDir dir;
    auto pid_file = dir / "pids";
    auto spec = child_spec({"orphan", pid_file.string()});
    spec.stdout_mode = OutputMode::Null;
    auto child = Child::spawn(spec);
    ASSERT_TRUE(child) << child.error().text();
    auto status = (*child)->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    auto pids = wait_for_pids(pid_file);
    ASSERT_GT(pids.second, 0);
    EXPECT_FALSE(process_gone(pids.second));  // the exit alone leaves the grandchild running
    (*child)->kill_group(0);                  // and the group is still addressable
    child = AppError::message("dropped");
    EXPECT_TRUE(wait_gone({pids.second}));
}

TEST(ProcessGuardian, ConcurrentFirstSpawnsShareOneGuardian) {
    // Each test runs in a process of its own, so these are the first spawns of this process.
    std::vector<std::unique_ptr<Child>> children(8);
    std::vector<std::thread> threads;
    for (auto& slot : children)
        threads.emplace_back([&slot] {
            auto child = Child::spawn(child_spec({"sleep"}));
            if (child) slot = std::move(child).release_value();
        });
    for (auto& t : threads) t.join();
    std::set<pid_t> spawned;
    for (auto const& c : children) {
        ASSERT_TRUE(c);
        spawned.insert(c->pid());
    }
    int others = 0;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0 || spawned.contains(pid)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        others += ppid == ::getpid();
    }
    EXPECT_EQ(others, 1);  // the guardian
}

TEST(ProcessGuardian, NothingSurvivesAProcessKilledWithSigkill) {
    test::TempDir dir;
    auto pid_file = dir / "pids";
    SpawnSpec spec;
    spec.program = ORVO_GUARDED_HELPER;
    spec.args = {test_child, pid_file.string()};
    // The sanitizer runtime wants its options when the helper is built with it.
    if (char const* asan = std::getenv("ASAN_OPTIONS")) spec.env.push_back({"ASAN_OPTIONS", asan});
    auto helper = Child::spawn(spec);
    ASSERT_TRUE(helper) << helper.error().text();
    auto [child, grandchild] = wait_for_pids(pid_file);
    ASSERT_GT(grandchild, 0);
    ASSERT_FALSE(process_gone(child));

    // Only the helper itself is killed: its children are in a group of their own and must be taken by its guardian.
    ASSERT_EQ(::kill((*helper)->pid(), SIGKILL), 0);
    auto status = (*helper)->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_TRUE(wait_gone({child, grandchild}));
}

}  // namespace
}  // namespace orvo::process
