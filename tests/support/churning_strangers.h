// Strangers that hold a listener's connections: from each of a list of loopback addresses, three
// connections (or as many as given), each on a thread of its own with a blocking socket and opened again the moment the other
// side closes it, as fast as a stranger's own program would. Each holds its connection silently, or after
// sending `first` (a hello with a paired controller's id, which travels in clear), or (`Shape::Loop`)
// closes it at once and connects again, as a program looping on an address does. `stop` (or the
// destructor) ends them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace orvo::test {

class ChurningStrangers {
public:
    ChurningStrangers() = default;
    ChurningStrangers(ChurningStrangers const&) = delete;
    ChurningStrangers& operator=(ChurningStrangers const&) = delete;
    ~ChurningStrangers() { stop(); }

    enum class Shape { Hold, Loop };

    void start(std::string const& to, std::uint16_t port, std::vector<std::string> const& from,
               std::string first = {}, Shape shape = Shape::Hold, int per_address = 3) {
        for (auto const& address : from)
            for (int i = 0; i < per_address; ++i)
                threads_.emplace_back([this, to, port, address, first, shape] { hold(to, port, address, first, shape); });
    }
    void stop() {
        on_ = false;
        for (auto& t : threads_) t.join();
        threads_.clear();
    }
    long connections() const { return connections_; }

private:
    void hold(std::string const& to, std::uint16_t port, std::string const& from, std::string const& first,
              Shape shape) {
        sockaddr_in local{.sin_family = AF_INET};
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in listener{.sin_family = AF_INET, .sin_port = htons(port)};
        inet_pton(AF_INET, to.c_str(), &listener.sin_addr);
        // How often a thread holding a connection looks for the end of the churn.
        timeval look{.tv_sec = 0, .tv_usec = 20'000};
        while (on_) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) break;
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &look, sizeof look);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                ::connect(fd, reinterpret_cast<sockaddr*>(&listener), sizeof listener) == 0) {
                ++connections_;
                if (!first.empty()) (void)::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
                char byte = 0;
                while (on_ && shape == Shape::Hold) {
                    auto got = ::recv(fd, &byte, 1, 0);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
                }
            }
            ::close(fd);
        }
    }

    std::atomic<bool> on_{true};
    std::atomic<long> connections_{0};
    std::vector<std::thread> threads_;
};

}  // namespace orvo::test
