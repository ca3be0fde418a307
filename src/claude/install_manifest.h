// The Claude Code release Orvo installs: one pinned version, and per processor the npm package that carries the
// program with the integrity npm must find it to have. Changing the version means changing every integrity here.
#pragma once

#include <optional>
#include <string_view>

namespace orvo::claude::install_manifest {

inline constexpr std::string_view version = "2.1.348";

struct Package {
    std::string_view name;       // the npm package holding the program for one processor
    std::string_view cpu;        // npm's name for that processor
    std::string_view integrity;  // Subresource Integrity of the package's archive
    std::string_view program;    // the executable inside the package
};

inline constexpr Package linux_x64{
    "@anthropic-ai/claude-code-linux-x64", "x64",
    "sha512-Iv4CYqkqq2qW5HaucNXZxc+iww//KiZqpgjoKRm/uT4NcXxSGJAdCUE5t2MCar7K9L5N+UuRb3G+L3Awvea9qQ==", "claude"};
inline constexpr Package linux_arm64{
    "@anthropic-ai/claude-code-linux-arm64", "arm64",
    "sha512-Kpsvt0sh+f5D6ooHtRpGaAMXiwgVCu1Kit99ru10BvZJ1AI/8Q5Od0GmBiGzPnr4Z82S+7ZfZ9Ts4NGU4e/i7A==", "claude"};

// The package for this machine's processor, or none where no release is pinned.
inline std::optional<Package> for_this_machine() {
#if defined(__x86_64__)
    return linux_x64;
#elif defined(__aarch64__)
    return linux_arm64;
#else
    return std::nullopt;
#endif
}

// Where the owner is sent when Orvo cannot install Claude Code itself.
inline constexpr std::string_view product_page = "https://code.claude.com/docs/en/setup";

}  // namespace orvo::claude::install_manifest
