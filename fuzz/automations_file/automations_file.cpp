// automations.json as start-up reads it: the list, then each automation's next run (in two zones, at three
// moments) and its check; a list read is written back as the store writes it, and that text reads again
// into the same text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <date/tz.h>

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
    date::time_zone const* zones[] = {nullptr, date::locate_zone("Europe/Prague")};
    for (auto a : *list) {
        for (auto const* zone : zones)
            for (auto when : moments) (void)automations::compute_next_run(a, when, zone);
        (void)automations::to_json(a).dump();
        (void)automations::validate(a);
    }
    auto written = automations::render_file(*list);
    auto again = automations::parse_file(written);
    if (!again || automations::render_file(*again) != written) __builtin_trap();
    return 0;
}
