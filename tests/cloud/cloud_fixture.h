// The core with its cloud client pointed at the loopback stand-in of Orvo Cloud, which logs every request
// and answers from a script the test writes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "cloud/client.h"
#include "lib/setup.h"
#include "support/harness.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace orvo::test {

using nlohmann::json;
using namespace std::chrono_literals;

// Binary mode keeps the bytes as stored. A file that can't be opened gives an empty string, so a
// missing file looks like an empty one.
inline std::string storage_text(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CloudFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Requests go straight to loopback whatever proxy the machine sets.
        for (auto name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            ::unsetenv(name);
        std::vector<std::string> args{"--log", (dir_ / "requests.jsonl").string(), "--script",
                                      (dir_ / "script.json").string()};
        auto more = server_args();
        args.insert(args.end(), more.begin(), more.end());
        // Must run before the options are filled in, because the base URL is asked of the running
        // server.
        server_ = std::make_unique<LoopbackServer>(ORVO_CLOUD_SERVICE, std::move(args));
        cloud::CloudOptions options;
        options.base_url = server_->base(scheme());
        options.request_limit = 2s;
        options.authorized_limit = 2s;
        // An hour keeps the start-up price request out of the log, so tests can count requests
        // exactly.
        options.prefetch_delay = 1h;
        // Comes after the defaults, so a subclass can override them, and before the app exists, so
        // it can also write a script in time.
        adjust(options);
        t_ = std::make_unique<TestApp>(TestApp::Options{
            .subsystems = {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Cloud}, .cloud = options});
    }
    virtual void adjust(cloud::CloudOptions&) {}
    virtual std::vector<std::string> server_args() { return {}; }
    virtual std::string_view scheme() const { return "http"; }

    void script(json const& value) { write_text(dir_ / "script.json", value.dump()); }
    // Reads the log afresh on each call, so a later call also sees newer requests.
    std::vector<json> requests() const { return read_json_lines(dir_ / "requests.jsonl"); }
    std::size_t count(std::string_view method, std::string_view path) const {
        std::size_t n = 0;
        for (auto const& r : requests())
            if (r["method"] == method && r["path"] == path) ++n;
        return n;
    }
    std::filesystem::path account_file() const { return t_->data_dir() / "cloud-account.json"; }
    std::optional<std::string> keyring_token() const {
        auto item = t_->key_store().get("cloud-account");
        if (!item) return std::nullopt;
        return item->text;
    }
    TestApp& t() { return *t_; }
    App& app() { return t_->app(); }

    // Members are destroyed in reverse order: the app first, then the server it talks to, then the
    // directory holding the server's log and script.
    TempDir dir_;
    std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<TestApp> t_;
};

}  // namespace orvo::test
