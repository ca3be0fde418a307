// PrivateSessionBus: a D-Bus session bus of the test's own, named by DBUS_SESSION_BUS_ADDRESS while it
// lives; the accessibility bus is started on it on demand.
#pragma once

#include <string>
#include <sys/types.h>

namespace orvo::test {

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(PrivateSessionBus const&) = delete;
    PrivateSessionBus& operator=(PrivateSessionBus const&) = delete;

    bool ready() const { return error_.empty(); }
    std::string const& error() const { return error_; }

private:
    pid_t daemon_ = -1;
    std::string error_;
};

}  // namespace orvo::test
