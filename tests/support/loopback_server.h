// Helpers of the suites that talk to loopback doubles: JSON-lines logs, small files, and a python3 server
// that prints "PORT <n>" once it listens on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/whole_file.h"

namespace orvo::test {

// The records a process has appended so far: a last line without its line feed is still being written, so it
// waits for the next read.
inline std::vector<nlohmann::json> read_json_lines(std::filesystem::path const& path) {
    std::vector<nlohmann::json> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && !in.eof())
        if (!line.empty()) records.push_back(nlohmann::json::parse(line));
    return records;
}

// A loopback server of the tests (a python3 script) that prints "PORT <n>" once it listens; stopped with the object.
class LoopbackServer {
public:
    LoopbackServer(std::string script, std::vector<std::string> args) {
        process::SpawnSpec spec;
        spec.program = "/usr/bin/python3";
        spec.args = {std::move(script)};
        spec.args.insert(spec.args.end(), args.begin(), args.end());
        spec.env = {{"PATH", "/usr/bin:/bin"}};
        spec.stderr_mode = process::OutputMode::Null;
        auto child = process::Child::spawn(spec);
        if (!child) {
            ADD_FAILURE() << child.error().text();
            return;
        }
        child_ = std::move(*child);
        auto out = child_->take_stdout();
        std::string line;
        char c;
        while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
        if (line.starts_with("PORT ")) port_ = std::stoi(line.substr(5));
        EXPECT_GT(port_, 0) << "the server did not start: " << line;
    }
    std::string base(std::string_view scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    int port() const { return port_; }

private:
    std::unique_ptr<process::Child> child_;
    int port_ = 0;
};

}  // namespace orvo::test
