// Packing a built web UI into the embedded asset table: integrity attributes on the page's scripts,
// SHA-256 hashes for the policy (every script file and every inline import map) and Brotli compression. Used by the build's generator and by tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvo::lib::shell {

struct PackedFile {
    std::string path;  // request path, "/assets/x.js"
    std::string plain;
    std::string compressed;
};

struct PackedUi {
    std::vector<PackedFile> files;
    std::vector<std::string> script_hashes;
};

// "'sha256-{Base64}'" of `bytes`.
std::string script_hash(std::string_view bytes);
// Adds integrity="sha256-…" to every script and module-preload tag of `html` whose file is known.
std::string add_integrity(std::string html, std::vector<PackedFile> const& files);
std::string brotli_compress(std::string_view plain);

// Reads every file below `dist`, then hashes, marks and compresses them.
Result<PackedUi> pack_ui(std::filesystem::path const& dist);
// The same from files in memory (tests).
PackedUi pack_files(std::vector<PackedFile> files);

}  // namespace orvo::lib::shell
