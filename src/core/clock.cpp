#include "core/clock.h"

#include <cctype>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <date/tz.h>
#include <fmt/format.h>

#include "core/app.h"
#include "core/runtime.h"

namespace orvo::core {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
    void after(App& app, std::chrono::milliseconds delay, std::function<void()> work) override {
        auto timer = std::make_shared<boost::asio::steady_timer>(app.runtime().io(), delay);
        timer->async_wait([timer, work = std::move(work)](boost::system::error_code const& ec) {
            if (!ec)
                work();
        });
    }
};

}  // namespace

namespace {

date::time_zone const* system_zone() {
    try {
        return date::current_zone();
    } catch (std::exception const&) {
        return nullptr;
    }
}

date::time_zone const* named_zone(std::string const& name) {
    try {
        return date::locate_zone(name);
    } catch (std::exception const&) {
        return nullptr;
    }
}

// A POSIX rule without daylight saving ("JST-9", "UTC0", "<+0530>-5:30" is not one: whole hours only), as the
// fixed zone of that offset; its sign is the reverse of the offset from UTC, as in the Etc zones' names.
date::time_zone const* fixed_rule_zone(std::string_view rule) {
    std::size_t i = 0;
    if (i < rule.size() && rule[i] == '<') {
        auto close = rule.find('>');
        if (close == std::string_view::npos) return nullptr;
        i = close + 1;
    } else {
        while (i < rule.size() && std::isalpha(static_cast<unsigned char>(rule[i]))) ++i;
        if (i < 3) return nullptr;
    }
    auto rest = rule.substr(i);
    int sign = 1;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        sign = rest[0] == '-' ? -1 : 1;
        rest.remove_prefix(1);
    }
    if (rest.empty() || rest.size() > 2) return nullptr;
    int hours = 0;
    for (char c : rest) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return nullptr;
        hours = hours * 10 + (c - '0');
    }
    hours *= sign;
    if (hours < -14 || hours > 12) return nullptr;
    return named_zone(hours == 0 ? "Etc/UTC" : fmt::format("Etc/GMT{:+d}", hours));
}

// The zone the TZ variable names, as the C library reads it: empty is UTC; ":name", "name" or a path into the
// zone database is that zone; a fixed POSIX rule is its offset; anything else is UTC.
date::time_zone const* zone_from_tz(std::string_view tz) {
    if (!tz.empty() && tz[0] == ':') tz.remove_prefix(1);
    if (tz.empty()) return named_zone("Etc/UTC");
    if (tz == "/etc/localtime") return system_zone();
    std::string name(tz);
    for (std::string_view root : {"/usr/share/zoneinfo/", "/usr/share/lib/zoneinfo/", "/usr/lib/zoneinfo/"})
        if (name.starts_with(root)) name.erase(0, root.size());
    if (name.find("..") == std::string::npos)
        if (auto const* zone = named_zone(name)) return zone;
    if (auto const* zone = fixed_rule_zone(tz)) return zone;
    return named_zone("Etc/UTC");
}

}  // namespace

date::time_zone const* Clock::zone() {
    if (char const* tz = std::getenv("TZ")) return zone_from_tz(tz);
    return system_zone();
}

std::shared_ptr<Clock> make_system_clock() { return std::make_shared<SystemClock>(); }

std::shared_ptr<Clock> clock(App& app) {
    if (auto registered = app.state().try_get<Clock>())
        return registered;
    static auto const system = make_system_clock();
    return system;
}

}  // namespace orvo::core
