// The embedded web UI: a table of Brotli-compressed files by request path, served with the page
// fall-back, content types from the bytes or the extension, and a policy listing every script's hash.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"

namespace orvo::lib::shell {

struct AssetEntry {
    std::string_view path;        // "/index.html", "/assets/{name}-{hash}.{ext}"
    std::string_view compressed;  // Brotli stream
};

struct AssetTable {
    std::vector<AssetEntry> entries;
    std::vector<std::string> script_hashes;  // "'sha256-{Base64}'", one per script, over the plain bytes
};

// The table linked into this program (generated at build time from the UI's build output).
AssetTable const& embedded_assets();

struct ServedAsset {
    std::string path;  // the table key that answered
    std::string content_type;
    std::string body;
    bool is_page = false;  // HTML, served with the content security policy
    // The page is asked for afresh each time; every other file is part of this build and never changes while
    // it runs, so a web process keeps the one copy it parsed for all its windows.
    std::string_view cache_control = "no-store";
};

class AssetServer {
public:
    explicit AssetServer(AssetTable table);

    // Looks the path up as it is, with ".html", with "/index.html", and last falls back to the page.
    Result<ServedAsset> serve(std::string_view request_path) const;
    // The production policy with the script hashes added to `script-src`.
    std::string const& content_security_policy() const { return policy_; }

private:
    AssetTable table_;
    std::unordered_map<std::string_view, std::string_view> by_path_;
    std::string policy_;
};

// The type by the bytes (WebP, fonts, PNG) or else by the path's extension; unknown: text/html.
std::string content_type_for(std::string_view path, std::string_view bytes);
// Percent-decoded, trailing "/" removed; empty means "/index.html".
std::string normalise_request_path(std::string_view path);
// The production policy; `script_hashes` join `script-src`.
std::string production_policy(std::vector<std::string> const& script_hashes);

Result<std::string> brotli_decompress(std::string_view compressed);

}  // namespace orvo::lib::shell
