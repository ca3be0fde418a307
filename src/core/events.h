// Events from the core to the web UI: broadcast to every window or sent to one.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo {

class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    // Sends `event` (for example "settings://changed") with its payload to every window.
    virtual void emit(std::string_view event, nlohmann::json const& payload) = 0;
    // Sends it to the window labelled `window` only.
    virtual void emit_to(std::string_view window, std::string_view event, nlohmann::json const& payload) = 0;
    // Sends `event` to every window with the payload's members in the order they were built in, for
    // payloads whose order is part of their form. An emitter that keeps no order gets the same members.
    virtual void emit_ordered(std::string_view event, nlohmann::ordered_json const& payload);
};

// Drops every event; used until the shell attaches its windows.
class NullEmitter final : public EventEmitter {
public:
    void emit(std::string_view, nlohmann::json const&) override {}
    void emit_to(std::string_view, std::string_view, nlohmann::json const&) override {}
};

}  // namespace orvo
