/*
 * Runs the program's GTK windows, each with a WebKit view, and carries requests between their
 * pages and the functions in `bindings_`. `build` makes the shared web context on first use, then
 * a window whose `Win` entry in `windows_` is found by label from nearly every handler. Page files
 * are served on reader threads; commands arrive through the `ipc` scheme or a script message, are
 * checked against the key of the document shown, and meet in `deliver`. Answers return to WebKit
 * on the main thread. Window geometry is saved shortly after a change and once more on destroy.
 */
#include "platform/gtk/shell_gtk.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dispatch.hpp"
#include "platform/downloads.hpp"
#include "platform/gtk/feed_stream.hpp"
#include "platform/paths.hpp"

namespace platform::gtk {

namespace {

constexpr const char* kLabelKey = "vlt-label";

// Memory-pressure handling of the web processes. WebKit's own limit is the
// machine's memory (at most 3 GB), so on a desktop its handler never runs:
// under the busy market feed the page's process settled some 60 MB above the
// idle page and kept what its caches and allocator once held. Against a
// limit near what the page needs, the handler gives those back every poll
// (the busy page held about 20 MB less; its main thread no busier).
// VLT_WEB_MEMORY ("limit MB[:conservative:strict[:poll s]]", 0 for WebKit's
// own handling) overrides it.
constexpr unsigned kWebMemoryLimitMb = 400;
// The caller frees the result; null means WebKit's own handling. Parts are read from the left and
// what is absent keeps its default: "300" sets only the limit, and text that does not begin with a
// number falls back to 400 MB.
WebKitMemoryPressureSettings* web_memory_pressure() {
  unsigned limit = kWebMemoryLimitMb;
  double conservative = 0, strict = 0, poll = 0;
  int n = 1;
  if (const char* v = std::getenv("VLT_WEB_MEMORY"); v && *v) {
    n = std::sscanf(v, "%u:%lf:%lf:%lf", &limit, &conservative, &strict, &poll);
    if (n < 1) {
      limit = kWebMemoryLimitMb;
      n = 1;
    }
  }
  if (limit == 0) return nullptr;
  WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(s, limit);
  // The thresholds count only as a pair, with 0 < conservative < strict < 1. "300:0.5:0.3"
  // therefore sets the limit of 300 MB and leaves both thresholds as they were, as does "300:0.5"
  // with its second one absent.
  if (n >= 3 && conservative > 0 && strict > conservative && strict < 1) {
    // Each setter refuses a value that crosses the other threshold.
    if (conservative < webkit_memory_pressure_settings_get_strict_threshold(s)) {
      // With a strict threshold of 0.5 in force, a wish for 0.2 and 0.4 lowers the conservative
      // one first. A wish for 0.6 and 0.8 takes the other branch, because 0.6 would be refused
      // until the strict one has been raised.
      webkit_memory_pressure_settings_set_conservative_threshold(s, conservative);
      webkit_memory_pressure_settings_set_strict_threshold(s, strict);
    } else {
      webkit_memory_pressure_settings_set_strict_threshold(s, strict);
      webkit_memory_pressure_settings_set_conservative_threshold(s, conservative);
    }
  }
  if (n >= 4 && poll > 0) webkit_memory_pressure_settings_set_poll_interval(s, poll);
  return s;
}

// Up to `max` bytes from the stream; fewer only at its end or on an error.
std::string read_up_to(GInputStream* stream, std::size_t max) {
  std::string out;
  if (!stream) return out;
  char buf[65536];
  // One read may bring fewer bytes than asked for, so it goes on until `max` is reached or a read
  // gives 0 (the end) or -1 (an error). The reads block the calling thread, and the caller cannot
  // tell a failed stream from a short one.
  while (out.size() < max) {
    gsize want = std::min(sizeof buf, max - out.size());
    gssize n = g_input_stream_read(stream, buf, want, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Answers a scheme request with a stream of `length` bytes (-1: not known).
void respond(WebKitURISchemeRequest* request, int status, const std::string& reason, const std::string& type,
             GInputStream* stream, gint64 length, const Headers& headers) {
  auto response = adopt(webkit_uri_scheme_response_new(stream, length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason.c_str());
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  // The header list replaces the response's headers, content type included;
  // without it in the list, nosniff makes WebKit refuse every script.
  if (!type.empty()) soup_message_headers_replace(h, "Content-Type", type.c_str());
  // The response takes over the header list here, so it is not released afterwards.
  webkit_uri_scheme_response_set_http_headers(response.get(), h);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Answers a scheme request; takes the bytes.
void finish(WebKitURISchemeRequest* request, int status, const std::string& reason, const std::string& type,
            GBytes* bytes, const Headers& headers) {
  // The stream holds its own reference to the bytes, which is why the caller's can be dropped at
  // the end although WebKit may still be reading.
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  respond(request, status, reason, type, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes)), headers);
  g_bytes_unref(bytes);
}

// Copies the text, so a temporary string may be passed.
GBytes* text_bytes(const std::string& s) { return g_bytes_new(s.data(), s.size()); }

// Without the allow-origin header the browser engine keeps the answer from the calling script. It
// is added to refusals as well, so that our own page can read why a call failed.
Headers ipc_headers(bool cors, const std::string& origin) {
  Headers h = {{"Cache-Control", "no-store"}};
  if (cors) h.emplace_back("Access-Control-Allow-Origin", origin);
  return h;
}

// The kind of result picks the answer: bytes and streams go out as binary, an error as status 400
// with its text, and anything else is JSON. The page tells failure from success by the status.
void finish_ipc(WebKitURISchemeRequest* request, CommandResult result, const std::string& origin) {
  auto headers = ipc_headers(true, origin);
  if (auto* bytes = std::get_if<CommandBytes>(&result)) {
    auto* owned = new CommandBytes(std::move(*bytes));
    // The vector moves to the heap and the GBytes deletes it when its last reader is done, so a
    // large answer is handed over without a copy.
    GBytes* b = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                           [](gpointer p) { delete static_cast<CommandBytes*>(p); }, owned);
    finish(request, 200, "OK", "application/octet-stream", b, headers);
  } else if (auto* feed = std::get_if<CommandStream>(&result)) {
    // The head is in and the body still arrives: WebKit relays it meanwhile.
    auto stream = adopt(feed_stream_new(std::move(*feed)));
    respond(request, 200, "OK", "application/octet-stream", stream.get(), -1, headers);
  } else if (auto* error = std::get_if<CommandError>(&result)) {
    finish(request, 400, "Bad Request", "text/plain; charset=utf-8", text_bytes(error->message), headers);
  } else {
    // Text that is not valid UTF-8 gets replacement characters; with the default handler `dump`
    // would throw inside a main-loop callback.
    auto text = std::get<nlohmann::json>(result).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    finish(request, 200, "OK", "application/json", text_bytes(text), headers);
  }
}

void refuse_ipc(WebKitURISchemeRequest* request, const Refusal& refusal, bool cors, const std::string& origin) {
  finish(request, refusal.status, "Refused", "text/plain; charset=utf-8", text_bytes(refusal.text),
         ipc_headers(cors, origin));
}

// A string property of a script message, whole: a NUL inside stays in it.
std::string message_field(JSCValue* msg, const char* name) {
  // Empty also stands for a message that is no object, a property that is absent and one that is
  // not a string; callers see no difference between these and an empty string.
  std::string out;
  if (!jsc_value_is_object(msg)) return out;
  auto v = adopt(jsc_value_object_get_property(msg, name));
  if (v && jsc_value_is_string(v.get())) {
    if (GBytes* bytes = jsc_value_to_string_as_bytes(v.get())) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (data) out.assign(data, size);
      g_bytes_unref(bytes);
    }
  }
  return out;
}

}  // namespace

Shell::Shell(Bindings bindings, GtkApplication* gapp, bool automation, std::string id, std::string name,
             std::string version)
    : bindings_(std::move(bindings)),
      gapp_(gapp),
      automation_(automation),
      id_(std::move(id)),
      name_(std::move(name)),
      version_(std::move(version)) {}

// The windows go first: their handlers point at the shell.
Shell::~Shell() {
  // `labels()` is a copy because destroying a window runs `on_destroy`, which erases its entry
  // from `windows_`. Each label is looked up again in case its window went along with an earlier
  // one.
  for (const auto& label : labels()) {
    if (Win* w = find(label)) gtk_widget_destroy(w->window);
  }
  windows_.clear();
  context_handlers_.clear();
}

bool Shell::is_page_uri(const char* uri) const {
  const std::string& origin = bindings_.page_origin;
  return uri && !origin.empty() && std::strncmp(uri, origin.c_str(), origin.size()) == 0 && uri[origin.size()] == '/';
}

// Called by each `build`, but works only the first time. All windows share this context, and with
// it the website data, the scheme handlers and the store of window states.
void Shell::make_context() {
  if (context_) return;
  std::filesystem::path base = bindings_.data_dir ? bindings_.data_dir() : std::filesystem::path();
  std::string data = (base / "webkit").string();
  std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / id_ / "webkit").string();
  auto manager = adopt(
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  WebKitMemoryPressureSettings* pressure = web_memory_pressure();
  if (pressure) {
    // The memory settings can be given to a context only while it is constructed, hence the bare
    // `g_object_new` in place of the usual constructor.
    context_ = adopt(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                                     "memory-pressure-settings", pressure, nullptr)));
    webkit_memory_pressure_settings_free(pressure);
  } else {
    context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  }

  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
  auto langs = web_languages(names);
  // These pointers borrow from the strings in `langs`, which must stay unchanged until the call
  // below; the list ends with a null.
  std::vector<const gchar*> ptrs;
  for (const auto& l : langs) ptrs.push_back(l.c_str());
  ptrs.push_back(nullptr);
  if (!langs.empty()) webkit_web_context_set_preferred_languages(context_.get(), ptrs.data());

  WebKitWebContext* ctx = context_.get();
  webkit_web_context_register_uri_scheme(ctx, bindings_.page_scheme.c_str(), on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(ctx, "ipc", on_ipc_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  // Registering both schemes as secure gives the pages a secure context and keeps `ipc` from being
  // blocked as mixed content. The CORS entry lets a page fetch from `ipc`, which is another origin
  // to it.
  for (const char* scheme : {bindings_.page_scheme.c_str(), "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  // The handlers carry a bare pointer to the shell. Kept as connections, they are cut when the
  // shell goes, even if something else still holds the context.
  context_handlers_.emplace_back(ctx, g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), this));
  if (automation_) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    context_handlers_.emplace_back(
        ctx, g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), this));
  }
  state_ = std::make_unique<WindowStateStore>(base / "window-state.json");
}

// Reads the label that `build` attached to the view itself, so it needs no entry in `windows_`. A
// null or unlabelled view gives an empty label.
std::string Shell::label_of(WebKitWebView* view) {
  if (!view) return "";
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
  return label ? label : "";
}

// Compares pointers only, so it can be asked from the destroy handler too. It finds nothing until
// `build` has put the window into `windows_`.
std::string Shell::label_of_window(GtkWidget* window) {
  for (const auto& [label, w] : windows_) {
    if (w.window == window) return label;
  }
  return "";
}

// The pointer is good only while the entry exists: anything that may destroy the window also ends
// it, so look it up again after such a step.
Shell::Win* Shell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

WebKitWebView* Shell::view_of(const std::string& label) {
  Win* w = find(label);
  return w ? w->view : nullptr;
}

bool Shell::exists(const std::string& label) { return windows_.count(label) > 0; }

void Shell::raise(const std::string& label) {
  Win* w = find(label);
  if (!w) return;
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_deiconify(gw);
  gtk_widget_show(w->window);
  gtk_window_present(gw);
}

// A snapshot, so a caller may close windows while it walks the list.
std::vector<std::string> Shell::labels() {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

// The bridge goes into the top document of the program's own pages only, with
// a key that no document before had. Called before every navigation to a page
// of ours is let through: WebKit hands the web process the new script before
// the answer to the navigation, so the document made for it holds this key.
void Shell::install_bridge(Win& win) {
  // The old script goes and `next_key` is emptied before anything can fail, so a return halfway
  // leaves the next document without a key, not with a used one. `document_key` is left alone: the
  // page still on show can go on calling until the new one is committed in `on_load_changed`.
  if (win.bridge) webkit_user_content_manager_remove_script(win.ucm.get(), win.bridge.get());
  win.bridge.reset();
  win.next_key.clear();
  auto key = new_page_key();
  if (!key || !bindings_.bridge_script) return;  // no bridge: the page's calls go nowhere
  std::string allow_pattern = bindings_.page_origin + "/*";
  const gchar* allow[] = {allow_pattern.c_str(), nullptr};
  std::string src = bindings_.bridge_script(*key);
  win.bridge.reset(webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(win.ucm.get(), win.bridge.get());
  win.next_key = std::move(*key);
}

// Returns nothing on success, else the reason. Up to the entry in `windows_` the window exists
// only in local variables, and an early return leaves no trace under this label.
std::optional<std::string> Shell::build(const WindowOptions& o) {
  make_context();
  if (!context_) return "no web context";
  if (exists(o.label)) return "a window with this label exists";

  Win win;
  win.ucm = adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* ucm = win.ucm.get();
  // The script-message signal hands over the content manager and not the view, so the label is
  // attached to both.
  g_object_set_data_full(G_OBJECT(ucm), kLabelKey, g_strdup(o.label.c_str()), g_free);
  win.message_handler =
      SignalConnection(ucm, g_signal_connect(ucm, "script-message-with-reply-received::vlt",
                                             G_CALLBACK(on_script_message), this));
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vlt", nullptr);
  // Unlike the bridge, these scripts have no list of allowed addresses: they run in every top
  // document the view loads, whatever its origin. They must therefore hold nothing that only our
  // own pages may know.
  for (const auto& script : bindings_.page_scripts) {
    WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                            ucm, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  if (!view) return "web view could not be built";
  g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(o.label.c_str()), g_free);
  WebKitSettings* s = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  // The view and its handlers go together with the window.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // The page (or a driver) asked to close: the window goes with it.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v)); GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
                   }),
                   nullptr);

  GtkWidget* window = gtk_application_window_new(gapp_);
  if (!window) {
    // A new widget starts with a floating reference that the container would have taken. With no
    // window to hold the view, it is sunk and dropped by hand.
    g_object_ref_sink(view);
    g_object_unref(view);
    return "window could not be built";
  }
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  GdkGeometry hints{};
  hints.min_width = o.min_width;
  hints.min_height = o.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  int width = o.width, height = o.height;
  auto remembered = state_->get(o.label);
  // The remembered position selects the monitor, with the primary one as fallback when no display
  // area is there any more. Its work area then bounds the opening size together with the minimum.
  // If no monitor is found at all, `opening_size` gets a default `WorkArea`.
  if (remembered) {
    WorkArea area;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, remembered->x, remembered->y) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_primary_monitor(display);
    if (monitor) {
      GdkRectangle r{};
      gdk_monitor_get_workarea(monitor, &r);
      area = {r.width, r.height};
    }
    std::tie(width, height) = opening_size(remembered->width, remembered->height, o.min_width, o.min_height, area);
    gtk_window_move(GTK_WINDOW(window), remembered->x, remembered->y);
    // Copies the maximized and fullscreen flags as well, then replaces the size by the one really
    // used, so a save before the first resize writes what is on screen.
    win.geometry = *remembered;
    win.geometry.width = width;
    win.geometry.height = height;
  } else {
    win.geometry.width = width;
    win.geometry.height = height;
  }
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

  win.window = window;
  win.view = view;
  // The entry has to be there before the load and the show, since the handlers these set off look
  // the window up and do nothing when it is unknown. `win` has been moved from, so only `placed`
  // may be used after this.
  Win& placed = windows_.emplace(o.label, std::move(win)).first->second;
  install_bridge(placed);
  webkit_web_view_load_uri(view, o.url.c_str());
  gtk_widget_show_all(window);
  // Done after the normal size was set, so leaving the maximized or fullscreen state has that size
  // to go back to.
  if (remembered && remembered->maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (remembered && remembered->fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  return std::nullopt;
}

// Skipped without a word when the window is gone or shows a document that is not ours, so event
// data does not reach foreign pages. No callback is given, hence a script that throws goes
// unnoticed here.
void Shell::eval(const std::string& label, const std::string& script) {
  WebKitWebView* view = view_of(label);
  if (!view || !is_page_uri(webkit_web_view_get_uri(view))) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void Shell::emit(const std::string& name, const nlohmann::json& payload) {
  if (!bindings_.event_script) return;
  // The script is made once, on the calling thread, and run later on the main thread for the
  // windows that exist by then. A window opened in between gets the event, one closed in between
  // does not. The shell must still be alive when the queued step runs.
  std::string script = bindings_.event_script(name, payload);
  post_to_main([this, script] {
    for (const auto& label : labels()) eval(label, script);
  });
}

std::optional<std::string> Shell::open(const std::string& url) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) return std::nullopt;
  GErrorPtr error(raw);
  return error ? std::string(error->message) : std::string("could not open");
}

void Shell::on_page_request(WebKitURISchemeRequest* request, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  // Everything the reader needs is copied into this plain struct while still on the main thread,
  // so `serve` never handles a WebKit object.
  SchemeRequest in;
  in.window = self->label_of(webkit_uri_scheme_request_get_web_view(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  in.method = method ? method : "GET";
  in.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) in.headers.emplace_back(name, value);
  }
  if (!self->bindings_.serve) {
    finish(request, 503, "Service Unavailable", "text/plain", g_bytes_new(nullptr, 0), {});
    return;
  }
  // Held by hand, not by an owner inside the lambdas: the last reference must
  // drop on the main thread, never on the reading thread.
  g_object_ref(request);
  // `serve` runs on a reader thread and possibly several times at once, so the binding must bear
  // that. The answer then goes back to the main thread, where WebKit's request may be used again.
  auto work = [self, request, in = std::move(in)] {
    auto answer = std::make_shared<SchemeAnswer>(self->bindings_.serve(in));
    // Each request is answered once, on the main thread.
    post_to_main([request, answer] {
      std::string type;
      Headers rest;
      // The content type travels separately because WebKit wants it on the response itself. From
      // "Content-Type: text/html" and "ETag: x", `type` becomes "text/html" and `rest` keeps only
      // the ETag; `respond` puts the type back into the header list.
      for (auto& h : answer->headers) {
        if (type.empty() && g_ascii_strcasecmp(h.first.c_str(), "Content-Type") == 0) {
          type = h.second;
        } else {
          rest.push_back(std::move(h));
        }
      }
      auto* owned = new std::string(std::move(answer->body));
      GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                 [](gpointer d) { delete static_cast<std::string*>(d); }, owned);
      finish(request, answer->status, answer->reason, type, bytes, rest);
      g_object_unref(request);
    });
  };
  self->scheme_readers_.spawn(std::move(work));
}

// The one road of a checked page call into the program, for both transports.
// The answer always runs on the main thread, queued after the call.
void Shell::deliver(PageCall call, std::function<void(CommandResult)> answer) {
  // The callback given to the command must be called exactly once. Both transports drop a
  // reference in their answer, so a second call would drop it twice and a missing one would leave
  // the page waiting. The result sits behind a shared pointer so that the queued step can be
  // copied even though the result is moved out.
  CommandDone done = [answer = std::move(answer)](CommandResult result) {
    auto shared = std::make_shared<CommandResult>(std::move(result));
    post_to_main([answer, shared] { answer(std::move(*shared)); });
  };
  // An unbound command takes the same queued path, so callers never get their answer from inside
  // `deliver`.
  if (!bindings_.command) return done(command_error("command not found"));
  bindings_.command(call, std::move(done));
}

// The checks run from cheap to costly: method, origin and address first, then the key, the
// command's size limit, the body and last its arguments. Each failure answers the request and
// returns, so the command runs only when all have passed.
void Shell::on_ipc_request(WebKitURISchemeRequest* request, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  const std::string& page_origin = self->bindings_.page_origin;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::string label = self->label_of(view);
  Win* win = self->find(label);
  // Only the document the view shows now holds this key.
  std::string key = win && view && self->is_page_uri(webkit_web_view_get_uri(view)) ? win->document_key : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::optional<std::string_view> origin;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* o = soup_message_headers_get_one(h, "Origin")) origin = o;
  }
  // True only if the request names exactly our page's origin. A refusal to another origin goes out
  // without the allow-origin header, so its script cannot read the text.
  bool cors = origin && *origin == page_origin;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto head = ipc_head(method ? method : "", origin, uri ? uri : "", page_origin);
  if (auto* refusal = std::get_if<Refusal>(&head)) return refuse_ipc(request, *refusal, cors, page_origin);
  std::string command = std::move(std::get<std::string>(head));

  // The key first, then at most what the command takes: a page without the
  // key cannot make the shell hold a large body.
  auto body = adopt(webkit_uri_scheme_request_get_http_body(request));
  // Takes only the key line off the front of the body. The stream keeps its place, so the later
  // read begins with the arguments.
  std::string key_line = key.empty() ? "" : read_up_to(body.get(), ipc_key_line_size(key));
  if (!ipc_key_ok(key_line, key)) return refuse_ipc(request, {403, "forbidden"}, cors, page_origin);
  // A limit of 0 means the command does not exist, as does a missing `ipc_body_limit`. A new
  // command thus has to be given a limit before it can be called this way.
  std::size_t limit = self->bindings_.ipc_body_limit ? self->bindings_.ipc_body_limit(command) : 0;
  if (limit == 0) return refuse_ipc(request, {400, "command not found"}, cors, page_origin);
  // The one byte beyond the limit shows an oversized body without reading it all: with a limit of
  // 1000, a body of 1000 bytes passes, while any longer one yields 1001 and is refused.
  std::string text = read_up_to(body.get(), limit + 1);
  if (text.size() > limit) return refuse_ipc(request, {413, "payload too large"}, cors, page_origin);
  PageCall call{label, std::move(command), nullptr, Transport::ipc_scheme, std::nullopt};
  if (self->bindings_.reads_own_args && self->bindings_.reads_own_args(call.command)) {
    call.args_text = std::move(text);  // one reading of the text, by the command itself
  } else {
    auto args = call_args(text);
    if (auto* refusal = std::get_if<Refusal>(&args)) return refuse_ipc(request, *refusal, cors, page_origin);
    call.args = std::move(std::get<nlohmann::json>(args));
  }

  // The handler returns before the command has answered, so the request is held until then; the
  // answer gives this reference back.
  g_object_ref(request);
  self->deliver(std::move(call), [request, page_origin](CommandResult result) {
    finish_ipc(request, std::move(result), page_origin);
    g_object_unref(request);
  });
}

// The second transport, with the same key rule as `on_ipc_request` but with command, key and
// arguments as fields of one message. It returns TRUE throughout, also after a refusal, which
// tells WebKit that the reply is taken care of here.
gboolean Shell::on_script_message(WebKitUserContentManager* ucm, JSCValue* msg, WebKitScriptMessageReply* reply,
                                  gpointer p) {
  auto* self = static_cast<Shell*>(p);
  auto* label_data = static_cast<const char*>(g_object_get_data(G_OBJECT(ucm), kLabelKey));
  std::string label = label_data ? label_data : "";
  Win* win = self->find(label);
  // The key counts only while the view shows a page of ours. For an unknown window or a foreign
  // page it is empty, and the gate decides on that.
  std::string key = win && self->is_page_uri(webkit_web_view_get_uri(win->view)) ? win->document_key : "";
  std::string command = message_field(msg, "c");
  if (auto refusal = message_gate(message_field(msg, "k"), command, key)) {
    webkit_script_message_reply_return_error_message(reply, refusal->text.c_str());
    return TRUE;
  }
  auto args = call_args(message_field(msg, "a"));
  if (auto* refusal = std::get_if<Refusal>(&args)) {
    webkit_script_message_reply_return_error_message(reply, refusal->text.c_str());
    return TRUE;
  }
  // The reply is answered after this handler has returned, so it needs a reference of its own. The
  // script context is kept as well, because the answer's value has to be created in it; the shared
  // pointer lets the lambda be copied.
  webkit_script_message_reply_ref(reply);
  auto ctx = ref(jsc_value_get_context(msg));
  std::shared_ptr<JSCContext> shared_ctx(std::move(ctx));
  PageCall call{label, std::move(command), std::move(std::get<nlohmann::json>(args)), Transport::script_message,
                std::nullopt};
  self->deliver(std::move(call), [reply, shared_ctx](CommandResult result) {
    if (auto* error = std::get_if<CommandError>(&result)) {
      webkit_script_message_reply_return_error_message(reply, error->message.c_str());
    } else if (auto* value = std::get_if<nlohmann::json>(&result)) {
      std::string text = value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      auto v = adopt(jsc_value_new_from_json(shared_ctx.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply, v.get());
    } else {
      // A stream nobody will read is abandoned explicitly, so that its producer stops instead of
      // filling it.
      if (auto* feed = std::get_if<CommandStream>(&result)) (*feed)->abandon();
      webkit_script_message_reply_return_error_message(reply, "binary answers go through the ipc scheme");
    }
    webkit_script_message_reply_unref(reply);
  });
  return TRUE;
}

gboolean Shell::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer p) {
  auto* self = static_cast<Shell*>(p);
  // Pages never get a second web-view window; links that leave the app go
  // through the external-link script instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE leaves the other decisions, such as those about responses, to WebKit's default; TRUE
  // below means that the decision was made here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  // Frames reach this point only once the page's content security policy let
  // them load, and every frame source it names loads under the same rule.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Without a binding that allows it, no navigation goes through, not even the first load of a
  // window.
  if (uri && self->bindings_.allow_navigation && self->bindings_.allow_navigation(uri)) {
    if (self->is_page_uri(uri)) {
      // Has to come before the decision is used, as the new document would otherwise start with
      // the script and key of the one before.
      if (Win* win = self->find(self->label_of(view))) self->install_bridge(*win);
    }
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// A committed document of ours takes the key of the bridge script it was made
// with; any other document has none, so nothing it sends runs.
void Shell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
  // Before the commit the old document is still on show and keeps its key. A navigation that fails
  // early therefore costs the page nothing.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<Shell*>(p);
  Win* win = self->find(self->label_of(view));
  if (!win) return;
  win->document_key = self->is_page_uri(webkit_web_view_get_uri(view)) ? win->next_key : "";
}

// A download goes ahead only when its own address and that of the page it came from are both known
// and the pair is allowed for our origin. One that belongs to no view is cancelled.
void Shell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  WebKitURIRequest* req = webkit_download_get_request(download);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri || !page || !download_allowed(uri, page, self->bindings_.page_origin)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, const gchar* suggested, gpointer) -> gboolean {
                     // The user's download folder may be unset; then "Downloads" in the home
                     // directory is used and created if needed. An error in creating it is not
                     // reported here: what counts is whether a name can be reserved in it.
                     const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
                     std::filesystem::path folder =
                         dir ? std::filesystem::path(dir) : std::filesystem::path(g_get_home_dir()) / "Downloads";
                     std::error_code ec;
                     std::filesystem::create_directories(folder, ec);
                     auto path = reserve_download_path(folder, clean_download_name(suggested ? suggested : ""));
                     if (!path) {
                       webkit_download_cancel(d);
                       return TRUE;
                     }
                     // The empty file reserved the name; the download fills it.
                     webkit_download_set_allow_overwrite(d, TRUE);
                     webkit_download_set_destination(d, path->c_str());
                     return TRUE;
                   }),
                   nullptr);
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->name_.c_str());
  // Parts that are absent stay 0: "2.5" gives 2.5.0, and text without a leading number gives
  // 0.0.0.
  unsigned major = 0, minor = 0, micro = 0;
  if (std::sscanf(self->version_.c_str(), "%u.%u.%u", &major, &minor, &micro) < 1) major = 0;
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                       static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session lives as long as the context, which the shell owns.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), p);
}

// A driver asking for a browsing context gets the window the program names.
WebKitWebView* Shell::on_automation_create_view(WebKitAutomationSession*, gpointer p) {
  // Null means no window for the driver: either the program names none or the one it names is not
  // open. Nothing is built here, so the window must exist before the driver asks.
  auto* self = static_cast<Shell*>(p);
  if (!self->bindings_.automation_window) return nullptr;
  return self->view_of(self->bindings_.automation_window());
}

gboolean Shell::on_configure(GtkWidget* window, GdkEventConfigure*, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  std::string label = self->label_of_window(window);
  Win* w = self->find(label);
  if (!w) return FALSE;
  auto& g = w->geometry;
  // Position and size are taken only in the normal state. A window of 1200 x 800 that fills a
  // screen of 1920 x 1080 when maximized is still remembered as 1200 x 800, so the next start can
  // restore both the flag and the size beneath it.
  if (!g.maximized && !g.fullscreen) {
    gtk_window_get_position(GTK_WINDOW(window), &g.x, &g.y);
    gtk_window_get_size(GTK_WINDOW(window), &g.width, &g.height);
  }
  self->schedule_save(label);
  return FALSE;
}

gboolean Shell::on_window_state(GtkWidget* window, GdkEventWindowState* event, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  std::string label = self->label_of_window(window);
  Win* w = self->find(label);
  if (!w) return FALSE;
  // Taken from the full new state, not from the bits that changed, so the flags are right
  // whichever change raised the event.
  w->geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->geometry.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  self->schedule_save(label);
  return FALSE;
}

void Shell::schedule_save(const std::string& label) {
  Win* w = find(label);
  // While a save is pending, further changes add no timer. Events at 0, 100 and 200 ms lead to one
  // save at about 250 ms, which writes the geometry as it is then, not as it was when the timer
  // began.
  if (!w || w->save_source) return;
  struct Pending {
    Shell* self;
    std::string label;
  };
  w->save_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 250,
      [](gpointer d) -> gboolean {
        auto* pending = static_cast<Pending*>(d);
        // The source ends with this callback, so its id is cleared first; otherwise `on_destroy`
        // could remove a source that is gone and no later change could start a new save. The
        // window is looked up by label because it may have closed meanwhile.
        if (Win* win = pending->self->find(pending->label)) win->save_source = 0;
        pending->self->save_now(pending->label);
        return G_SOURCE_REMOVE;
      },
      new Pending{this, label}, [](gpointer d) { delete static_cast<Pending*>(d); });
}

void Shell::save_now(const std::string& label) {
  Win* w = find(label);
  if (!w || !state_) return;
  state_->put(label, w->geometry);
}

namespace {
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "ended by the program";
  }
  // Reached for a reason the switch does not name, as a newer WebKit may send one.
  return "ended";
}
}  // namespace

// A crashed or killed web process leaves its view blank; the page comes back,
// at most once per 10 seconds per window so a page that kills its process at
// once cannot loop. Commands in flight are not re-run: the new page asks anew.
// The loss is told on stderr: it also ends an automation session, and the
// line is what explains that.
void Shell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  std::string label = self->label_of(view);
  // A view without a label is not reloaded, and `allow` is not asked for it, so it uses up no
  // window's turn. Each window has its own count, so one failing page does not hold back another.
  bool again = !label.empty() && self->crash_reloads_.allow(label, CrashReloads::Clock::now());
  std::fprintf(stderr, "web process of window '%s' %s; %s\n", label.c_str(), termination_text(reason),
               again ? "loading its page again" : "not loaded again (it was less than 10 s ago)");
  std::fflush(stderr);
  if (again) webkit_web_view_reload(view);
}

void Shell::on_destroy(GtkWidget* window, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  std::string label = self->label_of_window(window);
  Win* w = self->find(label);
  if (!w) return;
  // The order matters: the pending timer is removed first, as it holds a bare pointer to the
  // shell. The last geometry is then saved at once, while the entry still exists.
  if (w->save_source) {
    g_source_remove(w->save_source);
    w->save_source = 0;
  }
  self->save_now(label);
  // Ends the entry and what it owns, the content manager and the message connection among them.
  // From here on the label is free for a new `build`.
  self->windows_.erase(label);
}

}  // namespace platform::gtk
