#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "common/log.h"
#include "support/temp_dir.h"

namespace orvo {
namespace {

std::string slurp(std::filesystem::path const& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogFile : public ::testing::Test {
protected:
    void TearDown() override { log::shutdown(); }
    test::TempDir dir_;
};

TEST_F(LogFile, LineFormatUsesUtcWhateverTheTimeZone) {
    ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: the local date differs from the UTC one
    ::tzset();
    // 2026-01-31 08:05:09 UTC
    auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1769846709));
    EXPECT_EQ(log::format_line(when, "mivor_lib::settings", log::Level::Error, "could not read"),
              "[2026-01-31][08:05:09][mivor_lib::settings][ERROR] could not read\n");
    EXPECT_EQ(log::format_line(when, "mivor_lib", log::Level::Warn, "w"), "[2026-01-31][08:05:09][mivor_lib][WARN] w\n");
    EXPECT_EQ(log::format_line(when, "mivor_lib", log::Level::Info, "i"), "[2026-01-31][08:05:09][mivor_lib][INFO] i\n");
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(LogFile, WritesOneFileAndDropsDebug) {
    log::init({.dir = dir_.path(), .to_stdout = false});
    log::info("mivor_lib", "hello {}", 1);
    log::debug("mivor_lib", "not written");
    log::warn("mivor_lib::vault", "careful");
    log::shutdown();
    auto text = slurp(dir_ / "Orvo.log");
    EXPECT_NE(text.find("[mivor_lib][INFO] hello 1\n"), std::string::npos);
    EXPECT_NE(text.find("[mivor_lib::vault][WARN] careful\n"), std::string::npos);
    EXPECT_EQ(text.find("not written"), std::string::npos);
}

TEST_F(LogFile, StartsAfreshWhenALineWouldPassTheLimit) {
    log::init({.dir = dir_.path(), .to_stdout = false, .max_bytes = 200});
    std::string line(60, 'x');
    for (int i = 0; i < 3; ++i)  // 3 lines of ~93 bytes: the third would pass 200
        log::info("mivor_lib", "{} {}", i, line);
    log::shutdown();
    auto text = slurp(dir_ / "Orvo.log");
    EXPECT_EQ(text.find("0 xxx"), std::string::npos);
    EXPECT_NE(text.find("2 xxx"), std::string::npos);
    EXPECT_LE(text.size(), 200u);
    int files = 0;
    for ([[maybe_unused]] auto const& e : std::filesystem::directory_iterator(dir_.path()))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(LogFile, AFileAlreadyAtTheLimitIsBegunAnewWhenOpened) {
    {
        std::ofstream big(dir_ / "Orvo.log");
        big << std::string(2'000'000, 'o');
    }
    log::init({.dir = dir_.path(), .to_stdout = false});
    log::info("mivor_lib", "fresh");
    log::shutdown();
    auto text = slurp(dir_ / "Orvo.log");
    EXPECT_EQ(text.substr(text.size() - 6), "fresh\n");
    EXPECT_LT(text.size(), 100u);
}

}  // namespace
}  // namespace orvo
