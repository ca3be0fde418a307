/*
 * Checks the path from a device's raw bytes to the messages the capture side reads, and the choice
 * and opening of the device itself. The conversion tests compare floats exactly, and the delivery
 * test follows blocks and stream errors through a channel. The fixture's fake host offers
 * duplicate, missing and differently cased labels to exercise lookup and listing. Errors are
 * checked by their code, their sentence or both.
 */
#include <gtest/gtest.h>

#include "fakes/fake_audio_host.h"
#include "support/log_capture.h"
#include "voice/capture/devices.h"
#include "voice/capture/microphone.h"
#include "voice/codes.h"

namespace orvo::voice::capture {
namespace {

using platform::AudioError;
using platform::AudioErrorKind;
using platform::SampleFormat;
using test::raw_bytes;

// The scales are powers of two and the wanted floats are exact, which lets EXPECT_EQ compare
// without a tolerance. Unsigned formats are centred on half their range: for U8, 255 gives (255 -
// 128) / 128 = 0.9921875. The 24-bit formats sit in 32-bit words, so U24 12582912 gives 4194304 /
// 8388608 = 0.5.
TEST(ConvertBlock, EveryFormatToFloat) {
    struct Case {
        char const* name;
        SampleFormat format;
        std::vector<std::byte> bytes;
        std::vector<float> want;
    };
    Case cases[] = {
        {"u8", SampleFormat::U8, raw_bytes<std::uint8_t>({0, 128, 255}), {-1.0f, 0.0f, 0.9921875f}},
        {"i8", SampleFormat::I8, raw_bytes<std::int8_t>({-128, 64}), {-1.0f, 0.5f}},
        {"i16", SampleFormat::I16, raw_bytes<std::int16_t>({-32768, 16384}), {-1.0f, 0.5f}},
        {"u16", SampleFormat::U16, raw_bytes<std::uint16_t>({65535, 32768, 0}), {32767.0f / 32768.0f, 0.0f, -1.0f}},
        {"i24", SampleFormat::I24, raw_bytes<std::int32_t>({-8388608, 4194304}), {-1.0f, 0.5f}},
        {"u24", SampleFormat::U24, raw_bytes<std::uint32_t>({0, 8388608, 12582912}), {-1.0f, 0.0f, 0.5f}},
        {"i32", SampleFormat::I32, raw_bytes<std::int32_t>({INT32_MIN, 1 << 30}), {-1.0f, 0.5f}},
        {"u32", SampleFormat::U32, raw_bytes<std::uint32_t>({0, 0x80000000u}), {-1.0f, 0.0f}},
        {"i64", SampleFormat::I64, raw_bytes<std::int64_t>({INT64_MIN, std::int64_t(1) << 62}), {-1.0f, 0.5f}},
        {"u64", SampleFormat::U64, raw_bytes<std::uint64_t>({0, 0x8000000000000000ull}), {-1.0f, 0.0f}},
        {"f32", SampleFormat::F32, raw_bytes<float>({0.25f, -0.75f}), {0.25f, -0.75f}},
        {"f64", SampleFormat::F64, raw_bytes<double>({0.125, -1.0}), {0.125f, -1.0f}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert_block(c.format, 1, c.bytes), c.want);
    }
}

TEST(ConvertBlock, AveragesChannelsAndDropsPartialFrames) {
    EXPECT_EQ(convert_block(SampleFormat::F32, 2, raw_bytes<float>({0.5f, -0.5f})), std::vector<float>{0.0f});
    // Five values are two stereo frames and one left over, which is dropped; with a single value
    // nothing remains.
    EXPECT_EQ(convert_block(SampleFormat::I16, 2, raw_bytes<std::int16_t>({1, 2, 3, 4, 5})).size(), 2u);
    EXPECT_TRUE(convert_block(SampleFormat::I16, 2, raw_bytes<std::int16_t>({1})).empty());
    EXPECT_EQ(convert_block(SampleFormat::F32, 6, raw_bytes<float>({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f})),
              std::vector<float>{(0.1f + 0.2f + 0.3f + 0.4f + 0.5f + 0.6f) / 6.0f});
    // A device that reports no channels is read as mono.
    EXPECT_EQ(convert_block(SampleFormat::F32, 0, raw_bytes<float>({0.5f, 0.25f})).size(), 2u);
}

TEST(DeliverBlock, SendsNothingForLessThanAFrame) {
    auto [tx, rx] = make_channel<MicMessage>();
    // Half a stereo frame must not send even an empty block, so the first message received below
    // is the second call's.
    deliver_block(SampleFormat::F32, 2, raw_bytes<float>({0.5f}), tx);
    deliver_block(SampleFormat::F32, 2, raw_bytes<float>({0.5f, 0.5f}), tx);
    forward_stream_error(AudioError{AudioErrorKind::Xrun, std::nullopt}, tx);
    forward_stream_error(AudioError{AudioErrorKind::DeviceNotAvailable, "gone"}, tx);
    // With the sender gone, the last `recv` returns empty instead of waiting for more.
    tx.reset();
    auto first = rx.recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<MicSamples>(*first).samples, std::vector<float>{0.5f});
    auto xrun = std::get<MicError>(*rx.recv());
    EXPECT_FALSE(xrun.fatal);
    EXPECT_EQ(xrun.message, "A buffer underrun or overrun occurred.");
    auto gone = std::get<MicError>(*rx.recv());
    EXPECT_TRUE(gone.fatal);
    EXPECT_EQ(gone.message, "gone");
    EXPECT_FALSE(rx.recv());
}

// The text can outweigh the kind: an access-denied message under BackendSpecific or Other still
// gives the permission code. Kinds with a fixed sentence leave the detail out, as with "Connection
// refused", while the format error and the general error carry it. The action passed in shows up
// in the general sentence, after "Could not".
TEST(ClassifyMicError, CodesAndSentences) {
    struct Case {
        AudioError error;
        char const* code;
        std::string message;
    };
    Case cases[] = {
        {{AudioErrorKind::BackendSpecific, "IAudioClient::Initialize failed: Access is denied. (0x80070005)"},
         codes::mic_permission, codes::permission_text},
        {{AudioErrorKind::Other, "failed (os error 5)"}, codes::mic_permission, codes::permission_text},
        {{AudioErrorKind::PermissionDenied, std::nullopt}, codes::mic_permission, codes::permission_text},
        {{AudioErrorKind::DeviceBusy, std::nullopt}, codes::mic_busy, codes::busy_text},
        {{AudioErrorKind::DeviceNotAvailable, std::nullopt}, codes::mic_unavailable, codes::unavailable_text},
        {{AudioErrorKind::HostUnavailable, "Connection refused"}, codes::audio_service, codes::audio_service_text},
        {{AudioErrorKind::UnsupportedConfig, "odd"}, codes::mic_format, "The microphone's audio format is not supported (odd)."},
        {{AudioErrorKind::StreamInvalidated, std::nullopt}, codes::mic_error,
         "Could not start the microphone: The stream configuration is no longer valid and must be rebuilt."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error.text());
        auto error = classify_mic_error(c.error, "start the microphone");
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.text(), c.message);
    }
}

class MicrophoneTest : public ::testing::Test {
protected:
    // Two devices share the label "USB Mic" and one has no label, so lookup by label and by id can
    // be told apart. The default is not the first device, so a fallback to the first one would
    // show.
    MicrophoneTest() {
        host.add({.endpoint = {"usb", "USB Mic", std::nullopt}});
        host.add({.endpoint = {"builtin", "Built-in", std::nullopt}});
        host.add({.endpoint = {"usb2", "USB Mic", std::nullopt}});
        host.add({.endpoint = {"bare", std::nullopt, std::nullopt}});
        host.default_id = "builtin";
    }
    // The receiver goes away on return, so tests using this look at the stream and the host, not
    // at audio.
    Result<MicStream> open(std::optional<std::string> device) {
        auto [tx, rx] = make_channel<MicMessage>();
        return open_microphone(host, device, tx);
    }
    test::FakeAudioHost host;
};

TEST_F(MicrophoneTest, ChoosesTheNamedDeviceElseTheDefault) {
    struct Case {
        std::optional<std::string> asked;
        char const* opened;
        bool warned;
    };
    // Blank input counts as no choice and gives no warning. Labels are trimmed and matched with
    // case, and the first of two equal labels wins; "pulse:" plus the id reaches the second. A
    // name that is not found opens the default and logs a warning.
    Case cases[] = {
        {std::nullopt, "builtin", false},
        {"   ", "builtin", false},
        {"  USB Mic ", "usb", false},
        {"pulse:usb2", "usb2", false},
        {"pulse:bare", "bare", false},
        {"usb mic", "builtin", true},
        {"Nowhere", "builtin", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.asked.value_or("(none)"));
        test::LogCapture logs;
        auto stream = open(c.asked);
        ASSERT_TRUE(stream) << stream.error().text();
        EXPECT_EQ(host.opened().back(), c.opened);
        EXPECT_EQ(logs.contains("not found, falling back to the default microphone"), c.warned);
    }
    EXPECT_EQ(open("pulse:bare")->device_name, "pulse:bare");
    EXPECT_EQ(open(std::nullopt)->sample_rate, 16'000u);
}

TEST_F(MicrophoneTest, FailuresOfEachStep) {
    test::FakeAudioHost empty;
    auto [tx, rx] = make_channel<MicMessage>();
    EXPECT_EQ(open_microphone(empty, std::nullopt, tx).error().code(), codes::no_microphone);
    empty.default_error = AudioError{AudioErrorKind::HostUnavailable, "Connection refused"};
    EXPECT_EQ(open_microphone(empty, std::nullopt, tx).error().code(), codes::audio_service);

    test::FakeAudioHost odd;
    // The device exists but its config has no sample format, so the failure is a format error
    // rather than a missing microphone.
    odd.add({.endpoint = {"m", "Mic", std::nullopt}, .config = {2, 48'000, std::nullopt}});
    odd.default_id = "m";
    auto unmapped = open_microphone(odd, std::nullopt, tx);
    EXPECT_EQ(unmapped.error().code(), codes::mic_format);
    EXPECT_NE(unmapped.error().text().find("Device audio format could not be mapped"), std::string::npos);

    test::FakeAudioHost failing;
    failing.add({.endpoint = {"m", "Mic", std::nullopt}, .start_error = AudioError{AudioErrorKind::Other, "no"}});
    failing.default_id = "m";
    EXPECT_EQ(open_microphone(failing, std::nullopt, tx).error().text(), "Could not start the microphone: no");
    // A stream that failed to start must be released, not left open.
    EXPECT_EQ(failing.live_streams(), 0);
}

TEST_F(MicrophoneTest, DeviceListMergesLabelsAndSortsDefaultFirst) {
    host.add({.endpoint = {"lower", "a mic", std::nullopt}});
    host.add({.endpoint = {"upper", "A Mic", std::nullopt}});
    host.add({.endpoint = {"prefix", "USB", std::nullopt}});
    host.default_id = "usb2";
    auto list = enumerate_input_devices(host);
    ASSERT_TRUE(list);
    std::vector<std::pair<std::string, bool>> got;
    for (auto const& d : *list) got.emplace_back(d.name, d.is_default);
    // The two "USB Mic" entries become one, marked default because usb2 is, though usb came first.
    // The rest sort without regard to case: byte order would put "A Mic" before "a mic" and "USB"
    // before "pulse:bare".
    std::vector<std::pair<std::string, bool>> want = {
        {"USB Mic", true}, {"a mic", false}, {"A Mic", false}, {"Built-in", false}, {"pulse:bare", false}, {"USB", false}};
    EXPECT_EQ(got, want);

    host.default_id.reset();
    for (auto const& d : *enumerate_input_devices(host)) EXPECT_FALSE(d.is_default);

    test::FakeAudioHost none;
    // Having no devices gives an empty list; a host that fails to list them gives an error.
    EXPECT_TRUE(list_input_devices(std::make_shared<test::FakeAudioHost>())->empty());
    none.list_error = AudioError{AudioErrorKind::Other, "boom"};
    EXPECT_EQ(enumerate_input_devices(none).error().text(), "Could not list microphones: boom");
}

}  // namespace
}  // namespace orvo::voice::capture
