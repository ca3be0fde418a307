// The accessibility tree of other programs' windows: the elements of one window with the properties a walk
// reads, their children, and the actions an element offers. The Linux service speaks AT-SPI2.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/desktop_windows.h"

namespace orvo::platform {

// The operable kinds of element, numbered as the control types of the tree reader's answer.
enum class ControlType : std::int32_t {
    Button = 50000,
    CheckBox = 50002,
    ComboBox = 50003,
    Edit = 50004,
    Hyperlink = 50005,
    ListItem = 50007,
    MenuItem = 50011,
    RadioButton = 50013,
    TabItem = 50019,
    TreeItem = 50024,
    DataItem = 50029,
    Document = 50030,
    SplitButton = 50031,
};

struct UiRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The seven properties of one element, read together; a property that could not be read is empty.
struct UiProps {
    std::optional<std::int32_t> control_type;  // a ControlType value, or another number for other kinds
    std::optional<std::string> name;
    std::optional<UiRect> rect;  // screen pixels
    std::optional<bool> enabled;
    std::optional<bool> offscreen;
    std::optional<bool> focusable;
    std::optional<std::string> shortcut;
};

enum class UiPattern { Invoke, Toggle, Expand, Collapse, Select, ScrollIntoView };

// What an action did: done, or the element has no way of doing it.
enum class UiActed { Done, NoPattern };

// Whether the element's text can be set: it holds none, it is read-only, it is writable, or it holds text
// whose read-only state is unknown.
enum class UiWritable { NoPattern, ReadOnly, Writable, Unknown };

class UiElement {
public:
    virtual ~UiElement() = default;
    virtual UiProps props() = 0;
    // The children in order; an empty list when they cannot be read.
    virtual std::vector<std::shared_ptr<UiElement>> children() = 0;
    // The text the element holds (entries, combo boxes, documents); none when it has none or it is unreadable.
    virtual std::optional<std::string> value() = 0;
    virtual Result<UiActed> act(UiPattern pattern) = 0;
    virtual Result<void> focus() = 0;
    virtual UiWritable writable() = 0;
    virtual Result<UiActed> set_value(std::string const& text) = 0;
};

class UiAutomation {
public:
    virtual ~UiAutomation() = default;
    // Runs `work` where this service's calls may be made (the Linux service has one thread for them).
    virtual void post(std::function<void()> work) = 0;
    // The root element of a top-level window of process `pid` with `title`. Errors carry the system's text.
    virtual Result<std::shared_ptr<UiElement>> window_element(WindowId window, std::uint32_t pid,
                                                              std::string const& title) = 0;
};

}  // namespace orvo::platform
