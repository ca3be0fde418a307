/*
 * Runs the real server inside a test application and talks to it over loopback sockets, checking
 * status, headers and body bytes. One fixture uses the server that normal setup starts; the other
 * puts its own connection limits in the application state before setup, because the server takes
 * them when it starts. Both read the port and token from the endpoint holder. The tests go from
 * access checks and message handling to framing, the lab route, timeouts, full connection tables,
 * blocking tools and a shortage of descriptors. Two tests call the origin check and the quick
 * reader directly.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "chat/engine/mcp_endpoint.h"
#include "core/app.h"
#include "common/log.h"
#include "lab/orchestrator/orchestrator.h"
#include "lib/setup.h"
#include "mcp/jsonrpc.h"
#include "mcp/run_registry.h"
#include "mcp/server.h"
#include "mcp/tools/dispatcher.h"
#include "settings/settings.h"
#include "support/await.h"
#include "support/processes.h"
#include "support/harness.h"

namespace orvo::mcp {
namespace {

using chat::engine::McpEndpoint;
using chat::engine::McpEndpointHolder;
using nlohmann::json;
using test::HttpClient;
using test::HttpReply;
using test::RawConnection;
using namespace std::chrono_literals;

// Fixture for a server with its ordinary limits. The application has run its setup by the time the
// constructor body starts, so the endpoint is already published there.
class McpServer : public ::testing::Test {
protected:
    McpServer() {
        auto holder = t_.app().state().try_get<McpEndpointHolder>();
        // Throws when no endpoint was published, which fails the test before it sends a request.
        endpoint_ = holder->get().value();
    }
    std::string bearer() const { return "Bearer " + endpoint_.token; }
    // Adds the full token only when the caller gave no Authorization header. A value that asks for
    // the header to be left out counts as given, so tests without a token can use this helper too.
    HttpReply post(std::string const& body, std::map<std::string, std::string> headers = {},
                   std::string const& path = "/tools") {
        if (!headers.count("Authorization"))
            headers["Authorization"] = bearer();
        return client_.send("POST", path, body, headers);
    }
    // For messages that must be answered with 200. It uses the full token; tests of other callers
    // need a sender of their own.
    json rpc(json const& message) {
        auto reply = post(message.dump());
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body);
    }

    // The order of these members matters: client_ asks t_ for the port while it is being built,
    // and it is destroyed before the application that runs the server.
    orvo::test::TestApp t_;
    McpEndpoint endpoint_;
    HttpClient client_{t_.app().state().try_get<McpEndpointHolder>()->get()->port};
};

TEST_F(McpServer, PublishesAFreshTokenAndPort) {
    EXPECT_NE(endpoint_.port, 0);
    // Sixty-four characters from the hexadecimal alphabet, which is 32 bytes written out.
    ASSERT_EQ(endpoint_.token.size(), 64u);
    EXPECT_EQ(endpoint_.token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // A second start binds nothing and answers the first port.
    auto again = serve(t_.app());
    ASSERT_TRUE(again);
    // The holder must also keep its token, otherwise callers that were given the first one would
    // be locked out by a second start.
    EXPECT_EQ(*again, endpoint_.port);
    EXPECT_EQ(t_.app().state().try_get<McpEndpointHolder>()->get()->token, endpoint_.token);
}

TEST_F(McpServer, BearerTokenMustMatchExactly) {
    auto ping = json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}.dump();
    // Each row changes one detail of a valid header. The comparison covers the whole value, scheme
    // and blank included, so a correct token after a lower-case scheme or a second blank is
    // refused like a wrong one.
    struct Case {
        char const* name;
        std::string authorization;
        int status;
    } const cases[] = {
        {"exact", bearer(), 200},
        {"lower-case scheme", "bearer " + endpoint_.token, 401},
        {"two spaces after the scheme", "Bearer  " + endpoint_.token, 401},
        {"token with a trailing character", bearer() + "0", 401},
        {"wrong token", "Bearer " + std::string(64, 'a'), 401},
        {"token alone", endpoint_.token, 401},
        {"missing", "\x01omit", 401},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = post(ping, {{"Authorization", c.authorization}});
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 401) {
            // The empty body gives no hint of which part of the header did not match.
            EXPECT_EQ(reply.body, "");
            EXPECT_EQ(reply.headers["www-authenticate"], "Bearer");
        }
    }
}

TEST_F(McpServer, OriginAndHostChecks) {
    auto ping = json{{"id", 1}, {"method", "ping"}}.dump();
    // The token lets a caller in, but a web page could still reach a loopback port through the
    // browser, so Origin and Host are checked as well. Origin must be loopback or null, with at
    // most a port after the host. Host must name this machine and this port; a page whose own
    // domain was made to resolve to loopback still sends that domain here. The row with a wrong
    // token gets 401, so the token is checked before the origin.
    struct Case {
        char const* name;
        std::map<std::string, std::string> headers;
        int status;
    } const cases[] = {
        {"vite dev server", {{"Origin", "http://localhost:5173"}}, 200},
        {"loopback ip", {{"Origin", "http://127.0.0.1"}}, 200},
        {"ipv6 loopback", {{"Origin", "http://[::1]:80"}}, 200},
        {"upper case", {{"Origin", "HTTPS://LOCALHOST"}}, 200},
        {"null", {{"Origin", "null"}}, 200},
        {"look-alike host", {{"Origin", "http://localhost.example"}}, 403},
        {"with a path", {{"Origin", "http://localhost:80/"}}, 403},
        {"empty port", {{"Origin", "http://localhost:"}}, 403},
        {"file scheme", {{"Origin", "file://x"}}, 403},
        {"spaces only", {{"Origin", "   "}}, 403},
        {"byte past ASCII", {{"Origin", "http://localhost\xff"}}, 403},
        {"wrong token beats bad origin", {{"Origin", "http://evil.example"}, {"Authorization", "Bearer x"}}, 401},
        {"localhost host", {{"Host", "localhost:" + std::to_string(endpoint_.port)}}, 200},
        {"rebound host name", {{"Host", "evil.example:" + std::to_string(endpoint_.port)}}, 403},
        {"host on another port", {{"Host", "127.0.0.1:1"}}, 403},
        {"no host", {{"Host", "\x01omit"}}, 403},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(post(ping, c.headers).status, c.status);
    }
}

TEST(OriginAllowed, AbsentOriginPassesUnreadableIsRefused) {
    // Programs other than browsers normally send no Origin, so its absence cannot be a reason to
    // refuse.
    EXPECT_TRUE(origin_allowed(std::nullopt));
    // The delete character, a control character and bytes past ASCII are refused wherever they
    // stand, even after an otherwise accepted origin.
    for (std::string_view unreadable : {"\x7f", "http://localhost\x01", "http://localhost:3000\xc3\xa9", "\x80"})
        EXPECT_FALSE(origin_allowed(unreadable)) << unreadable;
    // Tabs and blanks around the value are trimmed before it is judged, so a tab there is not
    // treated as a forbidden control character.
    EXPECT_TRUE(origin_allowed("\thttp://127.0.0.1:8\t"));
    // An empty header is not an absent one: it is present and names no allowed origin.
    EXPECT_FALSE(origin_allowed(""));
    EXPECT_FALSE(origin_allowed("http:/"));
    EXPECT_TRUE(origin_allowed(" http://localhost:3000 "));
    // After the closing bracket only a port may follow.
    EXPECT_FALSE(origin_allowed("http://[::1]x"));
}

TEST_F(McpServer, RoutesAndMethods) {
    auto get = client_.send("GET", "/tools", "", {{"Authorization", bearer()}});
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.headers["allow"], "POST");
    EXPECT_EQ(get.body, "");
    // These carry no token and still get 405 instead of 401, so on this route the method is
    // settled before the caller is identified.
    for (char const* method : {"HEAD", "DELETE", "PUT"})
        EXPECT_EQ(client_.send(method, "/lab/tools", "", {}).status, 405) << method;
    // Paths are compared whole, and a slash at the end or a query makes a different one. The token
    // is valid here, so 404 is about the path alone.
    EXPECT_EQ(post("{}", {}, "/").status, 404);
    EXPECT_EQ(post("{}", {}, "/tools/").status, 404);
    EXPECT_EQ(post("{}", {}, "/tools?x=1").status, 404);
}

TEST_F(McpServer, BodyOverTheLimitIsRefused) {
    // The head announces 2,097,153 bytes, one past the limit, and no body follows. The answer can
    // therefore come only from the announced length.
    std::string head = "POST /tools HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(endpoint_.port) +
                       "\r\nAuthorization: " + bearer() + "\r\nContent-Length: " + std::to_string(2 * 1024 * 1024 + 1) +
                       "\r\n\r\n";
    auto reply = client_.send_raw(head);
    EXPECT_EQ(reply.status, 413);
    // Exactly the limit is read.
    HttpClient fresh(endpoint_.port);
    std::string padded = json{{"id", 1}, {"method", "ping"}}.dump();
    // JSON allows blanks after the value, so the ping can be padded to exactly 2,097,152 bytes and
    // remain a valid message.
    padded += std::string(2 * 1024 * 1024 - padded.size(), ' ');
    EXPECT_EQ(fresh.send("POST", "/tools", padded, {{"Authorization", bearer()}}).status, 200);
}

TEST_F(McpServer, ParseErrorsNotificationsAndBatches) {
    auto bad = post("{not json");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
    // The same broken body without a token gets 401: the caller is checked before the body is
    // parsed.
    EXPECT_EQ(post("{not json", {{"Authorization", "\x01omit"}}).status, 401);

    // Messages that expect no answer. A null id is treated like a missing one, and a batch made up
    // of notifications has no answer either, not even an empty array.
    struct Case {
        char const* name;
        json body;
    } const silent[] = {
        {"no id", {{"method", "ping"}}},
        {"null id", {{"id", nullptr}, {"method", "ping"}}},
        {"two notifications", json::array({{{"method", "a"}}, {{"method", "b"}}})},
    };
    for (auto const& c : silent) {
        SCOPED_TRACE(c.name);
        auto reply = post(c.body.dump());
        EXPECT_EQ(reply.status, 202);
        EXPECT_EQ(reply.body, "");
    }

    // Neither a request nor a notification: Invalid Request, with the message's id where it has one. A lone
    // one is refused as a body that is no JSON is; in a batch each gets its answer in its place.
    auto invalid = [](json id) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32600}, {"message", "Invalid Request"}}}};
    };
    // The status depends on the outer shape: a lone invalid message or an empty batch is 400, but
    // a batch with members is 200 and carries its errors inside. In the last row three messages
    // give two answers, because the notification gets no place in the array.
    struct Refused {
        char const* name;
        json body;
        int status;
        json answer;
    } const refused[] = {
        {"no method", {{"id", 1}}, 400, invalid(1)},
        {"method not a string", {{"id", "a"}, {"method", 5}}, 400, invalid("a")},
        {"no method and no id", {{"jsonrpc", "2.0"}}, 400, invalid(nullptr)},
        {"not an object", 42, 400, invalid(nullptr)},
        {"empty batch", json::array(), 400, invalid(nullptr)},
        {"batch of a number", json::array({1}), 200, json::array({invalid(nullptr)})},
        {"batch of a ping, a number and a notification",
         json::array({{{"id", 7}, {"method", "ping"}}, 1, {{"method", "n"}}}), 200,
         json::array({{{"jsonrpc", "2.0"}, {"id", 7}, {"result", json::object()}}, invalid(nullptr)})},
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        auto reply = post(c.body.dump());
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.headers["content-type"], "application/json");
        EXPECT_EQ(json::parse(reply.body), c.answer) << reply.body;
    }

    auto batch = post(json::array({{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}},
                                   {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}})
                          .dump());
    ASSERT_EQ(batch.status, 200);
    EXPECT_EQ(batch.headers["content-type"], "application/json");
    // A batch is answered with an array even when only one of its members needs an answer.
    EXPECT_EQ(batch.body, R"([{"id":1,"jsonrpc":"2.0","result":{}}])");
}

TEST_F(McpServer, InitializeNegotiatesTheProtocolVersion) {
    // A revision the server speaks is repeated back. An older one, a number or no value at all
    // gets 2025-06-18, and the client then decides whether it can go on.
    struct Case {
        json asked;
        char const* answered;
    } const cases[] = {
        {"2025-03-26", "2025-03-26"}, {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"},
        {"2024-11-05", "2025-06-18"}, {20250326, "2025-06-18"},     {nullptr, "2025-06-18"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.asked.dump());
        // The row with null sends no protocolVersion member, so it tests absence and not a null
        // value.
        json params = json::object();
        if (!c.asked.is_null())
            params["protocolVersion"] = c.asked;
        auto answer = rpc({{"id", "init"}, {"method", "initialize"}, {"params", params}});
        EXPECT_EQ(answer["id"], "init");
        EXPECT_EQ(answer["result"]["protocolVersion"], c.answered);
        EXPECT_EQ(answer["result"]["serverInfo"], (json{{"name", "mivor"}, {"version", "0.3.0"}}));
        EXPECT_EQ(answer["result"]["capabilities"], (json{{"tools", {{"listChanged", false}}}}));
        EXPECT_TRUE(answer["result"]["instructions"].get<std::string>().starts_with("Orvo desktop tools for the owner's Linux PC:"));
    }
}

TEST_F(McpServer, MethodsAndToolCallErrors) {
    // The server offers no prompts or resources, but it answers these lists with empty arrays, so
    // a client that asks for everything at startup meets no error.
    EXPECT_EQ(rpc({{"id", 2}, {"method", "prompts/list"}})["result"], (json{{"prompts", json::array()}}));
    EXPECT_EQ(rpc({{"id", 3}, {"method", "resources/list"}})["result"], (json{{"resources", json::array()}}));
    EXPECT_EQ(rpc({{"id", 3}, {"method", "resources/templates/list"}})["result"],
              (json{{"resourceTemplates", json::array()}}));
    // A notification's name sent with an id is a request, and as a request the method is unknown.
    // The id true comes back unchanged.
    for (char const* method : {"server/discover", "notifications/initialized"}) {
        auto answer = rpc({{"id", true}, {"method", method}});
        EXPECT_EQ(answer["id"], true);
        EXPECT_EQ(answer["error"], (json{{"code", -32601}, {"message", "Method not found"}})) << method;
    }
    auto unknown = rpc({{"id", 4}, {"method", "tools/call"}, {"params", {{"name", "Wait"}}}});
    // A tool that does not exist is a protocol error with no result. A tool that refuses its work
    // answers a result marked isError instead.
    EXPECT_EQ(unknown["error"], (json{{"code", -32602}, {"message", "Unknown tool: Wait"}}));
    EXPECT_FALSE(unknown.contains("result"));

    // Arguments given as an array count as none: the call runs and answers a result.
    auto listed = rpc({{"id", 5}, {"method", "tools/call"},
                       {"params", {{"name", "projects_list"}, {"arguments", json::array({1, 2})}}}});
    ASSERT_TRUE(listed.contains("result")) << listed.dump();
    EXPECT_EQ(listed["result"]["isError"], false);
    // The tool's answer is JSON text inside a JSON string, so it is parsed a second time.
    EXPECT_EQ(json::parse(listed["result"]["content"][0]["text"].get<std::string>()),
              (json{{"projects", json::array()}}));
}

// A caller with the reading token sees and calls only the reading tools; the server refuses every other one
// before it runs, on the quick and the full reader alike. The full token still reaches them all.
TEST_F(McpServer, TheReadingTokenReachesOnlyTheReadingTools) {
    ASSERT_EQ(endpoint_.reading_token.size(), 64u);
    EXPECT_NE(endpoint_.reading_token, endpoint_.token);
    std::map<std::string, std::string> const reading{{"Authorization", "Bearer " + endpoint_.reading_token}};
    // The helper rpc always uses the full token, so this test needs its own sender for the reading
    // one.
    auto send = [&](json const& message) {
        auto reply = post(message.dump(), reading);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body);
    };
    std::vector<std::string> listed;
    auto list_answer = send({{"id", 1}, {"method", "tools/list"}});
    for (auto const& tool : list_answer["result"]["tools"])
        listed.push_back(tool["name"].get<std::string>());
    // Both the names and their order must match, so a tool added to the catalogue does not reach
    // this caller unless it is put in the reading list.
    EXPECT_EQ(listed, (std::vector<std::string>(chat::engine::reading_tool_names.begin(),
                                                 chat::engine::reading_tool_names.end())));

    auto projects = send({{"id", 2}, {"method", "tools/call"}, {"params", {{"name", "projects_list"}}}});
    EXPECT_EQ(projects["result"]["isError"], false) << projects.dump();
    // The token itself is valid, so the refusal is a tool result with status 200 and not a 401. It
    // names the tool, which tells the caller what to stop trying.
    json const refused = {{"content", {{{"type", "text"}, {"text", "This caller may use only Orvo's reading tools, "
                                                                  "and project_create is not one of them."}}}},
                          {"isError", true}};
    // The quick reader's shape and one it leaves to the full reader (an extra member).
    auto quick = send({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
                       {"params", {{"name", "project_create"}, {"arguments", json::object()}}}});
    auto full = send({{"jsonrpc", "2.0"}, {"id", 4}, {"method", "tools/call"}, {"extra", 1},
                      {"params", {{"name", "project_create"}, {"arguments", {{"name", "Planted"}}}}}});
    EXPECT_EQ(quick["result"], refused);
    EXPECT_EQ(full["result"], refused);
    // Asked with the full token, the list is still empty, so neither of the two calls ran.
    auto after = rpc({{"id", 5}, {"method", "tools/call"}, {"params", {{"name", "projects_list"}}}});
    EXPECT_EQ(json::parse(after["result"]["content"][0]["text"].get<std::string>()),
              (json{{"projects", json::array()}}))
        << "the refused create made nothing";
    EXPECT_GT(rpc({{"id", 6}, {"method", "tools/list"}})["result"]["tools"].size(), listed.size());
}

// The usual call is read without its tree; a body of any other shape goes to the full reader. Both answer
// the same bytes: each quick body is sent beside one the quick reader refuses (an extra member, a
// repeated key, a spelled-out empty list) that means the same call.
TEST(QuickCall, ReadsOnlyThePlainShape) {
    // A row without an id expects the quick reader to decline the body. That is not an error: the
    // full reader then decides what the body means.
    struct Case {
        std::string body;
        std::optional<std::string> id;  // the id as written, when the body is quick
        std::string name;
    };
    // The first four bodies are quick: members may come in any order with blanks between them, the
    // id is a plain string or integer, and arguments are absent or empty. Each later row departs
    // in one way, for example a non-empty argument, a repeated or extra member, an escape or
    // accented letter in the id, a leading zero, a missing brace or a byte order mark. The
    // twenty-digit id fits an unsigned 64-bit integer but not a signed one.
    Case const cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_context","arguments":{}}})", "7",
         "get_context"},
        {" {\"params\" : { \"arguments\" : { } , \"name\":\"x\" },\n\t\"method\":\"tools/call\", \"id\":\"a-1\"}\r\n",
         R"("a-1")", "x"},
        {R"({"id":-12,"method":"tools/call","params":{"name":"p"}})", "-12", "p"},
        {R"({"id":0,"method":"tools/call","params":{"name":""}})", "0", ""},
        {R"({"id":1,"method":"tools/list","params":{"name":"p"}})", std::nullopt, ""},
        {R"({"id":1,"method":"tools/call","params":{"name":"p","arguments":{"a":1}}})", std::nullopt, ""},
        {R"({"id":1,"method":"tools/call","params":{"name":"p","name":"q"}})", std::nullopt, ""},
        {R"({"id":1,"method":"tools/call","params":{"name":"p"},"extra":1})", std::nullopt, ""},
        {R"({"id":1,"method":"tools/call"})", std::nullopt, ""},
        {R"({"method":"tools/call","params":{"name":"p"}})", std::nullopt, ""},
        {R"({"id":null,"method":"tools/call","params":{"name":"p"}})", std::nullopt, ""},
        {R"({"id":01,"method":"tools/call","params":{"name":"p"}})", std::nullopt, ""},
        {R"({"id":-0,"method":"tools/call","params":{"name":"p"}})", std::nullopt, ""},
        {R"({"id":1.5,"method":"tools/call","params":{"name":"p"}})", std::nullopt, ""},
        {R"({"id":12345678901234567890,"method":"tools/call","params":{"name":"p"}})", std::nullopt, ""},
        {R"({"id":"a\"b","method":"tools/call","params":{"name":"p"}})", std::nullopt, ""},
        {"{\"id\":\"caf\xC3\xA9\",\"method\":\"tools/call\",\"params\":{\"name\":\"p\"}}", std::nullopt, ""},
        {R"({"id":1,"method":"tools/call","params":{"name":"p"}} x)", std::nullopt, ""},
        {R"({"id":1,"method":"tools/call","params":{"name":"p"})", std::nullopt, ""},
        {R"([{"id":1,"method":"tools/call","params":{"name":"p"}}])", std::nullopt, ""},
        {"\xEF\xBB\xBF{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"p\"}}", std::nullopt, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        auto call = read_quick_call(c.body);
        // Once both sides agree, the test on call below also guarantees that the expected id is
        // there to be read.
        ASSERT_EQ(call.has_value(), c.id.has_value());
        if (!call)
            continue;
        // The id is compared as JSON text, so the string "7" and the number 7 would not pass for
        // each other.
        EXPECT_EQ(call->id.dump(), *c.id);
        EXPECT_EQ(call->name, c.name);
    }
}

TEST_F(McpServer, QuickAndFullReadsAnswerTheSameBytes) {
    // The second body of each pair means the same call but is written in a way the quick reader
    // declines: an extra member, an empty array as arguments, or the id given twice.
    std::pair<std::string, std::string> const pairs[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"projects_list","arguments":{}}})",
         R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"projects_list","arguments":{}},"x":0})"},
        {R"({"id":"r-2","method":"tools/call","params":{"name":"projects_list"}})",
         R"({"id":"r-2","method":"tools/call","params":{"name":"projects_list","arguments":[]}})"},
        {R"({"id":-3,"method":"tools/call","params":{"name":"Wait"}})",
         R"({"id":-3,"id":-3,"method":"tools/call","params":{"name":"Wait"}})"},
    };
    for (auto const& [quick, full] : pairs) {
        SCOPED_TRACE(quick);
        // These two checks make sure the pair really takes different paths. Without them both
        // bodies could go through one reader and the comparison would prove nothing.
        ASSERT_TRUE(read_quick_call(quick));
        ASSERT_FALSE(read_quick_call(full));
        auto a = post(quick);
        auto b = post(full);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, b.body);
        // All headers are compared, so a client cannot tell the two paths apart by them either.
        EXPECT_EQ(a.headers, b.headers);
    }
}

TEST_F(McpServer, ToolsListIsTheGoldenCatalogue) {
    std::ifstream in(std::string(ORVO_MCP_GOLDEN_DIR) + "/tools_list.json");
    std::stringstream golden;
    golden << in.rdbuf();
    // The stored catalogue is parsed and written again, so its own layout does not matter. The
    // outer members are spelled out here in the sorted order the server writes.
    auto expected = R"({"id":1,"jsonrpc":"2.0","result":{"tools":)" + json::parse(golden.str()).dump() + "}}";
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").body, expected);
    // Nothing in it depends on the settings.
    ASSERT_TRUE(settings::update(t_.app(), [](Settings& s) { s.permissions.screen = s.permissions.apps = false; }));
    // Two permissions are off by now, and the cursor names no page: the whole catalogue still
    // comes back at once.
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})").body, expected);
}

TEST_F(McpServer, KeepsTheConnectionAlive) {
    for (int i = 0; i < 5; ++i) {
        auto reply = post(json{{"id", i}, {"method", "ping"}}.dump());
        EXPECT_EQ(reply.status, 200);
        // All five requests use the fixture's one client, so an early close would show up here.
        EXPECT_FALSE(reply.closed);
    }
}

// Nesting a hostile client sends to make a recursive reader overflow the stack (about 200 KB of text).
std::string nested(std::size_t depth, char open, char close, std::string const& inner) {
    return std::string(depth, open) + inner + std::string(depth, close);
}

// A chunked body: each piece a chunk whose size line carries `extension`, then the last chunk and `trailers`.
std::string chunked(std::vector<std::string> const& pieces, std::string const& extension = "",
                    std::string const& trailers = "") {
    // A piece of 40 bytes becomes a line with 28, its size in hexadecimal, then the extension, the
    // bytes and a line end.
    std::string body;
    for (auto const& piece : pieces)
        body += fmt::format("{:x}{}\r\n{}\r\n", piece.size(), extension, piece);
    // The chunk of size zero ends the data. Trailers follow it directly, and the final empty line
    // ends the request; each trailer has to bring its own line end.
    return body + "0\r\n" + trailers + "\r\n";
}

// Requests a hostile client sends: bodies made to overflow a reader, and framing made to have the server hold
// more than its limits before or after the token is checked. Each is answered as the row says, and a refused
// one ends its connection; the server goes on answering others.
TEST_F(McpServer, HostileRequestsAreRefusedAndTheServerGoesOn) {
    auto const parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    auto const pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
    std::string const ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // Each opening also needs a key, so this text is built in a loop instead of by nested, which
    // repeats a single character.
    std::string deep_objects;
    for (int i = 0; i < 100000; ++i)
        deep_objects += R"({"a":)";
    deep_objects += "1" + std::string(100000, '}');
    // An empty token leaves the Authorization line out. Each header passed in must end its own
    // line, because only the blank line before the body is added here.
    auto request = [&](std::string const& headers, std::string const& body, std::string const& token) {
        return "POST /tools HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(endpoint_.port) + "\r\n" +
               (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") + headers + "\r\n" + body;
    };
    auto sized = [&](std::string const& body) {
        return request("Content-Length: " + std::to_string(body.size()) + "\r\n", body, endpoint_.token);
    };
    // Takes the token as a parameter because one row sends its chunks without any.
    auto chunked_with = [&](std::string const& body, std::string const& token) {
        return request("Transfer-Encoding: chunked\r\n", body, token);
    };
    auto in_chunks = [&](std::string const& body) { return chunked_with(body, endpoint_.token); };
    // The ping cut into one-byte chunks, each size line carrying a 40-byte extension: 1,640 bytes in all.
    std::vector<std::string> bytes;
    for (char c : ping)
        bytes.emplace_back(1, c);
    // Six characters and 34 more make the 40-byte extension.
    std::string const forty = ";name=" + std::string(34, 'v');
    // The field closes separates two kinds of refusal. A body that is too deep was received whole,
    // so the next request can follow on the same connection. When the framing is refused, the
    // server does not know where the next request would start, so the connection ends.
    struct Case {
        char const* name;
        std::string request;
        int status;
        std::string body;  // empty: not compared
        bool closes;
    } const cases[] = {
        {"id nested in arrays", sized(R"({"jsonrpc":"2.0","method":"ping","id":)" + nested(100000, '[', ']', "1") + "}"),
         400, parse_error, false},
        {"arguments nested in objects",
         sized(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_context","arguments":)" +
               deep_objects + "}}"),
         400, parse_error, false},
        {"just past the nesting limit", sized(R"({"jsonrpc":"2.0","method":"ping","id":)" + nested(128, '[', ']', "1") + "}"),
         400, parse_error, false},
        {"chunks with a short extension and a trailer", in_chunks(chunked({ping}, ";a=1", "X-Trailer: 1\r\n")), 200,
         pong, false},
        {"a 256 KiB chunk extension", in_chunks(chunked({ping}, ";" + std::string(256 * 1024, 'e'))), 413, "", true},
        {"the same without a token, answered from its head", chunked_with(chunked({ping}, ";" + std::string(256 * 1024, 'e')), ""),
         401, "", true},
        {"a 256 KiB extension on the last chunk",
         in_chunks(fmt::format("{:x}\r\n{}\r\n0;{}\r\n\r\n", ping.size(), ping, std::string(256 * 1024, 'e'))), 413,
         "", true},
        {"small extensions adding up past the bound", in_chunks(chunked(bytes, forty)), 413, "", true},
        {"256 KiB of trailers", in_chunks(chunked({ping}, "", "X-Trailer: " + std::string(256 * 1024, 't') + "\r\n")),
         413, "", true},
        {"many small trailers", in_chunks(chunked({ping}, "", [] {
             // Each trailer has at most twelve bytes, but 4,000 of them come to about 47 KB, so it
             // is their total that is refused.
             std::string many;
             for (int i = 0; i < 4000; ++i)
                 many += fmt::format("X-T{}: 1\r\n", i);
             return many;
         }())),
         413, "", true},
        {"a 256 KiB header", request("X-Padding: " + std::string(256 * 1024, 'h') + "\r\nContent-Length: " +
                                          std::to_string(ping.size()) + "\r\n",
                                      ping, endpoint_.token),
         431, "", true},
        {"a chunk size line that never ends", in_chunks(std::string(256 * 1024, '0')), 413, "", true},
        {"a chunk size that is no number", in_chunks("zz\r\n" + ping + "\r\n0\r\n\r\n"), 400, "", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own connection, since several of them end it.
        HttpClient client(endpoint_.port);
        auto reply = client.send_raw(c.request);
        EXPECT_EQ(reply.status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body);
        }
        // Checks both directions: a refused framing must close, and a refused body must not.
        EXPECT_EQ(reply.closed, c.closes);
    }
    // Nesting within the limit is an ordinary request, and the server still answers.
    auto id = json::parse(nested(127, '[', ']', "1"));
    // Together with the message object around it, an id of 127 arrays is 128 levels deep. The row
    // above with 128 arrays made 129 and was refused.
    EXPECT_EQ(rpc({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}})["id"], id);
}

// The simplest possible run: it answers without waiting and echoes the id. For a message without
// an id it returns nothing, which the route turns into 202.
class FakeRun final : public LabRunRoute {
public:
    boost::asio::awaitable<std::optional<std::string>> handle_request(json message) override {
        if (!message.contains("id"))
            co_return std::nullopt;
        co_return json{{"id", message["id"]}, {"result", "lab"}}.dump();
    }
};

TEST_F(McpServer, LabRouteAdmitsOnlyRegisteredRuns) {
    auto ping = json{{"id", 1}, {"method", "ping"}}.dump();
    // Before any run registers, even the server's own token is refused.
    auto stranger = post(ping, {}, "/lab/tools");
    // The lab route does not accept the server's own token. Its callers are identified only by the
    // tokens in the registry.
    EXPECT_EQ(stranger.status, 401);
    EXPECT_EQ(stranger.headers["www-authenticate"], "Bearer");

    auto registry = t_.app().state().try_get<RunRegistry>();
    ASSERT_TRUE(registry);
    registry->register_run("run-token-1", std::make_shared<FakeRun>());
    // Blanks and tabs around the header value are trimmed on this route, and the text the run
    // returned is passed on byte for byte.
    EXPECT_EQ(post(ping, {{"Authorization", "  Bearer run-token-1\t"}}, "/lab/tools").body,
              R"({"id":1,"result":"lab"})");
    EXPECT_EQ(post(ping, {{"Authorization", "Bearer run-token-2"}}, "/lab/tools").status, 401);
    // A registered token followed by other bytes is not a match, just as on the main route.
    EXPECT_EQ(post(ping, {{"Authorization", "Bearer run-token-1\xc3\xa9"}}, "/lab/tools").status, 401);
    // The token is good here, so the 403 shows that the origin is checked on this route too.
    EXPECT_EQ(post(ping, {{"Authorization", "Bearer run-token-1"}, {"Origin", "http://x.example"}}, "/lab/tools").status,
              403);
    EXPECT_EQ(post(json::array({{{"method", "n"}}}).dump(), {{"Authorization", "Bearer run-token-1"}}, "/lab/tools").status,
              202);
    registry->unregister_run("run-token-1");
    // The token stops working with the very next request after its run is unregistered.
    EXPECT_EQ(post(ping, {{"Authorization", "Bearer run-token-1"}}, "/lab/tools").status, 401);
}

// A client names its revision in a header after the first request: one the server does not speak is refused
// before anything runs, on both routes; without the header nothing changes.
TEST_F(McpServer, AnUnsupportedProtocolVersionHeaderIsRefused) {
    auto ping = json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}.dump();
    for (char const* version : {"2025-11-25", "2025-06-18", "2025-03-26"}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(post(ping, {{"MCP-Protocol-Version", version}}).status, 200);
    }
    EXPECT_EQ(post(ping).status, 200);
    // An empty header is present and therefore refused. 2024-11-05 is refused here although
    // initialize accepts it as a question, because there the server answers with a revision it
    // does speak.
    for (char const* version : {"1999-01-01", "2024-11-05", "", "2025-06-18x"}) {
        SCOPED_TRACE(version);
        auto reply = post(ping, {{"MCP-Protocol-Version", version}});
        EXPECT_EQ(reply.status, 400);
        auto answer = json::parse(reply.body);
        // The ping carried the id 1, but the answer has null: the header is refused on its own,
        // without reference to the message.
        EXPECT_EQ(answer["id"], nullptr);
        EXPECT_EQ(answer["error"]["code"], -32600);
    }
    // The token still comes first.
    EXPECT_EQ(post(ping, {{"MCP-Protocol-Version", "1999-01-01"}, {"Authorization", "\x01omit"}}).status, 401);

    // The second route needs a registered run first, otherwise the token would be refused before
    // the header is looked at.
    auto registry = t_.app().state().try_get<RunRegistry>();
    registry->register_run("run-token-v", std::make_shared<FakeRun>());
    EXPECT_EQ(post(ping, {{"Authorization", "Bearer run-token-v"}, {"MCP-Protocol-Version", "1999-01-01"}}, "/lab/tools")
                  .status,
              400);
    registry->unregister_run("run-token-v");
}

// A server started with its own connection limits, for the tests of slow, silent and numerous peers.
class TunedServer : public ::testing::Test {
protected:
    void start(ConnectionLimits limits) {
        // Has to come before setup, which starts the server; limits added later would not reach
        // it.
        t_.app().state().manage(std::make_shared<ConnectionLimits>(limits));
        auto started = lib::setup(t_.app());
        ASSERT_TRUE(started) << started.error().text();
        endpoint_ = t_.app().state().try_get<McpEndpointHolder>()->get().value();
    }
    // Written out by hand because the raw connection adds nothing: Content-Length must be the
    // exact body size, or the server would wait for more or take the rest as a new request.
    std::string ping_request() const {
        auto body = json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}.dump();
        return "POST /tools HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(endpoint_.port) +
               "\r\nAuthorization: Bearer " + endpoint_.token + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
    // False also when the server has already closed the connection or sends nothing before the
    // bound, so one check covers each way of not being served.
    bool answers_ping(RawConnection& connection) {
        return connection.send(ping_request()) && connection.read_response().starts_with("HTTP/1.1 200");
    }

    // Setup is held back so that a test can put its limits and tools into the application state
    // first.
    orvo::test::TestApp t_{orvo::test::TestApp::Options{.run_setup = false}};
    McpEndpoint endpoint_;
};

TEST_F(TunedServer, SilentSlowAndIdlePeersAreClosed) {
    // Both times are far below the ten seconds the peers wait for a close, so a loaded machine has
    // room to be late.
    start({.request_time = 300ms, .idle_time = 300ms});
    RawConnection silent(endpoint_.port);
    RawConnection idle(endpoint_.port);
    // A completed request moves this connection from the time for a request to the idle time, so
    // the two limits are tested apart.
    ASSERT_TRUE(answers_ping(idle));
    RawConnection slow(endpoint_.port);
    ASSERT_TRUE(slow.send("POST /tools HTTP/1.1\r\n"));
    // One byte of a header every 50 ms keeps the connection busy but never finishes the request.
    std::atomic<bool> trickling = true;
    // Runs beside the waits below and ends by itself once a send fails, that is, when the server
    // has closed the connection.
    std::thread trickle([&] {
        while (trickling && slow.send("X")) {
            std::this_thread::sleep_for(50ms);
        }
    });
    EXPECT_TRUE(silent.wait_closed()) << "a peer that never sends is closed";
    EXPECT_TRUE(idle.wait_closed()) << "a kept-alive connection is closed after its idle time";
    EXPECT_TRUE(slow.wait_closed()) << "a request that trickles in is closed";
    // Lets the thread finish even if the server never closed the slow connection; otherwise the
    // join could wait forever.
    trickling = false;
    trickle.join();
    RawConnection fresh(endpoint_.port);
    EXPECT_TRUE(answers_ping(fresh));
}

// 256 callers without a token each send a head announcing a 2 MiB body and then all of it but the last
// byte: each is answered 401 from its head, and the server holds no more than the connections' buffers
// (16 KiB each, 4 MiB in all) however much they send; a caller with the token still gets its answer after.
TEST_F(TunedServer, TokenlessBodiesAreAnsweredFromTheirHeadAndNeverHeld) {
    constexpr int callers = 256;
    // Eight places more than there are callers, so no connection is closed to make room and the
    // owner at the end still finds one.
    start({.max_connections = callers + 8});
    // The announced length is exactly the limit and so allowed by itself. What is missing is the
    // token, and the refusal can rest on nothing else.
    auto head = "POST /tools HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(endpoint_.port) +
                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(limits::max_body_bytes) +
                "\r\n\r\n";
    // One byte short, so no request is ever complete. A server that waited for the whole body
    // would never answer.
    std::string const body(limits::max_body_bytes - 1, ' ');
    // Each thread writes only the places of its own callers: thread 0 takes 0, 8, 16 and so on.
    // The vector therefore needs no lock.
    std::vector<int> fds(callers, -1);
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t)
        senders.emplace_back([&, t] {
            for (int i = t; i < callers; i += 8) {
                int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in server{.sin_family = AF_INET, .sin_port = htons(endpoint_.port)};
                inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
                if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
                    continue;
                fds[i] = fd;
                (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
                // Sent until the server stops reading: it drops what follows a refused head, then closes.
                for (std::size_t at = 0; at < body.size();) {
                    // MSG_NOSIGNAL turns a write to a closed connection into an error return.
                    // Without it the signal would end the whole test process.
                    auto wrote = ::send(fd, body.data() + at, body.size() - at, MSG_NOSIGNAL);
                    if (wrote <= 0)
                        break;
                    at += std::size_t(wrote);
                }
                ++sent;
            }
        });
    std::size_t most = 0;
    while (sent.load() < callers) {
        // The amount is sampled while the senders are at work, because the buffers may be gone
        // again by the time all of them have finished.
        most = std::max(most, buffered_request_bytes(t_.app()));
        std::this_thread::yield();
    }
    for (auto& sender : senders)
        sender.join();
    most = std::max(most, buffered_request_bytes(t_.app()));
    // At 16 KiB each, 256 connections may hold 4 MiB, while the bodies on their way come to almost
    // 512 MiB.
    EXPECT_LE(most, callers * limits::max_buffered_bytes);
    int refused = 0;
    for (int fd : fds) {
        if (fd < 0)
            continue;
        // Filled with zeros and read one byte short, so the text always has an end.
        char reply[64] = {};
        // A server that gave no answer makes recv fail after ten seconds, and the caller is then
        // missing from the count.
        timeval wait{.tv_sec = 10, .tv_usec = 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        auto got = ::recv(fd, reply, sizeof reply - 1, 0);
        refused += got > 0 && std::string_view(reply).starts_with("HTTP/1.1 401") ? 1 : 0;
        ::close(fd);
    }
    EXPECT_EQ(refused, callers);
    RawConnection owner(endpoint_.port);
    EXPECT_TRUE(answers_ping(owner));
}

TEST_F(TunedServer, AtTheCapTheLongestIdleConnectionMakesRoom) {
    // A small cap, so the fourth connection already has to displace one.
    start({.max_connections = 3});
    RawConnection oldest(endpoint_.port), older(endpoint_.port), busy(endpoint_.port);
    // Each is accepted in turn: a ping on each orders their idle times. A connection counts as busy until
    // the server has seen its answer written, which on a loaded machine can come a moment after the client
    // has read it, so the pings that decide the order are given that moment before the next connection.
    auto settle = [] { std::this_thread::sleep_for(100ms); };
    // These pings fix the order from the longest idle to the latest: oldest, older, busy.
    ASSERT_TRUE(answers_ping(oldest));
    ASSERT_TRUE(answers_ping(older));
    ASSERT_TRUE(answers_ping(busy));
    settle();
    // The newcomer is served although the table was full. The place comes from the connection idle
    // the longest, not from the one that was just used.
    RawConnection newcomer(endpoint_.port);
    EXPECT_TRUE(answers_ping(newcomer));
    EXPECT_TRUE(oldest.wait_closed());
    // This ping makes busy the most recent again, so older is next in line when another connection
    // arrives.
    EXPECT_TRUE(answers_ping(busy));
    settle();
    RawConnection another(endpoint_.port);
    EXPECT_TRUE(answers_ping(another));
    EXPECT_TRUE(older.wait_closed());
    // Busy, newcomer and another fill the three places. Both pings show that only the expected
    // connections were closed.
    EXPECT_TRUE(answers_ping(busy));
    EXPECT_TRUE(answers_ping(newcomer));
}

// A lab run whose tool calls wait, holding no thread, until the test lets them go; anything else is answered at
// once.
class WaitingRun final : public LabRunRoute {
public:
    boost::asio::awaitable<std::optional<std::string>> handle_request(json message) override {
        if (message.value("method", "") == "tools/call") {
            // The two counters tell the test that the call has arrived and, later, that it has not
            // finished yet.
            ++waiting;
            // The coroutine is suspended while it waits, so its thread can serve others. After 20
            // seconds it goes on in any case, so a failed test does not leave it waiting forever.
            auto holding = orvo::test::await_eventually([this] { return released.load(); }, 20s);
            co_await std::move(holding);
            ++finished;
        }
        co_return json{{"id", message["id"]}, {"result", "lab"}}.dump();
    }
    std::atomic<int> waiting = 0;
    std::atomic<int> finished = 0;
    std::atomic<bool> released = false;
};

// The runtime has two threads. Two desktop tools that block until they are let go (as many as the runtime has
// threads) and a lab tool that awaits the same are in flight, and another client's ping is still answered.
TEST_F(TunedServer, ToolsThatWaitHoldNoRuntimeThread) {
    // The handlers count on the server's threads while the test reads the numbers, so both
    // counters are atomic.
    std::atomic<int> desktop_waiting = 0, desktop_finished = 0;
    auto run = std::make_shared<WaitingRun>();
    auto stand_ins = std::make_shared<tools::StandInTools>();
    // Unlike the lab run, this handler blocks the thread it runs on. It watches the same flag, so
    // one assignment lets all three calls go.
    stand_ins->handlers["wait"] = [&](App&, json const&) -> tools::ToolAnswer {
        ++desktop_waiting;
        orvo::test::eventually([&] { return run->released.load(); }, 20s);
        ++desktop_finished;
        return text_result("waited");
    };
    t_.app().state().manage(stand_ins);
    start({});
    t_.app().state().try_get<RunRegistry>()->register_run("run-token", run);

    auto call = json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", {{"name", "wait"}, {"arguments", {{"ms", 0}}}}}}.dump();
    HttpReply desktop_replies[2], lab_reply;
    std::vector<std::thread> desktop;
    // The name reply refers to an element of the array and not to a copy, so each thread fills its
    // own place, which is read only after the join.
    for (auto& reply : desktop_replies)
        desktop.emplace_back([&] {
            HttpClient client(endpoint_.port);
            reply = client.send("POST", "/tools", call, {{"Authorization", "Bearer " + endpoint_.token}});
        });
    std::thread lab([&] {
        HttpClient client(endpoint_.port);
        lab_reply = client.send("POST", "/lab/tools", call, {{"Authorization", "Bearer run-token"}});
    });
    // The ping is sent only when all three calls are known to be waiting. Sent earlier, it could
    // be answered before there was anything to hold it up.
    ASSERT_TRUE(orvo::test::eventually([&] { return desktop_waiting == 2 && run->waiting == 1; }));

    // The client blocks until its answer arrives, so the ping needs a connection of its own.
    HttpClient other(endpoint_.port);
    auto pong = other.send("POST", "/tools", json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}.dump(),
                           {{"Authorization", "Bearer " + endpoint_.token}});
    EXPECT_EQ(pong.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
    // Zero here proves the order: the answer to the ping came while the tools were still waiting.
    EXPECT_EQ(desktop_finished, 0) << "the ping waited for a desktop tool";
    EXPECT_EQ(run->finished, 0) << "the ping waited for the lab tool";

    run->released = true;
    for (auto& thread : desktop)
        thread.join();
    lab.join();
    EXPECT_EQ(desktop_finished, 2);
    EXPECT_EQ(run->finished, 1);
    for (auto const& reply : desktop_replies) {
        ASSERT_EQ(reply.status, 200);
        auto answer = json::parse(reply.body);
        EXPECT_EQ(answer["result"]["content"][0]["text"], "waited");
        EXPECT_EQ(answer["result"]["isError"], false);
    }
    // The route returns the run's own text, with the id of the call and no result structure added
    // around it.
    EXPECT_EQ(lab_reply.body, R"({"id":7,"result":"lab"})");
}

// Log records of the server that name the descriptor shortage.
class ShortageWatch {
public:
    ShortageWatch() {
        // The observer filters by the server's log target and by the system's text for an
        // exhausted descriptor table. It may be called from the server's threads, hence the lock
        // around the flag.
        log::set_observer([this](log::Level, std::string_view target, std::string_view message) {
            if (target != log_target || message.find("Too many open files") == std::string_view::npos)
                return;
            std::lock_guard lock(mutex_);
            seen_ = true;
            changed_.notify_all();
        });
    }
    // The observer holds a pointer to this object, so it is removed before the members go.
    ~ShortageWatch() { log::set_observer(nullptr); }
    bool wait() {
        std::unique_lock lock(mutex_);
        // The flag is tested before waiting, so a shortage logged before this call is not missed.
        // The result is false when ten seconds pass without one.
        return changed_.wait_for(lock, 10s, [&] { return seen_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool seen_ = false;
};

std::size_t open_descriptors() {
    std::size_t count = 0;
    // Listing the directory opens a descriptor that appears in the list itself, so the count is
    // one more than the process holds afterwards.
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST_F(TunedServer, KeepsAcceptingWhenDescriptorsRunOut) {
    // The cap is far above the number of peers used here, so the descriptors run out long before
    // the cap makes room by closing connections.
    start({.max_connections = 100000});
    // The undefined-behaviour checker verifies a virtual call's object the first time it meets its type by
    // writing the vtable into a pipe; with every descriptor in use that pipe cannot be made and a sound object
    // is reported as invalid. A request answered before the shortage takes the server's read path once, so
    // that the error categories it compares with are known by then.
    {
        RawConnection warm(endpoint_.port);
        ASSERT_TRUE(answers_ping(warm));
    }
    // Nor may the lab's first cycle meet its first types during the shortage: its loop is stopped first.
    ::orvo::lab::orchestrator::join_loop(t_.app());
    // In place before the limit is lowered, so the first log record about it is already seen.
    ShortageWatch shortage;
    // The child reports through ready that its peers are connected. The parent ends the child's
    // wait by closing its end of release.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // This process gets a few descriptors more than it holds; a child with its own table connects many
    // peers, so the server's accept runs out.
    rlimit lowered = before;
    // Only the soft limit is lowered; the hard one stays, so the process may raise it again
    // without special rights.
    lowered.rlim_cur = open_descriptors() + 4;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The child gets its own copy of the descriptor table and restores the old limit there, so its
    // 32 sockets do not use up the parent's few. It also closes its copy of the writing end of
    // release; with that open, its read would never see the end of the pipe.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(release[1]);
        ::setrlimit(RLIMIT_NOFILE, &before);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(endpoint_.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes a connection while it waits in the listen queue, so the child does
        // not depend on the server accepting it. The sockets are kept open until the child exits.
        for (int i = 0; i < 32; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address);
        }
        char byte = 'x';
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        // Nothing is ever written to this pipe. The read returns when the parent closes its end,
        // and until then the child keeps its connections open.
        [[maybe_unused]] auto read = ::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    // If the child ends early, the read returns 0 instead of waiting, because the parent has
    // closed its own writing end.
    bool connected = child > 0 && ::read(ready[0], &byte, 1) == 1;
    bool ran_out = connected && shortage.wait();
    ::setrlimit(RLIMIT_NOFILE, &before);
    ::close(release[1]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    // The assertions come after the limit is restored and the child is collected. A failing one
    // leaves the function at once and would skip that cleanup.
    ASSERT_TRUE(connected);
    ASSERT_TRUE(ran_out) << "the server's accept did not run out of descriptors";
    RawConnection later(endpoint_.port);
    // The shortage is over, and a new connection must be served without a restart of the server.
    EXPECT_TRUE(answers_ping(later)) << "the server stopped accepting";
    EXPECT_TRUE(t_.app().state().try_get<McpEndpointHolder>()->get());
}

}  // namespace
}  // namespace orvo::mcp
