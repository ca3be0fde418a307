/*
 * Brings files and pasted content into the attachments folder and returns the records that
 * describe them. Each attachment gets a folder named by a new uuid with its file inside, so equal
 * file names do not collide. File imports check every source before copying the first; pasted
 * content is decoded, given a cleaned name and written atomically. When a copy or write fails, the
 * folders made by that call are removed and a coded error with text for the user comes back. In
 * the other direction, attachment_folder leads from a record to its folder and refuses records
 * that do not fit this layout.
 */
#include "chat/store/attachments.h"

#include <cerrno>
#include <system_error>

#include <fmt/core.h>

#include "chat/store/codes.h"
#include "chat/store/store.h"
#include "common/time_text.h"
#include "common/unicode.h"
#include "core/app.h"
#include "common/uuid.h"
#include "storage/paths.h"
#include "storage/write_atomic.h"

namespace orvo::chat::store {
namespace {

namespace fs = std::filesystem;

struct ExtensionRow {
    std::string_view extension;
    std::string_view mime;
    AttachmentKind kind;
};

// Extensions stand in lower case and without the dot, the form file_extension returns, because
// mime_for_extension compares them exactly.
constexpr ExtensionRow mime_table[] = {
    {"png", "image/png", AttachmentKind::Image},       {"jpg", "image/jpeg", AttachmentKind::Image},
    {"jpeg", "image/jpeg", AttachmentKind::Image},     {"gif", "image/gif", AttachmentKind::Image},
    {"webp", "image/webp", AttachmentKind::Image},     {"pdf", "application/pdf", AttachmentKind::Pdf},
    {"md", "text/markdown", AttachmentKind::Text},     {"csv", "text/csv", AttachmentKind::Text},
    {"css", "text/css", AttachmentKind::Text},         {"xml", "text/xml", AttachmentKind::Text},
    {"html", "text/html", AttachmentKind::Text},
};

// Searched after mime_table and all reported as text/plain, so source code and settings files
// count as text.
constexpr std::string_view plain_text_extensions[] = {"txt", "log", "json", "yaml", "yml", "toml", "ini", "sql",
                                                      "c",   "h",   "cpp",  "rs",   "go",  "kt",   "java", "swift",
                                                      "py",  "js",  "jsx",  "ts",   "tsx", "sh",   "ps1"};

struct PastedType {
    std::string_view mime;
    std::string_view extension;
};

// The opposite direction of mime_table: the extension for a pasted item whose name has none. Both
// spellings of the JPEG type lead to jpg.
constexpr PastedType pasted_extensions[] = {
    {"image/png", "png"},      {"image/jpeg", "jpg"},   {"image/jpg", "jpg"},       {"image/gif", "gif"},
    {"image/webp", "webp"},    {"application/pdf", "pdf"}, {"text/plain", "txt"},   {"text/markdown", "md"},
    {"text/csv", "csv"},       {"text/html", "html"},   {"application/json", "json"},
};

// Changes ASCII letters only. The bytes of other UTF-8 characters lie outside the range and pass
// through whole, whatever the locale.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

AppError too_large(std::string_view name, std::uint64_t size) {
    return AppError::coded(codes::file_too_large,
                           fmt::format("\"{}\" is {:.1f} MB. Attachments can be at most {} MB.", name,
                                       static_cast<double>(size) / 1048576.0, max_attachment_bytes / 1048576));
}

Result<fs::path> attachments_dir(App& app) {
    auto paths = app.state().try_get<storage::AppPaths>();
    if (!paths) return AppError::coded(codes::not_ready, codes::not_ready_text);
    return paths->attachments_dir;
}

// Runs after another step has failed, so its own error is dropped and does not hide the one being
// reported.
void remove_quietly(fs::path const& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// A source that passed check_source. The file name keeps its own bytes for the target path; the
// UTF-8 form for messages and records is made separately.
struct Checked {
    fs::path source;
    std::string file_name;
};

Result<Checked> check_source(std::string const& raw) {
    auto trimmed = unicode::trim(raw);
    fs::path path(trimmed);
    auto last = path.filename();
    // A path that ends in a slash has no last part, so the message shows the whole trimmed text
    // instead.
    std::string display = last.empty() ? trimmed : unicode::to_utf8_lossy(last.string());

    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        int error = ec.value();
        // A missing file can show up as an error code or as a not-found status with no error set,
        // and both get the same message. ENOTDIR belongs here, as it means that an earlier part of
        // the path is not a folder.
        if (!ec || error == ENOENT || error == ENOTDIR)
            return AppError::coded(codes::file_not_found, fmt::format("\"{}\" doesn't exist anymore.", display));
        if (error == EACCES || error == EPERM)
            return AppError::coded(codes::file_unreadable, fmt::format("Orvo isn't allowed to read \"{}\".", display));
        return AppError::coded(codes::file_unreadable, fmt::format("Couldn't read \"{}\": {}", display, ec.message()));
    }
    // Tested before the size, because asking a folder for its file size would give a much vaguer
    // error.
    if (fs::is_directory(status))
        return AppError::coded(codes::not_a_file,
                               fmt::format("\"{}\" is a folder. Attach the files inside it instead.", display));
    auto size = fs::file_size(path, ec);
    if (ec) return AppError::coded(codes::file_unreadable, fmt::format("Couldn't read \"{}\": {}", display, ec.message()));
    if (size > max_attachment_bytes) return too_large(display, size);
    if (last.empty()) return AppError::coded(codes::not_a_file, fmt::format("\"{}\" is not a file.", display));
    return Checked{path, last.string()};
}

}  // namespace

// Takes what follows the last dot in the last path part, in lower case: a/B.tar.GZ gives gz. A
// name whose only dot leads it, like .profile, a name ending in a dot and a name without one give
// nothing. Both kinds of slash separate parts, on every platform.
std::optional<std::string> file_extension(std::string_view name) {
    auto slash = name.find_last_of("/\\");
    auto last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (last == "..") return std::nullopt;
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return std::nullopt;
    return ascii_lower(last.substr(dot + 1));
}

// An absent or unknown extension is not an error; it gives the general binary type and the kind
// Other.
MimeKind mime_for_extension(std::optional<std::string> const& extension) {
    if (extension) {
        for (auto const& row : mime_table)
            if (row.extension == *extension) return {row.mime, row.kind};
        for (auto plain : plain_text_extensions)
            if (plain == *extension) return {"text/plain", AttachmentKind::Text};
    }
    return {"application/octet-stream", AttachmentKind::Other};
}

Result<std::vector<Attachment>> import_files(App& app, std::vector<std::string> const& paths) {
    auto root = TRY(attachments_dir(app));
    std::vector<Checked> checked;
    checked.reserve(paths.size());
    // All sources are checked before the first folder is made, so a bad path anywhere in the list
    // fails the call with nothing on disk to undo.
    for (auto const& raw : paths) checked.push_back(TRY(check_source(raw)));

    std::vector<Attachment> made;
    std::vector<fs::path> folders;
    for (auto const& item : checked) {
        // Made anew for each entry, so the same path given twice becomes two separate attachments.
        auto id = uuid_v4();
        auto folder = root / id;
        auto target = folder / item.file_name;
        std::error_code ec;
        if (auto created = storage::create_private_folders(folder); !created) {
            // Brings folder errors into the same ec as the filesystem calls. EIO fills in when the
            // error has no system code, since a zero would look like success to the steps below.
            ec = std::error_code(created.error().os_error() ? created.error().os_error() : EIO, std::generic_category());
        } else {
            fs::copy_file(item.source, target, ec);
        }
        // The copy is ours: private to the owner like every file in the data folder.
        if (!ec) fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, ec);
        std::uint64_t size = 0;
        // Measured on the copy, which is what the record describes; the source may have changed
        // since it was checked.
        if (!ec) size = fs::file_size(target, ec);
        if (ec) {
            // The import is all or nothing. The current folder is not in the list yet, so it is
            // removed by itself, followed by those of the files already copied.
            remove_quietly(folder);
            for (auto const& earlier : folders) remove_quietly(earlier);
            return AppError::coded(codes::copy_failed, fmt::format("Couldn't attach \"{}\": {}",
                                                                   unicode::to_utf8_lossy(item.file_name), ec.message()));
        }
        folders.push_back(folder);
        Attachment a;
        a.id = id;
        a.name = unicode::to_utf8_lossy(item.file_name);
        a.path = unicode::to_utf8_lossy(target.string());
        // The type follows from the name alone; the content is not looked at.
        auto type = mime_for_extension(file_extension(a.name));
        a.mime = std::string(type.mime);
        a.kind = type.kind;
        a.size = size;
        made.push_back(std::move(a));
    }
    return made;
}

// Collects 6 bits per character and puts out a byte whenever 8 are there. TWE= gives the values
// 19, 22 and 4, which make the bytes of Ma and leave two zero bits. Characters outside the
// standard alphabet are refused, white space and the - and _ of the URL variant among them. Empty
// text decodes to an empty string.
std::optional<std::string> decode_base64(std::string_view text) {
    std::size_t padding = 0;
    // Stops at three, which is enough to see that there are too many.
    while (!text.empty() && text.back() == '=' && padding < 3) {
        text.remove_suffix(1);
        ++padding;
    }
    if (padding > 2) return std::nullopt;
    std::size_t rest = text.size() % 4;
    // One character left over holds 6 bits, too few for a byte. Padding may be missing, but when
    // present it must complete the group of four: TWE= has 3 + 1, while TWE== and TWFu= are
    // refused.
    if (rest == 1) return std::nullopt;
    if (padding > 0 && (rest == 0 || rest + padding != 4)) return std::nullopt;

    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = value_of(c);
        if (v < 0) return std::nullopt;
        // Used bits are shifted out at the top without harm, as no more than the low 12 still
        // matter.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // Leftover bits of the last character must be zero, so every text has one decoding.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// Turns a free-form name into a single file name that also suits Windows: the last path part, with
// control and forbidden characters as underscores, no dots or spaces at the end and no dots at the
// start. C:\x\a?b.png becomes a_b.png.
std::string clean_pasted_name(std::string_view name) {
    auto slash = name.find_last_of("/\\");
    auto last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    std::u32string chars;
    for (char32_t c : unicode::decode(last)) {
        bool replace = c < 0x20 || (c >= 0x7F && c <= 0x9F) || std::u32string_view(U"\"*:<>?|").find(c) != std::u32string_view::npos;
        chars.push_back(replace ? U'_' : c);
    }
    auto cleaned = unicode::decode(unicode::trim(unicode::encode(chars)));
    while (!cleaned.empty() && (cleaned.back() == U'.' || cleaned.back() == U' ')) cleaned.pop_back();
    std::size_t lead = 0;
    while (lead < cleaned.size() && cleaned[lead] == U'.') ++lead;
    cleaned.erase(0, lead);
    // Names made of dots alone, such as .., have nothing left at this point and get a time-stamped
    // name.
    if (cleaned.empty()) return "pasted-" + time_text::local_stamp();

    if (cleaned.size() > 120) {
        auto extension = file_extension(unicode::encode(cleaned));
        // An ending of more than 10 characters is treated as part of the name and may be cut with
        // it.
        if (!extension || unicode::length(*extension) > 10) {
            cleaned.resize(120);
        } else {
            // Leaves room for the dot and the extension within 120 characters: pdf allows 119 - 3
            // = 116 before it, and .pdf adds 4. The cut can fall right after a dot or space, so
            // the end is trimmed once more.
            cleaned.resize(119 - unicode::length(*extension));
            while (!cleaned.empty() && (cleaned.back() == U'.' || cleaned.back() == U' ')) cleaned.pop_back();
            cleaned += unicode::decode("." + *extension);
        }
    }
    auto result = unicode::encode(cleaned);
    // Windows reserves these device names in any case and with any extension, so only the part
    // before the first dot is compared: con.txt becomes _con.txt.
    auto stem = ascii_upper(unicode::trim(result.substr(0, result.find('.'))));
    bool reserved = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
                    (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
                     stem[3] <= '9');
    return reserved ? "_" + result : result;
}

Result<Attachment> import_pasted(App& app, std::string_view name, std::string_view mime, std::string_view data_base64) {
    auto root = TRY(attachments_dir(app));
    auto content = unicode::trim(data_base64);
    if (content.starts_with("data:")) {
        // A data URL has a header before its content, and 8 is the length of the marker. Without
        // the marker the text stays whole, and decode_base64 refuses it because of the colon.
        auto marker = content.find(";base64,");
        if (marker != std::string::npos) content = content.substr(marker + 8);
    }
    std::string compact;
    // Line-wrapped base64 is joined here, since decode_base64 refuses white space.
    for (char32_t c : unicode::decode(content))
        if (!unicode::is_white_space(c)) compact += unicode::encode(c);
    auto bytes = decode_base64(compact);
    if (!bytes)
        return AppError::coded(codes::invalid_input, "The pasted content couldn't be read (invalid base64 data).");
    if (bytes->empty()) return AppError::coded(codes::invalid_input, "The pasted content is empty.");

    auto mime_text = ascii_lower(unicode::trim(mime));
    auto file_name = clean_pasted_name(name);
    // The limit applies to the decoded bytes, about three quarters of the length of the text.
    if (bytes->size() > max_attachment_bytes) return too_large(file_name, bytes->size());
    // An extension in the name is kept even when the given type says otherwise. Only a bare name
    // gets one: note with text/csv becomes note.csv, and an unlisted type leaves it bare.
    if (!file_extension(file_name)) {
        for (auto const& row : pasted_extensions)
            if (row.mime == mime_text) {
                file_name.push_back('.');
                file_name.append(row.extension);
                break;
            }
    }

    auto type = mime_for_extension(file_extension(file_name));
    std::string final_mime(type.mime);
    auto kind = type.kind;
    bool has_space = false;
    for (char32_t c : unicode::decode(mime_text)) has_space = has_space || unicode::is_white_space(c);
    // A given type with a slash and no white space replaces the one found by extension;
    // text/plain; charset=utf-8 has a space and is ignored. The kind changes only in the three
    // cases below, so data.json sent as application/json keeps the kind Text.
    if (mime_text.find('/') != std::string::npos && !has_space) {
        final_mime = mime_text;
        if (mime_text.starts_with("image/")) kind = AttachmentKind::Image;
        else if (mime_text == "application/pdf") kind = AttachmentKind::Pdf;
        else if (mime_text.starts_with("text/")) kind = AttachmentKind::Text;
    }

    auto id = uuid_v4();
    auto folder = root / id;
    auto target = folder / file_name;
    auto written = storage::create_private_folders(folder);
    // Skipped when the folder could not be made. Both steps report through the same variable, so
    // one place cleans up after either.
    if (written) written = storage::write_atomic(target, *bytes);
    if (!written) {
        remove_quietly(folder);
        return AppError::coded(codes::copy_failed,
                               fmt::format("Couldn't save the pasted content: {}", written.error().text()));
    }
    Attachment a;
    a.id = id;
    a.name = file_name;
    a.path = unicode::to_utf8_lossy(target.string());
    a.mime = final_mime;
    a.size = bytes->size();
    a.kind = kind;
    return a;
}

Result<fs::path> attachment_folder(fs::path const& attachments_dir, Attachment const& attachment) {
    auto refuse = [&] {
        return AppError::coded(codes::attachment_outside,
                               fmt::format("The attachment \"{}\" is not a file in Orvo's attachments folder.",
                                           attachment.name));
    };
    // Checked first, because the id becomes part of the folder path in the next step.
    if (!check_id(attachment.id)) return refuse();
    auto folder = attachments_dir / attachment.id;
    fs::path path(attachment.path);
    // The record's path names a file directly in the attachment's folder …
    if (!path.is_absolute() || path.parent_path().lexically_normal() != folder.lexically_normal()) return refuse();
    // … and still does once every link on the way is followed.
    std::error_code ec;
    // The root is resolved as well, since it may itself lie below a link, and a resolved folder
    // would then not match it. weakly_canonical accepts a missing tail, so a file that has been
    // deleted is not refused for that alone.
    auto real_root = fs::weakly_canonical(attachments_dir, ec);
    if (ec) return refuse();
    auto real_folder = fs::weakly_canonical(folder, ec);
    if (ec || real_folder != real_root / attachment.id) return refuse();
    auto real_file = fs::weakly_canonical(path, ec);
    // A file that links out of the folder has another parent here. So does a path ending in ..,
    // whose parent passes the comparison by text above.
    if (ec || real_file.parent_path() != real_folder) return refuse();
    return folder;
}

}  // namespace orvo::chat::store
