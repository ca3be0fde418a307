// The rename that sets damaged files aside, replaceable so tests can make it fail (as root nothing else does).
#pragma once

#include <filesystem>
#include <functional>

namespace orvo::settings::detail {

// Renames `from` to `to` without replacing an existing `to`; answers 0 or an errno value (EEXIST when taken).
using RenameNoReplace = std::function<int(std::filesystem::path const& from, std::filesystem::path const& to)>;

int rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to);
// Replaces the rename used by the store; an empty function restores the real one.
void set_rename_for_tests(RenameNoReplace rename);

}  // namespace orvo::settings::detail
