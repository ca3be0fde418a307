// Desktop control against a real X server: Xvfb at 1366×768 with openbox, and the fixture program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <jpeglib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "platform/keyboard_hook.h"
#include "platform/x11_desktop.h"
#include "shortcuts/hook/hook.h"
#include "settings/settings.h"
#include "support/processes.h"
#include "support/harness.h"
#include "support/private_desktop.h"
#include "system/control/session.h"
#include "system/desktop/init.h"
#include "system/ops/geometry.h"
#include "system/ops/run.h"
#include "common/unicode.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace orvo::system {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A child process whose standard output is read line by line.
class Child {
public:
    Child(std::vector<std::string> args, bool read_output) {
        int out[2] = {-1, -1};
        if (read_output && pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            if (read_output) {
                dup2(out[1], 1);
                close(out[0]);
                close(out[1]);
            }
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (read_output) {
            close(out[1]);
            reader_ = std::thread([this, fd = out[0]] {
                FILE* f = fdopen(fd, "r");
                char line[4096];
                while (f && std::fgets(line, sizeof line, f)) {
                    std::string text(line);
                    while (!text.empty() && text.back() == '\n')
                        text.pop_back();
                    std::lock_guard lock(mutex_);
                    lines_.push_back(text);
                }
                if (f)
                    std::fclose(f);
            });
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable())
            reader_.join();
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Waits for a line starting with `prefix` and answers it.
    std::optional<std::string> wait_for(std::string const& prefix, std::chrono::milliseconds limit = 10s) {
        std::optional<std::string> found;
        orvo::test::eventually(
            [&] {
                for (auto const& l : lines())
                    if (l.rfind(prefix, 0) == 0) {
                        found = l;
                        return true;
                    }
                return false;
            },
            limit);
        return found;
    }

private:
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class X11Desktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop_ = std::make_unique<test::PrivateDesktop>("1366x768x24");
        ASSERT_TRUE(desktop_->ready()) << desktop_->error();
    }

    static void TearDownTestSuite() { desktop_.reset(); }

    void SetUp() override {
        ops::forget_screen_geometry();
        app_ = std::make_unique<test::TestApp>();
        desktop::init(app_->app());
        ASSERT_TRUE(settings::update(app_->app(), [](Settings& s) {
            s.permissions.screen = true;
            s.permissions.computerControl = true;
        }));
    }
    void TearDown() override {
        fixture_.reset();
        app_.reset();
    }

    std::vector<unsigned long> start_fixture(std::vector<std::string> windows) {
        std::vector<std::string> args{ORVO_X11_FIXTURE};
        for (auto& w : windows) {
            args.push_back("--window");
            args.push_back(w);
        }
        fixture_ = std::make_unique<Child>(args, true);
        auto ready = fixture_->wait_for("ready");
        if (!ready) {
            std::string said;
            for (auto const& l : fixture_->lines())
                said += "\n  " + l;
            ADD_FAILURE() << "the fixture did not get ready; it said:" << said;
        }
        std::vector<unsigned long> ids;
        std::istringstream in(ready.value_or(""));
        std::string word;
        in >> word;
        unsigned long id;
        while (in >> id)
            ids.push_back(id);
        return ids;
    }

    Result<json> run(json op) {
        auto parsed = ops::parse_op(op);
        if (!parsed)
            return parsed.error();
        auto answer = std::make_shared<std::promise<Result<json>>>();
        boost::asio::co_spawn(
            app_->app().runtime().io(),
            [&, answer, op = *parsed]() -> boost::asio::awaitable<void> {
                answer->set_value(co_await ops::run_checked(app_->app(), op, ops::Origin::Local));
            },
            boost::asio::detached);
        return answer->get_future().get();
    }

    std::vector<std::string> fixture_lines(std::string const& prefix) {
        std::vector<std::string> out;
        for (auto const& l : fixture_->lines())
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }

    static std::string own_pid() { return std::to_string(getpid()); }

    static inline std::unique_ptr<test::PrivateDesktop> desktop_;
    std::unique_ptr<test::TestApp> app_;
    std::unique_ptr<Child> fixture_;
};

std::vector<std::uint8_t> unbase64(std::string const& text) {
    std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        acc = (acc << 6) | std::uint32_t(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
        }
    }
    return out;
}

struct Picture {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::array<int, 3> at(unsigned x, unsigned y) const {
        auto const* p = &rgb[(std::size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

Picture decode(std::vector<std::uint8_t> const& jpeg) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    Picture p{info.output_width, info.output_height, {}};
    p.rgb.resize(std::size_t(p.width) * p.height * 3);
    while (info.output_scanline < info.output_height) {
        auto* row = &p.rgb[std::size_t(info.output_scanline) * p.width * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return p;
}

TEST_F(X11Desktop, CaptureBlacksOutOwnWindowsAndPointsLandOnTheirPixel) {
    start_fixture({"title=Orvo,pid=" + own_pid() + ",x=100,y=100,w=200,h=150,color=ff0000",
                   "title=Target,x=600,y=300,w=300,h=200,color=00ff00"});
    auto shot = run(json{{"op", "screenshot"}});
    ASSERT_TRUE(shot) << shot.error().text();
    EXPECT_EQ((*shot)["width"], 1366);
    EXPECT_EQ((*shot)["height"], 768);
    auto picture = decode(unbase64((*shot)["image"]));
    ASSERT_EQ(picture.width, 1366u);
    auto own = picture.at(200, 175);
    EXPECT_LT(own[0], 30) << "our own window must not show";
    auto target = picture.at(750, 400);
    EXPECT_GT(target[1], 200);
    EXPECT_LT(target[0], 60);
    EXPECT_EQ(run(json{{"op", "screenshot"}, {"monitor", 1}}).error().text(),
              "There is no monitor 1; this PC has 1 (0–0).");

    // Half-size screenshot: (375, 200) in its pixels is (750, 400) on the screen, (150, 100) inside Target.
    ASSERT_TRUE(run(json{{"op", "screenshot"}, {"maxWidth", 683}}));
    auto clicked = run(json{{"op", "mouseClick"}, {"x", 375}, {"y", 200}});
    ASSERT_TRUE(clicked) << clicked.error().text();
    // The window manager may have moved the window for its frame: expect the pixel where Target is now.
    auto listed = run(json{{"op", "listWindows"}});
    ASSERT_TRUE(listed);
    int tx = -1, ty = -1;
    for (auto const& w : (*listed)["windows"])
        if (w["title"] == "Target") {
            tx = w["x"];
            ty = w["y"];
        }
    auto button = fixture_->wait_for("button 1");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->substr(0, button->rfind(' ')), fmt::format("button 1 {} {}", 750 - tx, 400 - ty));

    auto refused = run(json{{"op", "mouseClick"}, {"x", 200}, {"y", 175}, {"physical", true}});
    EXPECT_EQ(refused.error().code(), "on_mivor");
    EXPECT_EQ(run(json{{"op", "mouseMove"}, {"x", 684}, {"y", 10}}).error().code(), "out_of_bounds");
}

// Xvfb sets no primary output, and its one monitor is still the desktop's primary one.
TEST_F(X11Desktop, TheOnlyMonitorIsThePrimaryOne) {
    auto listed = run(json{{"op", "listMonitors"}});
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ((*listed)["monitors"].size(), 1u) << *listed;
    EXPECT_EQ((*listed)["monitors"][0]["primary"], true) << *listed;
}

// The shared image is kept between captures: every capture still shows the screen as it is now, and an
// area of another size gets an image of its own size.
TEST_F(X11Desktop, CapturesThroughTheKeptSharedImageShowTheScreenAsItIsNow) {
    start_fixture({"title=Red,x=100,y=100,w=200,h=150,color=ff0000"});
    auto screen = platform::make_x11_screen();
    ASSERT_TRUE(screen);
    auto red_at = [&](platform::ScreenRect area, std::uint32_t x, std::uint32_t y) {
        auto frame = screen->capture_frame(area);
        EXPECT_TRUE(frame) << frame.error().text();
        if (!frame)
            return false;
        EXPECT_EQ(frame->width, std::uint32_t(area.width));
        EXPECT_EQ(frame->height, std::uint32_t(area.height));
        // The usual 24-bit server layout is lent as it lies, without a copy.
        EXPECT_EQ(frame->layout, platform::PixelLayout::bgrx);
        auto const* p = frame->row(y) + std::size_t(x) * frame->pixel_bytes();
        return p[0] < 30 && p[1] < 30 && p[2] > 220;
    };
    platform::ScreenRect whole{0, 0, 1366, 768};
    EXPECT_TRUE(red_at(whole, 200, 175));
    EXPECT_FALSE(red_at(whole, 1000, 600));
    EXPECT_TRUE(red_at({150, 150, 100, 50}, 50, 25));
    EXPECT_TRUE(red_at(whole, 200, 175));
    auto pixels = screen->capture({190, 170, 20, 10});
    ASSERT_TRUE(pixels) << pixels.error().text();
    ASSERT_EQ(pixels->rgb.size(), 20u * 10u * 3u);
    EXPECT_GT(pixels->rgb[0], 220);
    EXPECT_LT(pixels->rgb[1], 30);

    fixture_.reset();  // the window goes
    EXPECT_TRUE(orvo::test::eventually([&] { return !red_at(whole, 200, 175); }, 5s))
        << "a capture after the window closed still showed it";
}

TEST_F(X11Desktop, KeysArriveInOrderAndTextArrivesWhole) {
    start_fixture({"title=Editor,x=200,y=200,w=400,h=300,color=3050a0"});
    auto focused = run(json{{"op", "focusWindow"}, {"title", "editor"}});
    ASSERT_TRUE(focused) << focused.error().text();
    ASSERT_TRUE(fixture_->wait_for("focus 0"));

    ASSERT_TRUE(run(json{{"op", "pressKeys"}, {"combo", "ctrl+shift+t"}}));
    ASSERT_TRUE(fixture_->wait_for("release ffe3"));  // Control_L goes up last
    std::vector<std::pair<std::string, unsigned long>> keys;
    for (auto const& l : fixture_->lines()) {
        std::istringstream in(l);
        std::string kind, sym;
        unsigned long time = 0;
        if (in >> kind >> sym >> time && (kind == "press" || kind == "release"))
            keys.emplace_back(kind + " " + sym, time);
    }
    std::vector<std::string> order;
    for (auto const& k : keys)
        order.push_back(k.first);
    EXPECT_EQ(order, (std::vector<std::string>{"press ffe3", "press ffe1", "press 54", "release 54", "release ffe1",
                                                "release ffe3"}));
    ASSERT_EQ(keys.size(), 6u);
    EXPECT_GE(keys[1].second - keys[0].second, 14u);  // 15 ms after each modifier
    EXPECT_GE(keys[5].second - keys[4].second, 9u);   // 10 ms before each release

    std::string text = "Héllo wörld — ünïcode ✓ typed by Orvo 0123456789 k";
    ASSERT_EQ(unicode::decode(text).size(), 50u);
    auto before = fixture_lines("press").size();
    ASSERT_TRUE(run(json{{"op", "typeText"}, {"text", text}}));
    ASSERT_TRUE(fixture_->wait_for("release 6b"));  // the closing "k"
    auto presses = fixture_lines("press");
    std::u32string typed;
    for (std::size_t i = before; i < presses.size(); ++i) {
        unsigned long sym = std::stoul(presses[i].substr(6), nullptr, 16);
        if (sym == 0xffe1)
            continue;  // Shift for capitals
        typed += sym >= 0x01000000 ? char32_t(sym - 0x01000000) : char32_t(sym);
    }
    EXPECT_EQ(unicode::encode(typed), text);
}

TEST_F(X11Desktop, StopBeforeTheMainKeyLeavesNothingDown) {
    start_fixture({"title=Editor,x=200,y=200,w=400,h=300"});
    ASSERT_TRUE(run(json{{"op", "focusWindow"}, {"title", "Editor"}}));
    std::thread stopper([&] {
        fixture_->wait_for("press ffe1", 5s);
        control::stop(app_->app());
    });
    auto r = run(json{{"op", "pressKeys"}, {"combo", "ctrl+shift+alt+t"}});
    stopper.join();
    // The window has seen every key that went down come up again, so the server holds none.
    EXPECT_TRUE(orvo::test::eventually([&] {
        std::map<std::string, int> down;
        for (auto const& l : fixture_->lines()) {
            std::istringstream in(l);
            std::string kind, sym;
            if (in >> kind >> sym) down[sym] += kind == "press" ? 1 : kind == "release" ? -1 : 0;
        }
        return std::all_of(down.begin(), down.end(), [](auto const& entry) { return entry.second == 0; });
    }));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    char map[32] = {};
    XQueryKeymap(d, map);
    XCloseDisplay(d);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(map[i], 0) << "a key is still down in byte " << i;
    if (!r) {
        EXPECT_EQ(r.error().code(), "control_stopped");
    }
}

TEST_F(X11Desktop, WindowListAndFocus) {
    auto ids = start_fixture({"title=Main editor,x=10,y=10,w=300,h=200",
                              "title=Find,transient=0,x=50,y=50,w=100,h=80",
                              "title=Palette,type=utility,x=400,y=10,w=100,h=80",
                              "title=Background,type=desktop,x=0,y=0,w=50,h=50",
                              "title=Far away,desktop=1,x=500,y=300,w=100,h=80",
                              "title=Sleeping notes,minimized=1,x=600,y=400,w=200,h=150",
                              "title=Orvo,pid=" + own_pid() + ",x=700,y=50,w=200,h=150"});
    auto listed = run(json{{"op", "listWindows"}});
    ASSERT_TRUE(listed) << listed.error().text();
    std::set<std::string> titles;
    for (auto const& w : (*listed)["windows"])
        titles.insert(w["title"].get<std::string>());
    EXPECT_EQ(titles, (std::set<std::string>{"Main editor", "Sleeping notes", "Orvo"}));

    auto sleeping = run(json{{"op", "focusWindow"}, {"title", "SLEEPING"}});
    ASSERT_TRUE(sleeping) << sleeping.error().text();
    EXPECT_EQ((*sleeping)["focused"], "Sleeping notes");
    EXPECT_TRUE(fixture_->wait_for("focus 5"));
    auto after = run(json{{"op", "listWindows"}});
    for (auto const& w : (*after)["windows"])
        EXPECT_EQ(w["focused"].get<bool>(), w["title"] == "Sleeping notes") << w.dump();

    auto program = run(json{{"op", "focusWindow"}, {"title", "x11_fixture"}});
    ASSERT_TRUE(program) << program.error().text();  // no title matches: the program's name does
    EXPECT_EQ(run(json{{"op", "focusWindow"}, {"title", "orvo"}}).error().code(), "window_not_found");
}

// The shortcut hook on the real server, with xdotool standing for the keyboard (its synthetic keys count
// as typed, as in a test build started for automation).
class HookRig final : public shortcuts::hook::Effects {
public:
    HookRig()
        : keyboard(platform::open_x11_keyboard_hook(platform::InjectedSource::OwnReplaysOnly)),
          engine({[origin = std::chrono::steady_clock::now()] { return std::chrono::steady_clock::now() - origin; },
                  [this](shortcuts::hook::Vk vk) { return keyboard->is_down(vk); }},
                 *this) {
        engine.set_app(reinterpret_cast<App*>(this));  // only passed back to trigger, never used as an App
    }
    ~HookRig() override {
        keyboard->stop();
        if (loop.joinable()) loop.join();
    }
    void start(std::vector<shortcuts::hook::HookBinding> bindings) {
        std::vector<std::uint16_t> watched;
        for (auto const& b : bindings)
            for (auto vk : b.keys)
                if (!shortcuts::hook::is_modifier(vk)) watched.push_back(vk);
        engine.install(std::move(bindings));
        keyboard->watch_keys(watched);
        loop = std::thread([this] {
            (void)keyboard->run({[this](std::uint16_t vk, bool down, bool injected) {
                                     ++seen;
                                     return engine.on_key({vk, down ? shortcuts::hook::KeyDirection::Down
                                                                    : shortcuts::hook::KeyDirection::Up,
                                                           injected});
                                 },
                                 [this] { engine.on_timer(); }});
        });
    }
    void replay(shortcuts::hook::Vk vk, bool down) override { keyboard->replay(vk, down); }
    void arm_timer(std::uint64_t ms) override { keyboard->arm_timer(ms); }
    void trigger(App&, std::string const& id) override { fired.push_back(id); }
    void emit_record(App&, shortcuts::hook::RecordPayload const&) override {}

    std::shared_ptr<platform::KeyboardHook> keyboard;
    shortcuts::hook::Engine engine;
    std::thread loop;
    std::vector<std::string> fired;  // only written on the hook thread, read after it stopped
    std::atomic<int> seen{0};        // the keys the hook was handed
};

TEST_F(X11Desktop, ShortcutHookSwallowsAChordAndKeepsOtherKeysInOrder) {
    start_fixture({"title=Keys,x=100,y=100,w=400,h=300,color=205030"});
    ASSERT_TRUE(run(json{{"op", "focusWindow"}, {"title", "keys"}}));
    ASSERT_TRUE(fixture_->wait_for("focus 0"));
    auto rig = std::make_unique<HookRig>();
    ASSERT_TRUE(rig->keyboard);
    rig->start({{"ckl", {shortcuts::hook::vk_ctrl, 'K', 'L'}}});

    auto run_tool = [](std::string const& script) {
        std::string command = "xdotool " + script;
        return std::system(command.c_str());
    };
    // Shift taps until the hook has been handed one, when its grabs are in place; then an X, after which the
    // window's lines are the test's own keys.
    ASSERT_TRUE(orvo::test::eventually([&] { return rig->seen > 0 || run_tool("key shift") != 0; }, 10s, 50ms));
    ASSERT_EQ(run_tool("key x"), 0);
    ASSERT_TRUE(fixture_->wait_for("release 78", 5s));
    auto from = fixture_->lines().size();
    // The chord: K held back, L within a few milliseconds, both swallowed to their release.
    ASSERT_EQ(run_tool("keydown ctrl keydown k keydown l keyup l keyup k keyup ctrl"), 0);
    // K released before L: each is held back while it may start the chord, then replayed in order. (A key
    // xdotool still holds cannot be replayed: its replay would come from the same synthetic device.)
    ASSERT_EQ(run_tool("keydown ctrl keydown k sleep 0.1 keyup k keydown l keyup l keyup ctrl"), 0);
    ASSERT_EQ(run_tool("key a key b"), 0);
    ASSERT_TRUE(fixture_->wait_for("release 62", 5s));
    auto& engine_fired = rig->fired;
    rig->keyboard->stop();
    if (rig->loop.joinable()) rig->loop.join();
    auto fired = engine_fired;
    rig.reset();

    std::vector<std::string> keys;
    auto lines = fixture_->lines();
    for (auto l = lines.begin() + static_cast<std::ptrdiff_t>(from); l != lines.end(); ++l) {
        std::istringstream in(*l);
        std::string kind, sym;
        if (in >> kind >> sym && (kind == "press" || kind == "release"))
            keys.push_back(kind + " " + sym);
    }
    // Control passes both times; only the second K and L (held back, then replayed) reach the window.
    EXPECT_EQ(keys, (std::vector<std::string>{"press ffe3", "release ffe3", "press ffe3", "press 6b", "release 6b",
                                               "press 6c", "release 6c", "release ffe3", "press 61", "release 61",
                                               "press 62", "release 62"}));
    EXPECT_EQ(fired, std::vector<std::string>{"ckl"});
}

}  // namespace
}  // namespace orvo::system
