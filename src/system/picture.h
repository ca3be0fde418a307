// Turning a captured frame into a screenshot's JPEG: a SIMD bilinear scaler whose filter widens with the
// reduction, straight into the encoder's Y, Cb and Cr planes, and baseline JPEG without chroma subsampling.
// The scaler, its planes, the encoder and its output buffer are kept from one shot to the next.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/result.h"
#include "platform/screen.h"

namespace orvo::system {

class ScreenshotEncoder {
public:
    ScreenshotEncoder();
    ~ScreenshotEncoder();
    ScreenshotEncoder(ScreenshotEncoder const&) = delete;
    ScreenshotEncoder& operator=(ScreenshotEncoder const&) = delete;

    // The JPEG of `frame` scaled to width × height (at its own size it is encoded as it is). The bytes
    // stay valid until the next call.
    Result<std::span<std::uint8_t const>> encode(platform::Frame const& frame, std::uint32_t width,
                                                 std::uint32_t height, int quality = 80);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvo::system
