#include "support/harness.h"

#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "lib/commands.h"
#include "storage/paths.h"

namespace orvo::test {
namespace {
constexpr std::size_t blocking_threads = 2;
}

bool TestApp::blocking_done(std::chrono::milliseconds limit) {
    struct Meeting {
        std::mutex mutex;
        std::condition_variable all_in;
        std::size_t arrived = 0;
    };
    auto meeting = std::make_shared<Meeting>();
    auto everyone = [meeting] { return meeting->arrived == blocking_threads; };
    for (std::size_t i = 0; i < blocking_threads; ++i)
        runtime_->post_blocking([meeting, everyone, limit] {
            std::unique_lock lock(meeting->mutex);
            ++meeting->arrived;
            meeting->all_in.notify_all();
            meeting->all_in.wait_for(lock, limit, everyone);
        });
    std::unique_lock lock(meeting->mutex);
    return meeting->all_in.wait_for(lock, limit, everyone);
}

std::string Answer::code() const {
    if (value.is_object() && value.contains("code") && value["code"].is_string())
        return value["code"].get<std::string>();
    return "error";
}

std::string Answer::message() const {
    if (value.is_object() && value.contains("message") && value["message"].is_string())
        return value["message"].get<std::string>();
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

TestApp::TestApp() : TestApp(Options{}) {}

TestApp::TestApp(Options options) {
    runtime_ = std::make_unique<Runtime>(Runtime::Options{.async_threads = 2, .blocking_threads = blocking_threads});
    app_ = std::make_unique<App>(*runtime_, options.argv);
    app_->set_emitter(emitter_);
    app_->set_shell(shell_);
    folders_ = std::make_shared<FakeFolders>(dir_.path());
    opener_ = std::make_shared<RecordingOpener>();
    app_->state().manage<platform::KnownFolders>(folders_);
    app_->state().manage<platform::Opener>(opener_);
    // Tests never reach the owner's real keyring or system authentication.
    key_store_ = std::make_shared<MemoryKeyStore>();
    verifier_ = std::make_shared<ScriptedVerifier>();
    if (options.fake_keyring) {
        app_->state().manage<platform::KeyStore>(key_store_);
        app_->state().manage<platform::Verifier>(verifier_);
    }
    app_->state().manage(std::make_shared<cloud::CloudState>(options.cloud));
    app_->state().manage(std::make_shared<updates::UpdateState>(options.updates));
    dispatcher_ = std::make_unique<core::Dispatcher>(*app_);
    lib::register_all_commands(*dispatcher_);
    if (options.run_setup) {
        auto done = lib::setup(*app_, options.subsystems);
        if (!done)
            ADD_FAILURE() << "start-up failed: " << done.error().text();
    }
}

TestApp::~TestApp() {
    runtime_->stop();
}

std::filesystem::path TestApp::data_dir() const { return dir_.path() / "roaming" / App::identifier; }

Answer TestApp::call(std::string_view name, nlohmann::json args, std::string_view window, std::chrono::milliseconds limit) {
    return call_with(name, std::make_shared<nlohmann::json>(std::move(args)), window, limit);
}

Answer TestApp::call_with(std::string_view name, std::shared_ptr<nlohmann::json> record, std::string_view window,
                          std::chrono::milliseconds limit) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    core::ReplyHandle reply([promise](core::ReplyHandle::Outcome outcome, std::string const& text) {
        if (outcome == core::ReplyHandle::Outcome::Bytes) {
            promise->set_value(Answer{Answer::Kind::Resolved, nullptr, text, true});
            return;
        }
        auto kind = outcome == core::ReplyHandle::Outcome::Resolved ? Answer::Kind::Resolved : Answer::Kind::Rejected;
        promise->set_value(Answer{kind, nlohmann::json::parse(text), {}, false, text});
    });
    core::Invocation invocation{std::string(name), std::move(record), std::string(window), std::move(reply)};
    if (!dispatcher_->invoke_handler(std::move(invocation))) {
        invocation.reply.reject(core::Dispatcher::not_found_text(name));
        return Answer{Answer::Kind::NotFound, core::Dispatcher::not_found_text(name)};
    }
    if (future.wait_for(limit) != std::future_status::ready)
        return Answer{Answer::Kind::TimedOut, nullptr};
    return future.get();
}

}  // namespace orvo::test
