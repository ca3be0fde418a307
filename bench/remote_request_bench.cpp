// Requests to a paired PC: 10,000 `info` calls through `remote::client::request` over one kept session
// to an agent on 127.0.0.2, against, on the same runtime and in the same run, a plain loopback echo of
// length-prefixed frames of the same sizes (each request frame answered with a frame the size of our
// sealed response); the two take turns in rounds of 1,000. Prints, last, one JSON line; ratio = our
// requests per second / the echo's, with our p99 in milliseconds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <fmt/core.h>

#include "remote/agent/service.h"
#include "remote/client/client.h"
#include "remote/client/commands.h"
#include "remote/store/store.h"
#include "remote/wire/messages.h"
#include "remote_states.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace orvo;

constexpr int requests = 10'000;
// Taken in turns with the echo, this many requests at a time.
constexpr int rounds = 10;
// A frame's sealed body: the 8-byte counter, the JSON and the 16-byte tag.
constexpr std::size_t seal_overhead = 8 + 16;

nlohmann::json const info_answer = {{"os", "Debian 12"},
                                    {"hostname", "office"},
                                    {"monitors", nlohmann::json::array({{{"index", 0},
                                                                         {"width", 2560},
                                                                         {"height", 1440},
                                                                         {"primary", true}}})}};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One side's requests: each one's time, and the time all of them took.
struct Timings {
    std::vector<double> each;
    Clock::duration whole{};
};

struct Figures {
    double per_second = 0;
    double p99_ms = 0;
};

Figures figures(Timings timings) {
    auto& each = timings.each;
    std::sort(each.begin(), each.end());
    return {double(each.size()) / std::chrono::duration<double>(timings.whole).count(), each[each.size() * 99 / 100]};
}

asio::awaitable<void> ours(std::shared_ptr<remote::RemoteState> controller, std::string id, int count, Timings& into) {
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto one = Clock::now();
        auto asking = remote::client::request(controller, id, system::ops::SystemOp{.op = system::ops::Op::Info});
        auto answer = co_await std::move(asking);
        if (!answer) throw std::runtime_error(answer.error().text());
        into.each.push_back(ms(Clock::now() - one));
    }
    into.whole += Clock::now() - start;
}

// Reads a length-prefixed frame and answers one of `answer_bytes`, until the peer closes.
asio::awaitable<void> echo_server(tcp::acceptor& acceptor, std::size_t answer_bytes) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    std::string answer(4 + answer_bytes, 'x');
    answer[0] = char(answer_bytes >> 24), answer[1] = char(answer_bytes >> 16), answer[2] = char(answer_bytes >> 8),
    answer[3] = char(answer_bytes);
    std::string body;
    for (;;) {
        unsigned char prefix[4];
        boost::system::error_code ec;
        co_await asio::async_read(socket, asio::buffer(prefix), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        body.resize((std::size_t(prefix[0]) << 24) | (std::size_t(prefix[1]) << 16) | (std::size_t(prefix[2]) << 8) |
                    prefix[3]);
        co_await asio::async_read(socket, asio::buffer(body), asio::use_awaitable);
        co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
    }
}

// The echo's client: one connection, frames of the request's size, answers of the response's.
struct EchoClient {
    tcp::socket socket;
    std::string frame;
    std::string answer;
};

asio::awaitable<void> echo(EchoClient& client, int count, Timings& into) {
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto one = Clock::now();
        co_await asio::async_write(client.socket, asio::buffer(client.frame), asio::use_awaitable);
        co_await asio::async_read(client.socket, asio::buffer(client.answer), asio::use_awaitable);
        into.each.push_back(ms(Clock::now() - one));
    }
    into.whole += Clock::now() - start;
}

std::string length_prefixed(std::size_t bytes, char fill) {
    std::string frame(4 + bytes, fill);
    frame[0] = char(bytes >> 24), frame[1] = char(bytes >> 16), frame[2] = char(bytes >> 8), frame[3] = char(bytes);
    return frame;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    auto root = fs::temp_directory_path() / fmt::format("orvo-remote-request-bench-{}", ::getpid());
    // First, so that it outlives the states: their sessions and slots hold its timers and strands.
    asio::io_context io(1);
    auto agent = bench::make_state(root / "agent", "Office PC", "127.0.0.2", "127.0.0.3", info_answer);
    auto controller = bench::make_state(root / "controller", "Bench PC", "127.0.0.3", "127.0.0.2");
    remote::agent::update_config(*agent, {.agent_enabled = true, .allow_screen = true, .allow_control = true},
                                 agent->display_name());
    auto whole = [&]() -> asio::awaitable<std::pair<Figures, Figures>> {
        auto executor = co_await asio::this_coro::executor;
        co_await remote::agent::apply(agent);
        auto pairing = bench::pair(agent, controller);
        auto id = co_await std::move(pairing);
        auto warm = remote::client::request(controller, id, system::ops::SystemOp{.op = system::ops::Op::Info});
        if (!co_await std::move(warm)) throw std::runtime_error("the first request failed");
        // The sizes our frames have on the wire, counter and tag included.
        auto request = remote::wire::render_request(
            {.id = 10'002, .op = system::ops::SystemOp{.op = system::ops::Op::Info}});
        auto response = remote::wire::render_response({.id = 10'002, .ok = true, .result = info_answer});
        tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
        asio::co_spawn(executor, echo_server(acceptor, response.size() + seal_overhead), asio::detached);
        EchoClient client{tcp::socket(executor), length_prefixed(request.size() + seal_overhead, 'r'),
                          std::string(4 + response.size() + seal_overhead, '\0')};
        co_await client.socket.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
        client.socket.set_option(tcp::no_delay(true));
        // The two take turns, a round each at a time, so that a machine busier for a moment slows both.
        Timings mine, theirs;
        mine.each.reserve(requests);
        theirs.each.reserve(requests);
        for (int round = 0; round < rounds; ++round) {
            auto measuring = ours(controller, id, requests / rounds, mine);
            co_await std::move(measuring);
            auto echoing = echo(client, requests / rounds, theirs);
            co_await std::move(echoing);
        }
        client.socket.close();
        auto stopping = remote::agent::stop(*agent);
        co_await std::move(stopping);
        co_return std::pair{figures(std::move(mine)), figures(std::move(theirs))};
    };
    auto result = asio::co_spawn(io, whole(), asio::use_future);
    io.run();
    auto [mine, theirs] = result.get();
    fs::remove_all(root);
    std::cout << fmt::format(
                     R"({{"bench": "remote_request", "ours": {:.0f}, "baseline": {:.0f}, "unit": "requests/s", "ratio": {:.3f}, "p99_ms": {:.3f}, "baseline_p99_ms": {:.3f}}})",
                     mine.per_second, theirs.per_second, mine.per_second / theirs.per_second, mine.p99_ms,
                     theirs.p99_ms)
              << std::endl;
    return 0;
}
