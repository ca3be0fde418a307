// An in-process audio host: scripted capture devices whose streams deliver scripted buffers (in any of the
// twelve formats) and stream errors on a thread of their own, then stall until they are dropped; failures
// at every step can be set per device. Played clips are kept, in order; a set `play_error` fails them, and
// with `hold_play` a clip plays until the test calls `release()`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/audio_host.h"

namespace orvo::test {

// Mono or interleaved float samples as the bytes of a format (only F32 and I16 are needed by the scripts).
inline std::vector<std::byte> f32_bytes(std::vector<float> const& samples) {
    std::vector<std::byte> out(samples.size() * 4);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

template <class T>
std::vector<std::byte> raw_bytes(std::vector<T> const& values) {
    std::vector<std::byte> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

class FakeAudioHost final : public platform::AudioHost {
public:
    // A step where the stream waits until the test calls `release()` (or the stream closes).
    struct Hold {};
    using Step = std::variant<std::vector<std::byte>, platform::AudioError, Hold>;

    struct Device {
        platform::AudioEndpoint endpoint;
        platform::InputConfig config{1, 16'000, platform::SampleFormat::F32};
        std::vector<Step> script;  // delivered in order as soon as the stream starts
        std::chrono::milliseconds pace{0};  // a pause after each step, as a live device keeps time
        std::optional<platform::AudioError> config_error, build_error, start_error;
    };

    std::optional<std::string> default_id;
    std::optional<platform::AudioError> list_error, default_error, play_error;
    std::atomic<bool> hold_play{false};

    void add(Device device) {
        std::lock_guard lock(mutex_);
        devices_.push_back(std::move(device));
    }
    // Replaces the script of the device with this id.
    void script(std::string const& id, std::vector<Step> steps) {
        std::lock_guard lock(mutex_);
        for (auto& d : devices_)
            if (d.endpoint.id == id) d.script = std::move(steps);
    }

    std::string identifier_text(platform::AudioEndpoint const& endpoint) const override { return "pulse:" + endpoint.id; }

    platform::AudioResult<std::vector<platform::AudioEndpoint>> input_endpoints() override {
        std::lock_guard lock(mutex_);
        if (list_error) return *list_error;
        std::vector<platform::AudioEndpoint> out;
        for (auto const& d : devices_) out.push_back(d.endpoint);
        return out;
    }
    platform::AudioResult<std::optional<platform::AudioEndpoint>> default_input() override {
        std::lock_guard lock(mutex_);
        if (default_error) return *default_error;
        for (auto const& d : devices_)
            if (default_id && d.endpoint.id == *default_id) return std::optional(d.endpoint);
        return std::optional<platform::AudioEndpoint>();
    }
    platform::AudioResult<platform::InputConfig> default_input_config(platform::AudioEndpoint const& endpoint) override {
        std::lock_guard lock(mutex_);
        auto* d = find(endpoint.id);
        if (!d) return platform::AudioError{platform::AudioErrorKind::DeviceNotAvailable, std::nullopt};
        if (d->config_error) return *d->config_error;
        return d->config;
    }
    platform::AudioResult<std::unique_ptr<platform::InputStream>> build_input(platform::AudioEndpoint const& endpoint,
                                                                              platform::InputConfig const&,
                                                                              platform::InputCallbacks callbacks) override {
        std::lock_guard lock(mutex_);
        auto* d = find(endpoint.id);
        if (!d) return platform::AudioError{platform::AudioErrorKind::DeviceNotAvailable, std::nullopt};
        if (d->build_error) return *d->build_error;
        opened_.push_back(endpoint.id);
        return std::unique_ptr<platform::InputStream>(
            std::make_unique<Stream>(*this, d->script, d->start_error, std::move(callbacks), d->pace));
    }

    platform::AudioResult<std::monostate> play(platform::OutputClip const& clip) override {
        std::unique_lock lock(mutex_);
        if (play_error) return *play_error;
        played_.push_back(clip);
        changed_.notify_all();
        if (hold_play) changed_.wait(lock, [&] { return released_; });
        return std::monostate{};
    }
    // The clips played so far, in order.
    std::vector<platform::OutputClip> played() const {
        std::lock_guard lock(mutex_);
        return played_;
    }

    // The ids of the devices opened, in order.
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // Waits until a started stream has delivered its whole script.
    bool wait_delivered(std::size_t streams = 1, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return delivered_ >= streams; });
    }
    int live_streams() const { return live_.load(); }
    // Lets every stream held at a `Hold` step go on, now and later.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    class Stream final : public platform::InputStream {
    public:
        Stream(FakeAudioHost& host, std::vector<Step> script, std::optional<platform::AudioError> start_error,
               platform::InputCallbacks callbacks, std::chrono::milliseconds pace = {})
            : host_(host), script_(std::move(script)), start_error_(std::move(start_error)), callbacks_(std::move(callbacks)),
              pace_(pace) {
            ++host_.live_;
        }
        ~Stream() override {
            {
                std::lock_guard lock(mutex_);
                closing_ = true;
            }
            woken_.notify_all();
            {
                std::lock_guard lock(host_.mutex_);
            }
            host_.changed_.notify_all();
            if (thread_.joinable()) thread_.join();
            callbacks_ = {};
            --host_.live_;
        }
        platform::AudioResult<std::monostate> start() override {
            if (start_error_) return *start_error_;
            thread_ = std::thread([this] {
                for (auto const& step : script_) {
                    if (auto const* bytes = std::get_if<std::vector<std::byte>>(&step)) {
                        if (!bytes->empty()) callbacks_.data(*bytes);
                    } else if (auto const* error = std::get_if<platform::AudioError>(&step)) {
                        callbacks_.error(*error);
                    } else {
                        std::unique_lock lock(host_.mutex_);
                        host_.changed_.wait(lock, [&] { return host_.released_ || closing_.load(); });
                        if (closing_) return;
                    }
                    if (pace_.count() > 0) {
                        std::unique_lock lock(mutex_);
                        if (woken_.wait_for(lock, pace_, [&] { return closing_.load(); })) return;
                    }
                }
                {
                    std::lock_guard lock(host_.mutex_);
                    ++host_.delivered_;
                }
                host_.changed_.notify_all();
                // A live device goes quiet rather than closing the stream.
                std::unique_lock lock(mutex_);
                woken_.wait(lock, [&] { return closing_.load(); });
            });
            return std::monostate{};
        }

    private:
        FakeAudioHost& host_;
        std::vector<Step> script_;
        std::optional<platform::AudioError> start_error_;
        platform::InputCallbacks callbacks_;
        std::chrono::milliseconds pace_;
        std::thread thread_;
        std::mutex mutex_;
        std::condition_variable woken_;
        std::atomic<bool> closing_{false};
    };

    Device* find(std::string const& id) {
        for (auto& d : devices_)
            if (d.endpoint.id == id) return &d;
        return nullptr;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Device> devices_;
    std::vector<std::string> opened_;
    std::vector<platform::OutputClip> played_;
    std::size_t delivered_ = 0;
    bool released_ = false;
    std::atomic<int> live_{0};
};

}  // namespace orvo::test
