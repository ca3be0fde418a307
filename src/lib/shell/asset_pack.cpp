/*
 * Turns a folder of built UI files into compressed entries plus the list of script hashes. pack_ui
 * reads the folder into memory and hands the files to pack_files, which first writes integrity
 * attributes into the pages, then hashes the scripts and inline import maps, and compresses each
 * file last. That order matters: compression has to see the page text after the attributes went
 * in. Both the attributes and the hash list get their digests from script_hash over the
 * uncompressed bytes.
 */
#include "lib/shell/asset_pack.h"

#include <algorithm>

#include <brotli/encode.h>
#include <glib.h>

#include "storage/write_atomic.h"

namespace orvo::lib::shell {
namespace {

bool is_script(std::string_view path) {
    return path.ends_with(".js") || path.ends_with(".mjs");
}

// The attribute value inside a tag: src="…" or href="…".
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
    auto at = tag.find(std::string(name) + "=\"");
    if (at == std::string_view::npos)
        return std::nullopt;
    // Skips the name, the equals sign and the opening quote. In <script src="/a.js" the name is
    // found at 8, so the value starts at 8 + 3 + 2 = 13.
    auto start = at + name.size() + 2;
    auto end = tag.find('"', start);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(tag.substr(start, end - start));
}

// The bodies of the page's inline import maps: JSON the page needs before its modules, which the
// policy admits by hash like any other script.
std::vector<std::string_view> import_maps(std::string_view html) {
    // The results are views into html, so the caller must keep that text alive and unchanged while
    // using them.
    std::vector<std::string_view> out;
    constexpr std::string_view open = "<script type=\"importmap\">";
    for (auto at = html.find(open); at != std::string_view::npos; at = html.find(open, at)) {
        auto start = at + open.size();
        auto end = html.find("</script>", start);
        if (end == std::string_view::npos)
            break;
        // The body is taken byte for byte, whitespace included, because a browser hashes the
        // element's exact text.
        out.push_back(html.substr(start, end - start));
        at = end;
    }
    return out;
}

}  // namespace

std::string script_hash(std::string_view bytes) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<guchar const*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    // length goes in as the buffer's size and comes back as the number of digest bytes, 32 for
    // SHA-256.
    g_checksum_get_digest(sum, digest, &length);
    g_checksum_free(sum);
    gchar* base64 = g_base64_encode(digest, length);
    std::string out = std::string("'sha256-") + base64 + "'";
    g_free(base64);
    return out;
}

std::string add_integrity(std::string html, std::vector<PackedFile> const& files) {
    std::size_t pos = 0;
    while ((pos = html.find('<', pos)) != std::string::npos) {
        auto end = html.find('>', pos);
        if (end == std::string::npos)
            break;
        std::string_view tag(html.data() + pos, end - pos);
        std::optional<std::string> target;
        if (tag.starts_with("<script"))
            target = attribute(tag, "src");
        else if (tag.starts_with("<link") && tag.find("modulepreload") != std::string_view::npos)
            target = attribute(tag, "href");
        // A tag that already carries an integrity attribute keeps it, so running this twice adds
        // nothing the second time.
        if (target && tag.find("integrity=") == std::string_view::npos) {
            // The path must match exactly: "/assets/x.js" finds its file, while a relative or
            // external address finds none and leaves the tag as it was.
            auto file = std::find_if(files.begin(), files.end(), [&](auto const& f) { return f.path == *target; });
            if (file != files.end() && is_script(file->path)) {
                auto hash = script_hash(file->plain);  // "'sha256-…'": the attribute takes it unquoted
                std::string attr = " integrity=\"" + hash.substr(1, hash.size() - 2) + "\"";
                // The attribute goes just before the ">". The insertion may move the string's
                // buffer, which leaves tag dangling, so tag must not be read after this.
                html.insert(end, attr);
                // Moves end back onto the ">" so that the scan resumes behind the tag and not
                // inside the new attribute.
                end += attr.size();
            }
        }
        pos = end + 1;
    }
    return html;
}

std::string brotli_compress(std::string_view plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    // In: the room in the buffer. Out: the bytes written, to which the string is then cut.
    std::size_t size = out.size();
    bool done = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<std::uint8_t const*>(plain.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data()));
    ORVO_VERIFY(done);
    out.resize(size);
    return out;
}

PackedUi pack_files(std::vector<PackedFile> files) {
    PackedUi ui;
    // Directory iteration has no fixed order; sorting by path gives the files and hashes the same
    // order for the same input.
    std::sort(files.begin(), files.end(), [](auto const& a, auto const& b) { return a.path < b.path; });
    for (auto& file : files)
        if (file.path.ends_with(".html"))
            file.plain = add_integrity(std::move(file.plain), files);
    for (auto& file : files) {
        if (is_script(file.path))
            ui.script_hashes.push_back(script_hash(file.plain));
        if (file.path.ends_with(".html"))
            for (auto map : import_maps(file.plain))
                ui.script_hashes.push_back(script_hash(map));
        file.compressed = brotli_compress(file.plain);
    }
    ui.files = std::move(files);
    return ui;
}

Result<PackedUi> pack_ui(std::filesystem::path const& dist) {
    std::vector<PackedFile> files;
    std::error_code ec;
    // The error_code forms keep a failed step from throwing; the loop ends on the error, which is
    // returned below.
    for (auto it = std::filesystem::recursive_directory_iterator(dist, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        // dist/assets/x.js becomes "assets/x.js", and the leading slash added next makes it a
        // request path.
        auto relative = std::filesystem::relative(it->path(), dist).generic_string();
        files.push_back({"/" + relative, TRY(storage::read_all(it->path())), {}});
    }
    if (ec)
        return AppError::io(ec);
    // AssetServer::serve falls back to this page for paths it does not know, so a build without it
    // is refused here.
    if (std::none_of(files.begin(), files.end(), [](auto const& f) { return f.path == "/index.html"; }))
        return AppError::io_text("the UI build has no index.html: " + dist.string());
    return pack_files(std::move(files));
}

}  // namespace orvo::lib::shell
