// Every input kept under fuzz/ (each target's seed corpus and the inputs it once failed on) through its
// harness, under the sanitizers of the build: a mended finding stays mended, and a harness keeps building
// and running in the normal build.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_targets.h"

namespace fs = std::filesystem;

// The target's name in the test's output, not its bytes.
void PrintTo(FuzzTarget const& target, std::ostream* out) { *out << target.name; }

namespace {

class FuzzReplay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzReplay, EveryKeptInputRunsCleanly) {
    auto const& target = GetParam();
    auto folder = fs::path(ORVO_FUZZ_DIR) / target.name;
    std::size_t corpus = 0;
    for (char const* kind : {"corpus", "crashes"}) {
        if (!fs::is_directory(folder / kind)) continue;
        std::vector<fs::path> inputs;
        for (auto const& entry : fs::directory_iterator(folder / kind))
            if (entry.is_regular_file() && !entry.path().filename().string().starts_with("."))
                inputs.push_back(entry.path());
        std::sort(inputs.begin(), inputs.end());
        for (auto const& path : inputs) {
            SCOPED_TRACE(path.string());
            std::ifstream in(path, std::ios::binary);
            ASSERT_TRUE(in) << "cannot read " << path;
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(target.run(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()), 0);
            if (std::string(kind) == "corpus") ++corpus;
        }
    }
    EXPECT_GT(corpus, 0u) << "fuzz/" << target.name << "/corpus holds no seed input";
}

// scripts/fuzz hands libFuzzer both folders; the crashes folder is kept in git even while empty.
TEST_P(FuzzReplay, KeepsBothFoldersInGit) {
    auto const& target = GetParam();
    auto folder = fs::path(ORVO_FUZZ_DIR) / target.name;
    EXPECT_TRUE(fs::is_directory(folder / "corpus")) << folder / "corpus";
    EXPECT_TRUE(fs::is_directory(folder / "crashes")) << folder / "crashes";
    bool kept = false;
    if (fs::is_directory(folder / "crashes"))
        for (auto const& entry : fs::directory_iterator(folder / "crashes")) kept = kept || entry.is_regular_file();
    EXPECT_TRUE(kept) << folder / "crashes" << " holds no file, so git does not keep it";
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzReplay, ::testing::ValuesIn(fuzz_targets),
                         [](::testing::TestParamInfo<FuzzTarget> const& info) { return std::string(info.param.name); });

}  // namespace
