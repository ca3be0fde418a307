/*
 * Implements the audio host on libpulse's asynchronous client API and makes it look synchronous: a
 * caller locks the loop, issues a request and waits until a callback on the loop's thread signals
 * it. Host calls that need the server open a Connection of their own, and a capture stream keeps
 * its connection for life. Capture goes from build_input to start, after which on_read passes
 * buffers to deliver, and a lost server or source is reported through the error callback. Teardown
 * has a fixed order: callbacks are detached before a disconnect, and the loop's lock is released
 * before its thread is stopped.
 */
#include "platform/audio_host_pulse.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "common/shared_library.h"

namespace orvo::platform {
namespace {

// libpulse and the codec libraries it pulls in are opened by the first connection (the wake listener's,
// once set-up runs), not by the program's start. Every use goes through Connection::open, which checks it.
#define ORVO_PULSE_FUNCTIONS(X) \
    X(pa_bytes_to_usec) \
    X(pa_context_connect) \
    X(pa_context_disconnect) \
    X(pa_context_errno) \
    X(pa_context_get_server_info) \
    X(pa_context_get_source_info_by_name) \
    X(pa_context_get_source_info_list) \
    X(pa_context_get_state) \
    X(pa_context_new) \
    X(pa_context_rttime_new) \
    X(pa_context_set_state_callback) \
    X(pa_context_unref) \
    X(pa_operation_cancel) \
    X(pa_operation_get_state) \
    X(pa_operation_unref) \
    X(pa_proplist_gets) \
    X(pa_rtclock_now) \
    X(pa_stream_connect_playback) \
    X(pa_stream_connect_record) \
    X(pa_stream_cork) \
    X(pa_stream_disconnect) \
    X(pa_stream_drain) \
    X(pa_stream_drop) \
    X(pa_stream_get_state) \
    X(pa_stream_new) \
    X(pa_stream_peek) \
    X(pa_stream_set_read_callback) \
    X(pa_stream_set_state_callback) \
    X(pa_stream_set_write_callback) \
    X(pa_stream_unref) \
    X(pa_stream_writable_size) \
    X(pa_stream_write) \
    X(pa_strerror) \
    X(pa_threaded_mainloop_free) \
    X(pa_threaded_mainloop_get_api) \
    X(pa_threaded_mainloop_lock) \
    X(pa_threaded_mainloop_new) \
    X(pa_threaded_mainloop_signal) \
    X(pa_threaded_mainloop_start) \
    X(pa_threaded_mainloop_stop) \
    X(pa_threaded_mainloop_unlock) \
    X(pa_threaded_mainloop_wait) \
    X(pa_usec_to_bytes)

// The function list is expanded twice, here into fields and in pulse() into the lookups that fill
// them. A libpulse function has to be in the list before it can be called through pulse().
struct Pulse {
    ORVO_PULSE_FUNCTIONS(ORVO_LIBRARY_FIELD)
    std::string error;  // why the library is unavailable; empty once every function is found
};

// The table is filled on the first call and kept for the rest of the run, a failure included: a
// library that could not be opened then is not tried again. Initialisation of a local static is
// thread-safe, so first calls from several threads load it once.
Pulse const& pulse() {
    static Pulse const loaded = [] {
        // Static as well, so that the library stays loaded as long as the function pointers taken
        // from it are in use.
        static SharedLibrary library("libpulse.so.0");
        Pulse table;
        (void)(true ORVO_PULSE_FUNCTIONS(ORVO_LIBRARY_BIND));
        return table;
    }();
    return loaded;
}

// Buffers of about 20 ms unless the caller asks for longer ones: the server's default record fragment is two
// seconds, far too coarse for a level meter and an end-of-speech detector.
constexpr pa_usec_t fragment_usec = 20'000;
// Upper bound on a caller's buffer_ms: a request for 2,000 ms is cut to 500.
constexpr std::uint32_t longest_buffer_ms = 500;
// How long past a clip's own length playing it may take before the call gives up.
constexpr pa_usec_t play_grace_usec = 5'000'000;

AudioError error_of(AudioErrorKind kind, std::string text) { return AudioError{kind, std::move(text)}; }

// Sorts libpulse's error codes into the host's kinds. A code without a clear counterpart becomes
// BackendSpecific; its text is still kept, because failure() adds pa_strerror to the message.
AudioErrorKind kind_of_pa_error(int error) {
    switch (error) {
        case PA_ERR_NOENTITY: return AudioErrorKind::DeviceNotAvailable;
        case PA_ERR_ACCESS: return AudioErrorKind::PermissionDenied;
        case PA_ERR_BUSY: return AudioErrorKind::DeviceBusy;
        case PA_ERR_NOTSUPPORTED:
        case PA_ERR_INVALID: return AudioErrorKind::UnsupportedConfig;
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_CONNECTIONTERMINATED:
        case PA_ERR_INVALIDSERVER: return AudioErrorKind::HostUnavailable;
        default: return AudioErrorKind::BackendSpecific;
    }
}

// The twelve-format view of a server format, and the format the stream asks the server for (the server
// converts byte order and packed 24-bit samples).
struct FormatChoice {
    std::optional<SampleFormat> format;
    pa_sample_format_t request = PA_SAMPLE_INVALID;
};

// Both byte orders of a format lead to the little-endian one, and all four 24-bit layouts to I24.
// A format with no counterpart, such as A-law, yields no format, which PulseInputStream::build
// later refuses.
FormatChoice choose_format(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_U8: return {SampleFormat::U8, PA_SAMPLE_U8};
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE: return {SampleFormat::I16, PA_SAMPLE_S16LE};
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return {SampleFormat::I24, PA_SAMPLE_S24_32LE};
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE: return {SampleFormat::I32, PA_SAMPLE_S32LE};
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return {SampleFormat::F32, PA_SAMPLE_FLOAT32LE};
        default: return {};
    }
}

// Gives the server format for a format chosen by the caller. The formats PulseAudio has no
// equivalent for, such as I8 or F64, give PA_SAMPLE_INVALID, which build checks before it
// connects.
pa_sample_format_t request_of(SampleFormat format) {
    switch (format) {
        case SampleFormat::U8: return PA_SAMPLE_U8;
        case SampleFormat::I16: return PA_SAMPLE_S16LE;
        case SampleFormat::I24: return PA_SAMPLE_S24_32LE;
        case SampleFormat::I32: return PA_SAMPLE_S32LE;
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32LE;
        default: return PA_SAMPLE_INVALID;
    }
}

// One client connection with its own threaded main loop. Every call on the context is made with the
// loop locked; callbacks run on the loop's thread with the lock held.
class Connection {
public:
    // Returns only once the server has accepted the connection, or with an error. Without a server
    // name libpulse picks its default server. The object lives on the heap, so the raw pointer
    // given to the state callback stays valid while the unique_ptr is moved.
    static AudioResult<std::unique_ptr<Connection>> open(std::optional<std::string> const& server) {
        if (!pulse().error.empty())
            return error_of(AudioErrorKind::HostUnavailable, "PulseAudio is unavailable: " + pulse().error);
        std::unique_ptr<Connection> c(new Connection());
        c->loop_ = pulse().pa_threaded_mainloop_new();
        if (!c->loop_) return error_of(AudioErrorKind::ResourceExhausted, "PulseAudio: could not create a main loop");
        c->context_ = pulse().pa_context_new(pulse().pa_threaded_mainloop_get_api(c->loop_), "Orvo");
        if (!c->context_) return error_of(AudioErrorKind::ResourceExhausted, "PulseAudio: could not create a context");
        pulse().pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
        // With PA_CONTEXT_NOAUTOSPAWN a server that is not running is reported as unavailable
        // instead of being started from here.
        if (pulse().pa_context_connect(c->context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return c->unavailable();
        if (pulse().pa_threaded_mainloop_start(c->loop_) < 0)
            return error_of(AudioErrorKind::ResourceExhausted, "PulseAudio: could not start the main loop");
        // Set only once the thread runs: on the earlier error returns the destructor must not stop
        // a loop that was never started.
        c->started_ = true;
        // Declared after c, so an early return unlocks before the Connection is destroyed; the
        // destructor stops the loop's thread, which must not be done with the lock held.
        Lock lock(*c);
        // The state is read again after each wake-up, because a signal says only that something
        // changed. The connection passes through several intermediate states before it is ready.
        for (;;) {
            auto state = pulse().pa_context_get_state(c->context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return c->unavailable();
            c->wait();
        }
        return c;
    }

    // The caller must not hold the lock and must not be on the loop's thread, since stopping the
    // loop waits for that thread to end. After that nothing runs concurrently, so the rest needs
    // no lock. The state callback goes first because disconnecting changes the state and would
    // call it, and the context is released before the loop it was built on.
    ~Connection() {
        if (started_) pulse().pa_threaded_mainloop_stop(loop_);
        if (context_) {
            pulse().pa_context_set_state_callback(context_, nullptr, nullptr);
            pulse().pa_context_disconnect(context_);
            pulse().pa_context_unref(context_);
        }
        if (loop_) pulse().pa_threaded_mainloop_free(loop_);
    }

    // Holds the loop's lock for a scope. It is for threads other than the loop's own: callbacks
    // there already run with the lock held and must not take it. It has to end before its
    // Connection does.
    struct Lock {
        explicit Lock(Connection& c) : c_(c) { pulse().pa_threaded_mainloop_lock(c_.loop_); }
        ~Lock() { pulse().pa_threaded_mainloop_unlock(c_.loop_); }
        Connection& c_;
    };

    pa_context* context() { return context_; }
    pa_threaded_mainloop* loop() { return loop_; }
    // Gives up the lock while sleeping and holds it again on return, so the lock must be held on
    // entry. Callers test their condition in a loop, since one signal wakes waiters whatever the
    // reason.
    void wait() { pulse().pa_threaded_mainloop_wait(loop_); }
    void signal() { pulse().pa_threaded_mainloop_signal(loop_, 0); }
    // Runs the operation to its end; the loop must be locked.
    bool finish(pa_operation* op) {
        // A null operation means that libpulse refused the request outright; the caller then turns
        // the context's error code into an AudioError with failure().
        if (!op) return false;
        while (pulse().pa_operation_get_state(op) == PA_OPERATION_RUNNING) wait();
        // Read before the reference is dropped, after which the operation may no longer exist. A
        // cancelled operation, as when the connection breaks, gives false.
        bool done = pulse().pa_operation_get_state(op) == PA_OPERATION_DONE;
        pulse().pa_operation_unref(op);
        return done;
    }
    // Call it with the lock still held and straight after the failed step, because it reads the
    // context's last error code. For the step "open the source" and PA_ERR_NOENTITY it gives
    // DeviceNotAvailable and a text starting "PulseAudio could not open the source:".
    AudioError failure(std::string_view step) {
        int code = pulse().pa_context_errno(context_);
        return error_of(kind_of_pa_error(code), fmt::format("PulseAudio could not {}: {}", step, pulse().pa_strerror(code)));
    }
    // Runs on the loop's thread when the connection drops after it was made.
    void on_lost(std::function<void()> lost) { lost_ = std::move(lost); }

private:
    Connection() = default;

    // Unlike failure(), the kind is HostUnavailable whatever the code: a refused login while
    // connecting means there is no usable host, not a denied device. The code shows only in the
    // text.
    AudioError unavailable() {
        int code = context_ ? pulse().pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED;
        return error_of(AudioErrorKind::HostUnavailable,
                        fmt::format("The PulseAudio server is not available: {}", pulse().pa_strerror(code)));
    }

    static void on_state(pa_context* context, void* self) {
        auto* c = static_cast<Connection*>(self);
        auto state = pulse().pa_context_get_state(context);
        // During open no handler is set yet, so a failed connection attempt is reported by open's
        // return value alone.
        if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && c->lost_) c->lost_();
        // Wakes open, finish and the stream loops on each change of state, so that a waiter also
        // learns of a broken connection and does not sleep on.
        c->signal();
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
    std::function<void()> lost_;
};

// What one source listing keeps. The strings are copied out of libpulse's record, which is valid
// only during the callback.
struct SourceRecord {
    AudioEndpoint endpoint;
    pa_sample_spec spec{};
    // True for a source that records what a sink plays. The host leaves these out of its listing
    // and does not accept one as the default microphone.
    bool monitor = false;
};

AudioEndpoint endpoint_of(pa_source_info const& info) {
    AudioEndpoint endpoint;
    endpoint.id = info.name ? info.name : "";
    // An empty description counts as none, so friendly_name is either absent or has text; the
    // product name below follows the same rule.
    if (info.description && *info.description) endpoint.friendly_name = info.description;
    if (auto product = pulse().pa_proplist_gets(info.proplist, PA_PROP_DEVICE_PRODUCT_NAME); product && *product)
        endpoint.description = product;
    return endpoint;
}

// Called once for each source and once more with a non-zero eol, at the end or on an error. It
// signals only then. The waiter cannot run before this callback returns, because the loop holds
// the lock, so it finds the operation's final state.
void collect_source(pa_context*, pa_source_info const* info, int eol, void* user) {
    auto* out = static_cast<std::pair<Connection*, std::vector<SourceRecord>*>*>(user);
    if (eol || !info) {
        out->first->signal();
        return;
    }
    out->second->push_back({endpoint_of(*info), info->sample_spec, info->monitor_of_sink != PA_INVALID_INDEX});
}

// Asks for one source when a name is given, else for all of them. A lookup by name can finish with
// an empty list, so callers test for that before they use front(). The local vector may be handed
// to the callback because finish does not return while the operation is running.
AudioResult<std::vector<SourceRecord>> list_sources(Connection& c, char const* name) {
    std::vector<SourceRecord> sources;
    std::pair<Connection*, std::vector<SourceRecord>*> user{&c, &sources};
    Connection::Lock lock(c);
    pa_operation* op = name ? pulse().pa_context_get_source_info_by_name(c.context(), name, collect_source, &user)
                            : pulse().pa_context_get_source_info_list(c.context(), collect_source, &user);
    if (!c.finish(op)) return c.failure("list the sources");
    return sources;
}

class PulseInputStream final : public InputStream {
public:
    // Connects, creates a stream and waits until the server has opened the source, but leaves it
    // paused until start(). Each early return destroys the half-built stream, whose destructor
    // copes with a stream_ that is still null.
    static AudioResult<std::unique_ptr<InputStream>> build(std::optional<std::string> const& server,
                                                           AudioEndpoint const& endpoint, InputConfig const& config,
                                                           InputCallbacks callbacks) {
        // Tested before connecting, so an unsupported format fails without contacting the server.
        if (!config.format || request_of(*config.format) == PA_SAMPLE_INVALID)
            return error_of(AudioErrorKind::UnsupportedConfig, "PulseAudio cannot deliver this sample format");
        auto connection = Connection::open(server);
        if (!connection) return std::move(connection).release_error();
        std::unique_ptr<PulseInputStream> s(new PulseInputStream(std::move(*connection), *config.format, std::move(callbacks)));
        auto& c = *s->connection_;
        // The server converts to this layout. A channel count of 0 is raised to 1, since a sample
        // specification without channels is invalid.
        pa_sample_spec spec{request_of(*config.format), config.sample_rate, static_cast<std::uint8_t>(std::max<int>(config.channels, 1))};
        // Declared after s: on an error return the lock is released first, and then the stream's
        // destructor can take it again and stop the loop.
        Connection::Lock lock(c);
        s->stream_ = pulse().pa_stream_new(c.context(), "Orvo voice", &spec, nullptr);
        if (!s->stream_) return c.failure("create the stream");
        pulse().pa_stream_set_state_callback(s->stream_, &PulseInputStream::on_state, s.get());
        pulse().pa_stream_set_read_callback(s->stream_, &PulseInputStream::on_read, s.get());
        pa_buffer_attr attr;
        // All bits set means "server default" in each field of the attributes; only fragsize is
        // then given a value.
        std::memset(&attr, 0xff, sizeof attr);
        auto fragment = config.buffer_ms ? pa_usec_t(std::min(config.buffer_ms, longest_buffer_ms)) * 1000 : fragment_usec;
        // Converts time to bytes for this stream: 20 ms of mono 16-bit samples at 48,000 Hz is 960
        // * 2 = 1,920 bytes. PA_STREAM_ADJUST_LATENCY asks the server to fit the source's latency
        // to this size.
        attr.fragsize = static_cast<std::uint32_t>(pulse().pa_usec_to_bytes(fragment, &spec));
        // A stream whose source vanishes would be moved, even onto a sink's monitor: it ends instead.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
        // The stream is opened corked, so no audio reaches the callbacks between build and
        // start().
        if (pulse().pa_stream_connect_record(s->stream_, endpoint.id.c_str(), &attr, flags) < 0) return c.failure("open the source");
        for (;;) {
            auto state = pulse().pa_stream_get_state(s->stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return c.failure("open the source");
            c.wait();
        }
        // From here on a failed stream is reported through the error callback; before this point
        // build returned the error itself, and the caller did not have to expect both.
        s->ready_ = true;
        // The raw pointer stays valid because the destructor removes this handler, under the lock,
        // before the object goes away.
        c.on_lost([raw = s.get()] { raw->lost("the PulseAudio server went away"); });
        return std::unique_ptr<InputStream>(std::move(s));
    }

    // Waits for a callback in progress, since that holds the lock, and lets none run afterwards.
    // It must not be called from one of the stream's own callbacks: dropping the connection stops
    // the loop's thread and would wait for itself.
    ~PulseInputStream() override {
        {
            Connection::Lock lock(*connection_);
            closing_ = true;
            // Handler and stream callbacks are removed before the disconnect, which changes the
            // stream's state and would otherwise be taken for a lost device.
            connection_->on_lost(nullptr);
            if (stream_) {
                pulse().pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pulse().pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pulse().pa_stream_disconnect(stream_);
                pulse().pa_stream_unref(stream_);
            }
        }
        // Outside the inner block on purpose: the lock has to be released before the Connection
        // stops its thread.
        connection_.reset();
    }

    // Uncorks the stream and waits for the server's confirmation. As it locks and waits, it
    // belongs on a thread other than the loop's. The source may have gone since build, so the
    // state is tested first.
    AudioResult<std::monostate> start() override {
        auto& c = *connection_;
        Connection::Lock lock(c);
        if (pulse().pa_stream_get_state(stream_) != PA_STREAM_READY)
            return error_of(AudioErrorKind::DeviceNotAvailable, "The PulseAudio source is gone");
        if (!c.finish(pulse().pa_stream_cork(stream_, 0, &PulseInputStream::on_success, this))) return c.failure("start the stream");
        return std::monostate{};
    }

private:
    PulseInputStream(std::unique_ptr<Connection> connection, SampleFormat format, InputCallbacks callbacks)
        : connection_(std::move(connection)), format_(format), callbacks_(std::move(callbacks)) {}

    // Only wakes start(), which waits inside finish; the outcome itself is read from the
    // operation.
    static void on_success(pa_stream*, int, void* self) { static_cast<PulseInputStream*>(self)->connection_->signal(); }

    static void on_state(pa_stream* stream, void* self) {
        auto* s = static_cast<PulseInputStream*>(self);
        auto state = pulse().pa_stream_get_state(stream);
        if (s->ready_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) s->lost("the PulseAudio source went away");
        s->connection_->signal();
    }

    // A server that goes away can be noticed both by the connection's handler and by the stream's
    // own state. The flag lets the first report through and drops the second, so the error
    // callback runs at most once per stream. It runs on the loop's thread with the lock held.
    void lost(char const* why) {
        if (closing_ || lost_reported_) return;
        lost_reported_ = true;
        if (callbacks_.error) callbacks_.error(error_of(AudioErrorKind::DeviceNotAvailable, fmt::format("The microphone is gone: {}", why)));
    }

    static void on_read(pa_stream* stream, std::size_t, void* self) {
        auto* s = static_cast<PulseInputStream*>(self);
        // Takes all the fragments that are waiting, not just one. Zero bytes means the buffer is
        // empty, and then there is nothing to drop.
        for (;;) {
            void const* data = nullptr;
            std::size_t bytes = 0;
            if (pulse().pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // Null data with a non-zero size is a hole in the recording: it is not delivered but
            // must still be dropped, or the next peek would return it again.
            if (data && !s->closing_) s->deliver(static_cast<std::byte const*>(data), bytes);
            pulse().pa_stream_drop(stream);
        }
    }

    // The span is valid only during the callback: it points either into libpulse's fragment, which
    // is dropped afterwards, or into words_, which the next buffer overwrites. A listener that
    // needs the samples later has to copy them.
    void deliver(std::byte const* data, std::size_t bytes) {
        if (!callbacks_.data) return;
        if (format_ != SampleFormat::I24) {
            callbacks_.data({data, bytes});
            return;
        }
        // The server keeps 24-bit samples in the low bits of each word: sign-extend them.
        words_.resize(bytes / 4);
        // Copied before the change, because the peeked fragment is the library's read-only memory.
        std::memcpy(words_.data(), data, words_.size() * 4);
        // The left shift puts bit 23 in the sign position and the arithmetic right shift spreads
        // it: 0x00FFFFFF becomes 0xFFFFFF00 and then -1, while 0x007FFFFF stays 8,388,607. The
        // left shift is done unsigned so that it cannot overflow a signed value.
        for (auto& w : words_) w = static_cast<std::int32_t>(static_cast<std::uint32_t>(w) << 8) >> 8;
        callbacks_.data(std::as_bytes(std::span(words_)));
    }

    std::unique_ptr<Connection> connection_;
    SampleFormat format_;
    InputCallbacks callbacks_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;
    bool closing_ = false;
    bool lost_reported_ = false;
    // Kept between buffers so that its storage is reused rather than allocated for each one.
    std::vector<std::int32_t> words_;
};

// Plays one clip on a connection of its own: a playback stream on the default sink, fed as the server asks
// for data, then drained, so that the call returns once the last sample has been played. A server that
// stops playing cannot hold the caller: past the clip's length and a few seconds more the call gives up.
AudioResult<std::monostate> play_clip(std::optional<std::string> const& server, OutputClip const& clip) {
    // An empty clip succeeds at once, without a connection to the server.
    if (clip.samples.empty()) return std::monostate{};
    if (clip.sample_rate == 0 || clip.sample_rate > PA_RATE_MAX)
        return error_of(AudioErrorKind::InvalidArgument, fmt::format("PulseAudio cannot play at {} Hz", clip.sample_rate));
    auto connection = Connection::open(server);
    if (!connection) return std::move(connection).release_error();
    auto& c = **connection;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, clip.sample_rate, 1};
    Connection::Lock lock(c);
    // A clip of one second gets 1 + 5 = 6 seconds, counted from here, for opening the output,
    // writing and draining together; connecting to the server comes before the clock starts.
    auto limit = pulse().pa_rtclock_now() + pulse().pa_bytes_to_usec(clip.samples.size() * sizeof(float), &spec) + play_grace_usec;
    pa_stream* stream = pulse().pa_stream_new(c.context(), "Orvo sound", &spec, nullptr);
    if (!stream) return c.failure("create the output stream");
    auto wake_at_limit = [](pa_mainloop_api*, pa_time_event*, timeval const*, void* self) { static_cast<Connection*>(self)->signal(); };
    // Signals once at the limit. Without it a wait on a silent server would not return, and the
    // late() tests would not be reached.
    pa_time_event* timer = pulse().pa_context_rttime_new(c.context(), limit, wake_at_limit, &c);
    // Cleans up on each way out. It is declared after the lock and so runs while the lock is still
    // held, and before the Connection that owns the context is destroyed.
    struct Release {
        pa_mainloop_api* api;
        pa_stream* stream;
        pa_time_event* timer;
        ~Release() {
            if (timer) api->time_free(timer);
            pulse().pa_stream_set_state_callback(stream, nullptr, nullptr);
            pulse().pa_stream_set_write_callback(stream, nullptr, nullptr);
            pulse().pa_stream_disconnect(stream);
            pulse().pa_stream_unref(stream);
        }
    } release{pulse().pa_threaded_mainloop_get_api(c.loop()), stream, timer};
    auto late = [&] { return pulse().pa_rtclock_now() >= limit; };
    auto too_late = [] { return error_of(AudioErrorKind::DeviceNotAvailable, "PulseAudio did not play the sound in time"); };
    auto wake = [](pa_stream*, void* self) { static_cast<Connection*>(self)->signal(); };
    pulse().pa_stream_set_state_callback(stream, wake, &c);
    pulse().pa_stream_set_write_callback(stream, [](pa_stream*, std::size_t, void* self) { static_cast<Connection*>(self)->signal(); }, &c);
    // A short target buffer: the sound starts as soon as its first tenth of a second is with the server.
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    // At 48,000 Hz a tenth of a second is 4,800 samples of four bytes, 19,200 bytes; the other
    // fields keep the server's defaults.
    attr.tlength = static_cast<std::uint32_t>(pulse().pa_usec_to_bytes(100'000, &spec));
    if (pulse().pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
        return c.failure("open the output");
    for (;;) {
        auto state = pulse().pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) return c.failure("open the output");
        if (late()) return too_late();
        c.wait();
    }
    auto bytes = std::as_bytes(std::span(clip.samples));
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Tested in each round, since the stream can fail while this thread waits for room.
        if (pulse().pa_stream_get_state(stream) != PA_STREAM_READY) return c.failure("play the sound");
        auto room = pulse().pa_stream_writable_size(stream);
        if (room == static_cast<std::size_t>(-1)) return c.failure("play the sound");
        auto count = std::min(room, bytes.size() - sent);
        // Only whole samples are written: room for 4,098 bytes allows 4,096. If less than one
        // sample fits, the count is 0 and the loop waits for the write callback.
        count -= count % sizeof(float);
        if (count == 0) {
            if (late()) return too_late();
            c.wait();
            continue;
        }
        // With no free callback given, libpulse copies the data, so the clip need not outlive the
        // call.
        if (pulse().pa_stream_write(stream, bytes.data() + sent, count, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return c.failure("play the sound");
        sent += count;
    }
    auto drained = [](pa_stream*, int, void* self) { static_cast<Connection*>(self)->signal(); };
    pa_operation* op = pulse().pa_stream_drain(stream, drained, &c);
    if (!op) return c.failure("play the sound to its end");
    while (pulse().pa_operation_get_state(op) == PA_OPERATION_RUNNING && !late()) c.wait();
    // Read again after the loop, so a drain that ends just as the limit passes still counts as
    // played.
    auto state = pulse().pa_operation_get_state(op);
    // An operation given up is cancelled, so that its callback is not called later.
    if (state == PA_OPERATION_RUNNING) pulse().pa_operation_cancel(op);
    pulse().pa_operation_unref(op);
    if (state == PA_OPERATION_RUNNING) return too_late();
    if (state != PA_OPERATION_DONE) return c.failure("play the sound to its end");
    return std::monostate{};
}

// Holds only the server's name and no open connection, so a server that restarts between two calls
// is simply connected to again by the next one.
class PulseAudioHost final : public AudioHost {
public:
    explicit PulseAudioHost(std::optional<std::string> server) : server_(std::move(server)) {}

    std::string identifier_text(AudioEndpoint const& endpoint) const override { return "pulse:" + endpoint.id; }

    // Monitors are filtered out here and not in list_sources, because default_input needs to see
    // the flag.
    AudioResult<std::vector<AudioEndpoint>> input_endpoints() override {
        auto c = Connection::open(server_);
        if (!c) return std::move(c).release_error();
        auto sources = list_sources(**c, nullptr);
        if (!sources) return std::move(sources).release_error();
        std::vector<AudioEndpoint> out;
        for (auto& s : *sources)
            if (!s.monitor) out.push_back(std::move(s.endpoint));
        return out;
    }

    // Takes two steps on one connection: the server's information gives the default source's name,
    // then a lookup by that name gives its record.
    AudioResult<std::optional<AudioEndpoint>> default_input() override {
        auto c = Connection::open(server_);
        if (!c) return std::move(c).release_error();
        std::string name;
        {
            Connection::Lock lock(**c);
            std::pair<Connection*, std::string*> user{c->get(), &name};
            auto op = pulse().pa_context_get_server_info(
                (*c)->context(),
                [](pa_context*, pa_server_info const* info, void* u) {
                    auto* out = static_cast<std::pair<Connection*, std::string*>*>(u);
                    // Copied inside the callback, because the server's record does not outlive it;
                    // without a default source the name stays empty.
                    if (info && info->default_source_name) *out->second = info->default_source_name;
                    out->first->signal();
                },
                &user);
            if (!(*c)->finish(op)) return (*c)->failure("read the server information");
        }
        if (name.empty()) return std::optional<AudioEndpoint>();
        auto sources = list_sources(**c, name.c_str());
        // A default that is a sink's monitor is no microphone.
        if (!sources || sources->empty() || sources->front().monitor) return std::optional<AudioEndpoint>();
        return std::optional<AudioEndpoint>(std::move(sources->front().endpoint));
    }

    AudioResult<InputConfig> default_input_config(AudioEndpoint const& endpoint) override {
        auto c = Connection::open(server_);
        if (!c) return std::move(c).release_error();
        auto sources = list_sources(**c, endpoint.id.c_str());
        if (!sources) return std::move(sources).release_error();
        if (sources->empty()) return error_of(AudioErrorKind::DeviceNotAvailable, "The PulseAudio source is gone");
        auto const& spec = sources->front().spec;
        // The format is the one the stream will deliver, not the server's own: a packed 24-bit
        // source is shown as I24. buffer_ms stays 0, which build turns into fragments of about 20
        // ms.
        return InputConfig{spec.channels, spec.rate, choose_format(spec.format).format};
    }

    AudioResult<std::unique_ptr<InputStream>> build_input(AudioEndpoint const& endpoint, InputConfig const& config,
                                                          InputCallbacks callbacks) override {
        return PulseInputStream::build(server_, endpoint, config, std::move(callbacks));
    }

    AudioResult<std::monostate> play(OutputClip const& clip) override { return play_clip(server_, clip); }

private:
    std::optional<std::string> server_;
};

}  // namespace

// Does not contact the server or load libpulse, so it succeeds even where PulseAudio is missing;
// the first call that needs the server then returns HostUnavailable.
std::shared_ptr<AudioHost> make_pulse_audio_host(std::optional<std::string> server) {
    return std::make_shared<PulseAudioHost>(std::move(server));
}

}  // namespace orvo::platform
