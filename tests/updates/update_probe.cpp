// A small program that links the updater, for the install test: run from an installed tree, it reports its
// pid and version (read from the tree's release file) to a file, deletes what an update left beside its tree,
// and, when asked and not yet done in this process, installs the update of the manifest.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "updates/updater.h"

namespace {

std::string read_text(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    std::filesystem::path report = argv[1];
    std::string manifest = argv[2];
    std::string key = argv[3];
    bool install = std::string(argv[4]) == "install";
    auto program = std::filesystem::read_symlink("/proc/self/exe");
    auto version = nlohmann::json::parse(read_text(program.parent_path() / orvo::updates::release_file_name))["version"]
                       .get<std::string>();
    auto pid = std::to_string(::getpid());
    bool earlier = read_text(report).find("\"pid\":" + pid + ",") != std::string::npos;
    bool staging_before = std::filesystem::exists(orvo::updates::staging_folder(program.parent_path()));
    orvo::updates::remove_previous_tree(program);
    {
        std::ofstream out(report, std::ios::app);
        out << nlohmann::json{{"pid", std::stoi(pid)},
                              {"version", version},
                              {"stagingBefore", staging_before},
                              {"stagingAfter", std::filesystem::exists(orvo::updates::staging_folder(program.parent_path()))}}
                   .dump()
            << "\n";
    }
    if (!install || earlier) return 0;
    orvo::updates::UpdateOptions options;
    options.manifest_url = manifest;
    options.public_key = key;
    options.argv.assign(argv, argv + argc);
    auto found = orvo::updates::check(options, version);
    if (!found || !*found) {
        std::ofstream(report, std::ios::app) << nlohmann::json{{"error", found ? "none" : found.error().text()}}.dump() << "\n";
        return 3;
    }
    auto installed = orvo::updates::install(options, version, **found, [&] {
        std::ofstream(report, std::ios::app) << nlohmann::json{{"shutdown", true}}.dump() << "\n";
    });
    std::ofstream(report, std::ios::app) << nlohmann::json{{"error", installed.error().text()}}.dump() << "\n";
    return 4;
}
