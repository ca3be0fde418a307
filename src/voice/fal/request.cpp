/*
 * Sends an operation to fal.ai by one of two routes and builds text to speech on top. The vault
 * decides the route: with a usable key the request goes out directly, without one it is handed to
 * the registered cloud relay. Speech takes two exchanges on the blocking pool, first the
 * operation, whose JSON answer names an audio address, then a plain GET of that address. The key
 * is cached in the voice state under its mutex.
 */
#include "voice/fal/request.h"

#include <fmt/format.h>

#include "common/json_parse.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/blocking.h"
#include "settings/settings.h"
#include "vault/services.h"
#include "voice/codes.h"
#include "voice/endpoints.h"
#include "voice/tts/language.h"
#include "voice/voice.h"

namespace orvo::voice::fal {
namespace {
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto key_lifetime = std::chrono::seconds(600);

// Shared by a failed exchange, an unusable key and an answer that isn't JSON, so the caller sees a
// single code for all of them.
AppError unreachable(std::string const& why) {
    return AppError::coded(codes::fal_network, fmt::format("Couldn't reach fal.ai: {}. Check your connection.", why));
}

bool has_control(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    return false;
}

// "falai" at the start of a title once spaces, hyphens and full stops are gone, in any case.
bool fal_title(std::string const& title) {
    // "Fal-AI key" becomes "falaikey" and matches; "My fal.ai" becomes "myfalai" and doesn't,
    // since the word must come first.
    std::string bare;
    for (char c : unicode::lower_ascii(title))
        if (c != ' ' && c != '-' && c != '.') bare += c;
    return bare.starts_with("falai");
}

// The fal.ai key, or none when the vault holds no usable one.
Result<std::optional<std::string>> api_key(App& app, VoiceState& state, std::string const& reason) {
    auto found = vault::find_by_service(app, "fal");
    if (!found) return std::move(found).release_error();
    std::optional<vault::VaultEntry> entry;
    // A service entry without a secret counts as not found, and the search by title below gets its
    // turn. The entry is copied, so it stays valid after the list it came from is gone.
    if (*found && (*found)->has_secret) entry = **found;
    if (!entry) {
        auto all = vault::list_entries(app);
        if (!all) return std::move(all).release_error();
        // The first match in the vault's order wins when several titles fit.
        for (auto const& e : *all) {
            if (e.kind == vault::VaultKind::ApiKey && e.has_secret && fal_title(e.title)) {
                entry = e;
                break;
            }
        }
    }
    // No key is an empty value and not an error: request() takes it as the sign to use the cloud,
    // while a vault failure ends the request.
    if (!entry) return std::optional<std::string>();
    {
        std::lock_guard lock(state.fal_key_mutex);
        auto const& cached = state.fal_key;
        // A hit needs the same entry, unchanged since it was read, and an age under 600 s: at 599
        // s the key is reused, at 600 s the vault is read again.
        if (cached && cached->entry_id == entry->id && cached->updated_at == entry->updated_at &&
            std::chrono::steady_clock::now() - cached->read_at < key_lifetime)
            return std::optional<std::string>(cached->key);
    }
    auto read = vault::read_secret(app, entry->id, "user", reason);
    if (!read) return std::move(read).release_error();
    auto key = read->secret ? unicode::trim(read->secret->str()) : std::string();
    // A blank secret is treated like a missing one and isn't cached.
    if (key.empty()) return std::optional<std::string>();
    std::lock_guard lock(state.fal_key_mutex);
    state.fal_key = ApiKeyCache{entry->id, entry->updated_at, key, std::chrono::steady_clock::now()};
    return std::optional<std::string>(key);
}

Result<json> direct(App& app, VoiceState& state, FalOperation const& operation, std::string const& key) {
    if (has_control(key)) return unreachable("the API key holds a control character");
    http::Request request;
    request.method = "POST";
    request.url = endpoints(app)->fal_api + operation.direct_path;
    request.headers = {"Authorization: Key " + key, "Content-Type: application/json"};
    request.body = operation.body.dump();
    request.total_limit = 60s;
    auto answer = state.http.send(std::move(request));
    if (!answer) return unreachable(answer.error().text());
    if (answer->status >= 200 && answer->status <= 299) {
        auto doc = json_parse::parse_or_discard(answer->body);
        // JSON of any shape passes here, even a bare number; checking the members is left to the
        // caller.
        if (doc.is_discarded()) return unreachable("the answer is not JSON");
        return doc;
    }
    auto doc = json_parse::parse_or_discard(answer->body);
    // The detail is written back as JSON because it may be a string, a list or an object. A string
    // keeps its quotes: {"detail":"bad voice"} ends the message with "bad voice" in quotation
    // marks. Only the general error below uses it.
    std::string detail = doc.is_object() && doc.contains("detail") ? doc["detail"].dump() : "";
    switch (answer->status) {
    case 401:
    case 403:
        return AppError::coded(codes::fal_key_invalid, "fal.ai rejected the API key. Check the \"fal\" entry in the Vault.");
    case 402:
        return AppError::coded(codes::fal_quota, "Your fal.ai balance is used up. Top it up at fal.ai or switch voice "
                                                 "provider in Settings → Voice.");
    case 429:
        return AppError::coded(codes::fal_rate_limited, "fal.ai is rate-limiting requests. Try again in a moment.");
    default:
        return AppError::coded(codes::fal_error,
                               fmt::format("fal.ai {} failed ({}). {}", operation.label, answer->status, detail));
    }
}

}  // namespace

Result<json> request(App& app, FalOperation const& operation) {
    auto state = voice_state(app);
    auto key = api_key(app, *state, operation.reason);
    if (!key) return std::move(key).release_error();
    // The route is fixed once a key is found: a direct request that fails returns its own error
    // and isn't tried again through the cloud.
    if (*key) return direct(app, *state, operation, **key);
    auto relay = app.state().try_get<CloudRelay>();
    // The relay may be unregistered, or registered without a function; calling an empty
    // std::function would throw.
    if (!relay || !relay->post)
        return AppError::coded(codes::fal_network, "Couldn't reach fal.ai: Orvo Cloud is not available. Check your connection.");
    return relay->post(app, operation.cloud_path, operation.body, 90s);
}

// Text and voice are taken by value because a coroutine may run on after the caller's own strings
// are gone.
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> speak_fal(App& app, std::string text,
                                                                    std::optional<std::string> voice) {
    auto said = unicode::trim(text);
    if (said.empty()) co_return AppError::coded(codes::tts_empty, "There is nothing to read aloud.");
    auto current = settings::get(app);
    std::string chosen = voice ? unicode::trim(*voice) : std::string();
    // A missing or blank voice falls back to the setting, and to "Rachel" when the setting has no
    // value.
    if (chosen.empty()) chosen = current.voice.tts.falVoice.value_or("Rachel");
    json body{{"text", said}, {"voice", chosen}};
    if (auto code = tts::language_code(value_name(current.personality.language), said)) body["language_code"] = *code;
    // Filled by position: the first text is the reason for the vault's access log, the last is the
    // label for messages.
    FalOperation operation{"Text to speech", "/fal-ai/elevenlabs/tts/turbo-v2.5", "/fal/tts?model=turbo-v2.5", body,
                           "text to speech"};
    // The operation is captured by copy, while `app` is a reference and has to outlive the task.
    auto work = [&app, operation]() -> Result<std::vector<std::uint8_t>> {
        auto answer = request(app, operation);
        if (!answer) return std::move(answer).release_error();
        // The answer is outside JSON: any shape but {"audio": {"url": "..."}} is no audio.
        auto const* member = answer->is_object() && answer->contains("audio") ? &(*answer)["audio"] : nullptr;
        auto const* url = member && member->is_object() && member->contains("url") ? &(*member)["url"] : nullptr;
        if (!url || !url->is_string()) return AppError::coded(codes::fal_error, "fal.ai returned no audio.");
        http::Request get;
        get.url = url->get<std::string>();
        get.total_limit = 60s;
        auto audio = voice_state(app)->http.send(std::move(get));
        if (!audio) return unreachable(audio.error().text());
        if (audio->body.empty()) return AppError::coded(codes::fal_error, "fal.ai returned no audio.");
        return std::vector<std::uint8_t>(audio->body.begin(), audio->body.end());
    };
    co_return co_await core::run_blocking(app, work);
}

}  // namespace orvo::voice::fal
