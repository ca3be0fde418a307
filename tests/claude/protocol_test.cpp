#include "claude/protocol.h"

#include <gtest/gtest.h>

namespace orvo::claude::protocol {
namespace {

Json j(std::string_view text) { return Json::parse(text); }

TEST(StreamJsonLines, AreByteExact) {
    struct Case {
        char const* name;
        std::string line;
        std::string_view expected;
    };
    std::vector<Json> content{
        j(R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw=="}})"),
        j(R"({"type":"text","text":"Grüße \"quoted\"\nnext\u0001 / done"})"),
    };
    Case const cases[] = {
        {"user turn with an image and text", user_message_line("3f1c2d4e-0000-4000-8000-000000000001", content),
         R"({"client_composed":true,"message":{"content":[{"source":{"data":"iVBORw==","media_type":"image/png","type":"base64"},"type":"image"},{"text":"Grüße \"quoted\"\nnext\u0001 / done","type":"text"}],"role":"user"},"parent_tool_use_id":null,"type":"user","uuid":"3f1c2d4e-0000-4000-8000-000000000001"})"
         "\n"},
        {"user turn with an empty uuid and no content", user_message_line("", {}),
         R"({"client_composed":true,"message":{"content":[],"role":"user"},"parent_tool_use_id":null,"type":"user","uuid":""})"
         "\n"},
        {"allow keeps the input unchanged",
         permission_allow_line("req-7", j(R"({"url":"https://example.com","b":[1,2.5,null],"a":{"z":1,"y":"é"}})")),
         R"({"response":{"request_id":"req-7","response":{"behavior":"allow","updatedInput":{"a":{"y":"é","z":1},"b":[1,2.5,null],"url":"https://example.com"}},"subtype":"success"},"type":"control_response"})"
         "\n"},
        {"deny", permission_deny_line("42", "The owner declined this action."),
         R"({"response":{"request_id":"42","response":{"behavior":"deny","interrupt":false,"message":"The owner declined this action."},"subtype":"success"},"type":"control_response"})"
         "\n"},
        {"interrupt", interrupt_line("int-0b6f6f7c-4a57-4c53-9a43-2f0f8f0e3d11"),
         R"({"request":{"subtype":"interrupt"},"request_id":"int-0b6f6f7c-4a57-4c53-9a43-2f0f8f0e3d11","type":"control_request"})"
         "\n"},
        {"initialize", initialize_line(),
         R"({"request":{"subtype":"initialize"},"request_id":"init-1","type":"control_request"})"
         "\n"},
        {"control error", control_error_line("9"),
         R"({"response":{"error":"unsupported control request","request_id":"9","subtype":"error"},"type":"control_response"})"
         "\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.line, c.expected);
    }
}

TEST(StreamJsonParse, SelectsTheVariantByType) {
    struct Case {
        char const* name;
        std::string_view line;
        std::size_t variant;
        std::function<void(StreamEvent const&)> check;
    };
    Case const cases[] = {
        {"init without members", R"({"type":"system","subtype":"init"})", 0,
         [](auto const& e) {
             auto const& s = std::get<SystemInit>(e);
             EXPECT_EQ(s.session_id, "");
             EXPECT_FALSE(s.model);
             EXPECT_FALSE(s.apiKeySource);
         }},
        {"init with members", R"({"type":"system","subtype":"init","session_id":"s1","model":"m","apiKeySource":7})", 0,
         [](auto const& e) {
             auto const& s = std::get<SystemInit>(e);
             EXPECT_EQ(s.session_id, "s1");
             EXPECT_EQ(s.model, "m");
             EXPECT_FALSE(s.apiKeySource);
         }},
        {"other system subtype keeps the line", R"({"type":"system","subtype":"compact_boundary","x":1})", 1,
         [](auto const& e) {
             auto const& s = std::get<System>(e);
             EXPECT_EQ(s.subtype, "compact_boundary");
             EXPECT_EQ(s.raw, j(R"({"type":"system","subtype":"compact_boundary","x":1})"));
         }},
        {"system without subtype", R"({"type":"system"})", 1,
         [](auto const& e) { EXPECT_EQ(std::get<System>(e).subtype, ""); }},
        {"stream event", R"({"type":"stream_event","parent_tool_use_id":"t1","event":{"type":"content_block_delta"}})", 2,
         [](auto const& e) {
             auto const& s = std::get<Stream>(e);
             EXPECT_EQ(s.parent_tool_use_id, "t1");
             EXPECT_EQ(s.event, j(R"({"type":"content_block_delta"})"));
         }},
        {"stream event without event", R"({"type":"stream_event","parent_tool_use_id":5})", 2,
         [](auto const& e) {
             EXPECT_TRUE(std::get<Stream>(e).event.is_null());
             EXPECT_FALSE(std::get<Stream>(e).parent_tool_use_id);
         }},
        {"assistant with synthetic model", R"({"type":"assistant","message":{"model":"<synthetic>"}})", 3,
         [](auto const& e) { EXPECT_TRUE(std::get<Assistant>(e).api_error); }},
        {"assistant flag", R"({"type":"assistant","is_api_error_message":true,"error":"rate_limit"})", 3,
         [](auto const& e) {
             EXPECT_TRUE(std::get<Assistant>(e).api_error);
             EXPECT_EQ(std::get<Assistant>(e).error, "rate_limit");
         }},
        {"assistant flag that is a text", R"({"type":"assistant","isApiErrorMessage":"true","message":{"model":"x"}})", 3,
         [](auto const& e) { EXPECT_FALSE(std::get<Assistant>(e).api_error); }},
        {"user", R"({"type":"user","message":{"role":"user"},"parent_tool_use_id":"p"})", 4,
         [](auto const& e) {
             EXPECT_EQ(std::get<User>(e).parent_tool_use_id, "p");
             EXPECT_EQ(std::get<User>(e).message, j(R"({"role":"user"})"));
         }},
        {"numeric request id", R"({"type":"control_request","request_id":42,"request":{"subtype":"can_use_tool"}})", 6,
         [](auto const& e) {
             EXPECT_EQ(std::get<ControlRequest>(e).request_id, "42");
             EXPECT_EQ(std::get<ControlRequest>(e).request, j(R"({"subtype":"can_use_tool"})"));
         }},
        {"request without id", R"({"type":"control_request"})", 6,
         [](auto const& e) {
             EXPECT_EQ(std::get<ControlRequest>(e).request_id, "");
             EXPECT_TRUE(std::get<ControlRequest>(e).request.is_null());
         }},
        {"request id of another type", R"({"type":"control_request","request_id":[1]})", 6,
         [](auto const& e) { EXPECT_EQ(std::get<ControlRequest>(e).request_id, ""); }},
        {"cancel", R"({"type":"control_cancel_request","request_id":"abc"})", 7,
         [](auto const& e) { EXPECT_EQ(std::get<ControlCancel>(e).request_id, "abc"); }},
        {"control response keeps the line", R"({"type":"control_response","response":{}})", 8,
         [](auto const& e) { EXPECT_EQ(std::get<ControlResponse>(e).raw, j(R"({"type":"control_response","response":{}})")); }},
        {"rate limit", R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed"}})", 9,
         [](auto const& e) { EXPECT_EQ(std::get<RateLimit>(e).rate_limit_info, j(R"({"status":"allowed"})")); }},
        {"unknown type", R"({"type":"keep_alive"})", 10,
         [](auto const& e) { EXPECT_EQ(std::get<Other>(e).type, "keep_alive"); }},
        {"type is case-sensitive", R"({"type":"User"})", 10,
         [](auto const& e) { EXPECT_EQ(std::get<Other>(e).type, "User"); }},
        {"type not a text", R"({"type":3})", 10, [](auto const& e) { EXPECT_EQ(std::get<Other>(e).type, ""); }},
        {"no type", R"({"x":1})", 10, [](auto const& e) { EXPECT_EQ(std::get<Other>(e).type, ""); }},
        {"array line", R"([{"type":"user"}])", 10, [](auto const& e) { EXPECT_EQ(std::get<Other>(e).type, ""); }},
        {"number line", "7", 10, [](auto const& e) { EXPECT_EQ(std::get<Other>(e).type, ""); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto event = parse_line(j(c.line));
        ASSERT_EQ(event.index(), c.variant);
        c.check(event);
    }
}

TEST(StreamJsonParse, ReadsResultFields) {
    auto full = std::get<protocol::Result>(parse_line(j(R"({
        "type":"result","subtype":"success","is_error":true,"total_cost_usd":1,"duration_ms":1234,
        "api_error_status":429,"errors":["a",3,"b"],"result":"done","terminal_reason":"max_turns","session_id":"s",
        "usage":{"input_tokens":10,"cache_creation_input_tokens":5,"cache_read_input_tokens":100,"output_tokens":7}})")));
    EXPECT_EQ(full.subtype, "success");
    EXPECT_TRUE(full.is_error);
    EXPECT_EQ(full.total_cost_usd, 1.0);
    EXPECT_EQ(full.duration_ms, 1234u);
    EXPECT_EQ(full.api_error_status, 429u);
    EXPECT_EQ(full.errors, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(full.result, "done");
    EXPECT_EQ(full.terminal_reason, "max_turns");
    EXPECT_EQ(full.session_id, "s");
    EXPECT_EQ(full.input_tokens, 115u);
    EXPECT_EQ(full.output_tokens, 7u);

    // Counts that are negative, fractional or written with an exponent are absent; so are mistyped members.
    auto odd = std::get<protocol::Result>(parse_line(j(R"({
        "type":"result","is_error":"true","duration_ms":12.5,"api_error_status":-3,"total_cost_usd":"1",
        "errors":"a","result":5,"usage":{"input_tokens":1e2,"cache_read_input_tokens":4,"output_tokens":-1}})")));
    EXPECT_FALSE(odd.is_error);
    EXPECT_FALSE(odd.duration_ms);
    EXPECT_FALSE(odd.api_error_status);
    EXPECT_FALSE(odd.total_cost_usd);
    EXPECT_TRUE(odd.errors.empty());
    EXPECT_FALSE(odd.result);
    EXPECT_EQ(odd.subtype, "");
    EXPECT_EQ(odd.input_tokens, 4u);
    EXPECT_EQ(odd.output_tokens, 0u);

    auto bare = std::get<protocol::Result>(parse_line(j(R"({"type":"result","duration_ms":-3})")));
    EXPECT_EQ(bare.input_tokens, 0u);
    EXPECT_EQ(bare.output_tokens, 0u);
    EXPECT_FALSE(bare.duration_ms);
}

TEST(StreamJsonFrame, SkipsWhatIsNotAnObjectLine) {
    struct Case {
        char const* name;
        std::string_view line;
        bool parsed;
    };
    Case const cases[] = {
        {"object", R"({"type":"user"})", true},
        {"object with white space and CR", " \t{\"type\":\"user\"}\r", true},
        {"blank", "   ", false},
        {"empty", "", false},
        {"log text", "Starting up...", false},
        {"array", R"([{"type":"user"}])", false},
        {"truncated JSON", R"({"type":"us)", false},
        {"trailing junk", R"({"type":"user"} x)", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_frame(c.line).has_value(), c.parsed);
    }
    // A line nested far too deep is dropped like broken JSON, not built.
    auto deep = R"({"type":"user","message":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(parse_frame(deep));
}

TEST(StreamJsonFrame, MendsTextCutInsideACharacter) {
    struct Case {
        char const* name;
        std::string line;
        std::string text;
    };
    Case const cases[] = {
        {"invalid UTF-8 byte", "{\"t\":\"a\xff b\"}", "a\uFFFD b"},
        {"lone high surrogate at the end", R"({"t":"cut \ud83d"})", "cut \uFFFD"},
        {"lone low surrogate", R"({"t":"\ude00x"})", "\uFFFDx"},
        {"a pair stays whole", R"({"t":"\ud83d\ude00 \ud800"})", "\U0001F600 \uFFFD"},
        {"an escaped backslash before u is text", R"({"t":"\\ud800 \ud800"})", "\\ud800 \uFFFD"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = parse_frame(c.line);
        ASSERT_TRUE(value);
        EXPECT_EQ((*value)["t"], c.text);
    }
}

TEST(StreamJsonText, ContentText) {
    struct Case {
        char const* name;
        Json content;
        std::size_t limit;
        std::string expected;
    };
    std::string long_text(2500, 'a');
    Case const cases[] = {
        {"null", nullptr, 2000, ""},
        {"text trimmed", "  hi \n", 2000, "hi"},
        {"blocks", j(R"([{"type":"image"},{"type":"tool_use","id":"x"},"hi",{"type":"text","text":""},{"text":"no type"},5])"),
         2000, "[image]\n[tool_use]\nhi"},
        {"text block with a non-text text", j(R"([{"type":"text","text":3},{"type":"text","text":"ok"}])"), 2000, "ok"},
        {"empty array", Json::array(), 2000, ""},
        {"number", 5, 2000, "5"},
        {"object", j(R"({"b":1,"a":true})"), 2000, R"({"a":true,"b":1})"},
        {"cut at the limit", long_text, 2000, std::string(2000, 'a') + "\u2026"},
        {"exactly the limit", std::string(1000, 'a'), 1000, std::string(1000, 'a')},
        {"cut counts characters, not bytes", "ééééé", 3, "ééé\u2026"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(content_text(c.content, c.limit), c.expected);
    }
}

TEST(StreamJsonText, TextBlocksYieldEveryTextMember) {
    auto blocks = j(R"([{"type":"text","text":"a"},{"text":"b"},{"type":"text"},{"type":"image","text":5},"c"])");
    EXPECT_EQ(text_blocks(blocks), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_TRUE(text_blocks(j("{}")).empty());
}

TEST(StreamJsonText, ResultErrorText) {
    protocol::Result r;
    r.result = "   ";
    r.errors = {"  first ", "", "third"};
    EXPECT_EQ(result_error_text(r), "first \u00b7 third");
    r.result = "  boom  ";
    EXPECT_EQ(result_error_text(r), "boom");
    r.result.reset();
    r.errors = {" ", ""};
    EXPECT_EQ(result_error_text(r), std::nullopt);
}

TEST(StreamJsonText, TerminalReasonText) {
    EXPECT_EQ(terminal_reason_text("max_turns"), "Claude stopped because the turn hit its step limit.");
    EXPECT_EQ(terminal_reason_text("rapid_refill_breaker"),
              "You've reached a usage limit \u2014 please wait a bit and try again.");
    EXPECT_EQ(terminal_reason_text("malformed_tool_use_exhausted"),
              "Claude kept producing invalid tool calls and gave up.");
    EXPECT_EQ(terminal_reason_text("aborted_streaming"), std::nullopt);
    EXPECT_EQ(terminal_reason_text("MAX_TURNS"), std::nullopt);
}

}  // namespace
}  // namespace orvo::claude::protocol
