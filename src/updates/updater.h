// Self-update: the signed manifest check, the download and signature check of the package, and the install:
// the package (a ZIP of the whole installed tree) is unpacked beside the installed tree, the trees are
// swapped in one step and the new program replaces this process. Blocking; coroutines run it off the runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/deployment.h"
#include "common/result.h"

namespace orvo::updates {

struct UpdateOptions {
    std::string manifest_url = cloud::UPDATE_MANIFEST_URL;
    std::string public_key = cloud::UPDATE_PUBLIC_KEY;
    std::string current_version;  // empty: the program's own
    std::string platform = "linux-x86_64";
    std::chrono::milliseconds check_delay = std::chrono::seconds(20);
    std::chrono::milliseconds manifest_limit = std::chrono::seconds(30);
    std::chrono::milliseconds download_limit = std::chrono::minutes(15);
    // The running program; empty: /proc/self/exe. Its folder is the installed tree.
    std::filesystem::path program;
    // The arguments the new program is started with; empty: this process's own.
    std::vector<std::string> argv;
    // The manifest names one release per platform: a few kilobytes.
    std::uint64_t max_manifest_bytes = 1u << 20;
    // Bounds on what a package may hold (a whole tree with its Python runtime stays far below them).
    std::uint64_t max_package_bytes = 2ull << 30;
    std::uint64_t max_unpacked_bytes = 8ull << 30;
    std::uint64_t max_entries = 500'000;
};

// The managed updater state: its options and the orderly shutdown run before the trees are swapped.
class UpdateState {
public:
    explicit UpdateState(UpdateOptions options) : options_(std::move(options)) {}
    UpdateOptions const& options() const { return options_; }
    void set_shutdown(std::function<void()> shutdown) { shutdown_ = std::move(shutdown); }
    std::function<void()> const& shutdown() const { return shutdown_; }

private:
    UpdateOptions options_;
    std::function<void()> shutdown_;
};

// The manifest's newer release.
struct Update {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
};

// The file the release script leaves at the top of an installed tree; a program without it runs from a
// build folder and is never replaced.
inline constexpr char const* release_file_name = "orvo-release.json";

// Fetches the manifest; none when it names no newer version than `current`.
Result<std::optional<Update>> check(UpdateOptions const& options, std::string const& current);
// The fetched manifest's body read for `platform`: its newer release, none when it names no newer version than
// `current`.
Result<std::optional<Update>> read_manifest(std::string_view body, std::string const& platform, std::string const& current);
// Whether the installation that `program` runs from can be replaced by an update: it is an installed tree
// (not a build folder) and its folder lets this account put the new tree beside it and swap the two. The error
// says what to do.
Result<void> check_replaceable(std::filesystem::path const& program);
// The running program of `options` (its folder is the installed tree); empty when it cannot be found.
std::filesystem::path installed_program(UpdateOptions const& options);
// Downloads, checks and installs the update; on success this process becomes the new program and never
// returns. A failure leaves the installed tree as it was.
Result<void> install(UpdateOptions const& options, std::string const& current, Update const& update,
                     std::function<void()> const& shutdown);

// The downloaded package checked against the key: its signature, and a trusted comment that names the
// manifest's version, newer than `current`.
Result<void> verify_package(std::string const& public_key, Update const& update, std::string const& current,
                            std::string_view package);
// Unpacks a package into `folder` (which must not exist), refusing absolute paths, "..", links, devices and
// anything past the bounds.
Result<void> unpack(std::string_view package, std::filesystem::path const& folder, UpdateOptions const& options);

// The folder beside the installed tree where a package is unpacked, and where the old tree stays after a
// swap until the new program has started.
std::filesystem::path staging_folder(std::filesystem::path const& tree);
// Deletes what an earlier update left beside the tree of `program`.
void remove_previous_tree(std::filesystem::path const& program);

}  // namespace orvo::updates
