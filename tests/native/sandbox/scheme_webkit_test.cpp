// The scheme handler's answers as a real WebKitGTK web view takes them: the
// page loads over vlt://, runs "/__desk.js" as a classic script, reads ranges
// and error statuses through fetch, and is held to the content security policy
// (no eval, no connection to a foreign host, exchange hosts allowed).
#include "ota/scheme.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Parent folders are created first, since a stream cannot open a file in a missing one. Binary
// mode keeps byte offsets exact, and the temporary stream closes at the end of the statement, so
// the file is complete before it is packed.
void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

struct Served {
  const assets::Table* table;
  int requests = 0;
};

// Turns WebKit's request into the handler's own form and its answer back into a WebKit response,
// so the page sees exactly the status, headers and body the handler chose. Runs from the main loop
// the test is spinning.
void on_vlt(WebKitURISchemeRequest* req, gpointer data) {
  auto* s = static_cast<Served*>(data);
  ++s->requests;
  HeaderList headers;
  // A request may carry no header block, and the list then stays empty. This loop is what carries
  // the page's Range header to the handler.
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) headers.emplace_back(name, value);
  }
  // The callbacks give fixed answers (no path, true, "ee"), so the outcome depends on the request
  // and the packed table alone.
  const SchemeContext ctx{*s->table, [] { return std::optional<fs::path>(); }, [] { return true; },
                          [] { return std::string("ee"); }};
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  SchemeResponse r = serve_scheme_request(ctx, "main", {method ? method : "GET", webkit_uri_scheme_request_get_uri(req), headers});
  // The body is copied because WebKit may read the stream after this function has returned and the
  // response object is gone.
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), r.reason.c_str());
  // Relies on the handler putting Content-Type first in a list that is never empty.
  webkit_uri_scheme_response_set_content_type(resp, r.headers.front().second.c_str());
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [n, v] : r.headers) soup_message_headers_append(out, n.c_str(), v.c_str());
  // WebKit takes ownership of the header block here, so it is not released below with the stream,
  // the bytes and the response.
  webkit_uri_scheme_response_set_http_headers(resp, out);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Shared by the test and both callbacks. An answer from the page fills either the result or the
// error before the loop quits; if both are still empty, the time guard ended the run.
struct PageRun {
  GMainLoop* loop;
  std::string result;
  std::string error;
};

// Runs as the body of an async function, which is why it can await and return at the top level.
// Fetch failures are swallowed because an allowed host may be unreachable too; only policy
// violations tell the two hosts apart. The pause gives those events time to arrive before the list
// is returned.
const char* kChecks = R"JS(
  const out = { inline: window.inlineRan === true, desk: window.__VLT_DESK__ };
  let r = await fetch('/digits.txt', { headers: { Range: 'bytes=2-5' } });
  out.range = [r.status, await r.text(), r.headers.get('Content-Range'), r.headers.get('Cache-Control')];
  r = await fetch('/digits.txt', { headers: { Range: 'bytes=20-' } });
  out.unsatisfiable = r.status;
  r = await fetch('/x%zz.js');
  out.bad = r.status;
  r = await fetch('/missing.js');
  out.fallback = [r.status, r.headers.get('Content-Type'), (await r.text()).includes('fixture page')];
  try { eval('1'); out.eval = 'ran'; } catch (e) { out.eval = e.name; }
  const seen = [];
  document.addEventListener('securitypolicyviolation', (e) => seen.push([e.effectiveDirective, e.blockedURI]));
  for (const url of ['https://foreign.example/echo', 'https://api.veltra.ee/echo']) {
    try { await fetch(url); } catch (e) {}
  }
  await new Promise((res) => setTimeout(res, 200));
  out.violations = seen;
  return JSON.stringify(out);
)JS";

// Both outcomes quit the loop; otherwise the test would sit until the guard fires. The string from
// JSC is a new allocation, copied and then freed.
void on_checked(GObject* view, GAsyncResult* res, gpointer data) {
  auto* run = static_cast<PageRun*>(data);
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
  if (v) {
    char* s = jsc_value_to_string(v);
    run->result = s;
    g_free(s);
    g_object_unref(v);
  } else {
    run->error = err ? err->message : "no result";
    if (err) g_error_free(err);
  }
  g_main_loop_quit(run->loop);
}

// The signal also reports earlier stages of a load, at which the page's scripts may not have run.
// The null world name selects the page's own script world, where its window variables are visible.
void on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer data) {
  if (ev != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kChecks, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_checked, data);
}

TEST(SchemeInWebKit, PageLoadsAndIsHeldToThePolicy) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  char tmpl[] = "/tmp/vlt-scheme-wk-XXXXXX";
  // mkdtemp writes the final name into its argument, so the template has to be a writable array.
  const fs::path www = ::mkdtemp(tmpl);
  put(www / "index.html",
      "<!doctype html><html><head><script src=\"/__desk.js\"></script>"
      "<script>window.inlineRan = true;</script></head><body><div id=\"app\">fixture page</div></body></html>");
  put(www / "core.js", "");
  // Ten bytes whose value equals their offset: range 2-5 includes both ends and must read "2345",
  // while a range from 20 starts past the end.
  put(www / "digits.txt", "0123456789");
  const assets::Packed packed = assets::pack_directory(www, 5);
  const assets::Table table = packed.table();
  Served served{&table};

  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  // No destroy notify is given, so the handler borrows the local data, which must outlive every
  // request of this context.
  webkit_web_context_register_uri_scheme(ctx, "vlt", on_vlt, &served, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "vlt");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "vlt");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_context(ctx);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);

  PageRun run{g_main_loop_new(nullptr, FALSE), {}, {}};
  // Connected before the load starts, so the finished event cannot be missed.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &run);
  // Only a guard against a hang, never a measure of speed.
  const guint guard = g_timeout_add_seconds(60, [](gpointer l) {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, run.loop);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vlt://localhost/");
  g_main_loop_run(run.loop);
  g_source_remove(guard);

  ASSERT_EQ(run.error, "");
  ASSERT_FALSE(run.result.empty()) << "the page never answered";
  const auto out = nlohmann::json::parse(run.result);
  EXPECT_EQ(out["inline"], true);
  EXPECT_EQ(out["desk"]["window"], "main");
  EXPECT_EQ(out["desk"]["os"], "linux");
  EXPECT_EQ(out["desk"]["hasSession"], true);
  EXPECT_EQ(out["range"], nlohmann::json({206, "2345", "bytes 2-5/10", "no-cache"}));
  EXPECT_EQ(out["unsatisfiable"], 416);
  EXPECT_EQ(out["bad"], 400);
  // A missing script is answered with the index page's text under status 200, yet still typed as
  // JavaScript.
  EXPECT_EQ(out["fallback"], nlohmann::json({200, "text/javascript; charset=utf-8", true}));
  EXPECT_EQ(out["eval"], "EvalError");
  // the foreign host is refused by connect-src; the exchange's host is not
  bool foreign = false;
  // No violation of any kind may name the exchange's domain, while the foreign host must show up
  // under connect-src in particular.
  for (const auto& v : out["violations"]) {
    const std::string uri = v[1];
    EXPECT_EQ(uri.find("veltra.ee"), std::string::npos) << uri;
    if (v[0] == "connect-src" && uri.find("foreign.example") != std::string::npos) foreign = true;
  }
  EXPECT_TRUE(foreign) << out["violations"].dump();

  // Destroying the window takes the view with it, before the context and loop that its callbacks
  // use are released.
  gtk_widget_destroy(window);
  g_object_unref(ctx);
  g_main_loop_unref(run.loop);
  fs::remove_all(www);
}

}  // namespace
