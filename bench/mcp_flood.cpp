// Load for the mcp_flood benchmark: one real client's tools/call get_context round trips per second,
// alone and while a flood keeps 2,000 idle connections trying to stay open against the server (each one
// the server closes is opened again after a short pause), in alternating turns. Prints one JSON line with
// both rates.
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/core.h>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

struct Options {
    std::uint16_t port = 0;
    std::string token;
    double seconds = 3.0;
    double warmup = 0.5;
    int flood = 2000;
    int reconnect_ms = 100;
    int rounds = 3;
};

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

struct ClientRun {
    long calls = 0;  // measured calls only
    long failures = 0;
    long reconnects = 0;
};

// Back-to-back calls on one keep-alive connection, opened again whenever the server closes it.
ClientRun run_client(Options const& options) {
    ClientRun run;
    asio::io_context io;
    asio::ip::tcp::endpoint server{asio::ip::make_address("127.0.0.1"), options.port};
    std::optional<asio::ip::tcp::socket> socket;
    boost::beast::flat_buffer buffer;
    auto measure_from = Clock::now() + seconds(options.warmup);
    auto stop = measure_from + seconds(options.seconds);
    long id = 0;
    for (auto now = Clock::now(); now < stop; now = Clock::now()) {
        boost::system::error_code ec;
        if (!socket) {
            socket.emplace(io);
            socket->connect(server, ec);
            if (ec) {
                socket.reset();
                ++run.failures;
                continue;
            }
            socket->set_option(asio::ip::tcp::no_delay(true));
            buffer.clear();
        }
        http::request<http::string_body> request{http::verb::post, "/tools", 11};
        request.set(http::field::host, fmt::format("127.0.0.1:{}", options.port));
        request.set(http::field::authorization, "Bearer " + options.token);
        request.set(http::field::content_type, "application/json");
        request.body() = fmt::format(
            R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"get_context","arguments":{{}}}}}})", ++id);
        request.prepare_payload();
        http::write(*socket, request, ec);
        http::response<http::string_body> response;
        if (!ec)
            http::read(*socket, buffer, response, ec);
        if (ec) {
            socket.reset();
            ++run.reconnects;
            continue;
        }
        if (response.result_int() != 200 || response.body().find("\"isError\":false") == std::string::npos) {
            ++run.failures;
            continue;
        }
        if (now >= measure_from)
            ++run.calls;
    }
    return run;
}

struct FloodCount {
    long connects = 0;
    long closed_by_server = 0;
    long refused = 0;  // connect or socket failed
};

// Keeps `options.flood` connections open that never send a byte; each one the server closes is opened again
// after `reconnect_ms`.
void run_flood(Options const& options, std::atomic<bool> const& stop, FloodCount& count) {
    struct Slot {
        int fd = -1;
        Clock::time_point retry_at;
    };
    std::vector<Slot> slots(static_cast<std::size_t>(options.flood));
    int poller = ::epoll_create1(EPOLL_CLOEXEC);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto pause = std::chrono::milliseconds(options.reconnect_ms);
    std::vector<epoll_event> ready(256);
    while (!stop) {
        auto now = Clock::now();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            auto& slot = slots[i];
            if (slot.fd >= 0 || slot.retry_at > now)
                continue;
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0 || (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 &&
                           errno != EINPROGRESS)) {
                if (fd >= 0)
                    ::close(fd);
                ++count.refused;
                slot.retry_at = now + pause;
                continue;
            }
            epoll_event watch{};
            watch.events = EPOLLIN | EPOLLRDHUP;
            watch.data.u64 = i;
            ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &watch);
            slot.fd = fd;
            ++count.connects;
        }
        int n = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 5);
        for (int k = 0; k < n; ++k) {
            auto& slot = slots[ready[static_cast<std::size_t>(k)].data.u64];
            char byte;
            if (::recv(slot.fd, &byte, 1, MSG_DONTWAIT) > 0)
                continue;
            ::close(slot.fd);
            slot.fd = -1;
            slot.retry_at = Clock::now() + pause;
            ++count.closed_by_server;
        }
    }
    for (auto& slot : slots)
        if (slot.fd >= 0)
            ::close(slot.fd);
    ::close(poller);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--port") options.port = static_cast<std::uint16_t>(std::stoi(value));
        else if (key == "--token") options.token = value;
        else if (key == "--seconds") options.seconds = std::stod(value);
        else if (key == "--flood") options.flood = std::stoi(value);
        else if (key == "--reconnect-ms") options.reconnect_ms = std::stoi(value);
        else if (key == "--rounds") options.rounds = std::max(1, std::stoi(value));
    }
    // The flood's own descriptors must not be what runs out.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    // Calm and flooded turns alternate, so a change in the machine's other load touches both sides alike.
    Options turn = options;
    turn.seconds = options.seconds / options.rounds;
    ClientRun calm, flooded;
    FloodCount flood;
    auto add = [](ClientRun& total, ClientRun const& run) {
        total.calls += run.calls;
        total.failures += run.failures;
        total.reconnects += run.reconnects;
    };
    for (int round = 0; round < options.rounds; ++round) {
        add(calm, run_client(turn));
        std::atomic<bool> stop = false;
        std::thread flooder([&] { run_flood(options, stop, flood); });
        add(flooded, run_client(turn));  // its warm-up lets the flood reach the server's cap first
        stop = true;
        flooder.join();
    }

    auto rate = [&](ClientRun const& run) { return static_cast<double>(run.calls) / options.seconds; };
    std::printf("no flood:   %10.1f calls/s  failures %ld  reconnects %ld\n", rate(calm), calm.failures, calm.reconnects);
    std::printf("with flood: %10.1f calls/s  failures %ld  reconnects %ld  (%d idle peers, %ld connects, %ld closed "
                "by the server, %ld refused)\n",
                rate(flooded), flooded.failures, flooded.reconnects, options.flood, flood.connects,
                flood.closed_by_server, flood.refused);
    double ratio = rate(calm) > 0 ? rate(flooded) / rate(calm) : 0.0;
    std::printf("{\"bench\": \"mcp_flood\", \"ours\": %.1f, \"baseline\": %.1f, \"unit\": \"calls/s\", \"ratio\": %.2f}\n",
                rate(flooded), rate(calm), ratio);
    return flooded.calls > 0 ? 0 : 1;
}
