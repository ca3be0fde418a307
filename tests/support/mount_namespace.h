// A child process with a user and mount namespace of its own, where a folder can be made read-only for that
// child alone: root, as our machines run tests, is refused there too, which file modes would not do.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvo::test {

// Runs `body` in such a child and returns what it returned; none when this system lets no process make
// the namespaces (the caller skips). A child that dies answers "child ended abnormally".
std::optional<std::string> in_mount_namespace(std::function<std::string()> const& body);

// Inside `in_mount_namespace` only: `folder` becomes read-only for the child from here on.
bool make_read_only(std::filesystem::path const& folder);
// Undoes `make_read_only`.
bool make_writable_again(std::filesystem::path const& folder);

// What `check` answers (a number from 0 to 254) with `folder` made read-only in such a child; none when this
// system lets no process make the namespaces or mount there, -1 when the child did not answer.
std::optional<int> in_read_only_mount(std::filesystem::path const& folder, std::function<int()> const& check);

}  // namespace orvo::test
