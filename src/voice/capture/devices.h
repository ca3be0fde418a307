// The capture device list of the microphone picker, and the check whether the owner denied microphone access.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/audio_host.h"

namespace orvo {
class App;
}

namespace orvo::voice::capture {

struct InputDeviceInfo {
    std::string name;
    bool is_default = false;
};

// Lists on a thread of its own ("mivor-audio-query") and waits for it.
Result<std::vector<InputDeviceInfo>> list_input_devices(std::shared_ptr<platform::AudioHost> host);
// One entry per label, the default first, then by lower-cased name; equal names keep their order.
Result<std::vector<InputDeviceInfo>> enumerate_input_devices(platform::AudioHost& host);

// Where microphone consent is kept; the system has no such store, so only a registered one can deny.
class MicConsent {
public:
    virtual ~MicConsent() = default;
    virtual bool denied() = 0;
};
// True when a registered consent store denies access; false otherwise.
bool mic_consent_denied(App& app);

}  // namespace orvo::voice::capture
