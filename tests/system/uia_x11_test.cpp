/*
 * Reads and operates a real GTK window through its accessibility interface, using the HTTP tool
 * calls of the running app. A child process shows the window, obeys commands on its standard input
 * and prints events, so an action is judged by its effect in that program as well as by its
 * answer. A test notes how many lines it has seen, acts, then waits for a line after that mark.
 * The private display and session bus serve the whole suite, while the app and the HTTP client are
 * new for each test.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "../mcp/http_client.h"
#include "chat/engine/mcp_endpoint.h"
#include "settings/settings.h"
#include "support/processes.h"
#include "support/harness.h"
#include "support/private_desktop.h"
#include "support/private_session_bus.h"
#include "system/uia/uia.h"

namespace orvo::system {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The GTK fixture: commands on its standard input, one line per event on its standard output.
class Fixture {
public:
    // Without both pipes no child is started; `pid_` and `input_` stay at -1, and the destructor
    // then skips them.
    explicit Fixture(std::string title) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The copies on 0 and 1 are enough. If the child kept in[1], it would hold its own
            // input open and not see its end when the test closes it.
            for (int fd : {in[0], in[1], out[0], out[1]})
                close(fd);
            execl(ORVO_GTK_FIXTURE, ORVO_GTK_FIXTURE, title.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit ends the child without running the exit handlers
            // and buffers it inherited from the test process.
            _exit(127);
        }
        close(in[0]);
        // With this end still open here, the reader would wait for more output even after the
        // child is gone, and the join in the destructor would hang.
        close(out[1]);
        input_ = in[1];
        reader_ = std::thread([this, fd = out[0]] {
            FILE* f = fdopen(fd, "r");
            char line[4096];
            while (f && std::fgets(line, sizeof line, f)) {
                std::string text(line);
                // Trailing spaces go with the newline, so wait_for can compare whole lines.
                while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                    text.pop_back();
                std::lock_guard lock(mutex_);
                lines_.push_back(text);
            }
            if (f)
                std::fclose(f);
        });
    }
    // The order counts: the reader ends only when the child's side of the output pipe closes, so
    // the child is stopped and collected before the join.
    ~Fixture() {
        if (input_ >= 0)
            close(input_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable())
            reader_.join();
    }
    void send(std::string const& line) {
        auto text = line + "\n";
        ASSERT_EQ(write(input_, text.data(), text.size()), ssize_t(text.size()));
    }
    // Waits for the next line (after `from`) equal to `wanted`.
    bool wait_for(std::string const& wanted, std::size_t from = 0, std::chrono::milliseconds limit = 10s) {
        // The lock is taken anew for each try, so the reader can add lines in between. False means
        // the time ran out.
        return orvo::test::eventually(
            [&] {
                std::lock_guard lock(mutex_);
                for (auto i = from; i < lines_.size(); ++i)
                    if (lines_[i] == wanted)
                        return true;
                return false;
            },
            limit);
    }
    // Taken before an action and passed to wait_for as `from`, so an equal line from earlier
    // doesn't count.
    std::size_t seen() {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }
    void exit_and_wait() {
        send("exit");
        waitpid(pid_, nullptr, 0);
        // The process has been collected and its id may be given out again, so the destructor must
        // neither signal it nor wait for it.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class UiAutomationDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop_ = std::make_unique<test::PrivateDesktop>("1366x768x24");
        ASSERT_TRUE(desktop_->ready()) << desktop_->error();
        bus_ = std::make_unique<test::PrivateSessionBus>();
        ASSERT_TRUE(bus_->ready()) << bus_->error();
    }
    static void TearDownTestSuite() {
        bus_.reset();
        desktop_.reset();
    }
    void SetUp() override {
        uia::forget_trees();
        ASSERT_TRUE(settings::update(t_.app(), [](Settings& s) {
            s.permissions.screen = true;
            s.permissions.computerControl = true;
        }));
        // The app chooses its port and token itself, so both are taken from its state before the
        // first call.
        auto endpoint = t_.app().state().try_get<chat::engine::McpEndpointHolder>()->get();
        ASSERT_TRUE(endpoint);
        token_ = endpoint->token;
        client_ = std::make_unique<mcp::test::HttpClient>(endpoint->port);
    }

    // On an error `text` is a plain message, not JSON, so value() would throw; check `error`
    // first.
    struct Answer {
        bool error = false;
        std::string text;
        json value() const { return json::parse(text); }
    };
    // Sends one JSON-RPC call and keeps the first content item. A tool that refuses still answers
    // with status 200, so the refusal shows in `isError` and not in the HTTP status.
    Answer tool(std::string const& name, json args) {
        auto body = json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", "tools/call"},
                         {"params", {{"name", name}, {"arguments", std::move(args)}}}};
        auto reply = client_->send("POST", "/tools", body.dump(), {{"Authorization", "Bearer " + token_}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        auto result = json::parse(reply.body)["result"];
        return {result.value("isError", false), result["content"][0].value("text", "")};
    }
    json tree(std::string const& window) {
        // The new application announces itself on the accessibility bus a moment after its window maps.
        Answer read;
        // The last answer is kept outside the loop, so a failure after 5 s can show the tool's own
        // message.
        orvo::test::eventually(
            [&] {
                read = tool("ui_tree", {{"window", window}});
                return !read.error;
            },
            5s, 100ms);
        EXPECT_FALSE(read.error) << read.text;
        return read.error ? json::object() : read.value();
    }
    static json element(json const& tree, std::string const& name) {
        for (auto const& e : tree["elements"])
            if (e["name"] == name)
                return e;
        ADD_FAILURE() << "no element " << name << " in " << tree.dump(1);
        return json::object();
    }
    json window_frame(std::string const& title) {
        auto listed = tool("list_windows", json::object());
        auto value = listed.value();
        for (auto const& w : value["windows"])
            if (w["title"] == title)
                return w;
        ADD_FAILURE() << "no window " << title << ": " << listed.text;
        return json::object();
    }

    static inline std::unique_ptr<test::PrivateDesktop> desktop_;
    static inline std::unique_ptr<test::PrivateSessionBus> bus_;
    // Built after SetUpTestSuite has run, so the app starts with the private display and bus
    // already in place.
    orvo::test::TestApp t_;
    std::string token_;
    std::unique_ptr<mcp::test::HttpClient> client_;
    int id_ = 0;
};

TEST_F(UiAutomationDesktop, ReadsAndOperatesAGtkWindow) {
    Fixture app("Fixture Window");
    ASSERT_TRUE(app.wait_for("ready"));
    auto read = tree("Fixture");
    EXPECT_EQ(read["window"], "Fixture Window");
    auto frame = window_frame("Fixture Window");
    std::set<std::string> types;
    // Elements and frame are both in screen coordinates. Positions relative to the window would
    // fall outside the frame wherever it isn't at the screen's corner.
    for (auto const& e : read["elements"]) {
        types.insert(e["type"]);
        auto const& r = e["rect"];
        EXPECT_GE(r["x"], frame["x"]) << e;
        EXPECT_GE(r["y"], frame["y"]) << e;
        EXPECT_LE(r["x"].get<int>() + r["width"].get<int>(), frame["x"].get<int>() + frame["width"].get<int>()) << e;
        EXPECT_LE(r["y"].get<int>() + r["height"].get<int>(), frame["y"].get<int>() + frame["height"].get<int>()) << e;
    }
    for (auto type : {"button", "checkbox", "textbox", "combobox", "listitem", "tab", "link"})
        EXPECT_TRUE(types.contains(type)) << type << " in " << read.dump(1);
    EXPECT_EQ(element(read, "Serial")["value"], "Fixed text");
    EXPECT_EQ(element(read, "Colour")["value"], "Red");

    // The mark is taken before the call, because the event can arrive before the tool has
    // answered.
    auto mark = app.seen();
    auto pressed = tool("ui_action", {{"element", element(read, "Press me")["id"]}, {"action", "invoke"}});
    EXPECT_FALSE(pressed.error) << pressed.text;
    EXPECT_TRUE(app.wait_for("clicked Press me", mark));

    mark = app.seen();
    EXPECT_FALSE(tool("ui_action", {{"element", element(read, "Remember")["id"]}, {"action", "toggle"}}).error);
    EXPECT_TRUE(app.wait_for("checked Remember", mark));

    mark = app.seen();
    auto set = tool("ui_action", {{"element", element(read, "Name")["id"]}, {"action", "setValue"}, {"value", "Ada"}});
    EXPECT_FALSE(set.error) << set.text;
    EXPECT_TRUE(app.wait_for("changed Name=Ada", mark));
    auto fixed = tool("ui_action", {{"element", element(read, "Serial")["id"]}, {"action", "setValue"}, {"value", "x"}});
    EXPECT_TRUE(fixed.error);
    EXPECT_EQ(fixed.text, "\"Serial\" is read-only.");

    mark = app.seen();
    EXPECT_FALSE(tool("ui_action", {{"element", element(read, "Second")["id"]}, {"action", "select"}}).error);
    EXPECT_TRUE(app.wait_for("switched Second", mark));
}

TEST_F(UiAutomationDesktop, ClickFollowsTheWindowAndClosedWindowsAreStale) {
    Fixture app("Moving Window");
    ASSERT_TRUE(app.wait_for("ready"));
    auto before = tree("Moving Window");
    auto id = element(before, "Press me")["id"];

    auto button = element(before, "Press me");
    auto was = window_frame("Moving Window");
    auto mark = app.seen();
    app.send("move 500 180");
    ASSERT_TRUE(app.wait_for("moved", mark));
    auto is = window_frame("Moving Window");
    // If the window had stayed where it was, the old and the new position would give the same
    // click and prove nothing.
    ASSERT_NE(is["x"], was["x"]);
    // The id read before the move still names the button; the click lands where the button is now.
    mark = app.seen();
    auto clicked = tool("ui_action", {{"element", id}, {"action", "click"}});
    ASSERT_FALSE(clicked.error) << clicked.text;
    auto r = button["rect"];
    int dx = is["x"].get<int>() - was["x"].get<int>(), dy = is["y"].get<int>() - was["y"].get<int>();
    // The old middle, shifted by the window's own move. Left and right edge add up to 2x + width:
    // x 10 and width 41 give 61 / 2 = 30. Shifting both edges by dx adds 2 * dx, so adding dx
    // after the halving comes to the same.
    EXPECT_EQ(clicked.value()["clickAt"],
              (json{{"x", (2 * r["x"].get<int>() + r["width"].get<int>()) / 2 + dx},
                    {"y", (2 * r["y"].get<int>() + r["height"].get<int>()) / 2 + dy}}))
        << clicked.text;
    EXPECT_TRUE(app.wait_for("clicked Press me", mark));

    app.exit_and_wait();
    Answer stale;
    // The window can stay listed briefly after its process has ended, so the call is repeated
    // until the message for a closed window comes.
    orvo::test::eventually(
        [&] {
            stale = tool("ui_action", {{"element", id}, {"action", "invoke"}});
            return stale.text == "That window was closed since ui_tree. Call ui_tree again.";
        },
        5s, 50ms);
    EXPECT_TRUE(stale.error);
    EXPECT_EQ(stale.text, "That window was closed since ui_tree. Call ui_tree again.");
}

}  // namespace
}  // namespace orvo::system
