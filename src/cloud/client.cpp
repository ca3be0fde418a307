/*
 * Sends requests to the cloud service and looks after the account token they carry. `load_account`
 * looks for the token in the keyring and then in the file, and `ensure_account` registers a new
 * account, under the mutex kept in `CloudState`, when neither holds one. `send_authorized` and
 * `relay_fal` get their token that way, while `send_get` uses what its caller hands it. Replies go
 * through `read_response` and transport failures through `network_failure`, so callers see either
 * JSON or an `AppError`. `init` has to come before a first registration, because `ensure_account`
 * verifies that the state is there.
 */
#include "cloud/client.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cloud/codes.h"
#include "cloud/log_target.h"
#include "common/json_parse.h"
#include "common/log.h"
#include "common/wipe.h"
#include "core/app.h"
#include "platform/key_store.h"
#include "storage/bounded_read.h"
#include "storage/paths.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"
#include "voice/voice.h"

namespace orvo::cloud {
namespace {

std::filesystem::path account_file(App& app) {
    auto paths = app.state().try_get<storage::AppPaths>();
    ORVO_VERIFY(paths);
    return paths->data_dir / account_file_name;
}

// The token of the account file, when it is a JSON object whose `token` is a usable string.
std::optional<std::string> read_file_token(std::filesystem::path const& file, std::string_view prefix) {
    auto bytes = storage::read_bounded(file, storage::bounds::cloud_account);
    if (!bytes) {
        // Read as no account, as a damaged file is; the owner hears why this one was not even read.
        if (storage::over_bound(bytes.error())) log::warn(log_target, "{}", bytes.error().text());
        return std::nullopt;
    }
    // Text that doesn't parse gives a value that is not an object, so a damaged file falls through
    // to no token.
    auto doc = json_parse::parse_or_discard(*bytes);
    // The parsed document has its own copy of the token, so the raw bytes can go at once; the
    // document follows after the token is copied out.
    wipe(*bytes);
    std::optional<std::string> token;
    if (doc.is_object()) {
        auto found = doc.find("token");
        if (found != doc.end() && found->is_string() && usable_token(found->get_ref<std::string const&>(), prefix))
            token = found->get<std::string>();
    }
    wipe_json(doc);
    return token;
}

void remove_file(std::filesystem::path const& file) {
    std::error_code ec;
    // The `error_code` overload doesn't throw, and a file that is already gone is not an error, so
    // it logs nothing.
    std::filesystem::remove(file, ec);
    if (ec) log::warn(log_target, "could not delete {}: {}", file.filename().string(), ec.message());
}

// Stores the token in the keyring and reads it back; false when the keyring cannot hold it.
bool keep_in_keyring(platform::KeyStore& keys, std::string const& token) {
    if (!keys.store(keyring_service, keyring_user, "Orvo Cloud account token", token)) return false;
    // The file copy is deleted only after this read returns the same text, so a keyring that
    // accepts a token without keeping it can't cost the installation its account.
    auto back = keys.load(keyring_service, keyring_user);
    return back.status == platform::KeyLookup::Status::Found && back.text.str() == token;
}

// The keyring's usable token, none, or unavailable (no keyring, or it cannot be read).
struct KeyringRead {
    bool available = false;
    std::optional<std::string> token;
};
// `available` tells `load_account` whether a file token may move into the keyring. A missing,
// non-text or wrongly prefixed entry counts as available without a token, so the move may replace
// it. A locked keyring counts as unavailable and is left alone.
KeyringRead read_keyring(App& app, std::string_view prefix) {
    auto keys = app.state().try_get<platform::KeyStore>();
    if (!keys) return {};
    auto found = keys->load(keyring_service, keyring_user);
    switch (found.status) {
    case platform::KeyLookup::Status::Unavailable:
    case platform::KeyLookup::Status::Locked: return {};
    case platform::KeyLookup::Status::Found:
        if (usable_token(found.text.str(), prefix)) return {true, std::move(found.text.str())};
        return {true, std::nullopt};
    case platform::KeyLookup::Status::Missing:
    case platform::KeyLookup::Status::NotText: return {true, std::nullopt};
    }
    return {};
}

// Keeps a new token: in the keyring when there is one (any older file goes), else in the file.
Result<void> save_account(App& app, std::string const& token) {
    auto file = account_file(app);
    // A keyring that is there but fails the store or the read-back leads to the file as well; the
    // result of the file write is then the result of the whole save.
    if (auto keys = app.state().try_get<platform::KeyStore>(); keys && keep_in_keyring(*keys, token)) {
        if (std::filesystem::exists(file)) remove_file(file);
        return ok();
    }
    nlohmann::json stored = {{"token", token}};
    auto written = storage::write_json_pretty(file, stored);
    wipe_json(stored);
    return written;
}

}  // namespace

namespace {

// fal.ai requests of voice that have no fal.ai key go through the service's credits proxy.
Result<nlohmann::json> relay_fal(App& app, std::string const& path, nlohmann::json const& body,
                                 std::chrono::milliseconds limit) {
    auto token = TRY(ensure_account(app));
    // Bytes are read as `unsigned char` so that those from 0x80 up don't turn negative: 0xc3 is
    // 195 and passes, where a signed -61 would count as below 0x20. A line feed (0x0a) is refused,
    // since it would end the Authorization header line early; a tab is let through.
    for (unsigned char c : token) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            wipe(token);
            return network_failure(AppError::coded(http::codes::failed, "the account token holds a control character"));
        }
    }
    auto const& opts = options(app);
    http::Request request;
    request.method = "POST";
    request.url = opts.base_url + path;
    // Authorization has to stay the first header, because the wipe after sending clears
    // `headers.front()`.
    request.headers = {"Authorization: Bearer " + token, "Content-Type: application/json"};
    wipe(token);
    request.body = body.dump();
    request.total_limit = limit;
    auto answer = shared_client().send(request, opts);
    // Done before the answer is checked, so the header copy of the token is cleared on failure as
    // well as on success.
    wipe(request.headers.front());
    if (!answer) return network_failure(answer.error());
    return read_response(*answer);
}

}  // namespace

// Each entry is added only when absent, so calling this again changes nothing and a relay
// registered earlier is kept too.
void init(App& app) {
    if (!app.state().has<CloudState>()) app.state().manage(std::make_shared<CloudState>(CloudOptions{}));
    if (!app.state().has<voice::fal::CloudRelay>())
        app.state().manage(std::make_shared<voice::fal::CloudRelay>(voice::fal::CloudRelay{relay_fal}));
}

CloudOptions const& options(App& app) {
    // Static because the function returns a reference, which must outlive the call when no state
    // is registered.
    static CloudOptions const defaults;
    auto state = app.state().try_get<CloudState>();
    // The state lives as long as the application, so its options may be lent out.
    return state ? state->options() : defaults;
}

// Overwrites whatever connect limit and authorities the caller had put in `request`; the
// whole-request limit stays the caller's.
Result<http::Response> Client::send(http::Request& request, CloudOptions const& options) const {
    request.connect_limit = connect_limit;
    request.trusted_ca_pem = options.trusted_ca_pem;
    return http::send(request);
}

Client const& shared_client() {
    // `Client` has no data members, so sharing one instance between threads needs no lock.
    static Client const client;
    return client;
}

// One check for tokens from the keyring, the file and the registration answer. With the prefix
// "orvo_", "orvo" fails on its length of 4 against 5, and "orvo_" alone passes.
bool usable_token(std::string_view token, std::string_view prefix) {
    return token.size() >= prefix.size() && token.substr(0, prefix.size()) == prefix;
}

std::optional<std::string> load_account(App& app) {
    auto const& prefix = options(app).token_prefix;
    auto keyring = read_keyring(app, prefix);
    // The keyring wins: the file is not opened when the keyring has a usable token, even if the
    // two differ.
    if (keyring.token) return keyring.token;
    auto file = account_file(app);
    auto token = read_file_token(file, prefix);
    if (!token) return std::nullopt;
    // A token kept in the file before a keyring was there moves into it.
    if (keyring.available)
        if (auto keys = app.state().try_get<platform::KeyStore>(); keys && keep_in_keyring(*keys, *token))
            remove_file(file);
    return token;
}

// The first lookup takes no lock, so an installation that has its token never waits here. The lock
// is then held through the request and the save; releasing it sooner would let a waiting caller
// look before the token is stored and register a second account. `load_account` must not take this
// lock itself, as `std::mutex` is not recursive.
Result<std::string> ensure_account(App& app) {
    if (auto token = load_account(app)) return std::move(*token);
    auto state = app.state().try_get<CloudState>();
    ORVO_VERIFY(state);
    // Overlapping first calls share one registration: whoever comes second finds the stored token.
    std::lock_guard lock(state->registration_lock());
    if (auto token = load_account(app)) return std::move(*token);

    auto const& opts = state->options();
    http::Request request;
    request.method = "POST";
    request.url = opts.base_url + "/v1/register";
    request.total_limit = opts.request_limit;
    auto answer = shared_client().send(request, opts);
    if (!answer) return network_failure(answer.error());
    auto value = read_response(*answer);
    // The raw body holds the new token in clear text; `read_response` has already parsed it into a
    // value of its own.
    wipe(answer->body);
    if (!value) return value.error();
    std::optional<std::string> token;
    if (value->is_object()) {
        auto found = value->find("token");
        if (found != value->end() && found->is_string() &&
            usable_token(found->get_ref<std::string const&>(), opts.token_prefix))
            token = found->get<std::string>();
    }
    wipe_json(*value);
    if (!token) return AppError::coded(codes::cloud_error, "Orvo Cloud didn't create an account.");
    // A token that could not be stored is not handed out: the caller gets the storage error, and a
    // later call that finds no stored token registers again.
    if (auto saved = save_account(app, *token); !saved) {
        wipe(*token);
        return saved.error();
    }
    log::info(log_target, "Orvo Cloud: account created for this install");
    return std::move(*token);
}

// Replaces the cause's code with `cloud_network`; only its text survives, inside the message.
AppError network_failure(AppError const& cause) {
    return AppError::coded(codes::cloud_network,
                           fmt::format("Couldn't reach Orvo Cloud: {}. Check your internet connection.", cause.text()));
}

// An error answer is expected as {"error": {"code": …, "message": …}}, and each part may be
// missing. A 402 with only the code "no_credits" becomes `codes::no_credits` with the fallback
// text naming the status; a 500 with an HTML body becomes `cloud_error` with that same kind of
// text.
Result<nlohmann::json> read_response(http::Response const& response) {
    auto value = json_parse::parse_or_discard(response.body);
    // A discarded value becomes a plain null, so success without JSON still gives callers an
    // ordinary value, and the object check below sends an error answer to the defaults.
    if (value.is_discarded()) value = nullptr;
    if (response.status >= 200 && response.status <= 299) return value;

    static constexpr std::pair<std::string_view, char const*> mapped[] = {
        {"no_credits", codes::no_credits},
        {"preview_limit", codes::preview_limit},
        {"preview_closed", codes::preview_closed},
        {"payments_unavailable", codes::payments_unavailable},
        {"bad_amount", codes::bad_amount},
        {"unauthorized", codes::cloud_unauthorized},
        {"not_configured", codes::cloud_not_configured},
    };
    // Stays in force when the service sends no code or one that the table doesn't list.
    std::string code = codes::cloud_error;
    std::optional<std::string> message;
    if (value.is_object()) {
        auto error = value.find("error");
        if (error != value.end() && error->is_object()) {
            if (auto c = error->find("code"); c != error->end() && c->is_string())
                for (auto const& [theirs, ours] : mapped)
                    if (c->get_ref<std::string const&>() == theirs) code = ours;
            if (auto m = error->find("message"); m != error->end() && m->is_string()) message = m->get<std::string>();
        }
    }
    if (!message) message = fmt::format("Orvo Cloud answered {}.", http::status_text(response.status));
    return AppError::coded(std::move(code), std::move(*message));
}

// A failed registration or save returns here before any request to `path` is made. As in
// `relay_fal`, the Authorization header must come first for the wipe to reach it.
Result<nlohmann::json> send_authorized(App& app, std::string_view method, std::string_view path,
                                       nlohmann::json const& body) {
    auto token = TRY(ensure_account(app));
    auto const& opts = options(app);
    http::Request request;
    request.method = std::string(method);
    request.url = opts.base_url + std::string(path);
    request.headers = {"Authorization: Bearer " + token, "Content-Type: application/json"};
    wipe(token);
    request.body = body.dump();
    request.total_limit = opts.authorized_limit;
    auto answer = shared_client().send(request, opts);
    wipe(request.headers.front());
    if (!answer) return network_failure(answer.error());
    return read_response(*answer);
}

// Takes the token by value, so wiping it touches this function's string and not one the caller
// still uses. It never registers an account.
Result<nlohmann::json> send_get(App& app, std::string_view path, std::optional<std::string> token) {
    auto const& opts = options(app);
    http::Request request;
    request.url = opts.base_url + std::string(path);
    if (token) {
        request.headers = {"Authorization: Bearer " + *token};
        wipe(*token);
    }
    request.total_limit = opts.request_limit;
    auto answer = shared_client().send(request, opts);
    // Without a token there are no headers, and `front()` on an empty list would be undefined.
    if (!request.headers.empty()) wipe(request.headers.front());
    if (!answer) return network_failure(answer.error());
    return read_response(*answer);
}

}  // namespace orvo::cloud
