/*
 * Checks how files and pasted content become attachments, and which attachment records are
 * accepted afterwards. The fixture runs a TestApp and sends it commands by name with JSON
 * arguments; an answer carries a value or else an error code and message. Source files are written
 * to an "owner" folder, apart from the attachments folder, where each import gets a subfolder
 * named by its id. The rules for types, base64 and names are also tested directly, without an app.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "chat/fixture.h"
#include "chat/store/attachments.h"
#include "support/harness.h"

namespace orvo::chat::store {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders as needed and writes the bytes unchanged. The temporary stream closes
// at the end of its statement, so the file is complete when the path is returned.
fs::path make_file(fs::path const& path, std::string_view content = "content") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Counts direct entries of either kind, not just folders. The iterator throws if dir does not
// exist, so the attachments folder has to be there already.
std::size_t folders_in(fs::path const& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class AttachmentCommands : public ::testing::Test {
protected:
    fs::path attachments() { return t_.data_dir() / "attachments"; }
    fs::path source(std::string_view name, std::string_view content = "content") {
        return make_file(t_.root() / "owner" / name, content);
    }
    // Built anew for each test, as the fixture is, so no test sees the attachments of another.
    test::TestApp t_{{.subsystems = {lib::Subsystem::Settings, lib::Subsystem::Conversations}}};
};

TEST_F(AttachmentCommands, ImportsCopiesEachIntoItsOwnFolder) {
    EXPECT_EQ(t_.call("attachments_import", {{"paths", nlohmann::json::array()}}).value, nlohmann::json::array());
    auto file = source("notes.md", "# hi");
    // The first path is padded with blanks and must be trimmed. Naming the same file twice must
    // give two independent copies, or deleting one attachment would take the other's file with it.
    auto answer = t_.call("attachments_import", {{"paths", {"  " + file.string() + " ", file.string()}}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    ASSERT_EQ(answer.value.size(), 2u);
    auto const& a = answer.value[0];
    EXPECT_NE(a["id"], answer.value[1]["id"]);
    EXPECT_EQ(a["name"], "notes.md");
    EXPECT_EQ(a["mime"], "text/markdown");
    EXPECT_EQ(a["kind"], "text");
    EXPECT_EQ(a["size"], 4);
    EXPECT_EQ(fs::path(a["path"].get<std::string>()), attachments() / a["id"].get<std::string>() / "notes.md");
    EXPECT_EQ(test::read_file(a["path"].get<std::string>()), "# hi");
    EXPECT_EQ(test::read_file(answer.value[1]["path"].get<std::string>()), "# hi");
}

TEST_F(AttachmentCommands, ChecksEveryPathBeforeCopyingAny) {
    auto first = source("first.txt");
    auto missing = t_.root() / "owner" / "second.txt";
    // The good path comes first on purpose: copying while checking would leave its folder behind,
    // and the count below would be 1 and not 0.
    auto answer = t_.call("attachments_import", {{"paths", {first.string(), missing.string()}}});
    EXPECT_EQ(answer.code(), "file_not_found");
    EXPECT_EQ(answer.message(), "\"second.txt\" doesn't exist anymore.");
    EXPECT_EQ(folders_in(attachments()), 0u);

    auto folder = t_.call("attachments_import", {{"paths", {first.parent_path().string()}}});
    EXPECT_EQ(folder.code(), "not_a_file");
    EXPECT_EQ(folder.message(), "\"owner\" is a folder. Attach the files inside it instead.");
}

TEST_F(AttachmentCommands, SizeLimitIsExactlyThirtyMebibytes) {
    auto at_limit = source("at-limit.bin", "");
    // Sets the length without writing 30 MiB of data.
    fs::resize_file(at_limit, store::max_attachment_bytes);
    auto over = source("over.bin", "");
    fs::resize_file(over, store::max_attachment_bytes + 1);

    auto accepted = t_.call("attachments_import", {{"paths", {at_limit.string()}}});
    ASSERT_TRUE(accepted.ok()) << accepted.message();
    EXPECT_EQ(accepted.value[0]["size"], 31457280);
    auto refused = t_.call("attachments_import", {{"paths", {over.string()}}});
    EXPECT_EQ(refused.code(), "file_too_large");
    // A single byte too many still rounds to 30.0, which is why the message shows the same figure
    // as the limit.
    EXPECT_EQ(refused.message(), "\"over.bin\" is 30.0 MB. Attachments can be at most 30 MB.");

    // Four base64 characters carry three bytes: (10,485,760 + 1) × 4 = 41,943,044 characters
    // decode to 31,457,283 bytes, three over the limit.
    auto pasted = t_.call("attachment_import_bytes",
                          {{"name", "big.bin"}, {"mime", ""}, {"dataBase64", std::string((31457280 / 3 + 1) * 4, 'A')}},
                          "main", std::chrono::seconds(60));  // 42 MB of text is slow to pass under the sanitizers
    EXPECT_EQ(pasted.code(), "file_too_large") << pasted.message();
}

TEST(AttachmentTypes, FollowTheExtension) {
    struct Case {
        std::string_view name;
        std::string_view mime;
        AttachmentKind kind;
    };
    // Case is ignored and the last extension decides, so "archive.tar.gz" is judged by "gz". A
    // leading dot starts a name and not an extension; a trailing dot or a ".." gives none. What is
    // unknown falls back to application/octet-stream.
    Case const cases[] = {{"Photo.JPG", "image/jpeg", AttachmentKind::Image},
                          {".bashrc", "application/octet-stream", AttachmentKind::Other},
                          {"notes.md", "text/markdown", AttachmentKind::Text},
                          {"archive.tar.gz", "application/octet-stream", AttachmentKind::Other},
                          {"main.cpp", "text/plain", AttachmentKind::Text},
                          {"report.pdf", "application/pdf", AttachmentKind::Pdf},
                          {"trailing.", "application/octet-stream", AttachmentKind::Other},
                          {"dir.d/..", "application/octet-stream", AttachmentKind::Other}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto type = store::mime_for_extension(store::file_extension(c.name));
        EXPECT_EQ(type.mime, c.mime);
        EXPECT_EQ(type.kind, c.kind);
    }
}

TEST(PastedContent, Base64IsStrict) {
    struct Case {
        std::string_view text;
        std::optional<std::string> bytes;
    };
    // Padding may be left out, but if present it must be exact and at the end. A lone "a" holds
    // just 6 bits, too few for a byte. In "aGl=" the last character is 37, binary 100101, whose
    // low two bits belong to no byte and must be zero; "k" is 36 and fits.
    Case const cases[] = {{"aGk=", "hi"}, {"aGk", "hi"}, {"aGVsbG8h", "hello!"}, {"", ""},
                          {"%%%", std::nullopt}, {"aGk==", std::nullopt}, {"a", std::nullopt},
                          {"aGl=", std::nullopt},  // leftover bits set
                          {"aG=k", std::nullopt}, {"aGk=aGk=", std::nullopt}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(store::decode_base64(c.text), c.bytes);
    }
}

TEST(PastedContent, NamesAreCleaned) {
    struct Case {
        std::string_view name;
        std::string expected;
    };
    // 200 characters in all. Shortening to 120 takes from the stem and spares the extension,
    // leaving 116 + 4, so the type can still be told from the name.
    std::string long_png = std::string(196, 'n') + ".png";
    // Both kinds of slash separate folders, and the last part alone is used. Characters that
    // Windows forbids become underscores, and its device names get one in front; "com10" is not
    // such a name and stays.
    Case const cases[] = {{"..\\..\\con.txt", "_con.txt"}, {"report?.pdf", "report_.pdf"},
                          {"notes.txt ", "notes.txt"},      {"...letters", "letters"},
                          {"a/b/c:d|e.txt", "c_d_e.txt"},     {"LPT1", "_LPT1"},
                          {"com10.txt", "com10.txt"},         {long_png, std::string(116, 'n') + ".png"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store::clean_pasted_name(c.name), c.expected);
    }
    EXPECT_EQ(store::clean_pasted_name(long_png).size(), 120u);
    // Nothing is left after cleaning, so a name is generated.
    EXPECT_TRUE(store::clean_pasted_name(" . ").starts_with("pasted-"));
}

TEST_F(AttachmentCommands, PastedContentIsStoredWithItsType) {
    // The data URL prefix and the line breaks inside the base64 are skipped, and the type is
    // trimmed and lower-cased. The empty name is replaced by a stamped one whose extension comes
    // from the type.
    auto png = t_.call("attachment_import_bytes",
                       {{"name", ""}, {"mime", " Image/PNG "}, {"dataBase64", "data:image/png;base64,iVBO\nRw0K\r\nGgo="}});
    ASSERT_TRUE(png.ok()) << png.message();
    auto name = png.value["name"].get<std::string>();
    EXPECT_TRUE(name.starts_with("pasted-")) << name;
    EXPECT_TRUE(name.ends_with(".png")) << name;
    EXPECT_EQ(name.size(), std::string("pasted-20260101-000000.png").size());
    EXPECT_EQ(png.value["mime"], "image/png");
    EXPECT_EQ(png.value["kind"], "image");
    EXPECT_EQ(png.value["size"], 8);
    EXPECT_EQ(test::read_file(png.value["path"].get<std::string>()), "\x89PNG\r\n\x1a\n");

    struct Case {
        std::string_view name;
        std::string_view mime;
        std::string_view stored;
        std::string_view answered_mime;
        std::string_view kind;
    };
    // A well-formed type from the caller is answered as given, but an unfamiliar one leaves the
    // kind to the extension: "image.png" stays an image. A name without an extension gains one
    // from a known type, as "letters.pdf" does. Text that is no type at all is ignored.
    Case const cases[] = {
        {"data.bin", "text/plain", "data.bin", "text/plain", "text"},
        {"image.png", "application/x-custom", "image.png", "application/x-custom", "image"},
        {"...letters", "application/pdf", "letters.pdf", "application/pdf", "pdf"},
        {"plain", "not a type", "plain", "application/octet-stream", "other"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = t_.call("attachment_import_bytes", {{"name", c.name}, {"mime", c.mime}, {"dataBase64", "aGk"}});
        ASSERT_TRUE(answer.ok()) << answer.message();
        EXPECT_EQ(answer.value["name"], c.stored);
        EXPECT_EQ(answer.value["mime"], c.answered_mime);
        EXPECT_EQ(answer.value["kind"], c.kind);
    }

    auto invalid = t_.call("attachment_import_bytes", {{"name", "x"}, {"mime", ""}, {"dataBase64", "%%%"}});
    EXPECT_EQ(invalid.code(), "invalid_input");
    EXPECT_EQ(invalid.message(), "The pasted content couldn't be read (invalid base64 data).");
    // Blank text is valid base64 for zero bytes, so it needs its own refusal, or an empty
    // attachment would be stored.
    auto empty = t_.call("attachment_import_bytes", {{"name", "x"}, {"mime", ""}, {"dataBase64", "  "}});
    EXPECT_EQ(empty.message(), "The pasted content is empty.");
}

// A record handed back by the UI may only name a file that really lies in its own attachment folder.
TEST_F(AttachmentCommands, RecordsOutsideTheirFolderAreRefused) {
    auto made = t_.call("attachment_import_bytes", {{"name", "a.txt"}, {"mime", ""}, {"dataBase64", "aGk"}});
    ASSERT_TRUE(made.ok());
    auto record = *read_attachments(nlohmann::json::array({made.value}));
    auto good = record[0];
    auto const dir = attachments();
    // The unchanged record is accepted, so the refusals below come from the altered path or id.
    ASSERT_TRUE(store::attachment_folder(dir, good));

    auto outside = source("secret.txt", "keep me");
    // Changes the path of a good record, and the id only when one is given, so that each case
    // differs from it in as little as possible.
    auto with_path = [&](fs::path path, std::string id = "") {
        auto a = good;
        a.path = path.string();
        if (!id.empty()) a.id = id;
        return a;
    };
    // By its text this path lies in the right folder; the link has to be resolved to see that it
    // leads out.
    fs::create_symlink(outside, dir / good.id / "link.txt");
    auto other_id = "0b5e3c56-4f52-4c84-a2a6-0e0e0e0e0e0e";
    fs::create_directories(dir / other_id);
    // Here the folder itself is the link, and its name is used as the id, so id and path agree
    // with each other.
    fs::create_directory_symlink(outside.parent_path(), dir / "linked-folder");
    struct Case {
        std::string_view name;
        Attachment attachment;
    };
    Case const cases[] = {
        {"file elsewhere", with_path(outside)},
        {"dot-dot out of the folder", with_path(dir / good.id / ".." / ".." / ".." / "owner" / "secret.txt")},
        {"link inside pointing out", with_path(dir / good.id / "link.txt")},
        {"another attachment's folder", with_path(dir / other_id / "a.txt")},
        {"folder that is a link", with_path(dir / "linked-folder" / "secret.txt", "linked-folder")},
        {"id that is no folder name", with_path(dir / ".." / "x", "..")},
        {"relative path", with_path(fs::path(good.id) / "a.txt")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = store::attachment_folder(dir, c.attachment);
        // Ends the case if a record is accepted, since error() is read next.
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().code(), "invalid_attachment");
    }
}

}  // namespace
}  // namespace orvo::chat::store
