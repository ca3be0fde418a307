/*
 * Serves the UI files from a table of compressed entries held in memory. AssetServer indexes the
 * table by path and builds the policy text once, when it is constructed. Each request is then
 * normalised, tried against a short list of candidate keys, decompressed and given a type and
 * cache rule. Nothing is cached between calls, so serve changes no state and every request pays
 * for its own decompression.
 */
#include "lib/shell/assets.h"

#include <map>

#include <brotli/decode.h>

namespace orvo::lib::shell {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Returns -1 for a character that is no hex digit, which the percent decoder uses to leave a
// malformed escape as it is.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Result<std::string> brotli_decompress(std::string_view compressed) {
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return AppError::other("brotli decoder could not be created");
    std::string out;
    auto const* next_in = reinterpret_cast<std::uint8_t const*>(compressed.data());
    std::size_t avail_in = compressed.size();
    // Starts as "needs more output" only to enter the loop. Each round drains up to 64 KiB, and
    // the decoder moves next_in and avail_in on by itself.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[65536];
        std::uint8_t* next_out = buffer;
        std::size_t avail_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char const*>(buffer), sizeof buffer - avail_out);
    }
    BrotliDecoderDestroyInstance(state);
    // All input is given at once, so a truncated stream ends the loop asking for more input and is
    // refused here along with corrupt data.
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return AppError::other("embedded asset is not a valid Brotli stream");
    return out;
}

std::string normalise_request_path(std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Both digits must be present: "%41" gives "A", while "%4" at the end and "%zz" stay as
        // written. Decoding is done once, so "%2541" gives "%41".
        if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
            i += 2;
        } else {
            out += path[i];
        }
    }
    // Runs after decoding, so an encoded slash at the end is removed too. "/settings/" becomes
    // "/settings", and "/" becomes empty and so the index page.
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    if (out.empty())
        return "/index.html";
    if (out.front() != '/')
        out.insert(out.begin(), '/');
    return out;
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
    // The length test must come first, because substr(8, 4) throws on fewer than 8 bytes. The
    // checks below start at 0, where a short input merely gives a shorter view.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    if (bytes.substr(0, 4) == "wOF2")
        return "font/woff2";
    if (bytes.substr(0, 4) == "wOFF")
        return "font/woff";
    if (bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n")
        return "image/png";
    static std::pair<std::string_view, std::string_view> const by_extension[] = {
        {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"},
        {".html", "text/html"},     {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"}, {".ico", "image/x-icon"}, {".txt", "text/plain"},
    };
    for (auto const& [ext, type] : by_extension)
        if (ends_with(path, ext))
            return std::string(type);
    return "text/html";
}

std::string production_policy(std::vector<std::string> const& script_hashes) {
    // The map keeps the directives sorted by name, so the same hashes in the same order give the
    // same policy text.
    std::map<std::string, std::string> directives = {
        {"base-uri", "'self'"},
        {"connect-src", "'self' ipc: http://ipc.localhost http://127.0.0.1:* ws://127.0.0.1:*"},
        {"default-src", "'self'"},
        {"font-src", "'self' data:"},
        {"img-src", "'self' asset: http://asset.localhost blob: data: https:"},
        {"media-src", "'self' asset: http://asset.localhost blob: data: https:"},
        {"object-src", "'none'"},
        {"script-src", "'self' 'wasm-unsafe-eval'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"worker-src", "'self' blob:"},
    };
    for (auto const& hash : script_hashes)
        directives["script-src"] += " " + hash;
    std::string policy;
    for (auto const& [name, sources] : directives) {
        if (!policy.empty())
            policy += "; ";
        policy += name + " " + sources;
    }
    return policy;
}

AssetServer::AssetServer(AssetTable table) : table_(std::move(table)) {
    for (auto const& entry : table_.entries)
        by_path_.emplace(entry.path, entry.compressed);
    policy_ = production_policy(table_.script_hashes);
}

Result<ServedAsset> AssetServer::serve(std::string_view request_path) const {
    auto path = normalise_request_path(request_path);
    // "/settings" tries "/settings", "/settings.html", "/settings/index.html" and then
    // "/index.html". An unknown path therefore gets the index page, not an error, and the
    // not_found below is reached only when the table has no index page.
    for (auto const& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
        auto found = by_path_.find(candidate);
        if (found == by_path_.end())
            continue;
        ServedAsset asset;
        asset.path = std::string(found->first);
        asset.body = TRY(brotli_decompress(found->second));
        // The type follows the table key that answered, so "/settings" is served as the page it is.
        asset.content_type = content_type_for(asset.path, asset.body);
        // Anything typed as HTML, including a file of unknown extension, counts as a page and
        // keeps the default "no-store".
        asset.is_page = asset.content_type == "text/html";
        if (!asset.is_page)
            asset.cache_control = "max-age=31536000, immutable";
        return asset;
    }
    return AppError::coded("not_found", "the embedded UI has no page");
}

}  // namespace orvo::lib::shell
