#pragma once
// Menus, tray and notifications on GTK: the application menu as the
// GtkApplication's menu bar with one action per item, the tray as an Ayatana
// indicator (which falls back to an XEmbed icon where no indicator host runs),
// notifications through libnotify with a default action for the click.
// Main thread only, except where a function says otherwise.

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/desktop.hpp"
#include "platform/gtk/shell_gtk.hpp"

namespace platform::gtk {

class Desktop final : public MenuHost, public Notifier, public SchemeHandlers {
 public:
  Desktop(Shell& shell, GtkApplication* gapp, DesktopIdentity identity);
  ~Desktop() override;

  // MenuHost
  std::vector<WindowFocus> window_focus() override;
  void set_zoom(double factor) override;
  void set_check_mark(void* item, bool on) override;
  std::optional<std::string> build_menu(const std::vector<Submenu>& menu, bool right_to_left, MenuChosen chosen,
                                        std::vector<void*>& checks) override;
  std::optional<std::string> build_tray(const std::string& tooltip, const std::string& icon_file,
                                        const std::vector<MenuItem>& menu, MenuChosen chosen,
                                        std::vector<void*>& checks) override;
  // Notifier
  bool show(std::int32_t id, const std::string& title, const std::string& body) override;
  void set_action_handler(ActionHandler handler) override;
  // SchemeHandlers
  void claim(const std::string& desktop_id, const std::string& scheme) override;

 private:
  void run_standard(Standard standard);
  WebKitWebView* active_view();
  static void on_notification_action(NotifyNotification*, char* action, gpointer self);
  static void on_notification_closed(NotifyNotification*, gpointer self);

  Shell& shell_;
  GtkApplication* gapp_;
  DesktopIdentity identity_;
  MenuChosen menu_chosen_;
  MenuChosen tray_chosen_;
  GObject* indicator_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;

  bool notify_ready_ = false;
  std::mutex handler_mu_;
  ActionHandler action_handler_;
  // Shown notifications stay referenced until the server closes them, so
  // their click still reaches us; the oldest go first past a bound.
  std::deque<std::pair<std::int32_t, NotifyNotification*>> shown_;
};

}  // namespace platform::gtk
