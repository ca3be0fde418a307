/*
 * Builds the microphone list from the audio host's endpoints and answers the consent question from
 * the app's state. The listing runs on a short-lived thread that is joined before the result is
 * read.
 */
#include "voice/capture/devices.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "common/unicode.h"
#include "core/app.h"
#include "voice/capture/microphone.h"

namespace orvo::voice::capture {

Result<std::vector<InputDeviceInfo>> enumerate_input_devices(platform::AudioHost& host) {
    std::optional<std::string> default_id;
    // A failed default lookup is tolerated: the list is still built, with no entry marked. Failing
    // to get the endpoints is an error.
    if (auto fallback = host.default_input(); fallback && *fallback) default_id = (*fallback)->id;
    auto endpoints = host.input_endpoints();
    if (!endpoints) return classify_mic_error(endpoints.error(), "list microphones");
    std::vector<InputDeviceInfo> list;
    for (auto const& endpoint : *endpoints) {
        bool is_default = default_id && endpoint.id == *default_id;
        auto name = device_label(host, endpoint);
        auto same = std::find_if(list.begin(), list.end(), [&](InputDeviceInfo const& e) { return e.name == name; });
        if (same != list.end()) {
            // Endpoints sharing a label become one entry, which is the default if one of them is.
            same->is_default = same->is_default || is_default;
            continue;
        }
        list.push_back({std::move(name), is_default});
    }
    std::stable_sort(list.begin(), list.end(), [](InputDeviceInfo const& a, InputDeviceInfo const& b) {
        if (a.is_default != b.is_default) return a.is_default;
        return unicode::lower(a.name) < unicode::lower(b.name);
    });
    return list;
}

Result<std::vector<InputDeviceInfo>> list_input_devices(std::shared_ptr<platform::AudioHost> host) {
    // Optional so that the thread can construct the result; the join makes it visible here and
    // keeps the captured references valid.
    std::optional<Result<std::vector<InputDeviceInfo>>> result;
    try {
        std::thread query([&] {
            // Linux allows 15 characters plus the terminator, and this name uses all 15.
            pthread_setname_np(pthread_self(), "mivor-audio-que");
            result.emplace(enumerate_input_devices(*host));
        });
        query.join();
    } catch (std::system_error const& e) {
        return AppError::io(e.code());
    }
    return std::move(*result);
}

bool mic_consent_denied(App& app) {
    auto consent = app.state().try_get<MicConsent>();
    return consent && consent->denied();
}

}  // namespace orvo::voice::capture
