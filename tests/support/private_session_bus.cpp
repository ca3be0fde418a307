/*
 * Starts dbus-daemon as a child, reads the address it prints from a pipe and puts that address
 * into this process's environment, where clients and later children find it. When no services are
 * wanted, it first writes a configuration file and passes that in place of `--session`. The
 * constructor returns early on failure with an error text, and the destructor cleans up whatever
 * exists by then.
 */
#include "support/private_session_bus.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace orvo::test {

namespace {

// A session bus that lets every client talk to every other and has no service folders to start one from.
constexpr auto no_services = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateSessionBus::PrivateSessionBus(Services services) {
    std::string kind = "--session";
    if (services == Services::None) {
        char path[] = "/tmp/orvo-bus-XXXXXX";
        int file = ::mkstemp(path);
        if (file < 0) {
            error_ = "no file for the bus configuration";
            return;
        }
        ::close(file);
        config_ = path;
        std::ofstream(config_) << no_services;
        kind = "--config-file=" + config_;
    }
    int fd[2];
    if (::pipe(fd) != 0) {
        error_ = "no pipe for the bus address";
        return;
    }
    daemon_ = ::fork();
    if (daemon_ == 0) {
        ::close(fd[0]);
        // The pipe is made without close-on-exec, so the number stays valid in the daemon:
        // descriptor 6 gives `--print-address=6`.
        std::string print = "--print-address=" + std::to_string(fd[1]);
        std::vector<char*> argv{const_cast<char*>("dbus-daemon"), kind.data(),
                                const_cast<char*>("--nofork"), print.data(), nullptr};
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fd[1]);
    std::string address;
    // Blocks until the line feed or the end of the pipe. A failed exec closes the last write end,
    // which leaves `address` empty.
    for (char c = 0; ::read(fd[0], &c, 1) == 1 && c != '\n';)
        address += c;
    ::close(fd[0]);
    if (address.empty()) {
        error_ = "dbus-daemon did not start";
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    // Toolkits must not be told to leave accessibility out.
    ::unsetenv("NO_AT_BRIDGE");
}

PrivateSessionBus::~PrivateSessionBus() {
    // Still -1 when construction stopped before the fork; `kill` with -1 would signal every
    // process it may reach.
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
    }
    if (!config_.empty()) ::unlink(config_.c_str());
}

}  // namespace orvo::test
