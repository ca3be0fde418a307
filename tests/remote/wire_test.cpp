#include <functional>
#include <string>
#include <vector>

#include <sys/ioctl.h>

#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "remote/limits.h"
#include "remote/wire/frame.h"
#include "remote/wire/messages.h"
#include "remote/wire/text.h"
#include "remote_fixture.h"

namespace orvo::remote {
namespace {

using namespace test;

std::string header(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

std::string pair_ok_body() { return R"({"t":"pairOk"})"; }

// What read_hello makes of bytes the peer wrote before closing its end; `marked`: the agent's reader,
// which reads what the kernel holds and marks it first.
TransportResult<wire::Hello> read_after(std::string const& bytes, bool close_after = true, bool marked = false) {
    asio::io_context io;
    auto link = connect_pair(io);
    asio::async_write(link.controller, asio::buffer(bytes), [&](boost::system::error_code, std::size_t) {
        if (close_after) link.controller.shutdown(asio::ip::tcp::socket::shutdown_send);
    });
    std::optional<TransportResult<wire::Hello>> out;
    std::function<void(bool)> const taking = [](bool) {};
    if (marked)
        spawn_into(io, wire::read_hello(link.agent, taking), out);
    else
        spawn_into(io, wire::read_hello(link.agent), out);
    run_all(io);
    return std::move(*out);
}

TEST(RemotePlainFrame, ReaderChecksTheAnnouncedSizeBeforeReadingABody) {
    struct Case {
        char const* name;
        std::string bytes;
        std::optional<std::string> refusal;  // none: reads a hello
    };
    std::string padded = R"({"t":"pairOk"})" + std::string(65'536 - 14, ' ');
    Case const cases[] = {
        {"length 0", header(0), "unexpected message from the other PC (handshake message has an invalid size)"},
        {"length 65,537 with no body sent", header(65'537),
         "unexpected message from the other PC (handshake message has an invalid size)"},
        {"length 65,536 accepted", header(65'536) + padded, std::nullopt},
        {"closed after 2 length bytes", header(14).substr(0, 2), "the connection was closed"},
        {"closed in the middle of a body", header(14) + pair_ok_body().substr(0, 6), "the connection was closed"},
    };
    for (bool marked : {false, true})
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (marked ? ", the agent's reader" : ""));
            auto read = read_after(c.bytes, true, marked);
            if (!c.refusal) {
                ASSERT_TRUE(read) << read.error().text();
                EXPECT_EQ(read->kind, wire::HelloKind::PairOk);
            } else {
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error().text(), *c.refusal);
            }
        }
}

// The agent's reader marks that it takes the peer's bytes while they still wait in the kernel, and that it
// waits again whenever a message has come only in part: whoever asks the kernel first and the mark second
// never finds a message that is neither there nor marked. Here the peer sends the next piece each time the
// reader says it waits.
TEST(RemotePlainFrame, TheAgentsReaderMarksBytesBeforeItTakesThemFromTheKernel) {
    asio::io_context io;
    auto link = connect_pair(io);
    auto frame = header(14) + pair_ok_body();
    std::vector<std::string> pieces{frame.substr(0, 2), frame.substr(2, 5), frame.substr(7)};
    std::size_t sent = 0;
    auto send_next = [&] { asio::write(link.controller, asio::buffer(pieces[sent++])); };
    std::vector<bool> marks;
    std::vector<int> unread_when_taken;
    std::function<void(bool)> const taking = [&](bool now) {
        marks.push_back(now);
        if (now) {
            int count = 0;
            ::ioctl(link.agent.native_handle(), FIONREAD, &count);
            unread_when_taken.push_back(count);
        } else if (sent < pieces.size()) {
            send_next();
        }
    };
    send_next();
    std::optional<TransportResult<wire::Hello>> read;
    spawn_into(io, wire::read_hello(link.agent, taking), read);
    run_all(io);
    ASSERT_TRUE(*read) << read->error().text();
    EXPECT_EQ((*read)->kind, wire::HelloKind::PairOk);
    // Two header bytes; two more (three of the body stay in the kernel); then the body.
    EXPECT_EQ(marks, (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(unread_when_taken, (std::vector<int>{2, 5, 14}));
}

TEST(RemotePlainFrame, WriterRefusesBodiesLongerThanAHello) {
    EXPECT_TRUE(wire::plain_frame(std::string(65'536, 'x')));
    auto refused = wire::plain_frame(std::string(65'537, 'x'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail(), "handshake message is too large");
}

TEST(RemotePlainFrame, HelloRoundTripsOverASocket) {
    asio::io_context io;
    auto link = connect_pair(io);
    auto sent = wire::Hello::pair_reply("agent-0001", "Den PC", "c3Bha2U=", "Y29uZmlybQ==");
    std::optional<TransportResult<void>> written;
    std::optional<TransportResult<wire::Hello>> read;
    spawn_into(io, wire::write_hello(link.agent, sent), written);
    spawn_into(io, wire::read_hello(link.controller), read);
    run_all(io);
    ASSERT_TRUE(*written);
    ASSERT_TRUE(*read);
    EXPECT_EQ(wire::render_hello(**read), wire::render_hello(sent));
    EXPECT_EQ(wire::render_hello(sent),
              R"({"t":"pairReply","agentId":"agent-0001","agentName":"Den PC","spake":"c3Bha2U=","confirm":"Y29uZmlybQ=="})");
}

TEST(RemoteHello, ParsesOnlyWellFormedMessages) {
    struct Case {
        char const* name;
        std::string body;
        bool valid;
    };
    Case const cases[] = {
        {"pairOk with CR LF after it", "{\"t\":\"pairOk\"}\r\n", true},
        {"pairOk with another character after it", "{\"t\":\"pairOk\"}x", false},
        {"unknown tag", R"({"t":"hello"})", false},
        {"tag in another case", R"({"t":"PairOk"})", false},
        {"pairConfirm with an unknown key", R"({"t":"pairConfirm","confirm":"AA==","extra":1})", true},
        {"pairConfirm without confirm", R"({"t":"pairConfirm"})", false},
        {"key given twice", R"({"t":"pairConfirm","confirm":"AA==","confirm":"AA=="})", false},
        {"session with v 7", R"({"t":"session","v":7,"controllerId":"a","controllerName":"b","nonce":"c"})", true},
        {"session with v -1", R"({"t":"session","v":-1,"controllerId":"a","controllerName":"b","nonce":"c"})", false},
        {"session with v 2^32",
         R"({"t":"session","v":4294967296,"controllerId":"a","controllerName":"b","nonce":"c"})", false},
        {"session with v as text", R"({"t":"session","v":"1","controllerId":"a","controllerName":"b","nonce":"c"})",
         false},
        {"not an object", R"(["pairOk"])", false},
        {"invalid UTF-8", "{\"t\":\"error\",\"code\":\"x\",\"message\":\"\xff\"}", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = wire::parse_hello(c.body);
        EXPECT_EQ(bool(parsed), c.valid);
        if (!parsed) {
            EXPECT_EQ(parsed.error().detail(), "handshake message is not valid");
        }
    }
}

TEST(RemoteBase64, KeysMustBeCanonicalAndExactly32Bytes) {
    std::string const bytes32(32, '\x5a');
    auto const text = wire::encode_base64(bytes32);
    auto decoded = wire::decode_key32(" " + text + "\n");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->str(), bytes32);

    struct Case {
        char const* name;
        std::string text;
        char const* detail;
    };
    std::string unpadded = text;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    std::string loose_bits = text;
    loose_bits[loose_bits.size() - 2] = 'l';  // spare low bits of the last character set
    Case const cases[] = {
        {"31 bytes", wire::encode_base64(std::string(31, 'a')), "expected 32 bytes"},
        {"33 bytes", wire::encode_base64(std::string(33, 'a')), "expected 32 bytes"},
        {"without padding", unpadded, "invalid base64"},
        {"non-zero spare bits", loose_bits, "invalid base64"},
        {"URL alphabet", "-_" + text.substr(2), "invalid base64"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = wire::decode_key32(c.text);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().detail(), c.detail);
    }
}

TEST(RemoteText, NamesAndRefusalsAreCleaned) {
    struct Case {
        char const* name;
        std::string got;
        std::string want;
    };
    Case const cases[] = {
        {"70 characters keep 64", wire::clean_name(std::string(70, 'n')), std::string(64, 'n')},
        {"only invisible characters", wire::clean_name("\u200b\u202e"), "PC"},
        {"spaces and a line feed trimmed", wire::clean_name("  Den PC\n"), "Den PC"},
        {"invisible characters do not count", wire::clean_name("\u200b" + std::string(64, 'a') + "b"),
         std::string(64, 'a')},
        {"tab becomes a space", wire::clean_text("two\twords", 300), "two words"},
        {"301 letters cut at 300", wire::clean_text(std::string(301, 'x'), 300), std::string(300, 'x') + "\u2026"},
        {"exactly 300 letters kept whole", wire::clean_text(std::string(300, 'x'), 300), std::string(300, 'x')},
        {"empty text", wire::clean_text("", 300), "Something went wrong."},
        {"refusal code", wire::clean_wire_error("wrong-code!_1", "m").code, "wrongcode_1"},
        {"refusal code capped at 40", wire::clean_wire_error(std::string(50, 'c'), "m").code, std::string(40, 'c')},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(RemoteDeviceId, AcceptsOnlyShortLowerCaseIds) {
    EXPECT_TRUE(wire::valid_device_id("abcd-123"));
    EXPECT_TRUE(wire::valid_device_id(std::string(64, 'a')));
    EXPECT_FALSE(wire::valid_device_id("abcd123"));
    EXPECT_FALSE(wire::valid_device_id(std::string(65, 'a')));
    EXPECT_FALSE(wire::valid_device_id("Abcd-123"));
    EXPECT_FALSE(wire::valid_device_id("abcd_123"));
}

// A peer may write a response as the list of its fields (id, ok, result, error, pong; the last three may
// be left off) and its error as [code, message]; the list reads like the object it stands for.
TEST(RemoteSessionMessages, AResponseReadsInItsArrayFormAsInItsObjectForm) {
    struct Case {
        char const* text;
        bool read;
        std::uint64_t id = 0;
        bool ok = false;
        bool pong = false;
        char const* code = nullptr;
    };
    std::vector<Case> const cases = {
        {R"([5,true,null,null,true])", true, 5, true, true},
        {R"( [5,true] )", true, 5, true, false},
        {R"([5,true,{"n":1}])", true, 5, true, false},
        {R"([6,false,null,{"code":"busy","message":"Busy."}])", true, 6, false, false, "busy"},
        {R"([6,false,null,["busy","Busy."],false])", true, 6, false, false, "busy"},
        {R"({"id":6,"ok":false,"error":["busy","Busy."]})", true, 6, false, false, "busy"},
        {R"([5])", false},
        {R"([])", false},
        {R"([5,true,null,null,true,1])", false},
        {R"([5,"yes"])", false},
        {R"([-5,true])", false},
        {R"([true,5])", false},
        {R"([6,false,null,["busy"]])", false},
        {R"([6,false,null,["busy","Busy.","more"]])", false},
        {R"([6,false,null,[1,"Busy."]])", false},
        {R"([5,true] x)", false},
        {R"([5,true,{"a":1,"a":2}])", false},
    };
    for (auto const& c : cases) {
        auto read = wire::parse_response(c.text);
        EXPECT_EQ(bool(read), c.read) << c.text;
        if (!read) {
            EXPECT_EQ(read.error().detail(), "message is not valid JSON") << c.text;
            continue;
        }
        EXPECT_EQ(read->id, c.id) << c.text;
        EXPECT_EQ(read->ok, c.ok) << c.text;
        EXPECT_EQ(read->pong, c.pong) << c.text;
        EXPECT_EQ(bool(read->error), c.code != nullptr) << c.text;
        if (read->error && c.code) {
            EXPECT_EQ(read->error->code, c.code) << c.text;
            EXPECT_EQ(read->error->message, "Busy.") << c.text;
        }
    }
    auto result = wire::parse_response(R"([5,true,{"n":1}])");
    ASSERT_TRUE(result && result->result);
    EXPECT_EQ((*result->result)["n"], 1);
}

TEST(RemoteSessionMessages, ReadersAreStrictAboutShapeButNotAboutExtras) {
    auto response = wire::parse_response(R"({"id":4,"ok":true})");
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->result);
    EXPECT_FALSE(response->error);
    EXPECT_FALSE(wire::parse_response(R"({"id":4})"));
    EXPECT_FALSE(wire::parse_response(R"({"id":4,"ok":true,"ok":false})"));
    EXPECT_FALSE(wire::parse_response(R"({"id":4,"ok":false,"error":{"code":"x"}})"));

    auto request = wire::parse_request(R"({"id":7,"op":{"op":"listWindows"},"later":1})");
    ASSERT_TRUE(request);
    ASSERT_TRUE(request->op);
    EXPECT_EQ(request->op->op, system::ops::Op::ListWindows);
    EXPECT_FALSE(request->ping);
    auto ping = wire::parse_request(R"({"id":8,"op":null,"ping":true})");
    ASSERT_TRUE(ping);
    EXPECT_FALSE(ping->op);
    EXPECT_TRUE(ping->ping);
    // A broken operation makes the whole request unreadable, in the reader's one sentence.
    auto broken = wire::parse_request(R"({"id":9,"op":{"op":"wait"}})");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().detail(), "message is not valid JSON");
    EXPECT_FALSE(wire::parse_request(R"({"id":9,"op":{"op":"mouseMove","x":1,"x":2,"y":3}})"));

    wire::Request out{.id = 3, .op = system::ops::SystemOp{.op = system::ops::Op::Info}, .ping = false};
    EXPECT_EQ(wire::render_request(out), R"({"id":3,"op":{"op":"info"}})");
    wire::Response answer{.id = 3, .ok = false, .error = wire::WireError{"busy", "Busy."}};
    EXPECT_EQ(wire::render_response(answer), R"({"id":3,"ok":false,"error":{"code":"busy","message":"Busy."}})");
}

// A session message is one JSON value read as strictly as a stored record; each of these is refused, and
// the result of a response comes through with its values as sent.
TEST(RemoteSessionMessages, MessagesThatAreNotStrictJsonAreRefused) {
    std::string deep = R"({"id":1,"ok":true,"result":)" + std::string(600, '[') + std::string(600, ']') + "}";
    struct Case {
        char const* why;
        std::string text;
    };
    std::vector<Case> const refused = {
        {"a byte-order mark", "\xEF\xBB\xBF{\"id\":1,\"ok\":true}"},
        {"a repeated key inside the result", R"({"id":1,"ok":true,"result":{"a":1,"b":{"c":1,"c":2}}})"},
        {"a number too large for a double", R"({"id":1,"ok":true,"result":1e999})"},
        {"a lone surrogate escape", R"({"id":1,"ok":true,"result":"\ud800"})"},
        {"invalid UTF-8", "{\"id\":1,\"ok\":true,\"result\":\"\xC3\x28\"}"},
        {"a second value", R"({"id":1,"ok":true} {})"},
        {"a signed id", R"({"id":-1,"ok":true})"},
        {"a fractional id", R"({"id":1.5,"ok":true})"},
        {"a list at the top", R"([{"id":1,"ok":true}])"},
        {"a comment", R"({"id":1,/* */"ok":true})"},
        {"a negative zero id", R"({"id":-0,"ok":true})"},
        {"an id with a leading zero", R"({"id":01,"ok":true})"},
        {"an id past 64 bits", R"({"id":18446744073709551616,"ok":true})"},
        {"an id with an exponent", R"({"id":1e2,"ok":true})"},
        {"a number run into a letter", R"({"id":12x,"ok":true})"},
        {"a number cut short", R"({"id":1,"ok":true,"result":-})"},
        {"nesting deeper than any record", deep},
    };
    for (auto const& c : refused) {
        auto read = wire::parse_response(c.text);
        EXPECT_FALSE(read) << c.why;
        if (!read) {
            EXPECT_EQ(read.error().detail(), "message is not valid JSON") << c.why;
        }
    }
    EXPECT_FALSE(wire::parse_request(R"({"id":2,"op":{"op":"info","op":"info"}})"));

    auto read = wire::parse_response(R"( {"id":18446744073709551615,"ok":true,"result":{"n":-3,"f":0.25,"s":"\u00e9"}} )");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, 18446744073709551615u);
    EXPECT_EQ(read->result->dump(), R"({"f":0.25,"n":-3,"s":"é"})");
}

// The values of a message come out as the JSON library reads them, each number with the library's kind.
TEST(RemoteSessionMessages, ValuesComeOutAsTheJsonLibraryReadsThem) {
    std::function<bool(nlohmann::json const&, nlohmann::json const&)> same = [&](auto const& a, auto const& b) {
        if (a.type() != b.type() || a.size() != b.size()) return false;
        if (a.is_object()) {
            for (auto const& [key, value] : a.items())
                if (!b.contains(key) || !same(value, b.at(key))) return false;
            return true;
        }
        if (a.is_array()) {
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!same(a[i], b[i])) return false;
            return true;
        }
        return a == b;
    };
    std::vector<std::string> const results = {
        "0", "7", "-7", "-0", "9223372036854775807", "9223372036854775808", "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1234567890123456789",
        "12345678901234567890", "0.5", "-0.0", "1e2", "1E-2", "2.5e+3", "1e-400", "true", "false", "null", R"("")",
        R"("a\"b\\c\/d\b\f\n\r\t\u0000\u00e9\ud83d\ude00")", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "[]", "{}",
        R"([1,[2,[3,{}]],{"a":[]}])", R"({"z":1,"a":{"m":[0.1,-2,"x"],"b":null}})", " [ 1 , 2 ] "};
    for (auto const& result : results) {
        auto read = wire::parse_response(R"({"id":1,"ok":true,"result":)" + result + "}");
        ASSERT_TRUE(read) << result;
        auto expected = nlohmann::json::parse(result);
        EXPECT_TRUE(same(*read->result, expected)) << result << " read as " << read->result->dump();
    }
}

// What a message may hold is bounded by what its operations need, so a peer cannot make a reader build a
// tree many times the size of the message, and a request is never larger than a request needs to be.
TEST(RemoteSessionMessages, MessagesHoldNoMoreThanTheirOperationsNeed) {
    auto list_of = [](std::size_t n, std::string_view item) {
        std::string out = "[";
        for (std::size_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + std::string(item);
        return out + "]";
    };
    // Every installed app of a large PC and a full UI tree are read; a 16 MiB frame of small values is not.
    EXPECT_TRUE(wire::parse_response(R"({"id":1,"ok":true,"result":{"apps":)" +
                                     list_of(5000, R"({"name":"App","path":"C:/Apps/A.exe"})") + "}}"));
    auto flood = wire::parse_response(R"({"id":1,"ok":true,"result":)" + list_of(8'000'000, "0") + "}");
    ASSERT_FALSE(flood);
    EXPECT_EQ(flood.error().detail(), "message is not valid JSON");

    std::string typed(500'000, 'a');
    auto long_text = wire::parse_request(R"({"id":2,"op":{"op":"typeText","text":")" + typed + R"("}})");
    ASSERT_TRUE(long_text);
    EXPECT_EQ(long_text->op->text.size(), typed.size());
    std::string too_long(limits::max_request_bytes, 'a');
    EXPECT_FALSE(wire::parse_request(R"({"id":2,"op":{"op":"typeText","text":")" + too_long + R"("}})"));
    std::string extras = R"({"id":3,"op":{"op":"info"})";
    for (int i = 0; i < 300; ++i) extras += ",\"x" + std::to_string(i) + "\":0";
    EXPECT_FALSE(wire::parse_request(extras + "}")) << "a request of hundreds of values is no request";

    std::string hello = R"({"t":"pairOk","x":)" + list_of(100, "0") + "}";
    EXPECT_FALSE(wire::parse_hello(hello));
}

// A member's key is compared after its value is read; a value holding longer keys than any before must not
// take the key away from under the comparison (under ASan the first case read freed memory). The first
// message is kept as a fuzz regression input as it is.
TEST(RemoteSessionMessages, AKeyIsStillItselfAfterItsValueHeldLongerKeys) {
    std::string const a44(44, 'a'), b82(82, 'b');
    auto nested = R"({")" + b82 + R"(":1})";
    auto request = wire::parse_request(R"({")" + a44 + R"(":1,"id":1,"xy":)" + nested + "}");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, 1u);
    EXPECT_FALSE(request->op);
    EXPECT_FALSE(wire::parse_response(R"({")" + a44 + R"(":1,"id":1,"xy":)" + nested + "}")) << "no ok";
    struct Case {
        char const* why;
        std::string text;
        bool read;
    };
    std::vector<Case> const responses = {
        {"an unknown key after the known ones", R"({")" + a44 + R"(":1,"id":1,"ok":true,"xy":)" + nested + "}", true},
        {"the id holding an object", R"({")" + a44 + R"(":1,"ok":true,"id":)" + nested + "}", false},
        {"pong holding an object", R"({")" + a44 + R"(":1,"id":1,"ok":true,"pong":)" + nested + "}", false},
        {"ok holding an object", R"({")" + a44 + R"(":1,"id":1,"ok":)" + nested + "}", false},
        {"a result of long keys, then the id", R"({")" + a44 + R"(":1,"ok":true,"result":)" + nested + R"(,"id":3})", true},
    };
    for (auto const& c : responses) EXPECT_EQ(bool(wire::parse_response(c.text)), c.read) << c.why;
    auto ping = wire::parse_request(R"({")" + a44 + R"(":1,"id":2,"ping":true,"zz":)" + nested + "}");
    ASSERT_TRUE(ping);
    EXPECT_TRUE(ping->ping);
    EXPECT_FALSE(wire::parse_request(R"({")" + a44 + R"(":1,"id":2,"unpair":)" + nested + "}"));
}

// A paired PC may answer with as many top-level keys as a response holds values: each key is looked up
// once. The first message is kept as a fuzz regression input; the second makes every comparison of a
// key with an earlier one walk 150 bytes, which over 100,000 keys would take far past the suite's limit.
TEST(RemoteSessionMessages, ResponsesWithAHundredThousandKeysAreReadInOnePass) {
    auto keys = [](std::size_t n, std::string const& prefix, std::string const& repeat = "") {
        std::string out = R"({"id":1,"ok":true)";
        for (std::size_t i = 0; i + 2 < n; ++i) out += fmt::format(R"(,"{}{:06}":0)", prefix, i);
        if (!repeat.empty()) out += fmt::format(R"(,"{}":0)", repeat);
        return out + "}";
    };
    // 100,000 keys are one value more than a response may hold, found only at the last one.
    auto refused = wire::parse_response(keys(100'000, "k"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail(), "message is not valid JSON");
    std::string const prefix(144, 'p');
    auto read = wire::parse_response(keys(99'999, prefix));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, 1u);
    EXPECT_TRUE(read->ok);
    EXPECT_FALSE(wire::parse_response(keys(99'998, prefix, prefix + "000017"))) << "the repeat at the end";
}

TEST(RemoteTransportError, DisconnectsAreTold) {
    namespace ae = boost::asio::error;
    EXPECT_TRUE(transport::is_disconnect(TransportError::closed()));
    EXPECT_TRUE(transport::is_disconnect(TransportError::io(ae::connection_reset)));
    EXPECT_TRUE(transport::is_disconnect(TransportError::io(ae::broken_pipe)));
    EXPECT_FALSE(transport::is_disconnect(TransportError::io(ae::host_unreachable)));
    EXPECT_FALSE(transport::is_disconnect(TransportError::timed_out()));
    EXPECT_FALSE(transport::is_disconnect(TransportError::channel(ChannelFault::AuthFailed)));
}

}  // namespace
}  // namespace orvo::remote
