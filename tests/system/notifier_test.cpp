// The notifier on a desktop that cannot show a notification: it says why in the owner's words, not the
// message bus's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/notifier_libnotify.h"
#include "support/private_session_bus.h"

namespace orvo::platform {
namespace {

TEST(Notifier, SaysWhyADesktopCannotShowANotification) {
    LibnotifyNotifier notifier;
    {
        // No message bus at all: its address names nothing, and there is no X display to start one for.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvo-test-bus", 1);
        ::unsetenv("DISPLAY");
        auto sent = notifier.notify("Orvo", "A test notification");
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().text(), "this desktop session has no message bus to send notifications through");
    }
    // A bus on which nothing shows notifications, nor can be started to.
    test::PrivateSessionBus bus(test::PrivateSessionBus::Services::None);
    ASSERT_TRUE(bus.ready()) << bus.error();
    auto sent = notifier.notify("Orvo", "A test notification");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), "no notification service is running on this desktop");
}

}  // namespace
}  // namespace orvo::platform
