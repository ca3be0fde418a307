// PrivateDesktop: an X server of the test's own (Xvfb) with openbox managing it, handed over only once the
// manager handles requests. DISPLAY names it while it lives.
#pragma once

#include <string>
#include <sys/types.h>

namespace orvo::test {

class PrivateDesktop {
public:
    // `screen`: Xvfb's screen, e.g. "1366x768x24". On failure `ready()` is false and `error()` says why.
    explicit PrivateDesktop(std::string const& screen);
    ~PrivateDesktop();
    PrivateDesktop(PrivateDesktop const&) = delete;
    PrivateDesktop& operator=(PrivateDesktop const&) = delete;

    bool ready() const { return error_.empty(); }
    std::string const& error() const { return error_; }
    std::string const& display() const { return display_; }

private:
    pid_t xvfb_ = -1;
    pid_t manager_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace orvo::test
