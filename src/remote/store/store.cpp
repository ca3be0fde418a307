#include "remote/store/store.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>

#include <boost/asio/ip/address.hpp>
#include <fmt/core.h>

#include "common/json_doc.h"
#include "common/log.h"
#include "common/time_text.h"
#include "common/uuid.h"
#include "remote/codes.h"
#include "remote/wire/messages.h"
#include "settings/settings.h"
#include "storage/bounded_read.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"

namespace orvo::remote::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using Node = json_doc::Node;

std::string pretty(ordered_json const& value) {
    return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

template <class T>
ordered_json maybe(std::optional<T> const& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// A float written in the shortest form that reads back as the same float.
double shortest(float value) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    *end = '\0';
    return std::strtod(text, nullptr);
}

AppError invalid(std::string text) { return AppError::json(std::move(text)); }

// Reads members of one record; the first refusal is kept.
class Fields {
public:
    Fields(Node const& node, std::size_t index) : node_(node), index_(index) {
        if (node.kind != Node::Kind::Object) fail("expected an object");
    }

    std::string text(std::string_view key) {
        auto const* n = need(key);
        if (n && n->kind != Node::Kind::String) fail(fmt::format("`{}` must be a string", key));
        return n && n->kind == Node::Kind::String ? n->string : std::string();
    }
    std::optional<std::string> optional_text(std::string_view key) {
        auto const* n = node_.kind == Node::Kind::Object ? node_.find(key) : nullptr;
        if (!n || n->is_null()) return std::nullopt;
        if (n->kind != Node::Kind::String) {
            fail(fmt::format("`{}` must be a string or null", key));
            return std::nullopt;
        }
        return n->string;
    }
    bool boolean(std::string_view key) {
        auto const* n = need(key);
        if (n && n->kind != Node::Kind::Bool) fail(fmt::format("`{}` must be a boolean", key));
        return n && n->boolean;
    }
    template <class T>
    T integer(std::string_view key) {
        auto const* n = need(key);
        if (!n) return 0;
        if (n->kind == Node::Kind::Unsigned && n->unsigned_value <= std::uint64_t(std::numeric_limits<T>::max()))
            return static_cast<T>(n->unsigned_value);
        if (n->kind == Node::Kind::Signed && std::numeric_limits<T>::is_signed &&
            n->signed_value >= std::int64_t(std::numeric_limits<T>::min()))
            return static_cast<T>(n->signed_value);
        fail(fmt::format("`{}` must be an integer in range", key));
        return 0;
    }
    float real(std::string_view key) {
        auto const* n = need(key);
        if (n && !n->is_number()) fail(fmt::format("`{}` must be a number", key));
        return n && n->is_number() ? static_cast<float>(n->float_value) : 0.0f;
    }
    Node const* optional_node(std::string_view key) {
        auto const* n = node_.kind == Node::Kind::Object ? node_.find(key) : nullptr;
        return n && !n->is_null() ? n : nullptr;
    }
    void fail(std::string text) {
        if (!error_) error_ = fmt::format("record {}: {}", index_ + 1, text);
    }
    std::optional<std::string> const& error() const { return error_; }

private:
    Node const* need(std::string_view key) {
        auto const* n = node_.kind == Node::Kind::Object ? node_.find(key) : nullptr;
        if (!n && node_.kind == Node::Kind::Object) fail(fmt::format("missing field `{}`", key));
        return n;
    }

    Node const& node_;
    std::size_t index_;
    std::optional<std::string> error_;
};

Result<Node> read_array(std::string_view text) {
    auto doc = TRY(json_doc::parse(text));
    if (auto repeat = json_doc::first_repeated_key(doc))
        return json_doc::error_at(repeat->object->key_starts[repeat->member],
                                  fmt::format("duplicate field `{}`", repeat->object->members[repeat->member].first));
    if (doc.kind != Node::Kind::Array) return invalid("expected an array");
    return doc;
}

// The records of a whole file, each read by `read` (none to drop it); the first refusal makes the file
// invalid.
template <class T, class F>
Result<std::vector<T>> read_records(std::string_view text, F read) {
    auto doc = TRY(read_array(text));
    std::vector<T> out;
    for (std::size_t i = 0; i < doc.items.size(); ++i) {
        Fields f(doc.items[i], i);
        auto record = read(f);
        if (f.error()) return invalid(*f.error());
        if (record) out.push_back(std::move(*record));
    }
    return out;
}

MonitorDesc read_monitor(Node const& node, Fields& owner, std::size_t index) {
    Fields f(node, index);
    MonitorDesc m;
    m.index = f.integer<std::uint32_t>("index");
    m.name = f.text("name");
    m.x = f.integer<std::int32_t>("x");
    m.y = f.integer<std::int32_t>("y");
    m.width = f.integer<std::uint32_t>("width");
    m.height = f.integer<std::uint32_t>("height");
    m.scale_factor = f.real("scaleFactor");
    m.primary = f.boolean("primary");
    if (f.error()) owner.fail("monitor " + *f.error());
    return m;
}

// The list read from one file; a missing file is an empty list without a word.
template <class T>
std::vector<T> load_list(fs::path const& path, std::uint64_t bound, Result<std::vector<T>> (*parse)(std::string_view),
                         char const* warning, bool& damaged) {
    auto bytes = storage::read_bounded(path, bound);
    if (!bytes) {
        if (bytes.error().os_error() == ENOENT) return {};
        log::warn(store_log_target, fmt::runtime(warning), bytes.error().text());
        damaged = true;
        return {};
    }
    auto list = parse(*bytes);
    if (!list) {
        log::warn(store_log_target, fmt::runtime(warning), list.error().text());
        damaged = true;
        return {};
    }
    return std::move(list).release_value();
}

std::optional<std::string> read_identity(std::string_view text) {
    auto doc = json_doc::parse(text);
    if (!doc || doc->kind != Node::Kind::Object || json_doc::first_repeated_key(*doc)) return std::nullopt;
    auto const* id = doc->find("id");
    if (!id || id->kind != Node::Kind::String || !is_valid_id(id->string)) return std::nullopt;
    return id->string;
}

// The id of a damaged identity file when it can still be read: the first `"id": "…"` in the text whose
// value is a valid id (a cut-off file, a repeated key or trailing text leave it readable).
std::optional<std::string> salvage_identity(std::string_view text) {
    auto skip_space = [&](std::size_t at) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
        return at;
    };
    for (auto at = text.find("\"id\""); at != std::string_view::npos; at = text.find("\"id\"", at + 1)) {
        auto next = skip_space(at + 4);
        if (next >= text.size() || text[next] != ':') continue;
        next = skip_space(next + 1);
        if (next >= text.size() || text[next] != '"') continue;
        auto end = text.find('"', next + 1);
        if (end == std::string_view::npos) continue;
        auto id = text.substr(next + 1, end - next - 1);
        if (wire::valid_device_id(id)) return std::string(id);
    }
    return std::nullopt;
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

bool is_valid_id(std::string_view id) { return wire::valid_device_id(id); }

ordered_json to_json(PairedDevice const& d) {
    ordered_json monitors = ordered_json::array();
    for (auto const& m : d.monitors)
        monitors.push_back(ordered_json{{"index", m.index}, {"name", m.name}, {"x", m.x}, {"y", m.y},
                                        {"width", m.width}, {"height", m.height},
                                        {"scaleFactor", shortest(m.scale_factor)}, {"primary", m.primary}});
    ordered_json out;
    out["id"] = d.id;
    out["name"] = d.name;
    out["address"] = d.address;
    out["online"] = d.online;
    out["lastSeen"] = maybe(d.last_seen);
    out["pairedAt"] = d.paired_at;
    out["monitors"] = std::move(monitors);
    out["os"] = maybe(d.os);
    return out;
}

ordered_json to_json(ControllerRecord const& c) {
    ordered_json out;
    out["id"] = c.id;
    out["name"] = c.name;
    out["pairedAt"] = c.paired_at;
    out["lastSeen"] = maybe(c.last_seen);
    return out;
}

ordered_json devices_json(std::vector<PairedDevice> const& devices) {
    ordered_json out = ordered_json::array();
    for (auto const& d : devices) out.push_back(to_json(d));
    return out;
}

std::string render_devices(std::vector<PairedDevice> const& devices) { return pretty(devices_json(devices)); }

std::string render_controllers(std::vector<ControllerRecord> const& controllers) {
    ordered_json out = ordered_json::array();
    for (auto const& c : controllers) out.push_back(to_json(c));
    return pretty(out);
}

Result<std::vector<PairedDevice>> parse_devices(std::string_view text) {
    return read_records<PairedDevice>(text, [](Fields& f) -> std::optional<PairedDevice> {
        PairedDevice d;
        d.id = f.text("id");
        d.name = f.text("name");
        d.address = f.text("address");
        f.boolean("online");  // required, but every PC starts offline
        d.last_seen = f.optional_text("lastSeen");
        d.paired_at = f.text("pairedAt");
        if (auto const* monitors = f.optional_node("monitors")) {
            if (monitors->kind != Node::Kind::Array) f.fail("`monitors` must be an array");
            else
                for (std::size_t m = 0; m < monitors->items.size(); ++m)
                    d.monitors.push_back(read_monitor(monitors->items[m], f, m));
        }
        d.os = f.optional_text("os");
        if (!is_valid_id(d.id)) return std::nullopt;
        return d;
    });
}

std::string render_standing(std::vector<ProvenAddress> const& addresses) {
    ordered_json out = ordered_json::array();
    for (auto const& a : addresses) {
        ordered_json record{{"address", a.address}, {"provenAt", time_text::format_rfc3339_ms(a.proven_at_ms)}};
        if (!a.controller.empty()) record["controller"] = a.controller;
        out.push_back(std::move(record));
    }
    return pretty(out);
}

Result<std::vector<ProvenAddress>> parse_standing(std::string_view text) {
    return read_records<ProvenAddress>(text, [](Fields& f) -> std::optional<ProvenAddress> {
        auto address = f.text("address");
        auto proven_at = f.text("provenAt");
        // Earlier versions named no controller; an id that is not valid names none.
        auto controller = f.optional_text("controller").value_or("");
        if (!is_valid_id(controller)) controller.clear();
        boost::system::error_code ec;
        auto parsed = boost::asio::ip::make_address(address, ec);
        auto when = time_text::parse_rfc3339_ms(proven_at);
        // A time the writer could not write back as itself is no time it wrote.
        if (ec || !when || time_text::parse_rfc3339_ms(time_text::format_rfc3339_ms(*when)) != when) return std::nullopt;
        return ProvenAddress{parsed.to_string(), *when, std::move(controller)};
    });
}

Result<std::vector<ControllerRecord>> parse_controllers(std::string_view text) {
    return read_records<ControllerRecord>(text, [](Fields& f) -> std::optional<ControllerRecord> {
        ControllerRecord c;
        c.id = f.text("id");
        c.name = f.text("name");
        c.paired_at = f.text("pairedAt");
        c.last_seen = f.optional_text("lastSeen");
        if (!is_valid_id(c.id)) return std::nullopt;
        return c;
    });
}

std::string now_text() { return time_text::now_rfc3339(); }

Result<std::shared_ptr<RemoteState>> load(LoadOptions options) {
    auto const& dir = options.data_dir;
    std::string identity;
    bool write_identity = false;
    auto const identity_path = dir / identity_file;
    auto identity_bytes = storage::read_bounded(identity_path, storage::bounds::remote_identity);
    if (!identity_bytes && storage::over_bound(identity_bytes.error())) {
        // Too large to hold an id worth salvaging: it goes aside unread, as a damaged file does.
        log::warn(store_log_target, "{}", identity_bytes.error().text());
        if (!settings::quarantine_file(identity_path))
            return AppError::io_text(fmt::format("{} is damaged and could not be set aside", identity_path.string()));
        log::warn(store_log_target, "{} held no usable id; this PC has a new identity, so PCs paired with it must pair again",
                  identity_file);
        identity = uuid_v4();
        write_identity = true;
    } else if (identity_bytes) {
        if (auto stored = read_identity(*identity_bytes)) {
            identity = *stored;
        } else {
            // Paired PCs know this one by its id: a damaged file keeps it when it can still be read, and is
            // kept aside rather than written over. A blank one is kept aside too, as every damaged store is,
            // but holds nothing a failed move could lose.
            identity = salvage_identity(*identity_bytes).value_or("");
            write_identity = true;
            if (!settings::quarantine_file(identity_path) && !is_blank(*identity_bytes)) {
                if (identity.empty())
                    return AppError::io_text(fmt::format("{} is damaged and could not be set aside",
                                                         identity_path.string()));
                // The id is in use from the damaged file, which stays as it is until it can be set aside.
                write_identity = false;
            }
        }
    } else if (identity_bytes.error().os_error() != ENOENT) {
        return AppError::io_text(fmt::format("could not read {}: {}", identity_path.string(), identity_bytes.error().text()));
    } else {
        write_identity = true;
    }
    if (identity.empty()) {
        identity = uuid_v4();
        // PCs paired with the old identity no longer know this one: the owner must hear why.
        if (identity_bytes)
            log::warn(store_log_target,
                      "{} {}; this PC has a new identity, so PCs paired with it must pair again",
                      identity_file, is_blank(*identity_bytes) ? "was empty" : "held no usable id");
    }
    if (write_identity) {
        ordered_json file{{"id", identity}};
        TRY(storage::write_atomic(identity_path, pretty(file)));
    }

    bool devices_damaged = false, controllers_damaged = false;
    auto devices = load_list<PairedDevice>(dir / devices_file, storage::bounds::devices, &parse_devices,
                                           "devices.json could not be read ({}); starting with no paired PCs",
                                           devices_damaged);
    for (auto& d : devices) d.online = false;
    auto controllers = load_list<ControllerRecord>(dir / controllers_file, storage::bounds::controllers,
                                                   &parse_controllers,
                                                   "controllers.json could not be read ({}); no controllers are allowed",
                                                   controllers_damaged);

    bool standing_damaged = false;
    auto standing = load_list<ProvenAddress>(dir / standing_file, storage::bounds::remote_standing, &parse_standing,
                                             "remote-standing.json could not be read ({}); no address keeps the "
                                             "standing a proof earned",
                                             standing_damaged);

    auto state = std::make_shared<RemoteState>(dir, identity, options.display_name, std::move(options.handles),
                                               std::move(options.network));
    state->set_loaded(std::move(devices), std::move(controllers), devices_damaged, controllers_damaged);
    state->set_loaded_standing(standing, standing_damaged);
    agent::update_config(*state, options.agent, state->display_name());
    return state;
}

Result<std::optional<transport::Key32>> read_key(RemoteState& state, std::string_view name) {
    return state.key_store_->load(name);
}

Result<void> write_key(RemoteState& state, std::string_view name, transport::Key32 const& key) {
    return state.key_store_->save(name, key);
}

Result<void> delete_key(RemoteState& state, std::string_view name) { return state.key_store_->remove(name); }

}  // namespace orvo::remote::store
