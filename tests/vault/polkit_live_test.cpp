// Reveal and copy as an ordinary user through the real polkitd: polkit_live.sh gives it a system bus, the
// program's action file and accounts of its own in a mount namespace, then runs each case again as one of
// those accounts. The cases: a rule that grants, no authentication agent, and pkttyagent answered with a
// wrong and then the right password.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "vault_fixture.h"

namespace orvo::test {
namespace {

constexpr char const* child_flag = "ORVO_POLKIT_CASE";

// Runs the case in the driver's namespace as its account; skipped where the driver cannot make one.
void run_live(char const* name) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making the test's own accounts and system bus needs root";
    for (char const* program : {"/usr/lib/polkit-1/polkitd", "/usr/bin/pkttyagent", "/usr/bin/dbus-daemon"})
        if (!std::filesystem::exists(program))
            GTEST_SKIP() << program << " is not installed";
    if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto command = fmt::format("'{}' '{}' '{}' '{}' VaultPolkitLive.{}", ORVO_POLKIT_DRIVER, ORVO_POLKIT_POLICY,
                               self, name, name);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

bool in_case(char const* name) {
    char const* value = std::getenv(child_flag);
    return value && std::string_view(value) == name;
}

// pkttyagent on a terminal of its own, registered for this process, typing the given passwords in turn.
class TtyAgent {
public:
    explicit TtyAgent(std::deque<std::string> passwords) : passwords_(std::move(passwords)) {
        int registered[2];
        if (::pipe2(registered, O_CLOEXEC) != 0)
            return;
        auto pid = std::to_string(::getpid());
        pid_ = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::dup2(registered[1], 3);
            ::execl("/usr/bin/pkttyagent", "pkttyagent", "--process", pid.c_str(), "--notify-fd", "3",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(registered[1]);
        // The agent closes the descriptor once polkitd has it.
        char byte;
        while (::read(registered[0], &byte, 1) > 0) {
        }
        ::close(registered[0]);
        typing_ = std::thread([this] { type(); });
    }
    ~TtyAgent() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (typing_.joinable())
            typing_.join();
        if (terminal_ >= 0)
            ::close(terminal_);
    }
    bool running() const { return pid_ > 0; }
    std::string seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void type() {
        std::string pending;
        char buffer[512];
        while (true) {
            auto n = ::read(terminal_, buffer, sizeof buffer);
            if (n <= 0)
                return;  // the agent is gone
            pending.append(buffer, static_cast<std::size_t>(n));
            {
                std::lock_guard lock(mutex_);
                seen_.append(buffer, static_cast<std::size_t>(n));
            }
            if (pending.find("Password:") == std::string::npos || passwords_.empty())
                continue;
            pending.clear();
            // The agent turns echo off after its prompt, flushing what was typed before: type once it has.
            eventually([this] {
                termios modes{};
                return ::tcgetattr(terminal_, &modes) == 0 && (modes.c_lflag & ECHO) == 0;
            }, std::chrono::seconds(10));
            // Ctrl-D alone ends the agent's input rather than typing a line.
            auto line = passwords_.front() == "\x04" ? passwords_.front() : passwords_.front() + "\n";
            passwords_.pop_front();
            (void)!::write(terminal_, line.data(), line.size());
        }
    }

    std::deque<std::string> passwords_;
    int terminal_ = -1;
    pid_t pid_ = -1;
    mutable std::mutex mutex_;
    std::string seen_;
    std::thread typing_;
};

// polkit says only "not authorized, not dismissed" after a wrong password as after an agent's input ended.
constexpr char const* not_confirmed =
    "System authentication didn't confirm it's you: the password wasn't accepted or the prompt was closed. The "
    "secret stays hidden.";

class VaultPolkitLive : public ::testing::Test {
public:
    void start() {
        vault.system_verifier = platform::make_polkit_verifier();
        vault.start();
        entry = vault.create({{"kind", "login"}, {"title", "Bank"}, {"secret", "pw-1"}})["id"];
    }
    Answer reveal() { return vault.t.call("vault_reveal", {{"id", entry}}); }
    Answer copy() { return vault.t.call("vault_copy", {{"id", entry}}); }
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (auto const& line : vault.log_lines())
            out.push_back(line["action"]);
        return out;
    }

    VaultHarness vault;
    json entry;
};

TEST_F(VaultPolkitLive, RuleGrants) {
    if (!in_case("RuleGrants"))
        return run_live("RuleGrants");
    start();
    auto answer = reveal();
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value["secret"], "pw-1");
    auto copied = copy();
    ASSERT_TRUE(copied.ok()) << copied.value.dump();
    EXPECT_EQ(vault.clipboard->text(), "pw-1");
    EXPECT_EQ(actions(), (std::vector<std::string>{"reveal", "copy"}));
}

TEST_F(VaultPolkitLive, WithoutAnAgentNothingIsDenied) {
    if (!in_case("WithoutAnAgentNothingIsDenied"))
        return run_live("WithoutAnAgentNothingIsDenied");
    start();
    auto answer = reveal();
    EXPECT_EQ(answer.code(), "verification_unavailable") << answer.value.dump();
    EXPECT_NE(answer.message().find("polkit authentication agent"), std::string::npos) << answer.message();
    EXPECT_TRUE(actions().empty());
}

TEST_F(VaultPolkitLive, AgentTakesThePassword) {
    if (!in_case("AgentTakesThePassword"))
        return run_live("AgentTakesThePassword");
    char const* password = std::getenv("ORVO_POLKIT_PASSWORD");
    ASSERT_TRUE(password);
    start();
    TtyAgent agent({"not-the-password", password});
    ASSERT_TRUE(agent.running());
    auto wrong = reveal();
    EXPECT_EQ(wrong.code(), "verification_failed") << wrong.value.dump();
    EXPECT_EQ(wrong.message(), not_confirmed);
    EXPECT_EQ(actions(), std::vector<std::string>{"denied"});
    auto right = reveal();
    ASSERT_TRUE(right.ok()) << right.value.dump() << "\nthe agent showed:\n" << agent.seen();
    EXPECT_EQ(right.value["secret"], "pw-1");
    // The confirmation holds for the copy that follows: no second prompt.
    ASSERT_TRUE(copy().ok());
    EXPECT_EQ(actions(), (std::vector<std::string>{"denied", "reveal", "copy"}));
    EXPECT_NE(agent.seen().find("Orvo wants to show or copy a secret from your vault"), std::string::npos) << agent.seen();
}

TEST_F(VaultPolkitLive, EndOfInputIsNotConfirmed) {
    if (!in_case("EndOfInputIsNotConfirmed"))
        return run_live("EndOfInputIsNotConfirmed");
    start();
    TtyAgent agent({"\x04"});
    ASSERT_TRUE(agent.running());
    auto closed = reveal();
    EXPECT_EQ(closed.code(), "verification_failed") << closed.value.dump();
    EXPECT_EQ(closed.message(), not_confirmed);
    auto lines = vault.log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["action"], "denied");
    EXPECT_EQ(lines[0]["reason"],
              "System authentication didn't confirm it's you: the password wasn't accepted or the prompt was closed");
}

// polkitd stops while its agent asks: the answer says so in the owner's words, and nothing is recorded.
TEST_F(VaultPolkitLive, PolkitdGoesAway) {
    if (!in_case("PolkitdGoesAway"))
        return run_live("PolkitdGoesAway");
    start();
    TtyAgent agent({});
    ASSERT_TRUE(agent.running());
    auto pending = std::async(std::launch::async, [&] { return reveal(); });
    ASSERT_TRUE(eventually([&] { return agent.seen().find("Password:") != std::string::npos; }, std::chrono::seconds(20)))
        << agent.seen();
    std::ofstream(std::filesystem::path(std::getenv("HOME")) / "stop-polkitd") << "now";
    auto answer = pending.get();
    EXPECT_EQ(answer.code(), "verification_failed") << answer.value.dump();
    EXPECT_EQ(answer.message(), "System authentication stopped answering, so the secret stays hidden. Try again.");
    EXPECT_TRUE(actions().empty());
}

}  // namespace
}  // namespace orvo::test
