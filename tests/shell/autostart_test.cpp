// The start-at-login entry.
#include <gtest/gtest.h>

#include "lib/shell/autostart.h"
#include "storage/write_atomic.h"
#include "support/temp_dir.h"

namespace orvo {
namespace {

// The entry's life runs from missing to written to removed, and is_enabled() has to follow each
// step.
TEST(ShellAutostart, EntryStartsTheProgramWithAutostart) {
    test::TempDir dir;
    lib::shell::Autostart autostart(dir / "config", "/opt/Orvo 1/orvo");
    EXPECT_FALSE(autostart.is_enabled());
    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(autostart.is_enabled());
    // Nothing here creates the configuration folder or the autostart folder in it, so enable() has
    // to make both before it can write.
    EXPECT_EQ(autostart.entry_path(), dir / "config" / "autostart" / "app.orvo.desktop.desktop");
    auto text = storage::read_all(autostart.entry_path());
    ASSERT_TRUE(text);
    // The program's path holds a space, so Exec must quote it; unquoted, it would be read as the
    // program /opt/Orvo with the argument 1/orvo.
    EXPECT_NE(text->find("\nExec=\"/opt/Orvo 1/orvo\" --autostart\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(autostart.is_enabled());
    EXPECT_TRUE(autostart.disable()) << "disabling twice is fine";
}
}  // namespace
}  // namespace orvo
