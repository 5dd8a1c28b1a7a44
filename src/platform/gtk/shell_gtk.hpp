#pragma once
// The GTK/WebKitGTK side of the windowing layer: one shared web context, the
// page scheme and the ipc scheme, and every window with its web view. It
// knows the program only through its Bindings. Main thread only, except
// where a function says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/events.hpp"
#include "base/runtime.hpp"
#include "platform/crash_reload.hpp"
#include "platform/gtk/gobject.hpp"
#include "platform/host.hpp"
#include "platform/window_state.hpp"
#include "platform/windows.hpp"

namespace platform::gtk {

class Shell final : public Windows, public UrlOpener, public EventSink {
 public:
  Shell(Bindings bindings, GtkApplication* gapp, bool automation, std::string id, std::string name, std::string version);
  ~Shell() override;

  // Windows
  bool exists(const std::string& label) override;
  void raise(const std::string& label) override;
  std::optional<std::string> build(const WindowOptions& options) override;
  std::vector<std::string> labels() override;
  void eval(const std::string& label, const std::string& script) override;
  // UrlOpener
  std::optional<std::string> open(const std::string& url) override;
  // EventSink; callable from any thread.
  void emit(const std::string& name, const nlohmann::json& payload) override;

  WebKitWebView* view_of(const std::string& label);

 private:
  struct Win {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GRef<WebKitUserContentManager> ucm;
    struct ScriptUnref {
      void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
    };
    std::unique_ptr<WebKitUserScript, ScriptUnref> bridge;  // the installed bridge script
    // The key inside the installed bridge script (the next document of ours
    // gets it) and the key of the document the view shows now ("" when that
    // is not a page of ours).
    std::string next_key;
    std::string document_key;
    WindowGeometry geometry;
    guint save_source = 0;
    SignalConnection message_handler;
  };

  void make_context();
  bool is_page_uri(const char* uri) const;
  void install_bridge(Win& win);
  void deliver(PageCall call, std::function<void(CommandResult)> answer);
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  void schedule_save(const std::string& label);
  void save_now(const std::string& label);
  std::string label_of(WebKitWebView* view);
  std::string label_of_window(GtkWidget* window);
  Win* find(const std::string& label);

  Bindings bindings_;
  GtkApplication* gapp_;
  bool automation_;
  std::string id_;
  std::string name_;
  std::string version_;
  GRef<WebKitWebContext> context_;
  std::vector<SignalConnection> context_handlers_;
  std::map<std::string, Win> windows_;
  std::unique_ptr<WindowStateStore> state_;
  CrashReloads crash_reloads_;
  // Reads of the page scheme (decompression, files) run here, off the main
  // thread and apart from the commands' runtime.
  Runtime scheme_readers_{2};
};

}  // namespace platform::gtk
