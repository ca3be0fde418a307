// Load for the mcp_calls benchmark: N keep-alive clients, each sending tools/call requests (get_context, or --tool)
// back to back for a fixed time; reports calls per second and latency percentiles as one JSON line.
// The same program drives every server, so the measurement costs them alike. With --save-body FILE it also
// writes the last answer's body there (the raw baseline serves those bytes).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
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
    std::string port;
    std::string token;
    std::string path = "/tools";
    std::string tool = "get_context";
    int clients = 1;
    double seconds = 3.0;
    double warmup = 0.5;
    std::string save_body;
};

struct Outcome {
    std::vector<double> latencies_us;  // measured calls only
    long failures = 0;
    std::string last_body;
};

void run_client(Options const& options, Clock::time_point measure_from, Clock::time_point stop, Outcome& out) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(options.port))});
    socket.set_option(asio::ip::tcp::no_delay(true));
    boost::beast::flat_buffer buffer;
    long id = 0;
    while (true) {
        auto begin = Clock::now();
        if (begin >= stop)
            break;
        http::request<http::string_body> request{http::verb::post, options.path, 11};
        request.set(http::field::host, "127.0.0.1:" + options.port);
        request.set(http::field::authorization, "Bearer " + options.token);
        request.set(http::field::content_type, "application/json");
        request.set(http::field::accept, "application/json, text/event-stream");
        request.set("mcp-protocol-version", "2025-06-18");
        request.body() = fmt::format(
            R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{{}}}}}})", ++id,
            options.tool);
        request.prepare_payload();
        boost::system::error_code ec;
        http::write(socket, request, ec);
        http::response<http::string_body> response;
        if (!ec)
            http::read(socket, buffer, response, ec);
        auto end = Clock::now();
        if (ec || response.result_int() != 200 || response.body().find("\"result\"") == std::string::npos || response.body().find("\"isError\":true") != std::string::npos) {
            ++out.failures;
            if (ec)
                break;
            continue;
        }
        if (begin >= measure_from)
            out.latencies_us.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
        if (!options.save_body.empty())
            out.last_body = std::move(response.body());
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--port") options.port = value;
        else if (key == "--token") options.token = value;
        else if (key == "--path") options.path = value;
        else if (key == "--tool") options.tool = value;
        else if (key == "--clients") options.clients = std::stoi(value);
        else if (key == "--seconds") options.seconds = std::stod(value);
        else if (key == "--save-body") options.save_body = value;
    }
    auto start = Clock::now();
    auto measure_from = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.warmup));
    auto stop = measure_from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    std::vector<Outcome> outcomes(static_cast<std::size_t>(options.clients));
    std::vector<std::thread> threads;
    for (auto& outcome : outcomes)
        threads.emplace_back([&, o = &outcome] {
            try {
                run_client(options, measure_from, stop, *o);
            } catch (std::exception const& e) {
                ++o->failures;
                std::fprintf(stderr, "client failed: %s\n", e.what());
            }
        });
    for (auto& t : threads)
        t.join();
    std::vector<double> all;
    long failures = 0;
    for (auto& o : outcomes) {
        all.insert(all.end(), o.latencies_us.begin(), o.latencies_us.end());
        failures += o.failures;
    }
    std::sort(all.begin(), all.end());
    if (!options.save_body.empty() && !outcomes.empty()) {
        std::ofstream file(options.save_body, std::ios::binary | std::ios::trunc);
        file << outcomes.front().last_body;
    }
    auto percentile = [&](double p) {
        if (all.empty()) return 0.0;
        auto index = static_cast<std::size_t>(p * static_cast<double>(all.size() - 1));
        return all[index];
    };
    fmt::print(R"({{"clients":{},"calls":{},"calls_per_s":{:.1f},"p50_us":{:.1f},"p99_us":{:.1f},"failures":{}}})" "\n",
               options.clients, all.size(), static_cast<double>(all.size()) / options.seconds, percentile(0.5),
               percentile(0.99), failures);
    return failures > 0 && all.empty() ? 1 : 0;
}
