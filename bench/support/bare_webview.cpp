// The baseline of the shell benchmark: a bare WebKitGTK window with nothing of
// the shell. It serves the same web bundle directory over its own custom
// scheme "bare", answers script messages with a fixed JSON reply, and serves
// "/bytes?n=N" from memory. Driven through WebKitWebDriver like the program
// (--automation), so both pay the same for being driven.
//   vlt_bare_webview --automation <bundle dir>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace {

// Set by main before the main loop starts; on_scheme prefixes request paths with it, so it carries
// no trailing slash of its own need.
std::string g_dir;
WebKitWebView* g_view = nullptr;

// Declared early because fetch_native's idle callback calls it before its definition.
void answer(WebKitURISchemeRequest* req, int status, const std::string& type, std::string body);

// libcurl may deliver a body in several pieces, so each is appended. Returning any count other
// than size * n would make it abort the transfer.
size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// The same bytes as the shell's native request: fetched over HTTPS on a
// worker thread, answered on the main thread.
void fetch_native(WebKitURISchemeRequest* req, std::string url) {
  // Keeps the request alive after on_scheme returns; the idle callback drops this reference once
  // the answer is given.
  g_object_ref(req);
  std::thread([req, url] {
    auto* body = new std::string;
    // One handle kept for the whole run, so connections are reused as the
    // shell's client does.
    static std::mutex mu;
    // An easy handle must not be used by two threads at once, so the lock is held for the whole
    // transfer and parallel fetches run one after another.
    static CURL* c = curl_easy_init();
    std::lock_guard lock(mu);
    // Reset clears the options of the previous fetch but keeps the handle's open connections,
    // which is what makes reuse work.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, body);
    CURLcode rc = curl_easy_perform(c);
    // An empty body is the failure signal to the idle callback, which answers 502 for it; without
    // the clear, a transfer cut halfway would go out as a 200.
    if (rc != CURLE_OK) body->clear();
    struct Done {
      WebKitURISchemeRequest* req;
      std::string* body;
    };
    // g_idle_add may be called from any thread and runs the callback in the main loop, where
    // WebKit objects have to be used. Ownership of `body` and the Done record passes to the
    // callback, which frees both and removes itself after one run.
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* d = static_cast<Done*>(p);
          answer(d->req, d->body->empty() ? 502 : 200, "application/octet-stream", std::move(*d->body));
          g_object_unref(d->req);
          delete d->body;
          delete d;
          return G_SOURCE_REMOVE;
        },
        new Done{req, body});
  }).detach();
}

// Answers one request of the page. "/fetch" returns early and is answered later from the idle
// callback; the other paths fill body, type and status here and are answered before returning.
void on_scheme(WebKitURISchemeRequest* req, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(req);
  std::string body, type = "application/octet-stream";
  int status = 200;
  if (path == "/fetch") {
    // The path excludes the query, so the parameter is searched for in the full URI.
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    const char* u = std::strstr(uri, "url=");
    // Turns "a%2Fb" into "a/b". An invalid escape gives null, which becomes an empty URL, a failed
    // transfer and so a 502.
    gchar* url = g_uri_unescape_string(u ? u + 4 : "", nullptr);
    fetch_native(req, url ? url : "");
    g_free(url);
    return;
  }
  if (path == "/bytes") {
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    const char* n = std::strstr(uri, "n=");
    // "/bytes?n=4096" gives 4096 identical bytes; a missing or non-numeric n gives an empty body.
    body.assign(n ? std::strtoul(n + 2, nullptr, 10) : 0, '\x5a');
  } else if (path == "/__desk.js") {
    body = "window.__VLT_DESK__={};";
    type = "text/javascript";
  } else {
    gchar* data = nullptr;
    gsize len = 0;
    std::string file = g_dir + (path == "/" ? "/index.html" : path);
    // The ".." test comes first, so such a path gets its 404 without a file being opened, even a
    // plain name like "a..b.js".
    if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &data, &len, nullptr)) {
      status = 404;
    } else {
      body.assign(data, len);
      g_free(data);
      // The length test keeps size() - 5 from wrapping below zero on short paths. Names with none
      // of these endings stay application/octet-stream.
      if (path.size() > 5 && path.compare(path.size() - 5, 5, ".html") == 0) type = "text/html";
      if (path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0) type = "text/javascript";
      if (path.size() > 4 && path.compare(path.size() - 4, 4, ".css") == 0) type = "text/css";
    }
  }
  answer(req, status, type, std::move(body));
}

void answer(WebKitURISchemeRequest* req, int status, const std::string& type, std::string body) {
  // The string moves to the heap so that GBytes can point at its characters without copying them.
  // It is deleted when the last reference to the bytes goes, which may be after this function
  // returns, as the stream holds one too.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer d) { delete static_cast<std::string*>(d); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(status), status == 200 ? "OK" : "Not Found");
  // The response takes ownership of these headers, so they are not released below.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer) {
  // The reply has to be created in the context of the message it answers. Returning TRUE tells
  // WebKit that the reply was handled here.
  JSCValue* v = jsc_value_new_from_json(jsc_value_get_context(msg), "{\"ok\":true}");
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

// Hands the driver the view main already built, so it drives the visible window.
WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation(WebKitWebContext*, WebKitAutomationSession* s, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare");
  webkit_automation_session_set_application_info(s, info);
  webkit_application_info_unref(info);
  g_signal_connect(s, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // GTK takes its own options out of argv first, so the loop below sees only what remains.
  gtk_init(&argc, &argv);
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
    } else {
      g_dir = argv[i];
    }
  }
  // An ephemeral context keeps no website data on disk, so each run starts without a cache from
  // the last.
  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(ctx, "bare", on_scheme, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "bare");
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation), nullptr);
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive unheard. The "::native"
  // detail must equal the registered name.
  g_signal_connect(ucm, "script-message-with-reply-received::native", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "native", nullptr);
  // These properties can only be set at construction, hence g_object_new.
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                        "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1440, 900);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A close asked for by the page or driver destroys the window, whose "destroy" signal ends
  // gtk_main and lets main return.
  g_signal_connect(g_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }), win);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(g_view));
  webkit_web_view_load_uri(g_view, "bare://localhost/index.html");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
