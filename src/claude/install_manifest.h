// The Claude Code release Orvo installs: one pinned version, and per processor the npm package that carries the
// program with the integrity npm must find it to have. Moving the pin changes the version and every integrity here:
// each is `npm view @anthropic-ai/claude-code-linux-<cpu>@<version> dist.integrity`.
#pragma once

#include <optional>
#include <string_view>

namespace orvo::claude::install_manifest {

inline constexpr std::string_view version = "2.1.351";

struct Package {
    std::string_view name;       // the npm package holding the program for one processor
    std::string_view cpu;        // npm's name for that processor
    std::string_view integrity;  // Subresource Integrity of the package's archive
    std::string_view program;    // the executable inside the package
};

inline constexpr Package linux_x64{
    "@anthropic-ai/claude-code-linux-x64", "x64",
    "sha512-/P3ZLAFSDDfeEs2Uo3HSZ/g1RPOdNJ4Jl5n+aGNiFbvDyazzBlUj7AP+CX876oRwCgfTugSvRz5AG74gL7JdYg==", "claude"};
inline constexpr Package linux_arm64{
    "@anthropic-ai/claude-code-linux-arm64", "arm64",
    "sha512-E0JLEgXPxeqVIukwT7PzRnecYDAErfQ+O8ScNRjJY2FfH4j6b2/b+OaT3vrPasIL6IoX4iWPb79de8OQtZMagQ==", "claude"};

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
