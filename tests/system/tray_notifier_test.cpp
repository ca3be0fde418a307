// The tray icon and the notifier on a real X server (Xvfb with openbox), their libraries opened on first
// use: the icon shows, goes and shows again, and a notification without a notification service is an
// error record that names the service rather than a library that could not be opened.
#include <gtest/gtest.h>

#include <memory>

#include <gtk/gtk.h>

#include "platform/notifier_libnotify.h"
#include "platform/tray_appindicator.h"
#include "support/private_desktop.h"

namespace orvo::platform {
namespace {

TEST(TrayAndNotifier, OpenTheirLibrariesWhenFirstUsed) {
    test::PrivateDesktop desktop("1024x768x24");
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    AppIndicatorTray tray;
    std::vector<TrayEntry> entries{{"open", "Open Orvo"}, {"quit", "Quit"}};
    for (int round = 0; round < 2; ++round) {
        auto shown = tray.show(entries, [](std::string_view) {});
        ASSERT_TRUE(shown) << shown.error().text();
        tray.remove();
    }

    LibnotifyNotifier notifier;
    auto sent = notifier.notify("Orvo", "A test notification");
    if (!sent) {
        EXPECT_EQ(sent.error().text().find("could not be loaded"), std::string::npos) << sent.error().text();
        EXPECT_EQ(sent.error().text().find("could not be initialised"), std::string::npos) << sent.error().text();
    }
}

}  // namespace
}  // namespace orvo::platform
