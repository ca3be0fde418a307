#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "automations/briefings.h"
#include "automations/runlog.h"
#include "claude/connection.h"
#include "cloud/client.h"
#include "remote/remote.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "vault/access_log.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using lib::Subsystem;

// A file of `size` bytes that takes no disk: all of it a hole.
void plant_sparse(fs::path const& path, off_t size) {
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

std::uint64_t peak_rss_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// The names in `folder` that start with `prefix`.
std::vector<std::string> names_starting(fs::path const& folder, std::string const& prefix) {
    std::vector<std::string> out;
    for (auto const& entry : fs::directory_iterator(folder))
        if (auto name = entry.path().filename().string(); name.starts_with(prefix) && name != prefix) out.push_back(name);
    return out;
}

// What becomes of a file past its store's bound.
enum class Fate {
    SetAside,     // renamed aside with a stamp, as a damaged file; the store starts from its defaults
    LeftInPlace,  // skipped unread where the store skips a damaged file (and never writes over it)
    Trimmed,      // a log: only its newest part is read, and its trim keeps the lines in that part
    VaultLocked,  // the vault stays locked and the file is not touched
};

struct Case {
    char const* file;  // under the data folder
    lib::Subsystems subsystems;
    Fate fate;
    std::function<void(test::TestApp&)> use;  // what reads the store after start-up, and what it must find
    char const* told = nullptr;               // the log names the file, its size and the bound (else no line)
};

// Every store read at start-up or later is read within its bound: a sparse file of 1 GiB in any of them
// leaves the start (and the reads after it) working from the defaults, the file set aside as a damaged one
// (or the vault locked, a log read from its end), and the memory it takes far below the file's size.
TEST(StoreBounds, AFileFarPastItsBoundIsNotReadAndTheStoreStartsFromItsDefaults) {
    constexpr off_t size = off_t{1} << 30;
    auto const size_text = std::to_string(size);
    auto answers_empty = [](char const* command) {
        return [command](test::TestApp& t) {
            auto answer = t.call(command);
            ASSERT_TRUE(answer.ok()) << answer.message();
            EXPECT_EQ(answer.value, nlohmann::json::array()) << command;
        };
    };
    Case const cases[] = {
        {"settings.json", {Subsystem::Settings}, Fate::SetAside,
         [](test::TestApp& t) { EXPECT_TRUE(t.call("settings_get").ok()); }, "bytes it may hold"},
        {"projects.json", {Subsystem::Settings, Subsystem::Projects}, Fate::SetAside, answers_empty("projects_list"),
         "bytes it may hold"},
        {"conversations/index.json", {Subsystem::Settings, Subsystem::Conversations}, Fate::SetAside,
         answers_empty("conversations_list"), "bytes it may hold"},
        {"conversations/0b7c1d52-5c3e-4d7e-9a45-7f2b8c6e1a90.json", {Subsystem::Settings, Subsystem::Conversations},
         Fate::LeftInPlace, answers_empty("conversations_list"), "skipping unreadable conversation file"},
        {"automations.json", {Subsystem::Settings, Subsystem::Automations}, Fate::SetAside,
         [](test::TestApp& t) {
             auto answer = t.call("automations_list");
             ASSERT_TRUE(answer.ok()) << answer.message();
             EXPECT_FALSE(answer.value.empty());  // the default automations
         },
         "kept a copy as"},
        {"briefings.json", {Subsystem::Settings, Subsystem::Automations}, Fate::SetAside,
         [](test::TestApp& t) {
             auto stored = automations::briefings::store(t.app(), std::nullopt, "Morning", "All quiet.");
             ASSERT_TRUE(stored) << stored.error().text();
             auto answer = t.call("briefings_list");
             ASSERT_TRUE(answer.ok()) << answer.message();
             EXPECT_EQ(answer.value.size(), 1u);
         },
         "briefings.json is unreadable"},
        {"automation-log.jsonl", {Subsystem::Settings, Subsystem::Automations}, Fate::Trimmed,
         [](test::TestApp& t) {
             auto before = automations::runlog::newest(t.app(), 10);
             ASSERT_TRUE(before) << before.error().text();
             EXPECT_TRUE(before->empty());
             automations::runlog::append(
                 t.app(), automations::runlog::make_entry(t.app(), "a", "A", "ok", "Done", std::nullopt));
             auto after = automations::runlog::newest(t.app(), 10);
             ASSERT_TRUE(after) << after.error().text();
             EXPECT_EQ(after->size(), 1u);
         }},
        {"devices.json", {Subsystem::Settings, Subsystem::Remote}, Fate::SetAside,
         [](test::TestApp& t) {
             auto state = remote::remote_state(t.app());
             ASSERT_TRUE(state) << state.error().text();
             EXPECT_TRUE(remote::paired_devices(**state).empty());
             (*state)->save_devices(remote::Notify::No);
         },
         "devices.json could not be read"},
        {"controllers.json", {Subsystem::Settings, Subsystem::Remote}, Fate::SetAside,
         [](test::TestApp& t) {
             auto state = remote::remote_state(t.app());
             ASSERT_TRUE(state) << state.error().text();
             EXPECT_FALSE(remote::is_controller(**state, "any"));
             auto saved = (*state)->save_controllers();
             EXPECT_TRUE(saved) << saved.error().text();
         },
         "controllers.json could not be read"},
        // Set aside only before the first save of a new standing: until then it stays where it is, unread.
        {"remote-standing.json", {Subsystem::Settings, Subsystem::Remote}, Fate::LeftInPlace,
         [](test::TestApp& t) { EXPECT_TRUE(remote::remote_state(t.app())); }, "remote-standing.json could not be read"},
        {"remote-identity.json", {Subsystem::Settings, Subsystem::Remote}, Fate::SetAside,
         [](test::TestApp& t) { EXPECT_TRUE(remote::remote_state(t.app())); }, "bytes it may hold"},
        {"cloud-account.json", {Subsystem::Settings, Subsystem::Vault, Subsystem::Cloud}, Fate::LeftInPlace,
         [](test::TestApp& t) { EXPECT_EQ(cloud::load_account(t.app()), std::nullopt); }, "bytes it may hold"},
        {"claude-connection.json", {Subsystem::Settings}, Fate::LeftInPlace,
         [](test::TestApp& t) { EXPECT_FALSE(claude::connection_marker_chosen(t.app())); }, "bytes it may hold"},
        {"vault.bin", {Subsystem::Settings, Subsystem::Vault}, Fate::VaultLocked,
         [](test::TestApp& t) {
             auto answer = t.call("vault_status");
             ASSERT_TRUE(answer.ok()) << answer.message();
             EXPECT_EQ(answer.value["ready"], false);
             EXPECT_FALSE(t.call("vault_list").ok());
         },
         "The vault is locked: Orvo couldn't read vault.bin"},
        {"vault-access.jsonl", {Subsystem::Settings, Subsystem::Vault}, Fate::Trimmed,
         [](test::TestApp& t) {
             auto read = vault::read_access_log(t.app());
             ASSERT_TRUE(read) << read.error().text();
             EXPECT_TRUE(read->empty());
             vault::log_access(t.app(), "entry", "user", "denied", std::nullopt);
             read = vault::read_access_log(t.app());
             ASSERT_TRUE(read) << read.error().text();
             EXPECT_EQ(read->size(), 1u);
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        test::TestApp t{{.run_setup = false}};
        auto path = t.data_dir() / c.file;
        plant_sparse(path, size);
        auto folder = path.parent_path();
        auto stem = path.stem().string();
        test::LogCapture logs;
        auto before = peak_rss_bytes();
        auto started = lib::setup(t.app(), c.subsystems);
        ASSERT_TRUE(started) << started.error().text();
        c.use(t);
        auto grown = peak_rss_bytes() - before;
        // Well under the file's size: what the reads before their bound may take, freed blocks the
        // sanitizer keeps back included.
        EXPECT_LT(grown, static_cast<std::uint64_t>(size) / 4) << "peak memory grew by " << grown << " bytes";

        auto aside = names_starting(folder, stem + ".corrupt-");
        std::error_code ec;
        auto now = fs::file_size(path, ec);
        switch (c.fate) {
        case Fate::SetAside:
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(fs::file_size(folder / aside[0]), static_cast<std::uintmax_t>(size));
            EXPECT_TRUE(ec || now < 4096) << "the store's file is its defaults, or none";
            break;
        case Fate::LeftInPlace:
        case Fate::VaultLocked:
            EXPECT_TRUE(aside.empty());
            EXPECT_EQ(now, static_cast<std::uintmax_t>(size));
            break;
        case Fate::Trimmed:
            EXPECT_TRUE(aside.empty());
            EXPECT_LT(now, 4096u) << "the trim keeps the newest lines alone";
            break;
        }
        if (c.fate == Fate::VaultLocked) {
            EXPECT_EQ(names_starting(folder, "vault."), std::vector<std::string>{"vault.bin"}) << "nothing was moved";
        }
        if (c.told) {
            EXPECT_TRUE(logs.contains(c.told));
            EXPECT_TRUE(logs.contains(path.string() + " is " + size_text + " bytes, more than the "))
                << "the log names the file, its size and the bound";
        }
    }
}

}  // namespace
}  // namespace orvo
