// PrivateSessionBus: a D-Bus session bus of the test's own, named by DBUS_SESSION_BUS_ADDRESS while it
// lives; the accessibility bus is started on it on demand, unless it is made to start no service at all.
#pragma once

#include <string>
#include <sys/types.h>

namespace orvo::test {

class PrivateSessionBus {
public:
    // What the bus starts when a name that nobody owns is called: the services installed on the machine, or none.
    enum class Services { Installed, None };
    explicit PrivateSessionBus(Services services = Services::Installed);
    ~PrivateSessionBus();
    PrivateSessionBus(PrivateSessionBus const&) = delete;
    PrivateSessionBus& operator=(PrivateSessionBus const&) = delete;

    bool ready() const { return error_.empty(); }
    std::string const& error() const { return error_; }

private:
    pid_t daemon_ = -1;
    std::string config_;  // the bus's own configuration, when it starts no service
    std::string error_;
};

}  // namespace orvo::test
