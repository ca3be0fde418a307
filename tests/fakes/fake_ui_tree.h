// An in-process accessibility tree: windows of nodes built by the test, reads that fail, calls that hang
// until released, and a clock that moves on with every element read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui_automation.h"
#include "support/manual_clock.h"

namespace orvo::test {

// Builds a tree of nodes per window and serves it through the platform's UI automation interfaces.
// A test gets a root from `window`, hangs nodes under it with `add` or `add_props`, and the code
// under test reaches them through `window_element` and then `children`. Nodes keep a reference to
// their tree, because the read counter, the clock, the read failure switch and the action log live
// there and are shared by all its windows. Jobs given to `post` run on threads of their own, which
// the tree's destructor ends.
class FakeUiTree;

class FakeUiNode final : public platform::UiElement, public std::enable_shared_from_this<FakeUiNode> {
public:
    FakeUiNode(FakeUiTree& tree, platform::UiProps p) : tree_(tree), props_(std::move(p)) {}

    platform::UiProps props() override;
    std::vector<std::shared_ptr<platform::UiElement>> children() override {
        // Copies the pointers into a new list of the base type, so a caller's list does not change
        // when a test adds nodes later.
        return {kids.begin(), kids.end()};
    }
    std::optional<std::string> value() override { return text; }
    Result<platform::UiActed> act(platform::UiPattern pattern) override;
    Result<void> focus() override;
    platform::UiWritable writable() override {
        if (!text)
            return platform::UiWritable::NoPattern;
        return read_only ? platform::UiWritable::ReadOnly : platform::UiWritable::Writable;
    }
    Result<platform::UiActed> set_value(std::string const& v) override;

    // The node starts out enabled, on screen and focusable; `add_props` is for a test that needs
    // other states or properties left unset.
    std::shared_ptr<FakeUiNode> add(platform::ControlType type, std::string name, platform::UiRect rect = {10, 10, 50, 30});
    std::shared_ptr<FakeUiNode> add_props(platform::UiProps p);
    void set_name(std::string name) { props_.name = std::move(name); }
    void set_rect(platform::UiRect r) { props_.rect = r; }

    std::vector<std::shared_ptr<FakeUiNode>> kids;
    // Unset means the node has no value at all: `writable` and `set_value` then answer NoPattern.
    // An empty but set text is a value that can be read and replaced.
    std::optional<std::string> text;
    // Changes just what `writable` reports, and has no effect while `text` is unset.
    bool read_only = false;
    std::set<platform::UiPattern> patterns;

private:
    // A plain reference that keeps nothing alive: the tree must still exist whenever a node is
    // read or acted on, even if the caller holds the node itself.
    FakeUiTree& tree_;
    platform::UiProps props_;
};

class FakeUiTree final : public platform::UiAutomation {
public:
    ~FakeUiTree() override {
        // Must come before the joins: a job waiting in a hung `window_element` would never finish,
        // and joining it would block forever.
        release();
        // The last owner can be a posted job, which then ends the tree on its own thread: that one cannot
        // wait for itself.
        for (auto& t : threads_)
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else
                t.join();
    }

    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex);
        // One thread per job, so a job stuck in a hung lookup does not hold up the next one.
        threads_.emplace_back(std::move(work));
    }
    Result<std::shared_ptr<platform::UiElement>> window_element(platform::WindowId window, std::uint32_t,
                                                                std::string const&) override {
        {
            std::unique_lock lock(mutex);
            // Counted before the wait, so a test can see that a lookup has begun while it still
            // hangs.
            ++lookups;
            // The wait gives up the mutex, which lets `release` and `log` take it meanwhile. The
            // failure switch is read after waking, so a lookup can hang first and fail then.
            if (hang)
                released_.wait(lock, [&] { return !hang; });
            if (fail_lookup)
                return AppError::message(*fail_lookup);
        }
        auto found = windows.find(window);
        if (found == windows.end())
            return AppError::message("no such window");
        return std::shared_ptr<platform::UiElement>(found->second);
    }

    // A new window's root (a pane, not itself a candidate).
    std::shared_ptr<FakeUiNode> window(platform::WindowId id) {
        platform::UiProps p;
        p.control_type = 1;
        p.name = "root";
        auto root = std::make_shared<FakeUiNode>(*this, p);
        // Replaces an earlier root under the same id; elements already handed out from the old one
        // stay with their holders.
        windows[id] = root;
        return root;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            // Stays off afterwards: later lookups pass straight through until the test sets `hang`
            // again.
            hang = false;
        }
        released_.notify_all();
    }
    void log(std::string what) {
        // The mutex is not recursive, so whoever calls this must not hold it already.
        std::lock_guard lock(mutex);
        actions.push_back(std::move(what));
    }
    std::vector<std::string> acted() {
        std::lock_guard lock(mutex);
        return actions;
    }

    std::mutex mutex;
    std::map<platform::WindowId, std::shared_ptr<FakeUiNode>> windows;
    bool hang = false;
    std::optional<std::string> fail_lookup;
    bool fail_reads = false;  // every property read fails
    int lookups = 0;
    // Atomic because `props` counts without taking the mutex.
    std::atomic<std::int64_t> reads{0};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Time that one property read costs on `clock`. With 5 ms, a walk that reads 20 nodes moves
    // the clock on by 100 ms, so a time limit can be tested without really waiting.
    std::chrono::milliseconds per_read{0};
    std::vector<std::string> actions;

private:
    std::condition_variable released_;
    std::vector<std::thread> threads_;
};

inline platform::UiProps FakeUiNode::props() {
    // A read counts and costs time even when it is set to fail, and a failed one looks like an
    // element with no properties set.
    ++tree_.reads;
    tree_.clock->advance(tree_.per_read);
    if (tree_.fail_reads)
        return {};
    return props_;
}
inline Result<platform::UiActed> FakeUiNode::act(platform::UiPattern pattern) {
    // An unsupported pattern leaves no trace in the log, so an entry there means the action was
    // carried out.
    if (!patterns.contains(pattern))
        return platform::UiActed::NoPattern;
    // Logs the pattern's number, a space and the node's name; an unnamed node leaves the number
    // and the space.
    tree_.log(fmt::format("{} {}", static_cast<int>(pattern), props_.name.value_or("")));
    return platform::UiActed::Done;
}
inline Result<void> FakeUiNode::focus() {
    tree_.log("focus " + props_.name.value_or(""));
    return ok();
}
inline Result<platform::UiActed> FakeUiNode::set_value(std::string const& v) {
    if (!text)
        return platform::UiActed::NoPattern;
    text = v;
    tree_.log("set " + v);
    return platform::UiActed::Done;
}
inline std::shared_ptr<FakeUiNode> FakeUiNode::add_props(platform::UiProps p) {
    auto node = std::make_shared<FakeUiNode>(tree_, std::move(p));
    kids.push_back(node);
    return node;
}
inline std::shared_ptr<FakeUiNode> FakeUiNode::add(platform::ControlType type, std::string name, platform::UiRect rect) {
    platform::UiProps p;
    p.control_type = static_cast<std::int32_t>(type);
    p.name = std::move(name);
    p.rect = rect;
    p.enabled = true;
    p.offscreen = false;
    p.focusable = true;
    return add_props(std::move(p));
}

}  // namespace orvo::test
