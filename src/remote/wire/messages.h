// The messages two PCs exchange: the plain handshake messages (`Hello`) and, inside encrypted frames,
// `Ready`, `Request` and `Response`; their compact JSON forms, strict readers, device ids and Base64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/key_store.h"
#include "remote/wire/transport_error.h"
#include "system/ops/op.h"

namespace orvo::remote::wire {

enum class HelloKind { Pair, PairReply, PairConfirm, PairOk, Session, SessionReply, SessionConfirm, Error };

// One handshake message; only the fields of its kind are written or read.
struct Hello {
    HelloKind kind = HelloKind::Error;
    std::uint32_t v = 0;            // Pair, Session
    std::string controller_id;      // Pair, Session
    std::string controller_name;    // Pair, Session
    std::string agent_id;           // PairReply, SessionReply
    std::string agent_name;         // PairReply, SessionReply
    std::string spake;              // Pair, PairReply: Base64
    std::string nonce;              // Session, SessionReply: Base64
    std::string confirm;            // PairReply, PairConfirm, SessionReply, SessionConfirm: Base64
    std::string code;               // Error
    std::string message;            // Error

    static Hello pair(std::string id, std::string name, std::string spake);
    static Hello pair_reply(std::string id, std::string name, std::string spake, std::string confirm);
    static Hello pair_confirm(std::string confirm);
    static Hello pair_ok();
    static Hello session(std::string id, std::string name, std::string nonce);
    static Hello session_reply(std::string id, std::string name, std::string nonce, std::string confirm);
    static Hello session_confirm(std::string confirm);
    static Hello error(std::string code, std::string message);
};

// The tag as written on the wire ("pair" … "error").
std::string_view hello_kind(Hello const& hello);
// The failure for a hello that came at the wrong moment.
TransportError unexpected_hello(Hello const& hello);

std::string render_hello(Hello const& hello);
// One JSON object with a known tag, every key of its kind with its type, no key twice, only JSON white
// space after it; anything else is "handshake message is not valid".
TransportResult<Hello> parse_hello(std::string_view body);

struct Ready {
    bool ready = true;
    std::string name;
    std::string version;
};

struct Request {
    std::uint64_t id = 0;
    std::optional<system::ops::SystemOp> op;
    bool ping = false;
    bool unpair = false;
};

struct WireError {
    std::string code;
    std::string message;
};

struct Response {
    std::uint64_t id = 0;
    bool ok = false;
    std::optional<nlohmann::json> result;  // absent reads as null
    std::optional<WireError> error;
    bool pong = false;
};

std::string render_ready(Ready const& ready);
std::string render_request(Request const& request);
std::string render_response(Response const& response);
// The same, written over `out`, whose buffer is kept for the next message.
void render_request_into(std::string& out, Request const& request);
void render_request_into(std::string& out, std::uint64_t id, system::ops::SystemOp const& op);
void render_response_into(std::string& out, Response const& response);
// Each refuses with "message is not valid JSON": not one JSON value, a repeated key, a missing required
// key or a value of the wrong type. Unknown keys are ignored.
TransportResult<Ready> parse_ready(std::string_view plaintext);
TransportResult<Request> parse_request(std::string_view plaintext);
TransportResult<Response> parse_response(std::string_view plaintext);

// 8 to 64 characters of a–z, 0–9 and "-".
bool valid_device_id(std::string_view id);

// Trims white space and decodes canonical padded standard Base64 ("invalid base64").
TransportResult<platform::SecretText> decode_base64(std::string_view text);
// The same, requiring exactly 32 bytes ("expected 32 bytes").
TransportResult<platform::SecretText> decode_key32(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace orvo::remote::wire
