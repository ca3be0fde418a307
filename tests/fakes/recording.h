// Test doubles for the core's outside world: events, the shell, the opener and known folders.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/events.h"
#include "platform/folders.h"
#include "platform/opener.h"

namespace orvo::test {

// Stands in for what the core reaches outside itself, noting each request in memory so a test can
// check it afterwards. The emitter, the shell and the opener each guard their record with a mutex,
// since the core may call from one thread while the test looks from another, and their getters
// return copies. The folders double keeps no record: it derives paths from a root the test
// chooses. Where a double has failure switches, they stay in force until the test resets them.
struct RecordedEvent {
    std::string window;  // empty for a broadcast
    std::string name;
    nlohmann::json payload;
    std::string text;  // the payload as sent, members in order, for an event sent with its order kept
};

class RecordingEmitter final : public EventEmitter {
public:
    void emit(std::string_view event, nlohmann::json const& payload) override {
        std::lock_guard lock(mutex_);
        // The empty first member marks a broadcast, and `text` stays empty because the order of
        // members was not asked for.
        events_.push_back({{}, std::string(event), payload});
    }
    void emit_to(std::string_view window, std::string_view event, nlohmann::json const& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(window), std::string(event), payload});
    }
    void emit_ordered(std::string_view event, nlohmann::ordered_json const& payload) override {
        // Plain json sorts object members by key, so the order survives in the text alone. An
        // event sent as {"b":1,"a":2} has that as `text`, while its `payload` lists a before b.
        auto text = payload.dump();
        std::lock_guard lock(mutex_);
        // The members are initialised left to right, so the text is parsed before it is moved
        // away; swapping the two would parse a moved-from string.
        events_.push_back({{}, std::string(event), nlohmann::json::parse(text), std::move(text)});
    }
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Matches by name alone, in the order sent, so broadcasts and events to a single window come
    // back together. Check `window` to tell them apart.
    std::vector<RecordedEvent> named(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<RecordedEvent> out;
        for (auto const& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Lets a test drop the events of its setup and look at just what follows.
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

class RecordingShell final : public ShellControl {
public:
    void exit(int code) override {
        std::lock_guard lock(mutex_);
        // Unlike a real exit this returns, so the code that asked for it keeps running and may ask
        // again; each code is kept in order.
        exits_.push_back(code);
        changed_.notify_all();
    }
    // Runs the work on the calling thread before returning, with no lock held, so the work may
    // itself call `exit`.
    void run_on_main(std::function<void()> work) override { work(); }
    std::vector<int> exits() const {
        std::lock_guard lock(mutex_);
        return exits_;
    }
    // Waits until exit was asked for, or the limit passes.
    bool wait_for_exit(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The condition is checked before waiting, so an exit asked for earlier is not missed. The
        // record is never emptied, so once one exit is in it, later calls return true at once.
        return changed_.wait_for(lock, limit, [&] { return !exits_.empty(); });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> exits_;
};

class RecordingOpener final : public platform::Opener {
public:
    Result<void> open_folder(std::filesystem::path const& folder) override {
        std::lock_guard lock(mutex_);
        // Noted before the failure switch is looked at, so a refused request shows up in the
        // record too. The same holds for the other three methods.
        opened.push_back(folder.string());
        return fail ? Result<void>(AppError::shell(*fail)) : ok();
    }
    Result<void> open_uri(std::string_view uri) override {
        std::lock_guard lock(mutex_);
        opened.emplace_back(uri);
        return fail ? Result<void>(AppError::shell(*fail)) : ok();
    }
    Result<void> launch_entry(std::filesystem::path const& desktop_file) override {
        std::lock_guard lock(mutex_);
        // The prefix tells the kinds of request apart in the one shared list: running /opt/tool is
        // noted as "run /opt/tool", while opening a folder or an address is noted with no prefix.
        opened.push_back("launch " + desktop_file.string());
        return fail ? Result<void>(AppError::shell(*fail)) : ok();
    }
    Result<void> run_program(std::filesystem::path const& program) override {
        std::lock_guard lock(mutex_);
        opened.push_back("run " + program.string());
        return fail ? Result<void>(AppError::shell(*fail)) : ok();
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex_);
        return opened;
    }
    std::mutex mutex_;
    std::vector<std::string> opened;
    // When set, all four requests are refused with this text.
    std::optional<std::string> fail;
};

// Known folders inside a test folder; each lookup can be made to fail.
class FakeFolders final : public platform::KnownFolders {
public:
    explicit FakeFolders(std::filesystem::path root) : root_(std::move(root)) {}
    Result<std::filesystem::path> roaming_data() const override {
        if (fail_roaming) return AppError::io_text("no roaming folder");
        // Just builds the path and creates nothing on disk: with the root /tmp/t this gives
        // /tmp/t/roaming. Code that needs the folder to exist has to make it, or the test does.
        return root_ / "roaming";
    }
    Result<std::filesystem::path> local_data() const override {
        if (fail_local) return AppError::io_text("no local folder");
        return root_ / "local";
    }
    Result<std::filesystem::path> profile() const override {
        if (fail_profile) return AppError::io_text("no profile folder");
        return root_ / "home";
    }
    std::optional<std::string> user_name() const override { return user; }

    bool fail_roaming = false;
    bool fail_local = false;
    bool fail_profile = false;
    // Unset by default, which stands for a system that cannot tell the user's name.
    std::optional<std::string> user;

private:
    std::filesystem::path root_;
};

}  // namespace orvo::test
