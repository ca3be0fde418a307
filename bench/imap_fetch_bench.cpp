// Reading 100 messages (full headers, 6,000-byte bodies) over TLS from the scripted IMAP server: ours
// (connect, email::fetch_summaries, logout) against Python's imaplib and email doing the same SEARCH, FETCH and
// first-text-part extraction on the same server in the same run. Prints, last, one JSON line;
// ratio = Python's time / ours.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/core.h>

#include "email/reader.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
using namespace orvo;

// Both sides get this number: our loop runs it and the Python script takes it as an argument.
constexpr int rounds = 10;
constexpr std::uint32_t messages = 100;

// A file that can't be opened gives an empty string, not an error.
std::string read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The scripted server as a child of this process, stopped with the object.
class Server {
public:
    // Blocks until the child has written its first line, so the port is known once the object
    // exists. Any failure on the way leaves port_ at 0, which main tests.
    explicit Server(std::filesystem::path const& dir) {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        auto dir_text = dir.string();
        auto script = (dir / "script.json").string();
        // argv holds pointers into dir_text and script, so both are named locals that live past
        // the spawn call.
        std::vector<char*> argv{const_cast<char*>(ORVO_PYTHON3), const_cast<char*>(ORVO_IMAP_SERVER),
                                const_cast<char*>("--dir"), dir_text.data(), const_cast<char*>("--script"),
                                script.data(), nullptr};
        // posix_spawn returns its error instead of setting errno, and pid_ can't be relied on
        // after a failure. Setting it to -1 makes the destructor skip the child.
        if (posix_spawn(&pid_, ORVO_PYTHON3, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent's write end is closed by now, so a child that exits without printing gives
        // end of file and ends the loop. Were it still open, the read would block forever.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        // "PORT 40123" gives 40123, as the prefix is five characters long.
        if (line.starts_with("PORT "))
            port_ = std::stoi(line.substr(5));
    }
    // The guard matters because kill with -1 would signal every process this one may signal.
    // Waiting reaps the child and ensures it has ended before main deletes its folder.
    ~Server() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// The number of summaries read, or the failure's text.
struct Read {
    std::size_t count = 0;
    std::string failure;
};

asio::awaitable<Read> read_once(email::EmailAccount const& account, email::MailOptions const& options) {
    using namespace std::chrono;
    auto connecting = email::connect(account, options);
    auto connected = co_await std::move(connecting);
    if (!connected)
        co_return Read{0, connected.error().text()};
    auto since = sys_days(year{2025} / 3 / 4);
    auto fetching = email::fetch_summaries(*connected, account, since, std::chrono::seconds(0), messages, false);
    auto fetched = co_await std::move(fetching);
    // Logging out comes before the check of fetched, so a failed fetch also ends its session.
    auto leaving = email::logout(*connected, options);
    co_await std::move(leaving);
    if (!fetched)
        co_return Read{0, fetched.error().text()};
    co_return Read{fetched->size(), {}};
}

}  // namespace

int main() {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("orvo-imap-fetch-{}", ::getpid());
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the script is on disk before
    // the server starts. Doubled braces print as single ones: {"generate": {"count": 100,
    // "body_bytes": 6000}}.
    std::ofstream(dir / "script.json") << fmt::format(R"({{"generate": {{"count": {}, "body_bytes": 6000}}}})", messages);
    int status = 1;
    {
        Server server(dir);
        if (server.port() == 0) {
            std::cerr << "the scripted IMAP server did not start\n";
            return 1;
        }
        email::EmailAccount account;
        account.title = "Bench";
        account.host = "localhost";
        account.login = "owner@example.com";
        account.password = platform::SecretText("pw");
        account.port = static_cast<std::uint16_t>(server.port());
        email::MailOptions options;
        // main writes only script.json to this folder, so ca.pem has to be read after the server
        // has reported its port.
        options.trust = email::TrustAnchors::certificates(read_file(dir / "ca.pem"));

        asio::io_context io;
        // Larger than any real round, so the first one always replaces it and the fastest remains.
        double ours = 1e300;
        std::size_t count = 0;
        for (int i = 0; i < rounds; ++i) {
            auto start = std::chrono::steady_clock::now();
            auto done = asio::co_spawn(io, read_once(account, options), asio::use_future);
            // run() leaves the context stopped when it runs out of work. Without the restart, the
            // next round's run() would return at once and done.get() would wait forever.
            io.restart();
            io.run();
            auto result = done.get();
            if (!result.failure.empty()) {
                std::cerr << "our read failed: " << result.failure << "\n";
                return 1;
            }
            count = result.count;
            ours = std::min(ours, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }

        // The command goes through a shell, so the quotes keep a path with spaces in one piece.
        // The server is still running at this point.
        auto command = fmt::format("'{}' '{}' {} '{}' {} {}", ORVO_PYTHON3, ORVO_IMAP_BASELINE, server.port(),
                                   (dir / "ca.pem").string(), rounds, messages);
        double baseline = 0;
        std::size_t baseline_count = 0;
        if (auto* pipe = ::popen(command.c_str(), "r")) {
            // Expects a time and a count, such as "100.0 100". Anything else sets the time to 0,
            // which the check below rejects.
            if (std::fscanf(pipe, "%lf %zu", &baseline, &baseline_count) != 2)
                baseline = 0;
            ::pclose(pipe);
        }
        // A ratio is printed only when both sides read all 100 messages, so unequal work is never
        // compared.
        if (baseline <= 0 || count != messages || baseline_count != messages) {
            std::cerr << fmt::format("a side read the wrong number of messages: ours {}, Python's {}\n", count, baseline_count);
        } else {
            // With ours at 40.0 ms and Python at 100.0 ms the ratio is 2.500; above 1 means ours
            // is faster.
            std::cout << fmt::format(
                             R"({{"bench": "imap_fetch", "ours": {:.1f}, "baseline": {:.1f}, "unit": "ms", "ratio": {:.3f}, "messages": {}}})",
                             ours, baseline, baseline / ours, messages)
                      << std::endl;
            status = 0;
        }
    }
    std::filesystem::remove_all(dir);
    return status;
}
