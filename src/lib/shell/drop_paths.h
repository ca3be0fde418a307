// Files dropped on a window: the local paths among the URIs a drag carries.
#pragma once

#include <string>
#include <vector>

namespace orvo::lib::shell {

// The paths of the "file:" URIs without a host (or with "localhost"), in order; every other URI is left out.
std::vector<std::string> local_paths_from_uris(std::vector<std::string> const& uris);

}  // namespace orvo::lib::shell
