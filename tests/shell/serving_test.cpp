/*
 * Packs small made-up pages and scripts, serves them through an asset server and checks the
 * answers, the content security policy and the folders from which files may be read. Packing
 * yields compressed files and script hashes; table_of hands both to the server, which decompresses
 * on request and builds its policy from the hashes. The same hashes must appear in the page's
 * integrity attributes, so page, scripts and policy have to agree byte for byte. The folder checks
 * stand apart and work on real files in a temporary directory.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "lib/shell/asset_pack.h"
#include "lib/shell/asset_scope.h"
#include "lib/shell/assets.h"
#include "support/temp_dir.h"

namespace orvo::lib::shell {
namespace {

AssetTable table_of(PackedUi const& ui) {
    AssetTable table;
    for (auto const& file : ui.files)
        table.entries.push_back({file.path, file.compressed});
    // Without the hashes the server could not list the scripts in its policy, though the files
    // themselves would still be in the table.
    table.script_hashes = ui.script_hashes;
    return table;
}

PackedUi fixture_ui() {
    // The font and image strings carry explicit lengths because they contain zero bytes. Built
    // from the bare literal, the font would end after the four characters wOF2.
    return pack_files({
        {"/index.html", R"(<html><head><script type="module" crossorigin src="/assets/index-abc.js"></script>)"
                        R"(<link rel="modulepreload" href="/assets/ipc-def.js"><link rel="stylesheet" href="/assets/index-x.css">)"
                        R"(</head></html>)", {}},
        {"/assets/index-abc.js", "console.log('entry')", {}},
        {"/assets/ipc-def.js", "export const x = 1;", {}},
        {"/assets/index-x.css", "body{}", {}},
        {"/assets/inter-latin.woff2", std::string("wOF2\0\1\0\0", 8), {}},
        {"/assets/mark-1.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), {}},
    });
}

TEST(ShellAssets, ServesByPathWithThePageAsFallBack) {
    auto ui = fixture_ui();
    AssetServer server(table_of(ui));
    struct Case { std::string_view request, path, type; };
    // Request paths are percent-decoded before the lookup, so %2D finds the file with a hyphen.
    // Whatever is not in the table gets the page, even a missing .js file, which therefore arrives
    // as text/html and not as an error.
    Case const cases[] = {
        {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
        {"/assets/index-x.css", "/assets/index-x.css", "text/css"},
        {"/assets/inter-latin.woff2", "/assets/inter-latin.woff2", "font/woff2"},
        {"/assets/mark-1.webp", "/assets/mark-1.webp", "image/webp"},
        {"/assets/index%2Dabc.js", "/assets/index-abc.js", "text/javascript"},
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/settings", "/index.html", "text/html"},
        {"/no/such/file", "/index.html", "text/html"},
        {"/assets/missing.js", "/index.html", "text/html"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.request);
        auto served = server.serve(c.request);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->path, c.path);
        EXPECT_EQ(served->content_type, c.type);
        EXPECT_EQ(served->is_page, c.type == "text/html");
        // Only the page (and the page answered for an unknown path) is fetched afresh.
        EXPECT_EQ(served->cache_control, served->is_page ? "no-store" : "max-age=31536000, immutable");
    }
    EXPECT_EQ(server.serve("/assets/index-abc.js")->body, "console.log('entry')") << "served decompressed";
}

TEST(ShellAssets, PageScriptsCarryIntegrityAndThePolicyListsEveryScript) {
    auto ui = fixture_ui();
    AssetServer server(table_of(ui));
    auto page = server.serve("/index.html")->body;
    auto entry = script_hash("console.log('entry')");
    auto ipc = script_hash("export const x = 1;");
    // script_hash returns its value in the single quotes a policy needs, while an integrity
    // attribute takes it without them. Dropping the first and last character turns 'sha256-x' into
    // sha256-x.
    auto bare = [](std::string h) { return h.substr(1, h.size() - 2); };
    EXPECT_NE(page.find("src=\"/assets/index-abc.js\" integrity=\"" + bare(entry) + "\""), std::string::npos) << page;
    // Preloaded modules are named by href in a link tag, and they need the attribute just as the
    // script tag does.
    EXPECT_NE(page.find("href=\"/assets/ipc-def.js\" integrity=\"" + bare(ipc) + "\""), std::string::npos) << page;
    EXPECT_EQ(page.find("index-x.css\" integrity"), std::string::npos) << "style sheets are left alone";
    auto const& policy = server.content_security_policy();
    EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval' "), std::string::npos);
    EXPECT_NE(policy.find(entry), std::string::npos);
    EXPECT_NE(policy.find(ipc), std::string::npos);
    // The first match must be the tail of wasm-unsafe-eval, five characters in, after "wasm-". A
    // plain unsafe-eval ahead of it would move that position.
    EXPECT_EQ(policy.find("unsafe-eval'"), policy.find("wasm-unsafe-eval'") + 5) << "no plain unsafe-eval";
    // "style-src 'self' " is 17 characters long, so the first unsafe-inline in the policy has to
    // be the one for styles.
    EXPECT_EQ(policy.find("'unsafe-inline'"), policy.find("style-src 'self' 'unsafe-inline'") + 17);
    // One byte changes the hash, so a changed script no longer matches its page.
    EXPECT_NE(script_hash("console.log('entrY')"), entry);
    EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(ShellAssets, ThePolicyAdmitsThePageImportMapByItsHash) {
    // Kept in one string because the hash covers the exact text between the tags. A single space
    // added while packing or serving would make the browser reject the map.
    std::string const map = R"({"imports":{},"integrity":{"/assets/Vault-abc.js":"sha256-x"}})";
    auto ui = pack_files({
        {"/index.html", "<head><script type=\"importmap\">" + map +
                            R"(</script><script type="module" src="/assets/index-abc.js"></script></head>)", {}},
        {"/assets/index-abc.js", "import('./Vault-abc.js')", {}},
        {"/assets/Vault-abc.js", "export const v = 1;", {}},
    });
    AssetServer server(table_of(ui));
    auto const& policy = server.content_security_policy();
    for (auto const& hash : {script_hash(map), script_hash("import('./Vault-abc.js')"), script_hash("export const v = 1;")})
        EXPECT_NE(policy.find(hash), std::string::npos) << hash;
    // The inline map and the two script files make three. Vault-abc.js counts although no tag in
    // the page loads it.
    EXPECT_EQ(ui.script_hashes.size(), 3u);
    EXPECT_NE(server.serve("/index.html")->body.find("<script type=\"importmap\">" + map + "</script>"), std::string::npos)
        << "the map is served as it was built";
}

TEST(ShellAssets, ProductionPolicyHasItsTenDirectives) {
    auto policy = production_policy({});
    for (auto directive : {"base-uri 'self'", "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* ws://127.0.0.1:*",
                           "default-src 'self'", "font-src 'self' data:",
                           "img-src 'self' asset: http://asset.localhost blob: data: https:",
                           "media-src 'self' asset: http://asset.localhost blob: data: https:", "object-src 'none'",
                           "script-src 'self' 'wasm-unsafe-eval'", "style-src 'self' 'unsafe-inline'",
                           "worker-src 'self' blob:"})
        EXPECT_NE(policy.find(directive), std::string::npos) << directive;
    // Nine separators mean ten directives with no trailing semicolon. The searches above would not
    // notice an additional directive, but this count does.
    EXPECT_EQ(std::count(policy.begin(), policy.end(), ';'), 9);
}

TEST(ShellAssets, DamagedStreamIsAnError) {
    // Built by hand, without the packer, so the entry holds bytes that cannot be decompressed. The
    // request "/" leads to this entry, and the result must be empty.
    AssetTable table{{{"/index.html", "not brotli at all"}}, {}};
    EXPECT_FALSE(AssetServer(table).serve("/"));
}

TEST(ShellAssetScope, AdmitsOnlyFilesInsideItsFolders) {
    test::TempDir dir;
    auto data = dir / "data";
    auto web = dir / "local" / "webview";
    std::filesystem::create_directories(data / "attachments");
    std::filesystem::create_directories(web);
    std::filesystem::create_directories(dir / "outside");
    std::ofstream(data / "attachments" / "a.png") << "x";
    std::ofstream(web / "cookies") << "x";
    std::ofstream(dir / "outside" / "secret") << "x";
    // The name begins with "data", so comparing paths as plain text would wrongly count this file
    // as inside the data folder.
    std::ofstream(dir / "datax") << "x";
    // Both links lie inside an admitted folder but lead out of it, so the scope has to judge where
    // a path ends up and not how it is spelled.
    std::filesystem::create_symlink(dir / "outside" / "secret", data / "link");
    std::filesystem::create_symlink(dir / "outside", data / "dirlink");
    // The first list names the admitted folders, the second the exceptions. web lies inside the
    // admitted local folder, and the exception wins.
    AssetScope scope({data, dir / "local"}, {web});
    EXPECT_TRUE(scope.admit(data / "attachments" / "a.png"));
    // In order: a climb through "..", a linked file, a file behind a linked folder, an excepted
    // folder, a sibling with a similar name, a relative path, and a folder instead of a file. The
    // absolute ones all exist on disk, so a missing file cannot explain their refusal.
    for (auto const& refused : {data / ".." / "outside" / "secret", data / "link", data / "dirlink" / "secret",
                                web / "cookies", dir / "datax", std::filesystem::path("attachments/a.png"),
                                data / "attachments"}) {
        SCOPED_TRACE(refused.string());
        EXPECT_FALSE(scope.admit(refused));
    }
}

}  // namespace
}  // namespace orvo::lib::shell
