/*
 * Finds a newer release and puts it in place of the running one. check fetches the manifest and
 * read_manifest turns it into an Update; install takes that through download, verify_package,
 * unpack, the shutdown callback, the swap and exec. No byte of the package is written to disk
 * before its signature passes, and the installed tree stays untouched until the swap. After the
 * swap the staging folder holds the old tree, which is swapped back if the new program cannot
 * start and is otherwise left for remove_previous_tree to delete.
 */
#include "updates/updater.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/http.h"
#include "common/json_parse.h"
#include "common/log.h"
#include "updates/codes.h"
#include "updates/minisign.h"
#include "updates/version.h"

namespace orvo::updates {
namespace {

constexpr char const* log_target = "mivor_lib::updates";

AppError failed(std::string text) { return AppError::coded(codes::update_failed, std::move(text)); }
// Used once an install has been asked for; failures of the check use failed directly with their
// own wording.
AppError not_installed(std::string_view why) {
    return failed(fmt::format("The update couldn't be installed: {}", why));
}

// A missing member and one of another type both give nullopt, so a malformed manifest leads to an
// error message rather than a JSON exception.
std::optional<std::string> text_member(nlohmann::json const& object, char const* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::filesystem::path running_program(UpdateOptions const& options) {
    if (!options.program.empty()) return options.program;
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::vector<std::string> running_argv(UpdateOptions const& options) {
    if (!options.argv.empty()) return options.argv;
    // The kernel separates the arguments with NUL bytes, so getline splits on them:
    // "orvo\0--tray\0" gives two strings. Spaces inside an argument survive.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> argv;
    std::string arg;
    while (std::getline(in, arg, '\0')) argv.push_back(arg);
    return argv;
}

// Swaps two existing paths in one atomic step, so there is no moment at which the installed path
// is missing. Both must be on the same filesystem. Returns 0 or the errno value.
int exchange(std::filesystem::path const& a, std::filesystem::path const& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// Returns only when the program could not be started, with the reason in errno. The pointers
// borrow from argv and program, and execv needs the closing null pointer.
void exec(std::filesystem::path const& program, std::vector<std::string> const& argv) {
    std::vector<char*> args;
    for (auto const& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    if (args.empty()) args.push_back(const_cast<char*>(program.c_str()));
    args.push_back(nullptr);
    // Replacing the process discards stdio buffers, so pending output is written out first.
    std::fflush(nullptr);
    ::execv(program.c_str(), args.data());
}

// A GET with the cloud client's connect limit (the update host is the maker's too), keeping at most `max_bytes`.
Result<http::Response> get(std::string const& url, std::chrono::milliseconds limit, std::uint64_t max_bytes) {
    http::Request request;
    request.url = url;
    request.total_limit = limit;
    request.max_body_bytes = max_bytes;
    request.connect_limit = std::chrono::seconds(10);
    return http::send(request);
}

struct ZipFree {
    // zip_discard closes the archive without writing changes, which suits one opened read-only.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileFree {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// A stored name that stays inside the folder: relative, without "." or ".." steps or empty steps.
bool safe_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return false;
    // A single trailing slash marks a folder entry and is not an empty step: "lib/" passes, while
    // "lib//x" is refused for its empty step and "lib/../x" for its second.
    if (name.back() == '/') name.remove_suffix(1);
    while (!name.empty()) {
        auto end = name.find('/');
        auto step = name.substr(0, end);
        if (step.empty() || step == "." || step == "..") return false;
        if (end == std::string_view::npos) break;
        name.remove_prefix(end + 1);
    }
    return true;
}

}  // namespace

// The folder is a sibling of the tree so that the two can be swapped by rename. For "/opt/orvo/"
// the trailing slash is dropped first and the result is "/opt/.orvo.update"; without that step the
// filename would be empty.
std::filesystem::path staging_folder(std::filesystem::path const& tree) {
    auto clean = tree.lexically_normal();
    if (!clean.has_filename()) clean = clean.parent_path();
    return clean.parent_path() / ("." + clean.filename().string() + ".update");
}

// Cleaning up is best effort: a failure is logged and start-up goes on. It must not run between
// the swap and the start of the new program, as the folder then holds the only way back.
void remove_previous_tree(std::filesystem::path const& program) {
    auto staging = staging_folder(program.parent_path());
    std::error_code ec;
    if (!std::filesystem::exists(staging, ec)) return;
    std::filesystem::remove_all(staging, ec);
    if (ec) log::warn(log_target, "could not delete the previous version at {}: {}", staging.string(), ec.message());
}

Result<std::optional<Update>> read_manifest(std::string_view body, std::string const& platform, std::string const& current) {
    auto running = Version::parse(current);
    if (!running) return failed(fmt::format("Updates aren't available: the running version {} is not valid", current));
    auto checking = [](std::string_view why) { return failed(fmt::format("Couldn't check for updates: {}", why)); };
    auto manifest = json_parse::parse_or_discard(body);
    if (!manifest.is_object()) return checking("the update manifest is not valid JSON");
    auto version = text_member(manifest, "version");
    auto parsed = version ? Version::parse(*version) : std::nullopt;
    if (!parsed) return checking("the update manifest has no valid version");
    // Compared before the platform entry is looked at, so a program that is up to date gets "no
    // update" even when the manifest lacks its platform. An equal version also counts as no
    // update.
    if (!(*parsed > *running)) return std::optional<Update>();
    auto platforms = manifest.find("platforms");
    // contains is tested before operator[], which on this mutable JSON value would otherwise
    // insert a null entry for an unknown platform.
    if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(platform) ||
        !(*platforms)[platform].is_object())
        return checking(fmt::format("the update manifest has no entry for {}", platform));
    auto const& entry = (*platforms)[platform];
    auto url = text_member(entry, "url");
    auto signature = text_member(entry, "signature");
    if (!url || !signature) return checking(fmt::format("the entry for {} lacks its url or signature", platform));
    Update update{*version, std::nullopt, *url, *signature};
    // Notes are optional: if they are missing or not a string, the release is still offered
    // without them.
    if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string()) update.notes = notes->get<std::string>();
    return std::optional<Update>(std::move(update));
}

Result<std::optional<Update>> check(UpdateOptions const& options, std::string const& current) {
    if (options.manifest_url.empty()) return failed("Updates aren't available: no update address is set");
    // Tested here as well as in read_manifest, so an invalid running version is reported without a
    // network request.
    if (!Version::parse(current))
        return failed(fmt::format("Updates aren't available: the running version {} is not valid", current));
    auto checking = [](std::string_view why) { return failed(fmt::format("Couldn't check for updates: {}", why)); };

    auto answer = get(options.manifest_url, options.manifest_limit, options.max_manifest_bytes);
    if (!answer && answer.error().is(http::codes::too_large)) return checking("the update manifest is too large");
    if (!answer) return checking(answer.error().text());
    if (answer->status < 200 || answer->status > 299)
        return checking(fmt::format("the update server answered {}", http::status_text(answer->status)));
    return read_manifest(answer->body, options.platform, current);
}

// Ties three things together: the package bytes to the key, the signed comment to the manifest's
// version, and that version to being newer than the running one. The manifest itself carries no
// signature, so its version counts only once the comment confirms it.
Result<void> verify_package(std::string const& public_key, Update const& update, std::string const& current,
                            std::string_view package) {
    auto key = minisign::parse_public_key(public_key);
    if (!key) return not_installed(key.error().text());
    auto signature = minisign::parse_signature(update.signature);
    if (!signature) return not_installed(signature.error().text());
    auto comment = minisign::verify(*key, *signature, package);
    if (!comment) return not_installed(comment.error().text());
    // Only the package is signed, so its trusted comment is what vouches for the version.
    constexpr std::string_view tag = "version:";
    std::optional<std::string> signed_version;
    std::string_view rest = *comment;
    // Walks the comment word by word, split at spaces and tabs; in "timestamp:5 version:1.4.0" the
    // second word yields "1.4.0". Doubled separators give empty words that match nothing, and if
    // the tag appears twice the last one wins.
    while (!rest.empty()) {
        auto end = rest.find_first_of(" \t");
        auto word = rest.substr(0, end);
        if (word.starts_with(tag)) signed_version = std::string(word.substr(tag.size()));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // This is a comparison of text, not of parsed versions, so the release tooling must write the
    // version identically in the manifest and in the comment.
    if (!signed_version || *signed_version != update.version)
        return not_installed(fmt::format("the package is signed for version {}, not {}",
                                         signed_version.value_or("(none)"), update.version));
    // Newness is tested again on the signed version: with 1.4.0 running, a correctly signed
    // package for 1.4.0 or 1.3.0 is still refused.
    auto running = Version::parse(current);
    auto offered = Version::parse(*signed_version);
    if (!running || !offered || !(*offered > *running))
        return not_installed(fmt::format("the package's version {} is not newer than {}", *signed_version, current));
    return ok();
}

// Checks and writes entry by entry, so a refusal midway leaves a partly filled folder; install
// deletes it. The package view must stay valid throughout, because the archive reads straight from
// it.
Result<void> unpack(std::string_view package, std::filesystem::path const& folder, UpdateOptions const& options) {
    auto refuse = [](std::string why) { return not_installed(fmt::format("the package {}", why)); };
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which belongs to the caller.
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    if (!source) return refuse("cannot be read");
    std::unique_ptr<zip_t, ZipFree> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        // The archive takes over the source only when opening succeeds; on failure it is still
        // ours to free. The error text is copied before zip_error_fini releases it.
        zip_source_free(source);
        auto text = fmt::format("is not a valid ZIP archive ({})", zip_error_strerror(&error));
        zip_error_fini(&error);
        return refuse(text);
    }
    zip_error_fini(&error);
    auto entries = zip_get_num_entries(archive.get(), 0);
    if (entries < 0 || static_cast<std::uint64_t>(entries) > options.max_entries) return refuse("holds too many files");

    std::error_code ec;
    // create_directory answers false without an error when the folder already exists. That is
    // refused too, so old files cannot mix with the new tree.
    if (!std::filesystem::create_directory(folder, ec) || ec)
        return not_installed(fmt::format("cannot create {}: {}", folder.string(), ec ? ec.message() : "it exists"));
    std::uint64_t total = 0;
    std::vector<char> buffer(1 << 16);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // The name and declared size are both relied on below, so an entry without either ends the
        // unpacking.
        if (zip_stat_index(archive.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
            return refuse("has an unreadable entry");
        std::string_view name = st.name;
        if (!safe_name(name)) return refuse(fmt::format("has an unsafe path: {}", name));
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive.get(), i, 0, &system, &attributes);
        // For entries made on Unix, the upper 16 bits of the attributes hold the file mode. Other
        // entries get 0, which skips the type test and leaves the trailing slash to decide whether
        // it is a folder.
        mode_t mode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
        bool directory = name.back() == '/';
        if (mode != 0 && !S_ISREG(mode) && !S_ISDIR(mode)) return refuse(fmt::format("has a link or device: {}", name));
        if (mode != 0 && S_ISDIR(mode)) directory = true;
        auto target = folder / std::filesystem::path(std::string(directory && name.back() == '/' ? name.substr(0, name.size() - 1) : name));
        if (directory) {
            std::filesystem::create_directories(target, ec);
            if (ec) return not_installed(fmt::format("cannot create {}: {}", target.string(), ec.message()));
            continue;
        }
        // The declared size is charged against the limit before the file is created, and the read
        // loop then holds the entry to that size.
        total += st.size;
        if (total > options.max_unpacked_bytes) return refuse("unpacks to more than the size limit");
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return not_installed(fmt::format("cannot create {}: {}", target.parent_path().string(), ec.message()));
        // Of the stored permissions just the execute bit is kept: 0700 becomes 0755 and 0600
        // becomes 0644, before the umask applies. Special bits such as setuid are dropped.
        mode_t perms = (mode & 0111) ? 0755 : 0644;
        // O_EXCL makes a second entry with the same name fail instead of overwriting the first,
        // and O_NOFOLLOW refuses a link in the last step of the path.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
        if (fd < 0) return not_installed(fmt::format("cannot write {}: {}", target.string(), std::strerror(errno)));
        std::unique_ptr<zip_file_t, ZipFileFree> file(zip_fopen_index(archive.get(), i, 0));
        std::uint64_t written = 0;
        bool good = file != nullptr;
        // Failures clear good rather than returning, so that the descriptor is closed on every way
        // out of the loop.
        while (good) {
            auto n = zip_fread(file.get(), buffer.data(), buffer.size());
            if (n < 0) good = false;
            if (n <= 0) break;
            written += static_cast<std::uint64_t>(n);
            // An entry may not hold more than it declares.
            if (written > st.size) good = false;
            // write may take fewer bytes than offered or be interrupted by a signal, so the loop
            // resumes from off until the block is out.
            for (zip_int64_t off = 0; good && off < n;) {
                auto w = ::write(fd, buffer.data() + off, static_cast<std::size_t>(n - off));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) good = false;
                else off += w;
            }
        }
        // The loop caught entries that were too long; this catches those that ended early.
        if (good && written != st.size) good = false;
        // Forces the contents to disk before the tree can be swapped in, so that a crash soon
        // after is less likely to leave empty or cut-off program files.
        if (::fsync(fd) != 0) good = false;
        ::close(fd);
        if (!good) return refuse(fmt::format("could not be unpacked at {}", name));
    }
    return ok();
}

std::filesystem::path installed_program(UpdateOptions const& options) { return running_program(options); }

Result<void> check_replaceable(std::filesystem::path const& program) {
    if (program.empty()) return not_installed("the running program cannot be found");
    auto tree = program.parent_path();
    std::error_code ec;
    if (!std::filesystem::exists(tree / release_file_name, ec))
        return not_installed("this copy of Orvo runs from a build folder, not from an installation");
    // The new tree is unpacked beside the installed one and the two are swapped inside their folder: that
    // folder must take a new folder, and, when it is sticky (as /tmp is), the tree must be this account's.
    auto staging = staging_folder(tree);
    auto folder = staging.parent_path();
    int error = 0;
    // Creating the folder for real shows what the mode bits alone cannot, such as a read-only
    // filesystem. The probe is removed at once.
    if (::mkdir(staging.c_str(), 0700) == 0)
        ::rmdir(staging.c_str());
    else if (errno != EEXIST)  // one left by an earlier attempt is replaced by the install
        error = errno;
    struct stat folder_info{}, tree_info{};
    // The probe succeeds in a sticky folder even when the tree belongs to someone else, yet the
    // rename would be denied there. A tree of uid 0 under /tmp, run by uid 1000, therefore becomes
    // EPERM here.
    if (error == 0 && ::stat(folder.c_str(), &folder_info) == 0 && (folder_info.st_mode & S_ISVTX) != 0 &&
        ::stat(tree.c_str(), &tree_info) == 0 && ::geteuid() != 0 && tree_info.st_uid != ::geteuid())
        error = EPERM;
    if (error == 0) return ok();
    // Nothing was tried yet: the sentence says what stands in the way, not that an install failed.
    return failed(fmt::format(
        "Orvo is installed in {}, and your account can't replace it there ({}: {}). Install the update with the "
        "account that installed Orvo, or install Orvo again in a folder your account owns.",
        tree.string(), folder.string(), std::strerror(error)));
}

// The order keeps failures cheap: permission, download, signature and unpacking are settled while
// the application still runs, and only then come shutdown and swap.
Result<void> install(UpdateOptions const& options, std::string const& current, Update const& update,
                     std::function<void()> const& shutdown) {
    auto program = running_program(options);
    // Before the download: a tree that cannot be replaced makes the whole package wasted.
    TRY(check_replaceable(program));
    auto tree = program.parent_path();
    std::error_code ec;

    auto answer = get(update.url, options.download_limit, options.max_package_bytes);
    if (!answer && answer.error().is(http::codes::too_large))
        return not_installed("the package is larger than the size limit");
    if (!answer) return not_installed(answer.error().text());
    if (answer->status < 200 || answer->status > 299)
        return not_installed(fmt::format("`Download request failed with status: {}`", http::status_text(answer->status)));
    // Must precede unpack, which trusts nothing about paths and sizes but does not look at
    // signatures.
    TRY(verify_package(options.public_key, update, current, answer->body));

    auto staging = staging_folder(tree);
    // Clears what an earlier attempt or the previous version left, since unpack refuses a folder
    // that exists.
    std::filesystem::remove_all(staging, ec);
    if (auto unpacked = unpack(answer->body, staging, options); !unpacked) {
        std::filesystem::remove_all(staging, ec);
        return unpacked.error();
    }
    // The package can take up to max_package_bytes of memory and is not needed once unpacked;
    // clear alone would keep the allocation, so shrink_to_fit asks for its release.
    answer->body.clear();
    answer->body.shrink_to_fit();
    auto fresh = staging / program.filename();
    // The new program is started under the old one's file name, so a package without that file
    // would leave nothing to start after the swap.
    if (!std::filesystem::is_regular_file(fresh, ec)) {
        std::filesystem::remove_all(staging, ec);
        return not_installed(fmt::format("the package holds no program {}", program.filename().string()));
    }

    auto argv = running_argv(options);
    if (shutdown) shutdown();
    // On success the two paths have traded contents: tree is the new version and staging the old.
    // On failure staging still holds the new one, so deleting it loses nothing that was installed.
    if (int error = exchange(staging, tree); error != 0) {
        std::filesystem::remove_all(staging, ec);
        return not_installed(fmt::format("the new version could not replace {}: {}", tree.string(), std::strerror(error)));
    }
    // The close_range call after this line marks descriptors from 3 upward close-on-exec, so the
    // new program inherits just the standard streams. Marking instead of closing keeps them usable
    // here if exec fails.
    log::info(log_target, "update {} in place; starting it", update.version);
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    exec(tree / program.filename(), argv);
    // Saved at once, because the logging and the second swap can overwrite errno.
    int exec_error = errno;
    log::error(log_target, "the new version could not start ({}); going back to {}", std::strerror(exec_error), current);
    // The same exchange undoes itself, so the path started next names the old program again. If it
    // fails, that path still holds the new version, which is then tried a second time.
    if (int back = exchange(staging, tree); back != 0)
        log::error(log_target, "could not put the previous version back: {}", std::strerror(back));
    exec(tree / program.filename(), argv);
    log::error(log_target, "the previous version could not start either: {}", std::strerror(errno));
    // With shutdown already run and neither program started, the process ends here. _exit skips
    // destructors and exit handlers and does not flush stdio, hence the explicit flush.
    std::fflush(nullptr);
    ::_exit(1);
}

}  // namespace orvo::updates
