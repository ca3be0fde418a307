// Elements per second of the tree reader (element limit 400) on a window of about 1,000 buttons, against a
// bare libatspi walk that reads the same seven properties of as many elements, in the same run.
// Needs DISPLAY and a session bus with the widgets window open (ui_tree.bench starts them).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include <atspi/atspi.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "platform/ui_automation_atspi.h"
#include "platform/x11_desktop.h"
#include "system/uia/uia.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

// Counts the elements whose properties the reader takes.
class Counted final : public platform::UiElement {
public:
    Counted(std::shared_ptr<platform::UiElement> inner, std::atomic<long>& reads) : inner_(std::move(inner)), reads_(reads) {}
    // Counts calls, so an element whose properties are taken twice counts twice.
    platform::UiProps props() override {
        ++reads_;
        return inner_->props();
    }
    // Children are wrapped as well, or only the root would be counted. Each call makes new
    // wrappers, so comparing pointers from two calls doesn't tell whether an element is the same.
    std::vector<std::shared_ptr<platform::UiElement>> children() override {
        auto kids = inner_->children();
        for (auto& k : kids)
            k = std::make_shared<Counted>(k, reads_);
        return kids;
    }
    std::optional<std::string> value() override { return inner_->value(); }
    Result<platform::UiActed> act(platform::UiPattern p) override { return inner_->act(p); }
    Result<void> focus() override { return inner_->focus(); }
    platform::UiWritable writable() override { return inner_->writable(); }
    Result<platform::UiActed> set_value(std::string const& v) override { return inner_->set_value(v); }

private:
    std::shared_ptr<platform::UiElement> inner_;
    std::atomic<long>& reads_;
};

// Hands out window roots wrapped in Counted, which extends the count to the whole tree below them.
// The wrappers hold a reference to reads, so they must not outlive this service.
class CountedService final : public platform::UiAutomation {
public:
    explicit CountedService(std::shared_ptr<platform::UiAutomation> inner) : inner_(std::move(inner)) {}
    void post(std::function<void()> work) override { inner_->post(std::move(work)); }
    Result<std::shared_ptr<platform::UiElement>> window_element(platform::WindowId w, std::uint32_t pid,
                                                                std::string const& title) override {
        auto root = TRY(inner_->window_element(w, pid, title));
        return std::shared_ptr<platform::UiElement>(std::make_shared<Counted>(root, reads));
    }
    std::atomic<long> reads{0};

private:
    std::shared_ptr<platform::UiAutomation> inner_;
};

// Runs f through the service's post and waits for its result. The posted lambda captures by
// reference, which works because get() doesn't return before f has run and its value is set. f has
// to return a value; a void f wouldn't compile.
template <class F>
auto on_service(platform::UiAutomation& service, F f) {
    std::promise<decltype(f())> done;
    auto result = done.get_future();
    service.post([&] { done.set_value(f()); });
    return result.get();
}

// The seven properties, as plainly as libatspi gives them.
void read_seven(AtspiAccessible* a) {
    GError* e = nullptr;
    atspi_accessible_get_role(a, &e);
    // GLib wants the error pointer to be null when a call starts, so it is cleared after each call
    // that takes it. A property that fails is passed over and the walk goes on.
    g_clear_error(&e);
    g_free(atspi_accessible_get_name(a, &e));
    g_clear_error(&e);
    if (auto* states = atspi_accessible_get_state_set(a))
        g_object_unref(states);
    // An element needn't offer this interface or the action one below; the getter then gives null.
    // Otherwise it gives a reference that has to be released.
    if (auto* c = atspi_accessible_get_component_iface(a)) {
        g_free(atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &e));
        g_clear_error(&e);
        g_object_unref(c);
    }
    if (auto* action = atspi_accessible_get_action_iface(a)) {
        g_free(atspi_action_get_key_binding(action, 0, &e));
        g_clear_error(&e);
        g_object_unref(action);
    }
}

// Visits depth first, parent before children, and returns true once the budget is spent. left is
// shared by the whole recursion: with 2 left and a root with three leaves, the root and the first
// leaf are read, then the second leaf finds 0, makes it -1 and stops every level above.
bool bare_walk(AtspiAccessible* a, long& left) {
    if (left-- <= 0)
        return true;
    read_seven(a);
    GError* e = nullptr;
    gint n = atspi_accessible_get_child_count(a, &e);
    g_clear_error(&e);
    for (gint i = 0; i < n; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &e);
        g_clear_error(&e);
        if (!child)
            continue;
        bool stop = bare_walk(child, left);
        g_object_unref(child);
        if (stop)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string title = argc > 1 ? argv[1] : "Orvo bench widgets";
    auto windows = platform::make_ewmh_windows();
    if (!windows) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    auto service = std::make_shared<CountedService>(platform::make_atspi_automation());
    system::Desktop desktop{nullptr, nullptr, windows, static_cast<std::uint32_t>(getpid()), service};
    system::uia::TreeRequest request{title, std::nullopt, 400};

    std::optional<platform::TopWindow> target;
    // Tries 100 times with 0.1 s between, so about 10 s in all. The title must match exactly, and
    // a failed listing just counts as another try.
    for (int i = 0; i < 100 && !target; ++i) {
        if (auto listed = windows->list())
            for (auto const& w : *listed)
                if (w.title == title)
                    target = w;
        if (!target)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!target) {
        std::fprintf(stderr, "no window %s\n", title.c_str());
        return 1;
    }
    auto clock = orvo::core::make_system_clock();
    // Warm up, and wait for the application to reach the accessibility bus.
    for (int i = 0; i < 100; ++i) {
        // Only success matters here; the tree is thrown away. If every try fails, the rounds below
        // still start and report the error.
        if (on_service(*service, [&] { return bool(system::uia::read_tree(desktop, request, *clock)); }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    double ours_seconds = 0, bare_seconds = 0;
    long ours_elements = 0, bare_elements = 0;
    for (int round = 0; round < 10; ++round) {
        // Without this, the reads of the warm-up and of earlier rounds would be counted again.
        service->reads = 0;
        auto start = Clock::now();
        auto read = on_service(*service, [&] { return system::uia::read_tree(desktop, request, *clock); });
        ours_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (!read) {
            std::fprintf(stderr, "%s\n", read.error().text().c_str());
            return 1;
        }
        // The reader's own count becomes the budget of the bare walk, so both sides cover the same
        // number of elements unless the bare tree ends sooner.
        long visited = service->reads.load();
        ours_elements += visited;

        start = Clock::now();
        long walked = on_service(*service, [&] {
            // This lookup counts towards the bare side's time, but its result isn't walked; the
            // walk starts from frame.
            auto root = service->window_element(target->id, target->pid, title);
            long left = visited;
            // The window's root, found the same way, is walked without the reader's wrapping.
            GError* e = nullptr;
            AtspiAccessible* desktop_root = atspi_get_desktop(0);
            gint apps = atspi_accessible_get_child_count(desktop_root, &e);
            g_clear_error(&e);
            for (gint i = 0; i < apps; ++i) {
                AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop_root, i, &e);
                g_clear_error(&e);
                if (!app)
                    continue;
                if (atspi_accessible_get_process_id(app, &e) == target->pid) {
                    // Relies on the widgets window being the application's first child; its title
                    // isn't compared here.
                    AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, 0, &e);
                    g_clear_error(&e);
                    if (frame) {
                        bare_walk(frame, left);
                        g_object_unref(frame);
                    }
                }
                g_clear_error(&e);
                g_object_unref(app);
            }
            g_object_unref(desktop_root);
            (void)root;
            // left falls below 0 when the budget stops the walk, so it is raised to 0 first: 400
            // visited with -1 left gives 400, and with 10 left gives 390.
            return visited - std::max(left, 0L);
        });
        bare_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        bare_elements += walked;
    }
    // Divides the totals of the ten rounds instead of averaging their rates: 4,000 elements in 2 s
    // are 2,000 per second.
    double ours = ours_elements / ours_seconds, bare = bare_elements / bare_seconds;
    std::printf("ours: %ld elements in %.3f s; bare libatspi: %ld elements in %.3f s\n", ours_elements, ours_seconds,
                bare_elements, bare_seconds);
    std::printf("{\"bench\": \"ui_tree\", \"ours\": %.1f, \"baseline\": %.1f, \"unit\": \"elements/s\", \"ratio\": %.3f}\n",
                ours, bare, bare > 0 ? ours / bare : 0.0);
    return 0;
}
