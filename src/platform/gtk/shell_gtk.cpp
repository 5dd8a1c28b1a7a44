#include "platform/gtk/shell_gtk.hpp"

#include <cstring>
#include <vector>

#include "build_settings.hpp"
#include "lib/bridge.hpp"
#include "lib/dispatch_command.hpp"
#include "ota/scheme.hpp"
#include "platform/dispatch.hpp"
#include "platform/downloads.hpp"
#include "platform/paths.hpp"
#include "shell/windows.hpp"

namespace platform::gtk {

namespace {

constexpr const char* kLabelKey = "vlt-label";

std::string read_all(GInputStream* stream) {
  std::string out;
  if (!stream) return out;
  char buf[65536];
  while (true) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Answers a scheme request; takes the bytes.
void finish(WebKitURISchemeRequest* request, int status, const std::string& reason, const std::string& type,
            GBytes* bytes, const std::vector<std::pair<std::string, std::string>>& headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason.c_str());
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  // The header list replaces the response's headers, content type included;
  // without it in the list, nosniff makes WebKit refuse every script.
  if (!type.empty()) soup_message_headers_replace(h, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

GBytes* text_bytes(const std::string& s) { return g_bytes_new(s.data(), s.size()); }

std::vector<std::pair<std::string, std::string>> ipc_headers(bool cors) {
  std::vector<std::pair<std::string, std::string>> h = {{"Cache-Control", "no-store"}};
  if (cors) h.emplace_back("Access-Control-Allow-Origin", std::string(bridge::kPageOrigin));
  return h;
}

void finish_ipc(WebKitURISchemeRequest* request, CommandResult result) {
  auto headers = ipc_headers(true);
  if (auto* bytes = std::get_if<CommandBytes>(&result)) {
    auto* owned = new CommandBytes(std::move(*bytes));
    GBytes* b = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                           [](gpointer p) { delete static_cast<CommandBytes*>(p); }, owned);
    finish(request, 200, "OK", "application/octet-stream", b, headers);
  } else if (auto* error = std::get_if<CommandError>(&result)) {
    finish(request, 400, "Bad Request", "text/plain; charset=utf-8", text_bytes(error->message), headers);
  } else {
    auto text = std::get<nlohmann::json>(result).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    finish(request, 200, "OK", "application/json", text_bytes(text), headers);
  }
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace

Shell::Shell(App& app, GtkApplication* gapp, bool automation) : app_(app), gapp_(gapp), automation_(automation) {}

Shell::~Shell() {
  if (context_) g_object_unref(context_);
}

void Shell::make_context() {
  if (context_) return;
  std::string data = (app_.data_dir / "webkit").string();
  std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / std::string(settings::identifier) / "webkit").string();
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
  auto langs = web_languages(names);
  std::vector<const gchar*> ptrs;
  for (const auto& l : langs) ptrs.push_back(l.c_str());
  ptrs.push_back(nullptr);
  if (!langs.empty()) webkit_web_context_set_preferred_languages(context_, ptrs.data());

  webkit_web_context_register_uri_scheme(context_, "vlt", on_vlt_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, "ipc", on_ipc_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (const char* scheme : {"vlt", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  state_ = std::make_unique<WindowStateStore>(app_.data_dir / "window-state.json");
}

std::string Shell::label_of(WebKitWebView* view) {
  if (!view) return "";
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
  return label ? label : "";
}

std::string Shell::label_of_window(GtkWidget* window) {
  for (const auto& [label, w] : windows_) {
    if (w.window == window) return label;
  }
  return "";
}

WebKitWebView* Shell::view_of(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.view;
}

bool Shell::exists(const std::string& label) { return windows_.count(label) > 0; }

void Shell::raise(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  GtkWindow* w = GTK_WINDOW(it->second.window);
  gtk_window_deiconify(w);
  gtk_widget_show(it->second.window);
  gtk_window_present(w);
}

std::vector<std::string> Shell::labels() {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

std::optional<std::string> Shell::build(const WindowOptions& o) {
  make_context();
  if (!context_) return "no web context";
  if (exists(o.label)) return "a window with this label exists";

  Win win;
  win.key = bridge::new_page_key();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_object_set_data_full(G_OBJECT(ucm), kLabelKey, g_strdup(o.label.c_str()), g_free);
  g_signal_connect(ucm, "script-message-with-reply-received::vlt", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vlt", nullptr);
  // The bridge only in the top document of the shell's own pages.
  const gchar* allow[] = {"vlt://localhost/*", nullptr};
  std::string bridge_src = bridge::bridge_script(win.key);
  WebKitUserScript* bridge_script = webkit_user_script_new(bridge_src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, bridge_script);
  webkit_user_script_unref(bridge_script);
  std::string links(shell::EXTERNAL_LINK_SCRIPT);
  WebKitUserScript* link_script = webkit_user_script_new(links.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, link_script);
  webkit_user_script_unref(link_script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                            "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  if (!view) return "web view could not be built";
  g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(o.label.c_str()), g_free);
  WebKitSettings* s = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // The page (or a driver) asked to close: the window goes with it.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v)); GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
                   }),
                   nullptr);

  GtkWidget* window = gtk_application_window_new(gapp_);
  if (!window) return "window could not be built";
  gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
  GdkGeometry hints{};
  hints.min_width = o.min_width;
  hints.min_height = o.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  int width = o.width, height = o.height;
  auto remembered = state_->get(o.label);
  if (remembered) {
    width = std::max(remembered->width, o.min_width);
    height = std::max(remembered->height, o.min_height);
    gtk_window_move(GTK_WINDOW(window), remembered->x, remembered->y);
    win.geometry = *remembered;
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
  windows_[o.label] = win;
  webkit_web_view_load_uri(view, o.url.c_str());
  gtk_widget_show_all(window);
  if (remembered && remembered->maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (remembered && remembered->fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  return std::nullopt;
}

void Shell::eval(const std::string& label, const std::string& script) {
  WebKitWebView* view = view_of(label);
  if (!view) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || std::strncmp(uri, "vlt://localhost/", 16) != 0) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void Shell::emit(const std::string& name, const nlohmann::json& payload) {
  std::string script = bridge::event_script(name, payload);
  post_to_main([this, script] {
    for (const auto& label : labels()) eval(label, script);
  });
}

std::optional<std::string> Shell::open(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error ? error->message : "could not open";
  if (error) g_error_free(error);
  return text;
}

void Shell::on_vlt_request(WebKitURISchemeRequest* request, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  App& app = self->app_;
  std::string label = self->label_of(webkit_uri_scheme_request_get_web_view(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  HeaderList headers;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) headers.emplace_back(name, value);
  }
  if (!app.assets || !app.ota || !app.net) {
    finish(request, 503, "Service Unavailable", "text/plain", g_bytes_new(nullptr, 0), {});
    return;
  }
  g_object_ref(request);
  auto work = [&app, request, label, method = std::string(method ? method : "GET"), uri, headers] {
    SchemeContext ctx{*app.assets, [&app] { return app.ota->serving.get(); },
                      [&app] { return app.net->has_session(); }, [&app] { return app.net->tld(); }};
    auto answer = std::make_shared<SchemeResponse>(serve_scheme_request(ctx, label, {method, uri, headers}));
    // Each request is answered once, on the main thread.
    post_to_main([request, answer] {
      std::string type;
      HeaderList rest;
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

void Shell::on_ipc_request(WebKitURISchemeRequest* request, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  std::string label = self->label_of(webkit_uri_scheme_request_get_web_view(request));
  auto it = self->windows_.find(label);
  std::string key = it == self->windows_.end() ? "" : it->second.key;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::optional<std::string_view> origin;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* o = soup_message_headers_get_one(h, "Origin")) origin = o;
  }
  GInputStream* body_stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body = read_all(body_stream);
  if (body_stream) g_object_unref(body_stream);
  const char* path = webkit_uri_scheme_request_get_path(request);

  auto parsed = bridge::parse_request(method ? method : "", origin, path ? path : "", body, key);
  bool cors = origin && *origin == bridge::kPageOrigin;
  if (auto* refusal = std::get_if<bridge::Refusal>(&parsed)) {
    finish(request, refusal->status, "Refused", "text/plain; charset=utf-8", text_bytes(refusal->text), ipc_headers(cors));
    return;
  }
  auto& call = std::get<bridge::Call>(parsed);
  g_object_ref(request);
  CommandDone done = [request](CommandResult result) {
    if (on_main_thread()) {
      finish_ipc(request, std::move(result));
      g_object_unref(request);
      return;
    }
    auto shared = std::make_shared<CommandResult>(std::move(result));
    post_to_main([request, shared] {
      finish_ipc(request, std::move(*shared));
      g_object_unref(request);
    });
  };
  if (!dispatch_command(self->app_, label, call.command, call.args, done)) {
    done(command_error("command not found"));
  }
}

gboolean Shell::on_script_message(WebKitUserContentManager* ucm, JSCValue* msg, WebKitScriptMessageReply* reply,
                                  gpointer p) {
  auto* self = static_cast<Shell*>(p);
  auto* label_data = static_cast<const char*>(g_object_get_data(G_OBJECT(ucm), kLabelKey));
  std::string label = label_data ? label_data : "";
  auto it = self->windows_.find(label);
  std::string key = it == self->windows_.end() ? "" : it->second.key;
  auto field = [msg](const char* name) {
    std::string out;
    if (!jsc_value_is_object(msg)) return out;
    JSCValue* v = jsc_value_object_get_property(msg, name);
    if (v && jsc_value_is_string(v)) {
      gchar* s = jsc_value_to_string(v);
      out = s ? s : "";
      g_free(s);
    }
    if (v) g_object_unref(v);
    return out;
  };
  auto parsed = bridge::parse_message(field("k"), field("c"), field("a"), key);
  if (auto* refusal = std::get_if<bridge::Refusal>(&parsed)) {
    webkit_script_message_reply_return_error_message(reply, refusal->text.c_str());
    return TRUE;
  }
  auto& call = std::get<bridge::Call>(parsed);
  webkit_script_message_reply_ref(reply);
  JSCContext* ctx = jsc_value_get_context(msg);
  g_object_ref(ctx);
  auto answer = [reply, ctx](CommandResult result) {
    if (auto* error = std::get_if<CommandError>(&result)) {
      webkit_script_message_reply_return_error_message(reply, error->message.c_str());
    } else if (auto* value = std::get_if<nlohmann::json>(&result)) {
      std::string text = value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      JSCValue* v = jsc_value_new_from_json(ctx, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(reply, "binary answers go through the ipc scheme");
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  };
  CommandDone done = [answer](CommandResult result) {
    if (on_main_thread()) return answer(std::move(result));
    auto shared = std::make_shared<CommandResult>(std::move(result));
    post_to_main([answer, shared] { answer(std::move(*shared)); });
  };
  if (!dispatch_command(self->app_, label, call.command, call.args, done)) done(command_error("command not found"));
  return TRUE;
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer p) {
  auto* self = static_cast<Shell*>(p);
  // Pages never get a second web-view window; links that leave the app go
  // through the external-link script instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  // Frames reach this point only once the page's content security policy let
  // them load, and every frame source it names loads under the same rule.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && shell::allow_navigation(uri, *self)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void Shell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* req = webkit_download_get_request(download);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  if (!uri || !download_allowed(uri)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, const gchar* suggested, gpointer) -> gboolean {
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
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(settings::product_name).c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(std::string(settings::version).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                       static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), p);
}

// A driver asking for a browsing context gets the main window.
WebKitWebView* Shell::on_automation_create_view(WebKitAutomationSession*, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  shell::show_main(*self);
  return self->view_of(std::string(shell::kMainLabel));
}

gboolean Shell::on_configure(GtkWidget* window, GdkEventConfigure*, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  std::string label = self->label_of_window(window);
  auto it = self->windows_.find(label);
  if (it == self->windows_.end()) return FALSE;
  auto& g = it->second.geometry;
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
  auto it = self->windows_.find(label);
  if (it == self->windows_.end()) return FALSE;
  it->second.geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  it->second.geometry.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  self->schedule_save(label);
  return FALSE;
}

void Shell::schedule_save(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.save_source) return;
  struct Pending {
    Shell* self;
    std::string label;
  };
  it->second.save_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 250,
      [](gpointer d) -> gboolean {
        auto* pending = static_cast<Pending*>(d);
        auto w = pending->self->windows_.find(pending->label);
        if (w != pending->self->windows_.end()) w->second.save_source = 0;
        pending->self->save_now(pending->label);
        return G_SOURCE_REMOVE;
      },
      new Pending{this, label}, [](gpointer d) { delete static_cast<Pending*>(d); });
}

void Shell::save_now(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !state_) return;
  state_->put(label, it->second.geometry);
}

// A crashed or killed web process leaves its view blank; the page comes back,
// at most once per 10 seconds per window so a page that kills its process at
// once cannot loop. Commands in flight are not re-run: the new page asks anew.
void Shell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  std::string label = self->label_of(view);
  if (label.empty() || !self->crash_reloads_.allow(label, shell::CrashReloads::Clock::now())) return;
  webkit_web_view_reload(view);
}

void Shell::on_destroy(GtkWidget* window, gpointer p) {
  auto* self = static_cast<Shell*>(p);
  std::string label = self->label_of_window(window);
  auto it = self->windows_.find(label);
  if (it == self->windows_.end()) return;
  if (it->second.save_source) {
    g_source_remove(it->second.save_source);
    it->second.save_source = 0;
  }
  self->save_now(label);
  self->windows_.erase(it);
}

}  // namespace platform::gtk
