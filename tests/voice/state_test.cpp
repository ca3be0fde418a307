/*
 * Checks the voice HTTP client against real loopback sockets, the turning of its errors into codes
 * and user texts, and the sweep of leftover files. One helper listens on a port and either answers
 * or stays silent, another gives the URL of a port that refuses connections, and the tests pass
 * those URLs to a client made for each request. The sweep test builds a small tree in a temporary
 * folder, runs the cleanup once and then looks at each path.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "voice/codes.h"
#include "voice/runtime.h"
#include "voice/voice.h"

namespace orvo::voice {
namespace {

using namespace std::chrono_literals;

// A loopback listener that answers one request with `answer`, or holds it unanswered when empty.
class OneShotServer {
public:
    explicit OneShotServer(std::string answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one at bind; getsockname below
        // reads back which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, when the socket listens and the port is known. The thread holds `this`, so
        // the object must stay where it was built.
        thread_ = std::thread([this] {
            int client = ::accept(fd_, nullptr, nullptr);
            // Also the way out when no client ever came: the destructor's shutdown makes accept
            // fail.
            if (client < 0) return;
            char buffer[4096];
            auto n = ::recv(client, buffer, sizeof buffer, 0);
            // Stored before the answer is sent, so the request is in place by the time a client
            // has its reply.
            if (n > 0) request_.assign(buffer, std::size_t(n));
            if (!answer_.empty()) ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            // Held open until the client gives up.
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {}
            ::close(client);
        });
    }
    // The shutdown wakes a thread still waiting in accept, so it has to come before the join. It
    // does not end an accepted connection: the thread leaves its last loop when the client closes.
    ~OneShotServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/voices"; }
    std::string const& request() const { return request_; }

private:
    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
};

// A loopback port that nothing listens on.
std::string refused_url() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port was bound but never listened on and is closed by now, so a connection is refused at
    // once instead of timing out.
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
}

VoiceHttp client() { return VoiceHttp{std::string(user_agent), std::chrono::milliseconds(connect_limit)}; }

TEST(NetworkError, RefusedConnectionAndLateAnswer) {
    http::Request refused;
    refused.url = refused_url();
    auto failed = client().send(refused);
    ASSERT_FALSE(failed);
    auto mapped = network_error(failed.error(), "ElevenLabs");
    EXPECT_EQ(mapped.code(), codes::network);
    EXPECT_EQ(mapped.text(), "Couldn't connect to ElevenLabs. Check your internet connection and try again.");

    // The connection itself succeeds here, so the failure can only come from waiting for the
    // answer.
    OneShotServer silent("");
    http::Request slow;
    slow.url = silent.url();
    slow.total_limit = 300ms;
    auto late = client().send(slow);
    ASSERT_FALSE(late);
    auto timeout = network_error(late.error(), "ElevenLabs");
    EXPECT_EQ(timeout.code(), codes::network_timeout);
    EXPECT_EQ(timeout.text(), "ElevenLabs did not respond in time. Check your internet connection and try again.");

    // An error with the general failure code keeps its own detail, which is put after the
    // service's name.
    auto other = network_error(AppError::coded(http::codes::failed, "reset by peer"), "GitHub");
    EXPECT_EQ(other.text(), "Network error while talking to GitHub: reset by peer");
}

TEST(VoiceHttp, SendsItsUserAgent) {
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]");
    http::Request request;
    request.url = server.url();
    auto answer = client().send(request);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(server.request().find("User-Agent: MIVOR/0.3.0 (Linux; voice)\r\n"), std::string::npos);
}

TEST(Cleanup, RemovesOnlyEarlierLeftovers) {
    test::TempDir dir;
    storage::AppPaths paths;
    paths.temp_dir = dir / "temp";
    paths.models_dir = dir / "models";
    paths.bin_dir = dir / "bin";
    for (auto const& folder : {paths.temp_dir, paths.models_dir / "whisper", paths.bin_dir / "whisper.staging" / "x"})
        std::filesystem::create_directories(folder);
    auto touch = [](std::filesystem::path const& p) { std::ofstream(p) << "x"; };
    auto old_capture = paths.temp_dir / "mivor-capture-0123.wav";
    touch(old_capture);
    // One hour old against a start one minute ago, so it counts as left by an earlier run; the
    // capture written below is newer than the start and stays.
    std::filesystem::last_write_time(old_capture, std::filesystem::file_time_type::clock::now() - 1h);
    auto started = std::filesystem::file_time_type::clock::now() - 1min;
    auto new_capture = paths.temp_dir / "mivor-capture-4567.wav";
    touch(new_capture);
    auto other = paths.temp_dir / "notes.wav";
    touch(other);
    // The suffix matches in any case, but a file named just `.part` and a folder with the suffix
    // are both kept.
    touch(paths.models_dir / "whisper" / "model.bin.PART");
    touch(paths.models_dir / "whisper" / ".part");
    std::filesystem::create_directories(paths.models_dir / "whisper" / "folder.part");
    touch(paths.models_dir / "whisper" / "model.bin");
    // Written after `started` and still removed: age spares a capture in the temp folder, not
    // these.
    touch(paths.bin_dir / "mivor-stt-1.wav");
    touch(paths.bin_dir / "whisper-bin-x64.zip");

    runtime::cleanup_leftovers(paths, started);
    EXPECT_FALSE(std::filesystem::exists(old_capture));
    EXPECT_TRUE(std::filesystem::exists(new_capture));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_FALSE(std::filesystem::exists(paths.models_dir / "whisper" / "model.bin.PART"));
    EXPECT_TRUE(std::filesystem::exists(paths.models_dir / "whisper" / ".part"));
    EXPECT_TRUE(std::filesystem::exists(paths.models_dir / "whisper" / "folder.part"));
    EXPECT_TRUE(std::filesystem::exists(paths.models_dir / "whisper" / "model.bin"));
    EXPECT_FALSE(std::filesystem::exists(paths.bin_dir / "mivor-stt-1.wav"));
    EXPECT_FALSE(std::filesystem::exists(paths.bin_dir / "whisper-bin-x64.zip"));
    // The folder still holds `x`, so the removal has to be recursive.
    EXPECT_FALSE(std::filesystem::exists(paths.bin_dir / "whisper.staging"));
}

}  // namespace
}  // namespace orvo::voice
