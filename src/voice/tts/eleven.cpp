/*
 * Talks to ElevenLabs for two jobs: collecting the account's voices and turning one text into MP3
 * bytes. Both coroutines load the key, build its header and pass their request to a shared helper
 * that runs the blocking HTTP call on the pool. Transport failures are translated in that helper,
 * while each caller checks the HTTP status itself. The listing follows page tokens and returns
 * either its merged, sorted result or an error, never a part with an error. Speaking settles voice
 * and model first, so unusable input fails before a key is loaded.
 */
#include "voice/tts/eleven.h"

#include <algorithm>

#include <cctype>

#include <fmt/format.h>

#include "common/json_parse.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/blocking.h"
#include "settings/settings.h"
#include "voice/codes.h"
#include "voice/eleven/api.h"
#include "voice/endpoints.h"
#include "voice/tts/language.h"
#include "voice/voice.h"

namespace orvo::voice::tts {
namespace {
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// The last resort of `pick` in speak_eleven, when neither the call nor the settings name a voice.
constexpr char const* default_voice = "JBFqnCBsd6RMkjVDRZzb";
// Ends the paging even if the service keeps handing out tokens. With 100 voices asked for per
// page, that is up to 1,000; further ones are left out without an error.
constexpr int max_pages = 10;

// Page tokens are opaque and may hold characters that mean something in a query: "a+b=" becomes
// "a%2Bb%3D". The loop variable is unsigned because isalnum must not get a negative value, and so
// that each byte prints as exactly two hex digits.
std::string form_encode(std::string const& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

AppError undecodable() { return network_error(AppError::coded("http_failed", "the voice list is unreadable"), "ElevenLabs"); }

// An HTTP error status still comes back as a normal response; only a request that got no answer
// becomes an error here. The closure gives its request away when run, so it serves one call.
boost::asio::awaitable<Result<http::Response>> send(App& app, http::Request request) {
    auto client = voice_state(app)->http;
    auto work = [client, request = std::move(request)]() mutable { return client.send(std::move(request)); };
    auto answer = co_await core::run_blocking(app, std::move(work));
    if (!answer) co_return network_error(answer.error(), "ElevenLabs");
    co_return answer;
}

}  // namespace

json speech_body(std::string const& text, std::string const& model, std::string_view language_setting) {
    json body{{"model_id", model}, {"text", text}};
    // Goes by the model's name: "eleven_flash_v2_5" contains the mark and can get a code,
    // "eleven_multilingual_v2" does not. The code depends on both the setting and the text, and
    // may be absent even for a matching model.
    if (model.find("_v2_5") != std::string::npos)
        if (auto code = language_code(language_setting, text)) body["language_code"] = *code;
    return body;
}

// Every failure, on whichever page, discards the voices gathered so far, so a caller never takes a
// partial list for the full one.
boost::asio::awaitable<Result<ordered_json>> list_eleven_voices(App& app) {
    auto state = voice_state(app);
    auto key = eleven::load_api_key(*state, app, "List voices");
    if (!key) co_return std::move(key).release_error();
    auto header = eleven::key_header(*key);
    if (!header) co_return std::move(header).release_error();
    std::vector<ordered_json> voices;
    std::optional<std::string> token;
    for (int page = 1; page <= max_pages; ++page) {
        http::Request request;
        request.url = endpoints(app)->eleven_api + "/v2/voices?page_size=100&include_total_count=false";
        if (token) request.url += "&next_page_token=" + form_encode(*token);
        request.headers = {*header};
        request.total_limit = 30s;
        auto asked = send(app, std::move(request));
        auto answer = co_await std::move(asked);
        if (!answer) co_return std::move(answer).release_error();
        if (answer->status < 200 || answer->status > 299)
            co_return eleven::classify_api_error(*state, app, static_cast<std::uint16_t>(answer->status), answer->body,
                                                 "voice listing");
        auto doc = json_parse::parse_or_discard(answer->body);
        if (!doc.is_object()) co_return undecodable();
        // A page without "voices" counts as empty, but one where it is null or another type is
        // unreadable. The object test above must come first, since value() throws on anything
        // else.
        auto items = doc.value("voices", json::array());
        if (!items.is_array()) co_return undecodable();
        for (auto const& item : items) {
            if (!item.is_object() || !item.contains("voice_id") || !item["voice_id"].is_string()) co_return undecodable();
            auto id = item["voice_id"].get<std::string>();
            // A voice repeated on a later page keeps its first position and data; the repeat is
            // skipped before its other members are checked.
            if (std::any_of(voices.begin(), voices.end(), [&](auto const& v) { return v["voiceId"] == id; })) continue;
            // Has three outcomes: null for an absent or null member, the string itself, or a
            // discarded value that marks a wrong type. The contains test comes first because
            // reading a missing key of a const object is undefined.
            auto text_or_null = [&](char const* name) -> ordered_json {
                if (!item.contains(name) || item[name].is_null()) return nullptr;
                if (!item[name].is_string()) return ordered_json::value_t::discarded;
                return item[name].get<std::string>();
            };
            auto name = text_or_null("name"), category = text_or_null("category"), preview = text_or_null("preview_url");
            if (name.is_discarded() || category.is_discarded() || preview.is_discarded()) co_return undecodable();
            ordered_json labels = ordered_json::object();
            if (item.contains("labels") && !item["labels"].is_null()) {
                if (!item["labels"].is_object()) co_return undecodable();
                // nlohmann::json keeps keys in ascending byte order.
                for (auto const& [k, v] : item["labels"].items()) {
                    // Labels end up as strings only: {"age": 30, "accent": null} becomes {"age":
                    // "30"}.
                    if (v.is_null()) continue;
                    labels[k] = v.is_string() ? v.get<std::string>() : v.dump();
                }
            }
            // The id stands in for a missing name, so "name" is a string in every entry; the sort
            // below reads it as one and would throw on null.
            voices.push_back({{"voiceId", id},
                              {"name", name.is_null() ? ordered_json(id) : name},
                              {"category", category},
                              {"previewUrl", preview},
                              {"labels", labels}});
        }
        // A member of the wrong type makes the page unreadable, like a malformed voice.
        bool more = false;
        if (auto it = doc.find("has_more"); it != doc.end()) {
            if (!it->is_boolean()) co_return undecodable();
            more = it->get<bool>();
        }
        // Clears the token that fetched this page, so that a page without one cannot cause the
        // same request again.
        token.reset();
        if (auto it = doc.find("next_page_token"); it != doc.end() && !it->is_null()) {
            if (!it->is_string()) co_return undecodable();
            token = it->get<std::string>();
        }
        // Both signs are needed to go on. With has_more but no token, the next request would fetch
        // the first page again.
        if (!more || !token || token->empty()) break;
    }
    auto premade = [](ordered_json const& v) { return v["category"].is_string() && v["category"] == "premade"; };
    // The category decides first, then the lowercased name: a cloned "Zeta" comes before the
    // premade "alto" and "Bass", in that order. Equal names keep the order in which the service
    // sent them.
    std::stable_sort(voices.begin(), voices.end(), [&](auto const& a, auto const& b) {
        if (premade(a) != premade(b)) return !premade(a);
        return unicode::lower(a["name"].template get<std::string>()) < unicode::lower(b["name"].template get<std::string>());
    });
    ordered_json out = ordered_json::array();
    for (auto& v : voices) out.push_back(std::move(v));
    co_return out;
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>>> speak_eleven(App& app, std::string text,
                                                                       std::optional<std::string> voice_id,
                                                                       std::optional<std::string> model) {
    auto said = unicode::trim(text);
    if (said.empty()) co_return AppError::coded(codes::tts_empty, "There is no text to speak.");
    auto current = settings::get(app);
    // Blank counts as not given at both levels: "  " from the caller and " abc " in the settings
    // give "abc". The result is never empty as long as the fallback is not.
    auto pick = [](std::optional<std::string> const& given, std::optional<std::string> const& stored, char const* fallback) {
        if (given) {
            auto t = unicode::trim(*given);
            if (!t.empty()) return t;
        }
        if (stored) {
            auto t = unicode::trim(*stored);
            if (!t.empty()) return t;
        }
        return std::string(fallback);
    };
    auto voice = pick(voice_id, current.voice.tts.elevenVoiceId, default_voice);
    // The id is put into the URL path unencoded, so only ASCII letters and digits may pass; a "/"
    // or "?" would change which address is asked. The test against 0x80 holds whatever the locale
    // counts as a letter.
    if (!std::all_of(voice.begin(), voice.end(), [](unsigned char c) { return std::isalnum(c) != 0 && c < 0x80; }))
        co_return AppError::coded(codes::eleven_voice_not_found,
                                  "The selected ElevenLabs voice id is invalid. Pick a voice in Settings → Voice.");
    auto chosen_model = pick(model, std::optional<std::string>(current.voice.tts.elevenModel), "eleven_flash_v2_5");
    // The language comes from the personality settings, not from the one chosen for speech
    // recognition.
    auto body = speech_body(said, chosen_model, value_name(current.personality.language));
    auto state = voice_state(app);
    auto key = eleven::load_api_key(*state, app, "Text to speech");
    if (!key) co_return std::move(key).release_error();
    auto header = eleven::key_header(*key);
    if (!header) co_return std::move(header).release_error();
    http::Request request;
    request.method = "POST";
    // Asks for MP3 at 44.1 kHz and 128 kbit/s, which is 16,000 bytes per second of speech, so ten
    // seconds take about 160,000 bytes. The Accept header below has to name the same kind of
    // audio.
    request.url = endpoints(app)->eleven_api + "/v1/text-to-speech/" + voice + "?output_format=mp3_44100_128";
    request.headers = {*header, "Accept: audio/mpeg", "Content-Type: application/json"};
    request.body = body.dump();
    request.total_limit = 90s;
    auto asked = send(app, std::move(request));
    auto answer = co_await std::move(asked);
    if (!answer) co_return std::move(answer).release_error();
    if (answer->status < 200 || answer->status > 299)
        co_return eleven::classify_api_error(*state, app, static_cast<std::uint16_t>(answer->status), answer->body,
                                             "text to speech");
    // A success status with no body is turned into an error, so a caller that gets a result has at
    // least one byte to play.
    if (answer->body.empty()) co_return AppError::coded(codes::eleven_error, "ElevenLabs returned no audio.");
    co_return std::vector<std::uint8_t>(answer->body.begin(), answer->body.end());
}

}  // namespace orvo::voice::tts
