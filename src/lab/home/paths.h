// LabPaths: the lab's home folders inside the data folder and its read-only source folders, resolved once
// when the lab starts.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::lab {

inline constexpr char const* source_env = "MIVOR_LAB_SRC";

struct LabPaths {
    std::filesystem::path home;
    std::filesystem::path db;
    std::filesystem::path data;
    std::filesystem::path artifacts;
    std::filesystem::path workspace;
    std::filesystem::path runs;
    std::filesystem::path indicators;
    std::filesystem::path venv;
    std::optional<std::filesystem::path> source;
    std::optional<std::filesystem::path> python_src;
    std::optional<std::filesystem::path> agents;
    std::optional<std::filesystem::path> prompts;
    std::optional<std::filesystem::path> missions;
};

// The folder in the lab's home where numba keeps the research package's compiled machine code, and the variable
// that names it to Python: the set-up compiles into it and every worker loads from it.
inline constexpr char const* compiled_env = "NUMBA_CACHE_DIR";
inline std::filesystem::path compiled_folder(std::filesystem::path const& home) { return home / "compiled"; }

namespace paths {

// What resolving needs from outside: the data folder, the program's resource folder (none when the shell
// cannot tell) and the value of MIVOR_LAB_SRC (none when unset).
struct Inputs {
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> resource_dir;
    std::optional<std::string> source_env_value;
};

Result<LabPaths> resolve_from(Inputs const& inputs);
// Reads AppPaths, the executable's folder and the environment.
Result<LabPaths> resolve(App& app);
// The running lab's paths, or a fresh resolve while no lab is registered.
Result<LabPaths> current(App& app);

}  // namespace paths
}  // namespace orvo::lab
