// The one request client of Orvo Cloud: its base address, the shared HTTP client, the installation's account
// token (in the system keyring, registered on first need) and the mapping of the service's answers to errors.
// Everything here blocks; coroutines run it on the blocking pool.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/deployment.h"
#include "common/http.h"
#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::cloud {

// What tests set differently; the program uses the defaults.
struct CloudOptions {
    std::string base_url = BASE_URL;
    std::string token_prefix = TOKEN_PREFIX;
    // Registration, the account and the price requests.
    std::chrono::milliseconds request_limit = std::chrono::seconds(20);
    // Requests sent with `send_authorized`.
    std::chrono::milliseconds authorized_limit = std::chrono::seconds(30);
    // How long after start the price request is made.
    std::chrono::milliseconds prefetch_delay = std::chrono::seconds(30);
    // The certificate authorities (PEM) trusted in place of the system's store; empty in the program, where
    // the service's certificate is checked against the system's store.
    std::string trusted_ca_pem;
};

// The managed cloud state: the options and the registration lock that makes overlapping first calls share
// one registration.
class CloudState {
public:
    explicit CloudState(CloudOptions options) : options_(std::move(options)) {}
    CloudOptions const& options() const { return options_; }
    std::mutex& registration_lock() { return registration_lock_; }

private:
    CloudOptions options_;
    std::mutex registration_lock_;
};

// Registers the cloud state (keeping one a test registered first).
void init(App& app);
// The options in use (the defaults before `init`).
CloudOptions const& options(App& app);

// The process-wide HTTP client of every cloud request: a connect limit of 10 s, proxies from the environment,
// never verbose. Callers give each request its whole-request limit.
class Client {
public:
    static constexpr std::chrono::milliseconds connect_limit = std::chrono::seconds(10);
    // Sets the connect limit and the trusted authorities of `options` on `request` and sends it.
    Result<http::Response> send(http::Request& request, CloudOptions const& options) const;
};
Client const& shared_client();

// The keyring entry of the account token, and the file that holds it only when no keyring is there.
inline constexpr char const* keyring_service = "MIVOR";
inline constexpr char const* keyring_user = "cloud-account";
inline constexpr char const* account_file_name = "cloud-account.json";

// Whether a token is one the service issues: at least the prefix, starting with it.
bool usable_token(std::string_view token, std::string_view prefix);

// The stored token, or none; never fails and makes no request. A token found in the file while a keyring
// is there moves into the keyring.
std::optional<std::string> load_account(App& app);
// The stored token, or a new account registered and stored now.
Result<std::string> ensure_account(App& app);

// "Couldn't reach Orvo Cloud: {}. Check your internet connection." with the client's description.
AppError network_failure(AppError const& cause);
// A 2xx answer's JSON (null for an empty or non-JSON body), or the coded error of any other answer.
Result<nlohmann::json> read_response(http::Response const& response);

// One request with the account token (registering first) and a JSON body, limited to 30 s.
Result<nlohmann::json> send_authorized(App& app, std::string_view method, std::string_view path,
                                       nlohmann::json const& body);
// A GET of `path` with the token when one is given, limited to 20 s.
Result<nlohmann::json> send_get(App& app, std::string_view path, std::optional<std::string> token);

}  // namespace orvo::cloud
