#include "support/private_session_bus.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <vector>

namespace orvo::test {

PrivateSessionBus::PrivateSessionBus() {
    int fd[2];
    if (::pipe(fd) != 0) {
        error_ = "no pipe for the bus address";
        return;
    }
    daemon_ = ::fork();
    if (daemon_ == 0) {
        ::close(fd[0]);
        std::string print = "--print-address=" + std::to_string(fd[1]);
        std::vector<char*> argv{const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                                const_cast<char*>("--nofork"), print.data(), nullptr};
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fd[1]);
    std::string address;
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
    if (daemon_ > 0) {
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
    }
}

}  // namespace orvo::test
