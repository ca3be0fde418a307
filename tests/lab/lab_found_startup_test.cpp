/*
 * Runs lib::setup on a temporary data folder and checks what the lab leaves on disk, in the log
 * and among the projects. A Boot is one start: it registers fakes, lets the test add state, runs
 * set-up, and stops the runtime when destroyed. The folder and key store belong to the fixture, so
 * Boots in a row act as successive starts on the same data. Blocks end one Boot, or close a store,
 * before the next start opens the database. The last test resolves paths against the build's
 * program folder without a start.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "chat/engine/mcp_endpoint.h"
#include "fakes/memory_key_store.h"
#include "fakes/recording.h"
#include "fakes/scripted_verifier.h"
#include "lab/lab.h"
#include "lab/tasks.h"
#include "lab/agents/inbox.h"
#include "lab/home/paths.h"
#include "lab_found_fixture.h"
#include "core/runtime.h"
#include "core/startup_hooks.h"
#include "lib/setup.h"
#include "projects/operations.h"
#include "projects/store.h"
#include "storage/write_atomic.h"

namespace orvo::lab::test {
namespace {

// One run of the program's start-up on a data folder that outlives it.
class Boot {
public:
    explicit Boot(std::filesystem::path const& root, std::shared_ptr<orvo::test::MemoryKeyStore> keys,
                  std::function<void(App&)> before = {}) {
        runtime_ = std::make_unique<Runtime>(Runtime::Options{.async_threads = 2, .blocking_threads = 1});
        app_ = std::make_unique<App>(*runtime_, std::vector<std::string>{"orvo"});
        app_->set_emitter(emitter_);
        // The explicit template arguments register the fakes under their platform interfaces. This
        // has to precede set-up, which then works on the test's folder and keys.
        app_->state().manage<platform::KnownFolders>(std::make_shared<orvo::test::FakeFolders>(root));
        app_->state().manage<platform::Opener>(std::make_shared<orvo::test::RecordingOpener>());
        app_->state().manage<platform::KeyStore>(std::move(keys));
        app_->state().manage<platform::Verifier>(std::make_shared<orvo::test::ScriptedVerifier>());
        // Runs after the fakes are registered and before set-up, so a test can put its own
        // LabTasks in place in time.
        if (before) before(*app_);
        auto done = lib::setup(*app_);
        // A failed set-up is reported but doesn't end the test here, as gtest's fatal assertions
        // can't be used in a constructor.
        EXPECT_TRUE(done) << (done ? "" : done.error().text());
    }
    // Stops the runtime before the members go. They are then destroyed in reverse order: the app,
    // the runtime it refers to, and last the emitter the app was given.
    ~Boot() { runtime_->stop(); }

    App& app() { return *app_; }
    orvo::test::RecordingEmitter& events() { return emitter_; }
    std::vector<projects::Project> projects() { return *projects::list(*app_); }
    // Filters by kind, so a project the owner renamed is still found.
    std::vector<projects::Project> trading() {
        std::vector<projects::Project> out;
        for (auto const& p : projects())
            if (p.kind == "trading-lab") out.push_back(p);
        return out;
    }

private:
    orvo::test::RecordingEmitter emitter_;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<App> app_;
};

std::string sqlite_schema(std::filesystem::path const& db) {
    // Error output is joined to the normal output, so a message from the command line tool shows
    // up in the schema comparison.
    auto command = fmt::format("{} '{}' .schema 2>&1", ORVO_SQLITE3_CLI, db.string());
    // pclose is the deleter, so the pipe is closed and the child process waited for on return.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

// What app_info tells the projects page about the Trading project.
bool next_start_note(App& app) {
    // Missing sources or an unset callback both read as no note.
    auto sources = app.state().try_get<core::AppInfoSources>();
    return sources && sources->trading_project_next_start && sources->trading_project_next_start(app);
}

class LabStartup : public ::testing::Test {
protected:
    // Must match the folder that FakeFolders derives from the same root, since the tests look for
    // lab.db and compare logged paths here.
    std::filesystem::path data() const { return root_ / "roaming" / App::identifier; }
    std::filesystem::path db() const { return data() / "lab" / "lab.db"; }

    orvo::test::TempDir root_;
    // Shared by the Boots of a test, so keys outlive a single start as the data folder does.
    std::shared_ptr<orvo::test::MemoryKeyStore> keys_ = std::make_shared<orvo::test::MemoryKeyStore>();
    // Points the lab at the source tree's files for the length of a test; a ScopedEnv inside a
    // test can replace it for a while.
    ScopedEnv source_{"MIVOR_LAB_SRC", ORVO_LAB_SOURCE_DIR};
};

TEST_F(LabStartup, ThreeStartsOnAFreshDataFolder) {
    {
        LogCapture logs;
        Boot first(root_.path(), keys_);
        ASSERT_TRUE(lab_state(first.app()));
        EXPECT_TRUE(first.trading().empty());  // the start that creates lab.db adds no project
        // ...and says so, in the log and to the projects page.
        EXPECT_TRUE(logs.has("lab.db was created on this start; the Trading project is added on the next start"));
        EXPECT_TRUE(next_start_note(first.app()));
        EXPECT_TRUE(logs.has("lab.db migrated to schema version 1"));
        EXPECT_TRUE(logs.has(fmt::format("Trading lab ready: {} (schema v1, 1 mission(s), source {})",
                                         (data() / "lab").string(), ORVO_LAB_SOURCE_DIR)));
        EXPECT_TRUE(logs.has("mission mission-001 loaded (Mission 001 \u2014 Swing trading with Supply & Demand)"));
        // The orchestrator starts with the lab, and the research runtime registers its start-up check.
        EXPECT_TRUE(logs.has("lab orchestrator started"));
        EXPECT_FALSE(logs.has_prefix("the lab orchestrator is not available yet"));
        EXPECT_FALSE(logs.has_prefix("the research runtime is not available yet"));
    }
    // The first Boot has ended, so the tool reads a database the program has closed. The whole
    // schema text must equal the golden file, so a schema change needs that file updated too.
    EXPECT_EQ(sqlite_schema(db()), *storage::read_all(ORVO_SCHEMA_GOLDEN));
    std::string id;
    {
        LogCapture logs;
        Boot second(root_.path(), keys_);
        EXPECT_FALSE(logs.has("lab.db migrated to schema version 1"));
        EXPECT_FALSE(logs.has_prefix("lab.db was created on this start"));
        EXPECT_FALSE(next_start_note(second.app()));
        auto added = second.trading();
        ASSERT_EQ(added.size(), 1u);
        auto const& p = added[0];
        // Kept to show on the fourth start that the project is the same one and was not added
        // again.
        id = p.id;
        EXPECT_EQ(p.name, "Trading");
        EXPECT_EQ(p.glyph, "\U0001F4C8");
        EXPECT_EQ(p.status, "active");
        EXPECT_EQ(p.folder, (data() / "lab").string());
        EXPECT_TRUE(p.description.starts_with("Develop, research, backtest and validate"));
        // The size in bytes covers the rest of the text, which the prefix check leaves open.
        EXPECT_EQ(p.description.size(), 283u);
        ASSERT_EQ(p.quick_actions.size(), 1u);
        EXPECT_EQ(p.quick_actions[0].label, "Open lab folder");
        EXPECT_EQ(p.quick_actions[0].kind, "openFolder");
        EXPECT_EQ(p.quick_actions[0].value, (data() / "lab").string());
        EXPECT_TRUE(logs.has(fmt::format("added the Trading project ({})", id)));
        // Adding the project announces the change exactly once.
        EXPECT_EQ(second.events().named("projects://changed").size(), 1u);
    }
    {
        // Renamed by the owner, it is still the lab's project.
        Boot third(root_.path(), keys_, {});
        auto p = third.trading().at(0);
        p.name = "My desk";
        ASSERT_TRUE(projects::update(third.app(), p));
    }
    Boot fourth(root_.path(), keys_);
    ASSERT_EQ(fourth.trading().size(), 1u);
    EXPECT_EQ(fourth.trading()[0].id, id);
    // A start that finds the project already there changes nothing, so it sends no event.
    EXPECT_TRUE(fourth.events().named("projects://changed").empty());
}

TEST_F(LabStartup, TheProjectNameAvoidsFoldedClashes) {
    {
        // This start creates lab.db and so adds no project, which leaves both names free for the
        // test to take.
        Boot first(root_.path(), keys_);
        ASSERT_TRUE(projects::create(first.app(), {.name = "TRADING"}));
        ASSERT_TRUE(projects::create(first.app(), {.name = "trading lab"}));
    }
    Boot second(root_.path(), keys_);
    ASSERT_EQ(second.trading().size(), 1u);
    // Names are compared without regard to case: "TRADING" blocks "Trading" and "trading lab"
    // blocks "Trading Lab", so the number 2 is added.
    EXPECT_EQ(second.trading()[0].name, "Trading Lab 2");
}

TEST_F(LabStartup, ANewerDatabaseLeavesOnlyTheLabOut) {
    {
        std::filesystem::create_directories(db().parent_path());
        auto made = store::open(db());
        ASSERT_TRUE(made);
        // One above the version this program knows. The store closes at the end of the block,
        // before the start opens the file.
        ASSERT_TRUE(store::meta_put(*made, "schema_version", "2"));
    }
    LogCapture logs;
    bool orchestrator_started = false;
    Boot boot(root_.path(), keys_, [&](App& app) {
        app.state().manage(std::make_shared<LabTasks>(
            LabTasks{[&](App&, std::shared_ptr<inbox::OrchestratorQueue>) { orchestrator_started = true; }, {}}));
    });
    // The same sentence is expected twice, with one prefix in the accessor's error and another in
    // the log.
    std::string const stored = fmt::format(
        "Couldn't open the lab database {}: lab.db uses schema version 2, but this Orvo only knows version 1. Update "
        "Orvo to open the Trading lab.",
        db().string());
    auto state = lab_state(boot.app());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().code(), "lab_unavailable");
    EXPECT_EQ(state.error().text(), "The Trading lab couldn't start: " + stored);
    EXPECT_TRUE(logs.has("Trading lab unavailable: " + stored));
    EXPECT_FALSE(boot.app().state().try_get<inbox::OrchestratorHandle>());
    // The project appears on this first Boot because lab.db was already there; that the lab
    // couldn't open it makes no difference.
    EXPECT_EQ(boot.trading().size(), 1u);  // the rest of start-up went on, the project included
    EXPECT_TRUE(boot.app().state().try_get<projects::ProjectStore>());
    EXPECT_FALSE(orchestrator_started);
}

// Something other than a file at the write-ahead log or the shared-memory index: the lab stays out and says
// which file is what, rather than reading as empty while its missions are on disk.
TEST_F(LabStartup, AFifoBesideTheDatabaseLeavesTheLabOutNamingIt) {
    { Boot first(root_.path(), keys_); }
    // Each companion gets its own start, and the FIFO is removed at the end of the round, so the
    // second message can't be caused by the first file.
    for (auto const* companion : {"lab.db-wal", "lab.db-shm"}) {
        SCOPED_TRACE(companion);
        auto path = db().parent_path() / companion;
        // mkfifo fails if the name is taken, so this also shows that the start before it left no
        // such file behind.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        LogCapture logs;
        Boot boot(root_.path(), keys_);
        EXPECT_FALSE(lab_state(boot.app()));
        EXPECT_TRUE(logs.has(fmt::format("Trading lab unavailable: Couldn't open the lab database {}: lab database file "
                                         "error: {} is a FIFO, not a regular file",
                                         db().string(), path.string())));
        EXPECT_FALSE(logs.has_prefix("Trading lab ready"));
        EXPECT_FALSE(logs.has_prefix("mission file"));
        std::filesystem::remove(path);
    }
}

// A damaged page is found when lab.db opens: the file is set aside (the copy's path logged) and the lab starts
// on a new database, rather than opening the damaged one and failing query by query.
TEST_F(LabStartup, ADamagedDatabaseIsSetAsideAndANewOneStarts) {
    {
        std::filesystem::create_directories(db().parent_path());
        auto made = store::open(db());
        ASSERT_TRUE(made);
        ASSERT_TRUE(store::meta_put(*made, "owner_note", "kept in the copy"));
    }
    std::string damaged;
    {
        auto bytes = *storage::read_all(db());
        // Makes sure the range overwritten next lies well inside the file: it ends at byte 24576,
        // and the file must be larger than 32768.
        ASSERT_GT(bytes.size(), 8u * 4096u);
        // Overwrites bytes 12288 to 24575. The header at the start and the length stay as they
        // were, so the file still begins like an SQLite database and the damage lies deeper in.
        std::fill(bytes.begin() + 3 * 4096, bytes.begin() + 6 * 4096, '\x55');
        // Kept to prove below that the copy set aside is the damaged file byte for byte.
        damaged = bytes;
        // The temporary stream is closed at the end of this statement, so the bytes are written
        // before the start.
        std::ofstream(db(), std::ios::binary | std::ios::trunc) << bytes;
    }
    LogCapture logs;
    Boot boot(root_.path(), keys_);
    ASSERT_TRUE(lab_state(boot.app()));

    std::vector<std::filesystem::path> copies;
    // The middle of the copy's name is not known in advance, so both ends are matched and exactly
    // one copy is expected.
    for (auto const& entry : std::filesystem::directory_iterator(db().parent_path()))
        if (auto name = entry.path().filename().string(); name.starts_with("lab.corrupt-") && name.ends_with(".db"))
            copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(*storage::read_all(copies[0]), damaged);
    // The reason in brackets is left open too. The line must be an error and must end with the
    // path of the copy found on disk.
    bool logged = false;
    for (auto const& line : logs.records())
        if (line.level == log::Level::Error && line.message.starts_with("lab.db is damaged (") &&
            line.message.ends_with(fmt::format("kept a copy as {} and started a new database", copies[0].string())))
            logged = true;
    EXPECT_TRUE(logged);
    EXPECT_FALSE(logs.has_prefix("mission file"));
    // The migration message belongs to a new database, as on a first start.
    EXPECT_TRUE(logs.has("lab.db migrated to schema version 1"));
    EXPECT_TRUE(logs.has_prefix("Trading lab ready: "));
}

TEST_F(LabStartup, WithoutMissionsFolderTheLabStillStarts) {
    orvo::test::TempDir source;
    std::filesystem::create_directories(source / "agents");
    // Replaces the fixture's value until the test ends. Being declared after the folder, it
    // restores the variable before that folder is removed.
    ScopedEnv env("MIVOR_LAB_SRC", source.path().string());
    LogCapture logs;
    Boot boot(root_.path(), keys_);
    EXPECT_TRUE(lab_state(boot.app()));
    EXPECT_TRUE(logs.has("no lab missions folder found (lab/missions); Mission 001 is unavailable"));
    EXPECT_TRUE(logs.has(fmt::format("Trading lab ready: {} (schema v1, 0 mission(s), source {})",
                                     (data() / "lab").string(), source.path().string())));
}

TEST_F(LabStartup, StartsTheOrchestratorAndTheRuntimeTask) {
    // These locals are declared before the Boot, so they are destroyed after it has stopped the
    // runtime. The tasks below hold references to them and run on other threads.
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<bool> first_is_recover;
    std::optional<std::uint16_t> port_at_recovery;
    bool runtime_ran = false;
    LogCapture logs;
    Boot boot(root_.path(), keys_, [&](App& app) {
        LabTasks tasks;
        tasks.orchestrator_loop = [&](App& a, std::shared_ptr<inbox::OrchestratorQueue> channel) {
            std::lock_guard lock(mutex);
            // The recovery resumes runs, which are handed the local MCP server's port: it listens already.
            if (auto holder = a.state().try_get<chat::engine::McpEndpointHolder>())
                if (auto endpoint = holder->get()) port_at_recovery = endpoint->port;
            // Recover must already be queued when the loop is handed its channel, ahead of other
            // messages.
            auto first = channel->try_pop();
            // Becomes false, not unset, when the queue is empty or another message comes first.
            // The wait below asks only whether it is set, so a wrong message fails the value check
            // at once instead of running into the time limit.
            first_is_recover = first && std::holds_alternative<inbox::Recover>(*first);
            cv.notify_all();
        };
        tasks.research_runtime = [&](App&) {
            std::lock_guard lock(mutex);
            runtime_ran = true;
            cv.notify_all();
        };
        app.state().manage(std::make_shared<LabTasks>(std::move(tasks)));
    });
    {
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so tasks that finished during set-up are not
        // missed. Ten seconds is the limit, not a delay.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return first_is_recover && runtime_ran; }));
    }
    EXPECT_EQ(first_is_recover, true);
    // Set only if the endpoint existed when the loop was called, so this pins the order: server
    // first, recovery after it.
    ASSERT_TRUE(port_at_recovery);
    // Port 0 stands for "choose one" when binding, so a listening server has another number.
    EXPECT_NE(*port_at_recovery, 0);
    EXPECT_TRUE(boot.app().state().try_get<inbox::OrchestratorHandle>());
    EXPECT_TRUE(logs.has("lab orchestrator started"));
    EXPECT_FALSE(logs.has_prefix("the lab orchestrator is not available yet"));
}

// The build puts the shipped lab files beside the program, where the lab finds them without an override, as it
// does in the installed layout.
TEST(LabFilesBesideTheProgram, FoundRelativeToTheExecutable) {
    orvo::test::TempDir data;
    LogCapture logs;
    // No override is passed, so the source can come only from the program folder.
    auto paths = paths::resolve_from({data.path(), std::filesystem::path(ORVO_PROGRAM_DIR), std::nullopt});
    ASSERT_TRUE(paths) << paths.error().text();
    ASSERT_TRUE(paths->source);
    EXPECT_EQ(*paths->source, std::filesystem::path(ORVO_PROGRAM_DIR) / "lab");
    ASSERT_TRUE(paths->agents && paths->prompts && paths->missions);
    // One known file in each folder shows that the contents were copied, not just the folders
    // made.
    EXPECT_TRUE(std::filesystem::exists(*paths->agents / "cqro.md"));
    EXPECT_TRUE(std::filesystem::exists(*paths->prompts / "charter.md"));
    // Finding the files beside the program is the normal case and must log nothing.
    EXPECT_TRUE(logs.records().empty());
}

}  // namespace
}  // namespace orvo::lab::test
