/*
 * Finds the API key, turns it into a request header and translates refused answers into coded
 * errors. The key is cached in the voice state under its own mutex: load_api_key fills the cache,
 * and classify_api_error empties it when the service rejects the key, so the next load goes back
 * to the vault. The error text is chosen from the words in the answer's detail first and from the
 * HTTP status after that.
 */
#include "voice/eleven/api.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "common/unicode.h"
#include "vault/services.h"
#include "voice/codes.h"
#include "voice/endpoints.h"
#include "voice/voice.h"

namespace orvo::voice::eleven {
namespace {

constexpr auto key_lifetime = std::chrono::seconds(600);

// A missing member, a value that isn't a string and a parent that isn't an object all give an
// empty string, so the caller can search the result without further checks.
std::string lower_text(nlohmann::json const& object, char const* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
    return unicode::lower_ascii(object[key].get<std::string>());
}

}  // namespace

Result<std::string> load_api_key(VoiceState& state, App& app, std::string_view reason) {
    // The entry is looked up on every call, cached key or not; only reading the secret is skipped.
    // A key that was replaced or removed is therefore noticed at once, through its id or its
    // update time, and not after the lifetime runs out.
    auto found = vault::find_by_service(app, "elevenlabs");
    if (!found) return std::move(found).release_error();
    auto missing = [] { return AppError::coded(codes::eleven_key_missing, codes::eleven_key_missing_text); };
    if (!*found || !(*found)->has_secret) return missing();
    auto const& entry = **found;
    {
        // This lock ends with the block: the vault is read without it, and the same mutex is taken
        // again below to store the key.
        std::lock_guard lock(state.eleven_key_mutex);
        auto const& cached = state.eleven_key;
        if (cached && cached->entry_id == entry.id && cached->updated_at == entry.updated_at &&
            std::chrono::steady_clock::now() - cached->read_at < key_lifetime)
            return cached->key;
    }
    auto read = vault::read_secret(app, entry.id, "user", reason);
    if (!read) return std::move(read).release_error();
    if (!read->secret) return missing();
    auto key = unicode::trim(read->secret->str());
    if (key.empty()) return missing();
    std::lock_guard lock(state.eleven_key_mutex);
    state.eleven_key = ApiKeyCache{entry.id, entry.updated_at, key, std::chrono::steady_clock::now()};
    return key;
}

Result<std::string> key_header(std::string const& key) {
    // A line break in the key would end the header line early and begin another. Bytes are taken
    // as unsigned so that those from 0x80 up don't turn negative and count as control characters;
    // a tab is let through.
    for (unsigned char c : key) {
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return network_error(AppError::coded("http_failed", "the API key holds a control character"), "ElevenLabs");
    }
    return "xi-api-key: " + key;
}

AppError classify_api_error(VoiceState& state, App& app, std::uint16_t status, std::string_view body,
                            std::string_view context) {
    auto web = endpoints(app)->eleven_web;
    auto parsed = json_parse::parse_or_discard(body);
    std::string detail_status, detail_code, message;
    // The message can come in three shapes: an object's "message", a plain string, or the "msg" of
    // the first element of a list. A body that isn't JSON leaves all three texts empty, and the
    // status alone decides.
    if (parsed.is_object() && parsed.contains("detail")) {
        auto const& detail = parsed["detail"];
        detail_status = lower_text(detail, "status");
        detail_code = lower_text(detail, "code");
        if (detail.is_object() && detail.contains("message") && detail["message"].is_string())
            message = detail["message"].get<std::string>();
        else if (detail.is_string())
            message = detail.get<std::string>();
        else if (detail.is_array() && !detail.empty() && detail[0].is_object() && detail[0].contains("msg") &&
                 detail[0]["msg"].is_string())
            message = detail[0]["msg"].get<std::string>();
    }
    auto hint = detail_status + " " + detail_code;
    auto has = [&hint](std::string_view word) { return hint.find(word) != std::string::npos; };
    auto coded = [](char const* code, std::string text) { return AppError::coded(code, std::move(text)); };
    // Asked before the status, because a used-up quota isn't a bad key: a 401 whose detail status
    // is "quota_exceeded" gets the quota message here and leaves the cached key in place.
    if (has("quota"))
        return coded(codes::eleven_quota,
                     fmt::format("Your ElevenLabs character quota is used up. Check your plan at {}, or switch to an "
                                 "offline voice in Settings → Voice.",
                                 web));
    switch (status) {
    case 400:
    case 422:
        if (!message.empty())
            return coded(codes::eleven_bad_request,
                         fmt::format("ElevenLabs could not process the {} request: {}", context, message));
        return coded(codes::eleven_bad_request,
                     fmt::format("ElevenLabs could not process the {} request (HTTP {}).", context, status));
    case 401:
        // The key itself is valid and merely lacks a permission, so it stays cached. Other 401
        // answers fall through and are treated like 403.
        if (has("missing_permission"))
            return coded(codes::eleven_key_permission,
                         fmt::format("This ElevenLabs API key isn't allowed to use {}. Enable that permission for the "
                                     "key at {} → Developers → API keys.",
                                     context, web));
        [[fallthrough]];
    case 403: {
        std::lock_guard lock(state.eleven_key_mutex);
        state.eleven_key.reset();
        return coded(codes::eleven_key_invalid, "ElevenLabs rejected the API key. Update it in Settings → Voice.");
    }
    case 404:
        // Only a 404 that mentions a voice blames the selected voice; another one gets the general
        // message at the end.
        if (has("voice") || unicode::lower(message).find("voice") != std::string::npos)
            return coded(codes::eleven_voice_not_found,
                         "The selected ElevenLabs voice no longer exists. Pick another voice in Settings → Voice.");
        break;
    case 429:
        // Too many requests at once passes after a short wait; a 429 without these words is
        // reported as a usage limit.
        if (has("concurrent") || has("busy"))
            return coded(codes::eleven_rate_limited,
                         "ElevenLabs is busy or limiting simultaneous requests. Wait a moment and try again.");
        return coded(codes::eleven_quota,
                     fmt::format("ElevenLabs refused the request because a usage limit was reached. Check your plan "
                                 "at {}.",
                                 web));
    default:
        if (status >= 500 && status <= 599)
            return coded(codes::eleven_unavailable,
                         fmt::format("ElevenLabs is temporarily unavailable (HTTP {}). Try again shortly.", status));
    }
    if (!message.empty())
        return coded(codes::eleven_error, fmt::format("ElevenLabs {} failed (HTTP {}): {}", context, status, message));
    return coded(codes::eleven_error, fmt::format("ElevenLabs {} failed (HTTP {}).", context, status));
}

}  // namespace orvo::voice::eleven
