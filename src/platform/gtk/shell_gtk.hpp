#pragma once
// The GTK/WebKitGTK side of the windowing layer: one shared web context, the
// vlt and ipc schemes, and every window with its web view. Main thread only,
// except where a function says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "lib/app.hpp"
#include "lib/events.hpp"
#include "lib/runtime.hpp"
#include "platform/window_state.hpp"
#include "platform/windows.hpp"
#include "shell/crash_reload.hpp"

namespace platform::gtk {

class Shell final : public Windows, public UrlOpener, public EventSink {
 public:
  Shell(App& app, GtkApplication* gapp, bool automation);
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
    std::string key;
    WindowGeometry geometry;
    guint save_source = 0;
  };

  void make_context();
  static void on_vlt_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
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

  App& app_;
  GtkApplication* gapp_;
  bool automation_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, Win> windows_;
  std::unique_ptr<WindowStateStore> state_;
  shell::CrashReloads crash_reloads_;
  // Reads of the vlt scheme (decompression, files) run here, off the main
  // thread and apart from the commands' runtime.
  Runtime scheme_readers_{2};
};

}  // namespace platform::gtk
