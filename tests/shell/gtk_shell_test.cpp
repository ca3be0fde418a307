// The real shell under X: windows, the embedded fixture page, the bridge, events, the permission check
// and the asset integrity, driven through the GTK main loop.
#include <cstdlib>
#include <set>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include "lib/shell/asset_pack.h"
#include "lib/shell/assets.h"
#include "lib/shell/fit.h"
#include "lib/shell/gtk_shell.h"
#include "lib/shell/window_state.h"
#include "support/processes.h"
#include "support/harness.h"

namespace orvo::lib::shell {
namespace {

using nlohmann::json;

// Turns the main loop until `done` holds; the limit only keeps a broken page from hanging the suite.
bool spin_until(std::function<bool()> done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The inner loop handles pending events without blocking and asks again after each one. When
    // none is left it gives up the turn, so that the helper can pause for a moment and try again
    // until the limit.
    return orvo::test::eventually(
        [&] {
            while (!done())
                if (!g_main_context_iteration(nullptr, FALSE))
                    return false;
            return true;
        },
        limit, std::chrono::milliseconds(5));
}

// Evaluates `body` in the window's page (as an async function) and answers its JSON.
json js(GtkShell& shell, std::string_view label, std::string const& body) {
    std::optional<Result<std::string>> out;
    // The answer arrives through the main loop, so nothing is set until the loop is turned below.
    shell.call_js(label, body, [&](Result<std::string> r) { out = std::move(r); });
    EXPECT_TRUE(spin_until([&] { return out.has_value(); }));
    // A failed script becomes a plain string, so the comparison in the test fails and prints the
    // reason.
    if (!out || !*out)
        return json("script failed: " + (out ? out->error().text() : std::string("no answer")));
    return json::parse(**out);
}

// Runs the script again until it answers something other than null or false, as a script of the
// form "a && b" does once the page is ready. When the time runs out the last answer is returned
// for the caller's check to show. A failed script's text also ends the wait.
json poll(GtkShell& shell, std::string_view label, std::string const& body) {
    json value;
    spin_until([&] {
        value = js(shell, label, body);
        return !value.is_null() && value != false;
    });
    return value;
}

class ShellWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Both variables have to be set before GTK starts. The first keeps it from the
        // accessibility bridge; the second points to a bus that does not exist, so the tests do
        // not reach the user's session bus.
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        // The checking form returns false without a display, where gtk_init() would end the
        // process before the message could be shown.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "these tests need an X display (run under xvfb-run)";
    }

    ShellOptions options() {
        ShellOptions o{.assets = &embedded_assets()};
        // The saved frames and the web view's storage all lie in this test's own folders, so no
        // test sees what another one left.
        o.window_state_file = t.data_dir() / window_state_file;
        o.webview_data_dir = t.root() / "webview";
        o.data_dir = t.data_dir();
        return o;
    }

    // Being part of the fixture, the app outlives the shell that each test creates as a local.
    test::TestApp t;
};

TEST_F(ShellWindows, PageReachesTheCoreAndOneEventReachesTwoWindows) {
    auto shell = GtkShell::create(t.app(), t.dispatcher(), options());
    ASSERT_TRUE(shell->create_main());
    auto info = poll(*shell, "main", "return window.__fixture && window.__fixture.info;");
    ASSERT_TRUE(info.is_object()) << info;
    EXPECT_EQ(info["version"], "0.3.0");
    EXPECT_EQ(poll(*shell, "main", "return window.__ORVO__.invoke('plugin:window|is_visible');"), true)
        << "the page shows its window once it has read app_info";

    ASSERT_TRUE(shell->create("hud", "index.html?view=hud"));
    // Both pages must be listening before the event is sent: one sent earlier would find no
    // listener, and the polls below would wait for it until their limit.
    EXPECT_EQ(poll(*shell, "hud", "return window.__fixture && window.__fixture.listening;"), true);
    EXPECT_EQ(poll(*shell, "main", "return window.__fixture && window.__fixture.listening;"), true);
    shell->emit("test://ping", json{{"n", 1}});
    EXPECT_EQ(poll(*shell, "main", "return window.__fixture.events.length > 0 && window.__fixture.events;"),
              json::parse(R"([{"n": 1}])"));
    EXPECT_EQ(poll(*shell, "hud", "return window.__fixture.events.length > 0 && window.__fixture.events;"),
              json::parse(R"([{"n": 1}])"));
    // The second event is addressed to one window; the first went to both.
    shell->emit_to("hud", "test://ping", json{{"n", 2}});
    json second = json{{"n", 2}};
    EXPECT_EQ(poll(*shell, "hud", "return window.__fixture.events.length > 1 && window.__fixture.events[1];"), second);
    // The HUD already has the second event at this point, while main still counts one.
    EXPECT_EQ(js(*shell, "main", "return window.__fixture.events.length;"), 1);

    // The HUD holds six operations; hiding its window is not one of them.
    EXPECT_EQ(js(*shell, "hud", "try { await window.__ORVO__.invoke('plugin:window|hide'); return 'ran'; }"
                                " catch (e) { return e; }"),
              "Command plugin:window|hide not allowed by ACL");
    EXPECT_EQ(js(*shell, "hud", "return window.__ORVO__.label;"), "hud");
    // Every window's object prototype is frozen before the page runs; writing to it changes nothing.
    for (auto label : {"main", "hud"})
        EXPECT_EQ(js(*shell, label,
                     "try { Object.prototype.polluted = 1; } catch (e) {}"
                     "return [Object.isFrozen(Object.prototype), ({}).polluted === undefined];"),
                  json::parse("[true, true]"))
            << label;
    // Strict code may still give an object its own method of an inherited name, as libraries copying methods
    // onto their objects do; the prototype keeps its own, and no one can replace it.
    EXPECT_EQ(js(*shell, "main",
                 "return (() => { 'use strict';"
                 "  const o = {}; o.toString = () => 'own'; o.constructor = 7;"
                 "  let refused = false; try { Object.prototype.toString = () => 'x'; } catch (e) { refused = true; }"
                 "  return [o.toString(), o.constructor, Object.keys(o).length, ({}).toString(), ({}).constructor === Object,"
                 "          refused, Object.isFrozen(Object.prototype)]; })();"),
              json::parse(R"(["own", 7, 2, "[object Object]", true, true, true])"));
    EXPECT_EQ(js(*shell, "main", "try { await window.__ORVO__.invoke('no_such'); } catch (e) { return e; }"),
              core::Dispatcher::not_found_text("no_such"));
    // Unknown paths serve the page; scripts come with a script type; the page carries the policy.
    auto served = js(*shell, "main",
                     "const r = await fetch('/no/such/file');"
                     "const s = await fetch('/assets/app-fixture1.js');"
                     "return [r.headers.get('content-type'), (await r.text()).includes('id=\"state\"'),"
                     " s.headers.get('content-type'), r.headers.get('content-security-policy').includes('sha256-')];");
    EXPECT_EQ(served, json::parse(R"(["text/html", true, "text/javascript", true])"));
    auto eval_result = js(*shell, "main", "try { eval('1'); return 'eval ran'; } catch (e) { return 'refused'; }");
    EXPECT_EQ(eval_result, "refused") << "the policy has no unsafe-eval";

    // Navigating off our scheme is refused.
    js(*shell, "main", "location.href = 'https://example.com/'; return null;");
    // The navigation would start in the main loop after the script has returned. A refusal gives
    // nothing to wait for, so the loop is turned a fixed number of times before looking.
    for (int i = 0; i < 50; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(js(*shell, "main", "return location.protocol;"), "orvo:");

    shell->save_window_states();
    // Read through the same function a later start uses, so this covers what was written as well
    // as the fact that it was.
    auto saved = read_window_states(t.data_dir() / window_state_file);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->contains("main"));
    // The windows are taken down while the shell and the app their pages call into still exist.
    shell->destroy_windows();
}

// The 32-bit values of a window property, or nothing when the window does not have it.
std::vector<long> property(GdkWindow* window, char const* name, char const* type) {
    GdkAtom actual = nullptr;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    std::vector<long> out;
    if (gdk_property_get(window, gdk_atom_intern(name, FALSE), gdk_atom_intern(type, FALSE), 0, 64, FALSE, &actual,
                         &format, &length, &data) &&
        format == 32) {
        auto const* values = reinterpret_cast<long const*>(data);
        // X hands 32-bit property values to a client as C longs, which take eight bytes each on
        // 64-bit Linux. The length counts bytes in memory, so it is divided by the size of a long
        // and not by four.
        out.assign(values, values + length / sizeof(long));
    }
    // The data stays null when the property is missing, and g_free() accepts that.
    g_free(data);
    return out;
}

// The names in an atom-list property; GDK hands the atoms back as its own.
std::set<std::string> atom_names(GdkWindow* window, char const* name) {
    GdkAtom actual = nullptr;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    // A set, because the order in which the atoms are listed has no meaning.
    std::set<std::string> out;
    if (gdk_property_get(window, gdk_atom_intern(name, FALSE), gdk_atom_intern("ATOM", FALSE), 0, 64, FALSE, &actual,
                         &format, &length, &data)) {
        auto const* atoms = reinterpret_cast<GdkAtom const*>(data);
        // A GdkAtom is as wide as a pointer, so the count comes from its size and not from the 32
        // bits of the property's format.
        for (std::size_t i = 0; i < std::size_t(length) / sizeof(GdkAtom); ++i) {
            // The name is a fresh string that belongs to the caller, so it is freed once the set
            // has its copy.
            gchar* text = gdk_atom_name(atoms[i]);
            out.insert(text);
            g_free(text);
        }
    }
    g_free(data);
    return out;
}

// WebKit would blink a focused field's caret for as long as the field has the focus, drawing the window every
// time; the pages get the desktop's blinking to do themselves and WebKit's own caret is left lit.
TEST_F(ShellWindows, PagesAreHandedTheDesktopsCaretBlinkingAndWebKitsCaretStaysLit) {
    auto* settings = gtk_settings_get_default();
    // The desktop's values have to be in place before the shell is created: it hands them to the
    // pages and then changes the settings object itself, as the checks at the end show.
    g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", 800, "gtk-cursor-blink-timeout", 7,
                 nullptr);
    auto shell = GtkShell::create(t.app(), t.dispatcher(), options());
    ASSERT_TRUE(shell->create_main());
    ASSERT_TRUE(poll(*shell, "main", "return window.__fixture && window.__fixture.info;").is_object());
    // GTK gives the cycle in milliseconds but the timeout in seconds, so 800 stays as it is and 7
    // becomes 7000.
    EXPECT_EQ(js(*shell, "main", "return window.__ORVO__.caret;"),
              json::parse(R"({"blinks": true, "cycleMs": 800, "timeoutMs": 7000})"));
    // Page code can read the values but not change them for the rest of the page.
    EXPECT_EQ(js(*shell, "main", "return Object.isFrozen(window.__ORVO__.caret);"), true);
    gboolean blinks = FALSE;
    gint cycle_ms = 0;
    g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-time", &cycle_ms, nullptr);
    EXPECT_TRUE(blinks) << "WebKit draws an unblinking caret on every frame";
    // Blinking stays on but its cycle is the longest an int can hold, about 24 days, so the caret
    // does not reach its dark phase in ordinary use.
    EXPECT_EQ(cycle_ms, G_MAXINT);
    shell->destroy_windows();
}

TEST_F(ShellWindows, AudioReachesThePageAsAnArrayBuffer) {
    auto shell = GtkShell::create(t.app(), t.dispatcher(), options());
    ASSERT_TRUE(shell->create_main());
    ASSERT_TRUE(poll(*shell, "main", "return window.__fixture && window.__fixture.info;").is_object());
    // The page examines the bytes itself, because its answer to the test travels as JSON, which
    // cannot carry a buffer. RIFF is how a WAV file begins, and the size rules out a bare header,
    // which is 44 bytes in its plain form.
    auto answer = js(*shell, "main",
                     "const b = await window.__ORVO__.invoke('tts_system', { text: 'Hello there.' });"
                     "return [Object.prototype.toString.call(b), String.fromCharCode(...new Uint8Array(b, 0, 4)),"
                     " b.byteLength > 1000];");
    EXPECT_EQ(answer, json::parse(R"(["[object ArrayBuffer]", "RIFF", true])"));
    // A refusal still arrives as the error record.
    EXPECT_EQ(js(*shell, "main", "try { await window.__ORVO__.invoke('tts_system', { text: ' ' }); } catch (e) { return e.code; }"),
              "tts_empty");
}

TEST_F(ShellWindows, IndicatorIsBuiltHiddenFramelessTransparentOnTopAndUnfocusable) {
    auto shell = GtkShell::create(t.app(), t.dispatcher(), options());
    ASSERT_TRUE(shell->create("hud", "index.html?view=hud"));
    GtkWidget* hud = nullptr;
    // The caller owns this list but not the windows in it, so only the list is freed.
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Orvo control") == 0)
            hud = GTK_WIDGET(l->data);
    g_list_free(all);
    ASSERT_NE(hud, nullptr) << "no window titled \"Orvo control\"";
    auto* gw = GTK_WINDOW(hud);
    // Created is not shown: the window waits until show() is called below.
    EXPECT_FALSE(gtk_widget_get_visible(hud));
    EXPECT_FALSE(gtk_window_get_decorated(gw));
    EXPECT_FALSE(gtk_window_get_resizable(gw));
    EXPECT_FALSE(gtk_window_get_accept_focus(gw));
    EXPECT_FALSE(gtk_window_get_focus_on_map(gw));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(gw));
    EXPECT_TRUE(gtk_window_get_skip_pager_hint(gw));
    EXPECT_EQ(gtk_window_get_type_hint(gw), GDK_WINDOW_TYPE_HINT_UTILITY);
    // Transparency needs three things together: GTK must not paint the background, the visual must
    // have an alpha channel, and the web view's own background must have an alpha of 0. With one
    // missing, a filled rectangle would show around the page.
    EXPECT_TRUE(gtk_widget_get_app_paintable(hud));
    auto* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(hud));
    ASSERT_NE(rgba, nullptr) << "the test display has no RGBA visual";
    EXPECT_EQ(gtk_widget_get_visual(hud), rgba);
    GdkRGBA background{};
    webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(hud))), &background);
    EXPECT_EQ(background.alpha, 0.0);
    // A widget has a GDK window only once it is realised. This one is realised before it is first
    // shown, so its hints can already be read.
    auto* gdk = gtk_widget_get_window(hud);
    ASSERT_NE(gdk, nullptr);
    // Motif hints: flags, functions, decorations. Move only; no minimise (8), maximise (16), resize (2) or
    // close (32), and not "all" (1), which would turn the list into exclusions.
    auto motif = property(gdk, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3u);
    EXPECT_TRUE(motif[0] & 1) << "functions are set";
    EXPECT_EQ(motif[1], 4);

    ASSERT_TRUE(shell->show("hud"));
    // Mapping and sizing take turns of the main loop, so the checks that follow wait for them.
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(hud); }, std::chrono::seconds(10)));
    EXPECT_TRUE(spin_until([&] { return gdk_window_get_width(gdk) == 420 && gdk_window_get_height(gdk) == 56; },
                           std::chrono::seconds(10)))
        << gdk_window_get_width(gdk) << "x" << gdk_window_get_height(gdk);
    // What a window manager reads at map time.
    EXPECT_EQ(atom_names(gdk, "_NET_WM_STATE"), (std::set<std::string>{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                              "_NET_WM_STATE_SKIP_PAGER"}));
    // The property begins with a word of flags, followed by the input field. The field counts only
    // if bit 0 of the flags is set, hence the two checks.
    auto hints = property(gdk, "WM_HINTS", "WM_HINTS");
    ASSERT_GE(hints.size(), 2u);
    EXPECT_TRUE(hints[0] & 1) << "the input hint is set";
    EXPECT_EQ(hints[1], 0) << "the window does not take input focus";
    // Window managers take a user time of zero as the wish not to be focused when the window
    // appears. A missing property would not say that, so the value itself is compared.
    EXPECT_EQ(property(gdk, "_NET_WM_USER_TIME", "CARDINAL"), std::vector<long>{0}) << "not focused on map";
    EXPECT_TRUE(property(gdk, "_GTK_FRAME_EXTENTS", "CARDINAL").empty()) << "no client-side shadow";
    shell->destroy_windows();
}

TEST_F(ShellWindows, WindowsCarryTheMarkAsTheirIcon) {
    auto shell = GtkShell::create(t.app(), t.dispatcher(), options());
    ASSERT_TRUE(shell->create_main());
    // The list is a copy that the caller frees; the icons in it still belong to GTK.
    auto* icons = gtk_window_get_default_icon_list();
    ASSERT_NE(icons, nullptr) << "no icon was drawn from the mark";
    EXPECT_EQ(g_list_length(icons), 6u);
    g_list_free(icons);
    GdkWindow* main = nullptr;
    ASSERT_TRUE(spin_until([&] {
        // Each step frees the link it has visited and goes on with the new head, so the whole list
        // is gone when the loop ends. Leaving the loop early would leak the rest.
        for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l))
            if (gtk_widget_get_realized(GTK_WIDGET(l->data)) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Orvo") == 0)
                main = gtk_widget_get_window(GTK_WIDGET(l->data));
        return main != nullptr;
    }));
    // What the task switcher reads: the icon's width and height come first.
    auto icon = property(main, "_NET_WM_ICON", "CARDINAL");
    ASSERT_GE(icon.size(), 2u);
    // The icon must have a size and be square.
    EXPECT_GT(icon[0], 0);
    EXPECT_EQ(icon[0], icon[1]);
    shell->destroy_windows();
}

TEST_F(ShellWindows, AlteredScriptDoesNotRun) {
    auto packed = pack_ui(std::filesystem::path(ORVO_FIXTURE_DIST));
    ASSERT_TRUE(packed);
    AssetTable table;
    std::vector<std::string> altered;
    for (auto& file : packed->files) {
        // The added space changes the script's bytes, and with them its hash, but not what it
        // does. If it ran, it would work as usual and the checks below would notice.
        if (file.path.ends_with(".js"))
            file.compressed = brotli_compress(file.plain + " ");
        table.entries.push_back({file.path, file.compressed});
    }
    // The hashes stay those of the unaltered scripts, so the policy served with the page no longer
    // matches the files.
    table.script_hashes = packed->script_hashes;
    auto shell = GtkShell::create(t.app(), t.dispatcher(), options());
    // The table has to be replaced before the main window is created, since that loads the page.
    shell->set_assets(table);
    ASSERT_TRUE(shell->create_main());
    // The page itself must have arrived first; otherwise a missing __fixture could just mean that
    // nothing was loaded yet.
    EXPECT_EQ(poll(*shell, "main", "return location.protocol === 'orvo:' && document.readyState === 'complete' && document.getElementById('state') !== null;"), true);
    // A script that does not run sends no signal, so a late one is given a fixed number of turns
    // to show up.
    for (int i = 0; i < 100; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(js(*shell, "main", "return typeof window.__fixture;"), "undefined");
    // This is the text the page carries in its own markup; a running script would have replaced
    // it.
    EXPECT_EQ(js(*shell, "main", "return document.getElementById('state').textContent;"), "Waiting for the core");
    shell->destroy_windows();
}

TEST_F(ShellWindows, SavedFrameLargerThanTheScreenComesBackFitted) {
    GdkRectangle area{};
    // The size of the test display is not known beforehand, so the saved frame and the expected
    // one are both derived from it.
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
    Rect monitor{area.x, area.y, area.width, area.height};
    // Larger than the monitor in both directions, whatever its size, so the frame has to be shrunk
    // and not just moved.
    Rect saved_frame{0, 0, area.width + 256, area.height + 52};
    ASSERT_TRUE(write_window_states(t.data_dir() / window_state_file,
                                    {{"main", {saved_frame.width, saved_frame.height, 0, 0, false, false, false}}}));
    auto shell = GtkShell::create(t.app(), t.dispatcher(), options());
    ASSERT_TRUE(shell->create_main());
    shell->fit_main();
    // The expected frame comes from the same function the rectangle tests cover; this test asks
    // whether the real window takes it on.
    auto expected = fit_to_monitor(saved_frame, monitor);
    ASSERT_EQ(expected.action, Fit::Action::ResizeAndCentre);
    Rect got;
    // The window takes its new size only as the main loop runs. The result of the wait is not
    // used, because the checks below print the size that was reached.
    spin_until([&] {
        got = *shell->frame("main");
        return got.width == expected.frame.width && got.height == expected.frame.height;
    }, std::chrono::seconds(10));
    EXPECT_EQ(got.width, expected.frame.width);
    EXPECT_EQ(got.height, expected.frame.height);
    // A bound that does not depend on fit_to_monitor(): 94% of the width and one pixel for
    // rounding. On a monitor 1024 wide that is 962 + 1 = 963.
    EXPECT_LE(got.width, area.width * 94 / 100 + 1);
    shell->destroy_windows();
}

}  // namespace
}  // namespace orvo::lib::shell
