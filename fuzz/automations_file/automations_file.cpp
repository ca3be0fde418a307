// automations.json as start-up reads it: the list, then each automation's next run and owed slot (in two
// zones, at three moments; the run's stored local time read in each) and its check; a list read is written back as the store writes it, and that text reads again
// into the same text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "automations/model.h"
#include "automations/store.h"

namespace automations = orvo::automations;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto list = automations::parse_file(text);
    if (!list) {
        (void)list.error().text();
        return 0;
    }
    using std::chrono::sys_days;
    using std::chrono::year;
    using namespace std::chrono_literals;
    // Either side of the clocks going forward and back, and a leap day's last minute.
    std::chrono::system_clock::time_point const moments[] = {sys_days{year{2026} / 3 / 29} + 30min,
                                                             sys_days{year{2026} / 10 / 25} + 1h,
                                                             sys_days{year{2024} / 2 / 29} + 23h + 59min};
    // The local zone is the C library's: TZ names it, and is put back afterwards.
    std::optional<std::string> saved;
    if (char const* was = std::getenv("TZ")) saved = was;
    for (auto a : *list) {
        for (auto const* zone : {"UTC", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
            ::setenv("TZ", zone, 1);
            for (auto when : moments) {
                (void)automations::compute_next_run(a, when);
                (void)automations::latest_slot(a, when);
            }
        }
        (void)automations::to_json(a).dump();
        (void)automations::validate(a);
    }
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    auto written = automations::render_file(*list);
    auto again = automations::parse_file(written);
    if (!again || automations::render_file(*again) != written) __builtin_trap();
    return 0;
}
