/*
 * Checks how paths::resolve_from turns a data folder, an optional program folder and an optional
 * override into the lab's layout. The fixture makes the first two in a temporary directory, and
 * tests add source folders before they resolve. Results are compared as paths, and the disk is
 * checked for what resolving created.
 */
#include <fstream>

#include "lab/home/paths.h"
#include "../lab_fixture.h"

namespace orvo::lab::test {
namespace {

namespace fs = std::filesystem;

class Paths : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "data");
        fs::create_directories(dir_ / "program");
    }
    // The override goes in as an argument, so these tests don't have to change the process
    // environment.
    paths::Inputs inputs(std::optional<std::string> env = std::nullopt) {
        return {dir_ / "data", dir_ / "program", std::move(env)};
    }
    fs::path program_lab() { return dir_ / "program" / "lab"; }
    orvo::test::TempDir dir_;
};

TEST_F(Paths, ProgramLabFolderWithEverything) {
    for (auto sub : {"python/src", ".claude/agents", "prompts", "missions"}) fs::create_directories(program_lab() / sub);
    auto p = paths::resolve_from(inputs());
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->home, dir_ / "data" / "lab");
    EXPECT_EQ(p->db, p->home / "lab.db");
    EXPECT_EQ(p->runs, p->home / "workspace" / "runs");
    EXPECT_EQ(p->source, program_lab());
    EXPECT_EQ(p->python_src, program_lab() / "python" / "src");
    EXPECT_EQ(p->agents, program_lab() / ".claude" / "agents");
    EXPECT_EQ(p->prompts, program_lab() / "prompts");
    EXPECT_EQ(p->missions, program_lab() / "missions");
    // Resolving also creates these folders: SetUp made the data folder, but nothing below it.
    for (auto const* folder : {&p->home, &p->data, &p->artifacts, &p->workspace, &p->runs, &p->indicators})
        EXPECT_TRUE(fs::is_directory(*folder)) << *folder;
    // The venv path is worked out but its folder must not be made by resolving.
    EXPECT_FALSE(fs::exists(p->venv));
}

TEST_F(Paths, SourceVariable) {
    fs::create_directories(program_lab());
    std::ofstream(dir_ / "a-file") << "x";
    struct Case {
        char const* name;
        std::optional<std::string> env;
        fs::path source;
        bool warned;
    };
    // Only a non-empty value that is not a folder warns. Empty counts as unset, and a real folder
    // wins although program/lab exists too.
    Case const cases[] = {
        {"names a file", (dir_ / "a-file").string(), program_lab(), true},
        {"empty", std::string(), program_lab(), false},
        {"unset", std::nullopt, program_lab(), false},
        {"names a folder", (dir_ / "data").string(), dir_ / "data", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        auto p = paths::resolve_from(inputs(c.env));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->source, c.source);
        // Comparing has() with the flag tests both directions: the warning appears in the first
        // case and is absent from the rest.
        EXPECT_EQ(logs.has(fmt::format("MIVOR_LAB_SRC points to {}, which is not a folder; ignoring it",
                                       c.env.value_or(""))),
                  c.warned);
    }
}

TEST_F(Paths, AgentsFolderChoiceAndMissingSubfolders) {
    auto source = dir_ / "src";
    fs::create_directories(source / "agents");
    auto p = paths::resolve_from(inputs(source.string()));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->agents, source / "agents");
    EXPECT_EQ(p->missions, std::nullopt);
    EXPECT_EQ(p->source, source);
    // With both folders present .claude/agents wins; plain agents, chosen above, is the fallback.
    fs::create_directories(source / ".claude" / "agents");
    EXPECT_EQ(paths::resolve_from(inputs(source.string()))->agents, source / ".claude" / "agents");
}

TEST_F(Paths, NoSourceAnywhere) {
    auto p = paths::resolve_from({dir_ / "data", std::nullopt, std::nullopt});
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->source || p->python_src || p->agents || p->prompts || p->missions);
    EXPECT_TRUE(fs::is_directory(p->indicators));
}

TEST_F(Paths, HomeThatCannotBeCreatedIsAnIoError) {
    std::ofstream(dir_ / "blocked") << "x";  // a file where the data folder should be
    // A folder can't be created below a regular file, and the failure comes back as an error
    // value.
    auto p = paths::resolve_from({dir_ / "blocked", std::nullopt, std::nullopt});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().code(), "io");
}

}  // namespace
}  // namespace orvo::lab::test
