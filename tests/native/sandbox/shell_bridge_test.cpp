// The platform layer's page channel in a real WebKitGTK window, bound to a
// small test program: each committed document gets its own key, a key of an
// earlier document or a document that is not ours runs nothing, an ipc body
// beyond the command's limit is refused unread, a command name reaches the
// program whole, and a remembered window never opens larger than the screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gtk/shell_gtk.hpp"

namespace fs = std::filesystem;

namespace {

struct Recorded {
  std::string command;
  platform::Transport transport;
};

struct Fixture : ::testing::Test {
  fs::path dir;
  // One application per process: GTK registers only one.
  static inline GtkApplication* app = nullptr;
  std::unique_ptr<platform::gtk::Shell> shell;
  std::vector<Recorded> calls;

  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    char tmpl[] = "/tmp/vlt-shell-bridge-XXXXXX";
    dir = ::mkdtemp(tmpl);
    if (!app) {
      app = gtk_application_new("com.veltra.test.bridge", G_APPLICATION_NON_UNIQUE);
      ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
    }
  }
  void TearDown() override {
    shell.reset();
    fs::remove_all(dir);
  }

  void make_shell() {
    platform::Bindings b;
    b.page_scheme = "vlt";
    b.page_origin = "vlt://localhost";
    // The test's bridge hands the key to the page, so the test can use it.
    b.bridge_script = [](std::string_view key) { return "window.__key='" + std::string(key) + "';"; };
    b.ipc_body_limit = [](std::string_view command) -> std::size_t { return command == "echo" ? 64 : 0; };
    b.command = [this](const platform::PageCall& call, CommandDone done) {
      calls.push_back({call.command, call.transport});
      done(nlohmann::json(call.command.size()));
    };
    b.serve = [](const platform::SchemeRequest&) {
      return platform::SchemeAnswer{200, "OK", {{"Content-Type", "text/html"}}, "<p>ours</p>"};
    };
    b.allow_navigation = [](std::string_view) { return true; };
    b.data_dir = [this] { return dir; };
    shell = std::make_unique<platform::gtk::Shell>(b, app, false, "com.veltra.test.bridge", "test", "1.0.0");
  }

  WebKitWebView* view() { return shell->view_of("main"); }

  // Waits (on state, with a guard against a hang) until the view's load ends.
  void wait_loaded() {
    bool done = false;
    gulong id = g_signal_connect(view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                                   if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                                 }),
                                 &done);
    spin(done);
    g_signal_handler_disconnect(view(), id);
  }

  void spin(const bool& done) {
    bool guard_fired = false;
    guint guard = g_timeout_add_seconds(60, [](gpointer d) {
      *static_cast<bool*>(d) = true;
      return G_SOURCE_REMOVE;
    }, &guard_fired);
    while (!done && !guard_fired) g_main_context_iteration(nullptr, TRUE);
    if (!guard_fired) g_source_remove(guard);
    ASSERT_TRUE(done) << "timed out";
  }

  // Runs the body of an async function in the page; its result as JSON text.
  std::string js(const std::string& body) {
    struct Run {
      bool done = false;
      std::string out;
    } run;
    webkit_web_view_call_async_javascript_function(
        view(), ("return JSON.stringify(await (async () => {" + body + "})());").c_str(), -1, nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* v, GAsyncResult* res, gpointer d) {
          auto* r = static_cast<Run*>(d);
          GError* err = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), res, &err);
          if (value) {
            char* s = jsc_value_to_string(value);
            r->out = s;
            g_free(s);
            g_object_unref(value);
          } else {
            r->out = std::string("error: ") + (err ? err->message : "?");
            if (err) g_error_free(err);
          }
          r->done = true;
        },
        &run);
    spin(run.done);
    return run.out;
  }

  std::string post(const std::string& key, const std::string& command_js) {
    return js("try { return await window.webkit.messageHandlers.vlt.postMessage({k: '" + key + "', c: " + command_js +
              ", a: '{}'}); } catch (e) { return 'refused: ' + e.message; }");
  }
  std::string fetch_ipc(const std::string& key, const std::string& args) {
    return js("try { const r = await fetch('ipc://localhost/echo', {method: 'POST', body: '" + key + "\\n' + " + args +
              "}); return [r.status, await r.text()]; } catch (e) { return 'network error'; }");
  }
};

TEST_F(Fixture, EachDocumentHasItsOwnKey) {
  make_shell();
  ASSERT_EQ(shell->build({"main", "vlt://localhost/a.html", "t", 800, 600, 400, 300}), std::nullopt);
  wait_loaded();
  const std::string k1 = nlohmann::json::parse(js("return window.__key")).get<std::string>();
  ASSERT_EQ(k1.size(), 64u);

  EXPECT_EQ(post(k1, "'echo'"), "4");
  EXPECT_EQ(fetch_ipc(k1, "'{}'"), "[200,\"4\"]");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].transport, platform::Transport::script_message);
  EXPECT_EQ(calls[1].transport, platform::Transport::ipc_scheme);

  // The name reaches the program whole, NUL and all.
  EXPECT_EQ(post(k1, "'echo\\u0000'"), "5");
  // More than the command takes is refused before the program sees it.
  EXPECT_EQ(fetch_ipc(k1, "'{\"a\":\"' + 'x'.repeat(100) + '\"}'"), "[413,\"payload too large\"]");
  EXPECT_EQ(calls.size(), 3u);

  webkit_web_view_reload(view());
  wait_loaded();
  const std::string k2 = nlohmann::json::parse(js("return window.__key")).get<std::string>();
  EXPECT_NE(k2, k1);
  EXPECT_EQ(post(k1, "'echo'"), "\"refused: forbidden\"");
  EXPECT_EQ(fetch_ipc(k1, "'{}'"), "[403,\"forbidden\"]");
  EXPECT_EQ(post(k2, "'echo'"), "4");

  // A document that is not ours gets no key, and the last key is void in it.
  webkit_web_view_load_uri(view(), "data:text/html,<p>outside</p>");
  wait_loaded();
  EXPECT_EQ(js("return typeof window.__key"), "\"undefined\"");
  EXPECT_EQ(post(k2, "'echo'"), "\"refused: forbidden\"");
  EXPECT_EQ(calls.size(), 4u);
}

TEST_F(Fixture, ARememberedSizeBeyondTheScreenOpensWithinIt) {
  { std::ofstream(dir / "window-state.json") << R"({"main":{"x":0,"y":0,"width":20000,"height":20000}})"; }
  make_shell();
  ASSERT_EQ(shell->build({"main", "vlt://localhost/a.html", "t", 800, 600, 400, 300}), std::nullopt);
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_point(gdk_display_get_default(), 0, 0), &area);
  ASSERT_GT(area.width, 400);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view()));
  int w = 0, h = 0;
  gtk_window_get_default_size(GTK_WINDOW(window), &w, &h);
  EXPECT_LE(w, area.width);
  EXPECT_LE(h, area.height);
  EXPECT_GE(w, 400);
}

}  // namespace
