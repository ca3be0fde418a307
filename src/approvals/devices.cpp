/*
 * Turns device text into this PC, one paired PC or a coded error. Matching runs from strict to
 * loose and stops at the first hit, so a prefix never overrides an exact id or name. The device
 * list is the caller's, normally a snapshot from the provider that remote_state finds in the
 * managed state.
 */
#include "approvals/devices.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/app.h"
#include "common/unicode.h"

namespace orvo::approvals {
namespace {

std::string joined_names(std::vector<PairedDevice const*> const& devices) {
    std::string out;
    for (auto const* device : devices) {
        if (!out.empty())
            out += ", ";
        out += device->name;
    }
    return out;
}

}  // namespace

// Spacing and punctuation don't count when names are compared: "Living-Room PC" and "livingroom
// pc" both give "livingroompc".
std::string name_key(std::string_view text) {
    std::u32string kept;
    for (char32_t c : unicode::decode(unicode::fold(text)))
        if (unicode::is_alphanumeric(c))
            kept.push_back(c);
    return unicode::encode(kept);
}

bool names_this_pc(std::string_view text) {
    auto const folded = unicode::fold(unicode::trim(text));
    return std::find(std::begin(THIS_PC_WORDS), std::end(THIS_PC_WORDS), folded) != std::end(THIS_PC_WORDS);
}

Result<std::optional<PairedDevice>> resolve_device(std::span<PairedDevice const> devices, std::string_view text) {
    auto const trimmed = unicode::trim(text);
    // Empty or blank text ends here too, because THIS_PC_WORDS contains "", so a call that names
    // no device means this PC.
    if (names_this_pc(trimmed))
        return std::optional<PairedDevice>();

    for (auto const& device : devices)
        if (device.id == trimmed)
            return std::optional<PairedDevice>(device);

    auto const key = name_key(trimmed);
    // Text such as "--" leaves an empty key, which every name would start with, so name and prefix
    // matching is skipped for it.
    if (!key.empty()) {
        // A whole name wins before prefixes count: "office" picks "Office" even when "Office 2" is
        // paired. If two names share a key, the first in the list is taken.
        for (auto const& device : devices)
            if (name_key(device.name) == key)
                return std::optional<PairedDevice>(device);

        std::vector<PairedDevice const*> matches;
        for (auto const& device : devices) {
            bool by_name = name_key(device.name).starts_with(key);
            // An id prefix counts only from six bytes up; shorter text can match here by name
            // alone.
            bool by_id = trimmed.size() > 5 && device.id.starts_with(trimmed);
            if (by_name || by_id)
                matches.push_back(&device);
        }
        if (matches.size() == 1)
            return std::optional<PairedDevice>(*matches.front());
        if (matches.size() > 1)
            return AppError::coded(device_ambiguous,
                                   fmt::format("\u201C{}\u201D matches more than one PC: {}. Use the full name.",
                                               trimmed, joined_names(matches)));
    }

    if (devices.empty())
        return AppError::coded(device_not_found, "No other PCs are paired yet \u2014 add one in Settings \u2192 Devices.");
    std::vector<PairedDevice const*> all;
    for (auto const& device : devices)
        all.push_back(&device);
    return AppError::coded(device_not_found, fmt::format("There's no paired PC called \u201C{}\u201D. Paired PCs: {}.",
                                                         trimmed, joined_names(all)));
}

boost::asio::awaitable<Result<nlohmann::json>> PairedDevices::run(PairedDevice device, system::ops::SystemOp) {
    co_return AppError::coded(codes::unavailable,
                              fmt::format("Acting on another PC (\u201C{}\u201D) isn't available in this version of Orvo yet.",
                                          device.name));
}

Result<std::shared_ptr<PairedDevices>> remote_state(App& app) {
    if (auto devices = app.state().try_get<PairedDevices>())
        return devices;
    return AppError::coded(codes::not_ready, "Remote devices aren't available right now. Restart Orvo and try again.");
}

}  // namespace orvo::approvals
