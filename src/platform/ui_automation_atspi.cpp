/*
 * Reads and operates other programs' windows over AT-SPI2. AtspiAutomation owns one worker thread:
 * post() queues work and run() executes it in order. Inside such work, window_element connects on
 * first use, finds the application by process id and its window by title, and returns an
 * AtspiElement, whose children() lead down the tree. The element methods make blocking libatspi
 * calls, so they belong in posted work as well.
 */
#include "platform/ui_automation_atspi.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <atspi/atspi.h>
#include <fmt/format.h>

namespace orvo::platform {
namespace {

// libatspi hands out objects with a reference that the receiver must drop. Owned ties that to
// scope, so early returns need no clean-up of their own.
struct Unref {
    void operator()(gpointer object) const {
        if (object)
            g_object_unref(object);
    }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// The error's text, freeing it; "unknown error" when the call gave none.
std::string take_error(GError*& error) {
    // Copied before the free, because the message belongs to the error. The pointer is nulled
    // afterwards since GLib wants it null on entry to the next call, and a later `if (error)` must
    // not see an old failure.
    std::string text = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    error = nullptr;
    return text;
}

// Takes over the string and frees it. Null becomes no value, while an empty string stays an empty
// value.
std::optional<std::string> take_text(gchar* text) {
    if (!text)
        return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
}

std::int32_t control_type_of(AtspiRole role) {
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
        return static_cast<std::int32_t>(ControlType::Button);
    case ATSPI_ROLE_CHECK_BOX:
        return static_cast<std::int32_t>(ControlType::CheckBox);
    case ATSPI_ROLE_COMBO_BOX:
        return static_cast<std::int32_t>(ControlType::ComboBox);
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
        return static_cast<std::int32_t>(ControlType::Edit);
    case ATSPI_ROLE_LINK:
        return static_cast<std::int32_t>(ControlType::Hyperlink);
    case ATSPI_ROLE_LIST_ITEM:
        return static_cast<std::int32_t>(ControlType::ListItem);
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
        return static_cast<std::int32_t>(ControlType::MenuItem);
    case ATSPI_ROLE_RADIO_BUTTON:
        return static_cast<std::int32_t>(ControlType::RadioButton);
    case ATSPI_ROLE_PAGE_TAB:
        return static_cast<std::int32_t>(ControlType::TabItem);
    case ATSPI_ROLE_TREE_ITEM:
        return static_cast<std::int32_t>(ControlType::TreeItem);
    case ATSPI_ROLE_TABLE_CELL:
        return static_cast<std::int32_t>(ControlType::DataItem);
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
        return static_cast<std::int32_t>(ControlType::Document);
    default:
        // Kinds outside the operable ones keep a number of their own.
        return 100000 + static_cast<std::int32_t>(role);
    }
}

// The accelerator part of AT-SPI's "mnemonic;sequence;accelerator" key binding, else the mnemonic.
std::string shortcut_of(std::string const& binding) {
    // "n;Alt+F;Ctrl+N" gives "Ctrl+N". "n;Alt+F;" has nothing after the second semicolon and gives
    // "n", and a binding without semicolons is returned whole.
    auto first = binding.find(';');
    if (first == std::string::npos)
        return binding;
    auto second = binding.find(';', first + 1);
    if (second != std::string::npos && second + 1 < binding.size())
        return binding.substr(second + 1);
    return binding.substr(0, first);
}

// One accessible object of another program. Nothing is cached: the methods ask again on every
// call, so answers can change in between or fail once the element is gone. The constructor takes
// over the caller's reference.
class AtspiElement final : public UiElement {
public:
    explicit AtspiElement(AtspiAccessible* a) : a_(a) {}

    // Each property is fetched on its own, so a failed one stays empty while the rest are still
    // read. A failure is cleared at once because the same error variable serves the next call.
    UiProps props() override {
        UiProps p;
        GError* error = nullptr;
        AtspiRole role = atspi_accessible_get_role(a_.get(), &error);
        if (error)
            take_error(error);
        else
            p.control_type = control_type_of(role);
        p.name = take_text(atspi_accessible_get_name(a_.get(), &error));
        if (error)
            take_error(error);
        if (Owned<AtspiStateSet> states{atspi_accessible_get_state_set(a_.get())}) {
            p.enabled = atspi_state_set_contains(states.get(), ATSPI_STATE_SENSITIVE) ||
                        atspi_state_set_contains(states.get(), ATSPI_STATE_ENABLED);
            p.offscreen = !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING);
            p.focusable = atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSABLE);
        }
        if (Owned<AtspiComponent> component{atspi_accessible_get_component_iface(a_.get())}) {
            if (AtspiRect* r = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error)) {
                // AT-SPI gives a corner and a size, UiRect two corners: x 100 with width 50
                // becomes left 100 and right 150.
                p.rect = UiRect{r->x, r->y, r->x + r->width, r->y + r->height};
                g_free(r);
            }
            if (error)
                take_error(error);
        }
        if (Owned<AtspiAction> action{atspi_accessible_get_action_iface(a_.get())}) {
            // Action 0 stands for the whole element. An empty binding yields an empty shortcut,
            // not a missing one.
            if (auto binding = take_text(atspi_action_get_key_binding(action.get(), 0, &error)))
                p.shortcut = shortcut_of(*binding);
            if (error)
                take_error(error);
        }
        return p;
    }

    std::vector<std::shared_ptr<UiElement>> children() override {
        std::vector<std::shared_ptr<UiElement>> out;
        GError* error = nullptr;
        gint count = atspi_accessible_get_child_count(a_.get(), &error);
        if (error) {
            take_error(error);
            return out;
        }
        for (gint i = 0; i < count; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(a_.get(), i, &error);
            if (error) {
                take_error(error);
                // A child that fails ends the walk, and those read so far are returned. As null
                // children are skipped, a position in this list can differ from the child's index
                // in the program.
                break;
            }
            if (child)
                out.push_back(std::make_shared<AtspiElement>(child));
        }
        return out;
    }

    std::optional<std::string> value() override {
        GError* error = nullptr;
        if (Owned<AtspiText> text{atspi_accessible_get_text_iface(a_.get())}) {
            auto contents = take_text(atspi_text_get_text(text.get(), 0, -1, &error));
            if (error)
                take_error(error);
            return contents;
        }
        // A combo box without an entry holds the item it has chosen.
        Owned<AtspiSelection> selection{atspi_accessible_get_selection_iface(a_.get())};
        // The selection interface alone is not enough, since lists can offer it too; only for a
        // combo box does the chosen child's name count as the value.
        if (!selection || role() != ATSPI_ROLE_COMBO_BOX)
            return std::nullopt;
        Owned<AtspiAccessible> chosen{atspi_selection_get_selected_child(selection.get(), 0, &error)};
        if (error)
            take_error(error);
        if (!chosen)
            return std::nullopt;
        auto name = take_text(atspi_accessible_get_name(chosen.get(), &error));
        if (error)
            take_error(error);
        return name;
    }

    // Most patterns are tried as a list of action names, the preferred one first. NoPattern means
    // the element offers no way to do it, while an action that is refused comes back as an error.
    Result<UiActed> act(UiPattern pattern) override {
        switch (pattern) {
        case UiPattern::Invoke:
            return do_named({"click", "press", "activate", "jump"});
        case UiPattern::Toggle:
            // Without this check a plain button would be clicked in the name of a toggle, as the
            // names tried below include "click".
            if (!checkable())
                return UiActed::NoPattern;
            return do_named({"toggle", "click", "press", "activate"});
        case UiPattern::Expand:
        case UiPattern::Collapse: {
            if (!has_state(ATSPI_STATE_EXPANDABLE) && role() != ATSPI_ROLE_COMBO_BOX)
                return UiActed::NoPattern;
            bool expanded = has_state(ATSPI_STATE_EXPANDED);
            // The fallback actions "press" and "activate" name no direction, so an element already
            // in the wanted state is left alone: Expand on an open node returns Done without
            // acting.
            if (expanded == (pattern == UiPattern::Expand))
                return UiActed::Done;
            return do_named({pattern == UiPattern::Expand ? "expand" : "collapse", "expand or contract", "press",
                             "activate"});
        }
        case UiPattern::Select:
            return select();
        case UiPattern::ScrollIntoView: {
            Owned<AtspiComponent> component{atspi_accessible_get_component_iface(a_.get())};
            if (!component)
                return UiActed::NoPattern;
            GError* error = nullptr;
            if (!atspi_component_scroll_to(component.get(), ATSPI_SCROLL_ANYWHERE, &error) && error)
                return AppError::message(take_error(error));
            return UiActed::Done;
        }
        }
        return UiActed::NoPattern;
    }

    Result<void> focus() override {
        Owned<AtspiComponent> component{atspi_accessible_get_component_iface(a_.get())};
        if (!component)
            return AppError::message("the element cannot take the focus");
        GError* error = nullptr;
        if (!atspi_component_grab_focus(component.get(), &error))
            return AppError::message(error ? take_error(error) : std::string("the element refused the focus"));
        return ok();
    }

    UiWritable writable() override {
        // The order separates the answers: without a text interface it is NoPattern, and only an
        // element that has one can be Unknown for want of a state set.
        Owned<AtspiText> text{atspi_accessible_get_text_iface(a_.get())};
        if (!text)
            return UiWritable::NoPattern;
        Owned<AtspiStateSet> states{atspi_accessible_get_state_set(a_.get())};
        if (!states)
            return UiWritable::Unknown;
        return atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE) ? UiWritable::Writable
                                                                             : UiWritable::ReadOnly;
    }

    Result<UiActed> set_value(std::string const& value) override {
        // Goes by the editable interface, not by the state that writable() reads, so the two can
        // disagree. The new contents replace the whole text.
        Owned<AtspiEditableText> editable{atspi_accessible_get_editable_text_iface(a_.get())};
        if (!editable)
            return UiActed::NoPattern;
        GError* error = nullptr;
        if (!atspi_editable_text_set_text_contents(editable.get(), value.c_str(), &error))
            return AppError::message(error ? take_error(error) : std::string("the text was not changed"));
        return UiActed::Done;
    }

private:
    // A failed read becomes ATSPI_ROLE_INVALID, which matches none of the roles compared in this
    // class, so callers need no error path.
    AtspiRole role() {
        GError* error = nullptr;
        AtspiRole r = atspi_accessible_get_role(a_.get(), &error);
        if (error) {
            take_error(error);
            return ATSPI_ROLE_INVALID;
        }
        return r;
    }
    bool has_state(AtspiStateType state) {
        Owned<AtspiStateSet> states{atspi_accessible_get_state_set(a_.get())};
        return states && atspi_state_set_contains(states.get(), state);
    }
    bool checkable() {
        switch (role()) {
        case ATSPI_ROLE_CHECK_BOX:
        case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_BUTTON:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
            return true;
        default:
            return has_state(ATSPI_STATE_CHECKABLE);
        }
    }
    // Runs the first of the named actions the element offers.
    Result<UiActed> do_named(std::initializer_list<char const*> names) {
        Owned<AtspiAction> action{atspi_accessible_get_action_iface(a_.get())};
        if (!action)
            return UiActed::NoPattern;
        GError* error = nullptr;
        gint count = atspi_action_get_n_actions(action.get(), &error);
        if (error)
            return AppError::message(take_error(error));
        // The outer loop runs over the wanted names, so their order decides and not the program's.
        // If the element offers "press" then "click" and the names are "click", "press", action 1
        // is run.
        for (auto wanted : names)
            for (gint i = 0; i < count; ++i) {
                auto name = take_text(atspi_action_get_action_name(action.get(), i, &error));
                if (error) {
                    take_error(error);
                    continue;
                }
                // Names must match exactly, case included. After a match the outcome is final: a
                // refusal is reported and no further name is tried, so one call does not set off
                // two actions.
                if (!name || *name != wanted)
                    continue;
                if (!atspi_action_do_action(action.get(), i, &error))
                    return AppError::message(error ? take_error(error) : std::string("the action was refused"));
                return UiActed::Done;
            }
        return UiActed::NoPattern;
    }
    Result<UiActed> select() {
        GError* error = nullptr;
        // In AT-SPI the container holds the selection, so the element is selected through its
        // parent, by its index there. Without a parent, or with one that offers no selection, the
        // answer is NoPattern.
        Owned<AtspiAccessible> parent{atspi_accessible_get_parent(a_.get(), &error)};
        if (error)
            take_error(error);
        if (!parent)
            return UiActed::NoPattern;
        Owned<AtspiSelection> selection{atspi_accessible_get_selection_iface(parent.get())};
        if (!selection)
            return UiActed::NoPattern;
        gint index = atspi_accessible_get_index_in_parent(a_.get(), &error);
        if (error)
            return AppError::message(take_error(error));
        if (!atspi_selection_select_child(selection.get(), index, &error))
            return AppError::message(error ? take_error(error) : std::string("the item was not selected"));
        return UiActed::Done;
    }

    Owned<AtspiAccessible> a_;
};

// The window among an application's children: the one named `title`, else the only one.
AtspiAccessible* window_of(AtspiAccessible* app, std::string const& title) {
    GError* error = nullptr;
    gint count = atspi_accessible_get_child_count(app, &error);
    if (error) {
        take_error(error);
        return nullptr;
    }
    // Filled only when the application has exactly one child, which is then accepted whatever its
    // name. With two or more, nothing but an exact title match will do, so no window is guessed.
    // The result carries a reference that the caller takes over.
    AtspiAccessible* only = nullptr;
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(app, i, &error);
        if (error) {
            take_error(error);
            continue;
        }
        if (!child)
            continue;
        auto name = take_text(atspi_accessible_get_name(child, &error));
        if (error)
            take_error(error);
        if (name && *name == title) {
            if (only)
                g_object_unref(only);
            return child;
        }
        if (count == 1)
            only = child;
        else
            g_object_unref(child);
    }
    return only;
}

class AtspiAutomation final : public UiAutomation {
public:
    AtspiAutomation() : thread_([this] { run(); }) {}
    ~AtspiAutomation() override {
        {
            // The flag is set under the mutex so that the worker cannot miss it between testing
            // its condition and going to sleep. Work already queued still runs before the join
            // returns.
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void post(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        wake_.notify_one();
    }

    // Must be called inside posted work, as the connection state is used without a lock. The
    // window id is ignored; process id and title find the window.
    Result<std::shared_ptr<UiElement>> window_element(WindowId, std::uint32_t pid, std::string const& title) override {
        TRY(connect());
        // Signals that arrived since the last call (new applications, changed trees) are taken in first.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        Owned<AtspiAccessible> desktop{atspi_get_desktop(0)};
        if (!desktop)
            return AppError::message("the accessibility registry did not answer");
        GError* error = nullptr;
        gint count = atspi_accessible_get_child_count(desktop.get(), &error);
        if (error)
            return AppError::message(take_error(error));
        for (gint i = 0; i < count; ++i) {
            Owned<AtspiAccessible> app{atspi_accessible_get_child_at_index(desktop.get(), i, &error)};
            if (error) {
                take_error(error);
                continue;
            }
            if (!app)
                continue;
            guint owner = atspi_accessible_get_process_id(app.get(), &error);
            if (error) {
                take_error(error);
                continue;
            }
            if (owner != pid)
                continue;
            // An application of the right process but without a fitting window does not end the
            // search, since a process may appear more than once.
            if (AtspiAccessible* window = window_of(app.get(), title))
                return std::shared_ptr<UiElement>(std::make_shared<AtspiElement>(window));
        }
        return AppError::message(fmt::format("no accessible window \"{}\" of process {}", title, pid));
    }

private:
    Result<void> connect() {
        if (connected_)
            return ok();
        // A failed set-up is not tried again; later calls get the same text.
        if (failed_)
            return AppError::message(*failed_);
        int started = atspi_init();
        // atspi_init answers 0 for a first start and 1 when it was already initialised, so both
        // are accepted.
        if ((started != 0 && started != 1) || !atspi_get_a11y_bus()) {
            failed_ = "no accessibility bus";
            return AppError::message(*failed_);
        }
        // A context of its own keeps libatspi's signals off the default main context, so
        // window_element has to iterate it by hand.
        context_ = g_main_context_new();
        atspi_set_main_context(context_);
        // Both limits are in milliseconds. A program that hangs costs 1.5 s a call, and a newly
        // started one is given 2.5 s before that limit holds.
        atspi_set_timeout(1500, 2500);
        connected_ = true;
        return ok();
    }

    void run() {
        while (true) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return ending_ || !queue_.empty(); });
                // An empty queue here means that ending_ is set. Testing the queue and not the
                // flag lets the remaining work finish first.
                if (queue_.empty())
                    break;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            // Run outside the lock, so the work can itself call post() and other threads can go on
            // queueing.
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool ending_ = false;
    // Only the thread below touches these.
    bool connected_ = false;
    std::optional<std::string> failed_;
    GMainContext* context_ = nullptr;
    // Declared last because members are built in declaration order: the thread enters run() at
    // once and needs the mutex, the queue and the flags to exist.
    std::thread thread_;
};

}  // namespace

// One for the process: libatspi keeps process-wide state, so all its calls go through one thread.
std::shared_ptr<UiAutomation> make_atspi_automation() {
    // The static keeps a reference of its own, so the worker thread goes on when callers let go of
    // theirs.
    static auto const service = std::make_shared<AtspiAutomation>();
    return service;
}

}  // namespace orvo::platform
