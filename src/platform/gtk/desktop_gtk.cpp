/*
 * Builds the menu bar, the tray menu and notifications, and routes what the user picks back to the
 * caller. An item carries either an id string, passed to the callback that build_menu or
 * build_tray stored, or a Standard value, which run_standard carries out on the active window or
 * its web view. Both builders append raw pointers to their check items to a list, and
 * set_check_mark later takes such a pointer to change the mark. A notification carries a number
 * and stays in shown_ until it is closed or newer ones push it out; a click hands that number to
 * the action handler.
 */
#include "platform/gtk/desktop_gtk.hpp"

#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/gtk/gobject.hpp"

namespace platform::gtk {

namespace {

// Holds two kinds of data: an owned string on plain and check items, and an integer packed into
// the pointer on predefined items and notifications. A reader must use the form its object was
// given, since the key itself does not tell them apart.
constexpr const char* kIdKey = "vlt-menu-id";
// Holds the id of a tray check item's "activate" handler, packed into a pointer, so that
// set_check_mark can block exactly that handler.
constexpr const char* kHandlerKey = "vlt-menu-handler";
constexpr std::size_t kKeptNotifications = 200;

// Menu labels read "_" as a mnemonic mark; the texts mean it literally.
std::string label_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    // Doubling makes GTK draw one plain underscore: "save_as" becomes "save__as". Going byte by
    // byte is fine for UTF-8, where no multi-byte character contains this byte.
    if (c == '_') out += '_';
  }
  return out;
}

// The result becomes part of an action name ("std-" + "copy" gives "app.std-copy"), so each value
// needs its own text, made of characters an action name may hold.
const char* standard_name(Standard s) {
  switch (s) {
    case Standard::about: return "about";
    case Standard::hide: return "hide";
    case Standard::quit: return "quit";
    case Standard::close_window: return "close-window";
    case Standard::undo: return "undo";
    case Standard::redo: return "redo";
    case Standard::cut: return "cut";
    case Standard::copy: return "copy";
    case Standard::paste: return "paste";
    case Standard::select_all: return "select-all";
    case Standard::fullscreen: return "fullscreen";
    case Standard::minimize: return "minimize";
    case Standard::maximize: return "maximize";
    case Standard::none: break;
  }
  return "none";
}

}  // namespace

// The shell and the application are borrowed, not referenced. Signal handlers get the raw this
// pointer, so this object has to live as long as its actions and menu items can fire.
Desktop::Desktop(Shell& shell, GtkApplication* gapp, DesktopIdentity identity)
    : shell_(shell), gapp_(gapp), identity_(std::move(identity)) {}

Desktop::~Desktop() {
  // Each entry of shown_ owns one reference; entries that were closed or pushed out have already
  // left the list, so none is released twice.
  for (auto& [id, n] : shown_) g_object_unref(n);
  if (indicator_) g_object_unref(indicator_);
}

// Gives one entry per label, in the shell's order. The focus stays nullopt, which is different
// from false, when a label has no view or its view is not inside a window yet.
std::vector<WindowFocus> Desktop::window_focus() {
  std::vector<WindowFocus> out;
  for (const auto& label : shell_.labels()) {
    WindowFocus w{label, std::nullopt};
    if (WebKitWebView* view = shell_.view_of(label)) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      if (GTK_IS_WINDOW(top)) w.focused = gtk_window_is_active(GTK_WINDOW(top)) != FALSE;
    }
    out.push_back(std::move(w));
  }
  return out;
}

// Applies one factor to the views that exist now, 1.0 being normal size; labels without a view are
// skipped, and a view created later is not touched by this call.
void Desktop::set_zoom(double factor) {
  for (const auto& label : shell_.labels()) {
    if (WebKitWebView* view = shell_.view_of(label)) webkit_web_view_set_zoom_level(view, factor);
  }
}

// Takes a pointer that build_menu or build_tray put into checks: the first gives actions, the
// second check menu items, and the type test picks the way. The pointer must still refer to a live
// object, because the test itself reads it.
void Desktop::set_check_mark(void* item, bool on) {
  if (!item) return;
  if (G_IS_SIMPLE_ACTION(item)) {
    // An action's state changes without activating it.
    g_simple_action_set_state(G_SIMPLE_ACTION(item), g_variant_new_boolean(on));
    return;
  }
  if (GTK_IS_CHECK_MENU_ITEM(item)) {
    // Setting the mark of a GTK check item activates it; its handler must not
    // run again for a mark the shell sets itself.
    auto handler =
        static_cast<gulong>(reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(item), kHandlerKey)));
    if (handler) g_signal_handler_block(item, handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), on);
    if (handler) g_signal_handler_unblock(item, handler);
  }
}

// Finds the view whose top-level window is the application's active one. GTK keeps the most
// recently focused window as active, so this can still find a view while a tray menu is open. With
// no active window, no view matches and the result is null.
WebKitWebView* Desktop::active_view() {
  GtkWindow* active = gtk_application_get_active_window(gapp_);
  for (const auto& label : shell_.labels()) {
    WebKitWebView* view = shell_.view_of(label);
    if (view && GTK_WIDGET(active) == gtk_widget_get_toplevel(GTK_WIDGET(view))) return view;
  }
  return nullptr;
}

// Serves both the menu bar's "std-" actions and the predefined tray items. Commands that need a
// window or a view do nothing when there is none.
void Desktop::run_standard(Standard standard) {
  GtkWindow* active = gtk_application_get_active_window(gapp_);
  auto edit = [this](const char* command) {
    if (WebKitWebView* view = active_view()) webkit_web_view_execute_editing_command(view, command);
  };
  switch (standard) {
    case Standard::about: {
      const std::string &name = identity_.name, &version = identity_.version, &maker = identity_.about;
      // The logo is the windows' default icon.
      gtk_show_about_dialog(active, "program-name", name.c_str(), "version", version.c_str(), "comments", maker.c_str(),
                            nullptr);
      break;
    }
    case Standard::hide:
      for (GList* w = gtk_application_get_windows(gapp_); w; w = w->next) gtk_window_iconify(GTK_WINDOW(w->data));
      break;
    // Ends the main loop without asking the windows, unlike gtk_window_close below, which sends a
    // delete event that a window's handler can refuse.
    case Standard::quit: g_application_quit(G_APPLICATION(gapp_)); break;
    case Standard::close_window:
      if (active) gtk_window_close(active);
      break;
    case Standard::undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case Standard::redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case Standard::cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case Standard::copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case Standard::paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case Standard::select_all: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case Standard::fullscreen:
      if (active) {
        // The state is read from the GDK window, which does not exist before the widget is
        // realized; a missing one counts as not fullscreen, so the command then asks for
        // fullscreen.
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(active));
        bool full = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
        full ? gtk_window_unfullscreen(active) : gtk_window_fullscreen(active);
      }
      break;
    case Standard::minimize:
      if (active) gtk_window_iconify(active);
      break;
    case Standard::maximize:
      if (active) gtk_window_is_maximized(active) ? gtk_window_unmaximize(active) : gtk_window_maximize(active);
      break;
    case Standard::none: break;
  }
}

// Returns nullopt on success and a message otherwise. Check actions are appended to checks in menu
// order, and what the list already holds is kept.
std::optional<std::string> Desktop::build_menu(const std::vector<Submenu>& menu, bool right_to_left, MenuChosen chosen,
                                               std::vector<void*>& checks) {
  if (!gapp_) return "no application";
  // GTK takes the direction from its own translations, which a system
  // without the locale's files lacks; the menus' language decides here.
  if (right_to_left) gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  menu_chosen_ = std::move(chosen);
  // One action for every plain item, its id the target.
  auto items = adopt(g_simple_action_new("menu", G_VARIANT_TYPE_STRING));
  // The callback is read from menu_chosen_ at the click, not captured here, so the action follows
  // whatever the last build stored.
  g_signal_connect(items.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* id, gpointer self) {
                     auto* d = static_cast<Desktop*>(self);
                     if (id && d->menu_chosen_) d->menu_chosen_(g_variant_get_string(id, nullptr));
                   }),
                   this);
  // The map takes its own reference and replaces an action of the same name, so building again
  // leaves a single "menu" action.
  g_action_map_add_action(G_ACTION_MAP(gapp_), G_ACTION(items.get()));

  auto bar = adopt(g_menu_new());
  for (const auto& sub : menu) {
    auto submenu = adopt(g_menu_new());
    auto section = adopt(g_menu_new());
    // Separators become section borders, which GTK draws as lines. Empty sections are dropped: A,
    // separator, separator, B gives two sections and one line, and a leading or trailing separator
    // gives none.
    auto close_section = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
        g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
      }
      section = adopt(g_menu_new());
    };
    for (const auto& it : sub.items) {
      if (it.kind == MenuItem::separator) {
        close_section();
        continue;
      }
      auto entry = adopt(g_menu_item_new(label_text(it.text).c_str(), nullptr));
      std::string detailed;
      if (it.kind == MenuItem::item) {
        // A new variant is floating, and the first call to take it would consume it. Sinking it
        // gives this scope a reference of its own, so the same target serves both calls below.
        std::unique_ptr<GVariant, decltype(&g_variant_unref)> target(
            g_variant_ref_sink(g_variant_new_string(it.id.c_str())), g_variant_unref);
        g_menu_item_set_action_and_target_value(entry.get(), "app.menu", target.get());
        // The detailed name includes the target, for example "app.menu::open" for the id "open".
        // That lets each plain item have its own accelerator although all share one action.
        detailed = GChars(g_action_print_detailed_name("app.menu", target.get())).get();
      } else if (it.kind == MenuItem::check) {
        std::string name = "check-" + it.id;
        // The application holds the action for the whole run.
        auto action = adopt(g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(FALSE)));
        g_object_set_data_full(G_OBJECT(action.get()), kIdKey, g_strdup(it.id.c_str()), g_free);
        // With a handler on "activate", GSimpleAction does not flip a boolean state by itself. A
        // click only reports the id, and the mark changes when set_check_mark is called.
        g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                           auto* d = static_cast<Desktop*>(self);
                           auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(a), kIdKey));
                           if (id && d->menu_chosen_) d->menu_chosen_(id);
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(gapp_), G_ACTION(action.get()));
        checks.push_back(action.get());
        detailed = "app." + name;
        g_menu_item_set_detailed_action(entry.get(), detailed.c_str());
      } else {
        std::string name = std::string("std-") + standard_name(it.standard);
        // Items with the same Standard value share one action, and one left from an earlier build
        // is reused.
        if (!g_action_map_lookup_action(G_ACTION_MAP(gapp_), name.c_str())) {
          auto action = adopt(g_simple_action_new(name.c_str(), nullptr));
          g_object_set_data(G_OBJECT(action.get()), kIdKey, GINT_TO_POINTER(static_cast<int>(it.standard)));
          g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                             static_cast<Desktop*>(self)->run_standard(
                                 static_cast<Standard>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(a), kIdKey))));
                           }),
                           this);
          g_action_map_add_action(G_ACTION_MAP(gapp_), G_ACTION(action.get()));
        }
        detailed = "app." + name;
        g_menu_item_set_detailed_action(entry.get(), detailed.c_str());
      }
      if (!it.accelerator.empty()) {
        const gchar* accels[] = {it.accelerator.c_str(), nullptr};
        // This replaces the action's accelerator list, so if two items share a standard action,
        // the later item with an accelerator decides.
        gtk_application_set_accels_for_action(gapp_, detailed.c_str(), accels);
      }
      g_menu_append_item(section.get(), entry.get());
    }
    // The last section has no separator after it to close it; without this call its items would be
    // missing from the submenu.
    close_section();
    g_menu_append_submenu(bar.get(), label_text(sub.title).c_str(), G_MENU_MODEL(submenu.get()));
  }
  gtk_application_set_menubar(gapp_, G_MENU_MODEL(bar.get()));
  return std::nullopt;
}

// Returns nullopt on success and a reason otherwise. The default window icon is set before any
// check, so windows get it even where no tray can be shown.
std::optional<std::string> Desktop::build_tray(const std::string& tooltip, const std::string& icon_file,
                                               const std::vector<MenuItem>& menu, MenuChosen chosen,
                                               std::vector<void*>& checks) {
  // The same picture is every window's icon.
  if (!icon_file.empty()) gtk_window_set_default_icon_from_file(icon_file.c_str(), nullptr);
  GdkDisplay* display = gdk_display_get_default();
  bool x11 = display && GDK_IS_X11_DISPLAY(display);
  // The application's own connection says whether there is a session bus,
  // without asking for one (which could start a bus of its own).
  bool bus = gapp_ && g_application_get_dbus_connection(G_APPLICATION(gapp_)) != nullptr;
  // Stops before any widget is made and before tray_chosen_ is replaced.
  if (auto obstacle = tray_obstacle(bus, x11)) return obstacle;
  tray_chosen_ = std::move(chosen);

  GtkWidget* shell_menu = gtk_menu_new();
  GtkWidget* show_item = nullptr;
  auto on_item = G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
    auto* d = static_cast<Desktop*>(self);
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), kIdKey));
    if (id && d->tray_chosen_) d->tray_chosen_(id);
  });
  // Check items are collected here first and handed over only at the end: on failure the menu is
  // destroyed, and checks would be left with dangling pointers.
  std::vector<void*> built_checks;
  for (const auto& it : menu) {
    GtkWidget* mi = nullptr;
    switch (it.kind) {
      case MenuItem::separator: mi = gtk_separator_menu_item_new(); break;
      case MenuItem::item:
      case MenuItem::check: {
        // These constructors take the label literally, with no mnemonics, so the text does not go
        // through label_text.
        mi = it.kind == MenuItem::check ? gtk_check_menu_item_new_with_label(it.text.c_str())
                                        : gtk_menu_item_new_with_label(it.text.c_str());
        g_object_set_data_full(G_OBJECT(mi), kIdKey, g_strdup(it.id.c_str()), g_free);
        gulong handler = g_signal_connect(mi, "activate", on_item, this);
        if (it.kind == MenuItem::check) {
          g_object_set_data(G_OBJECT(mi), kHandlerKey,
                            reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(handler)));
          built_checks.push_back(mi);
        }
        // The first plain or check item becomes the middle-click target; for separator, "open",
        // "quit" as plain items, it is "open". Predefined items are not considered.
        if (!show_item) show_item = mi;
        break;
      }
      case MenuItem::predefined:
        mi = gtk_menu_item_new_with_label(it.text.c_str());
        g_object_set_data(G_OBJECT(mi), kIdKey, GINT_TO_POINTER(static_cast<int>(it.standard)));
        g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer self) {
                           static_cast<Desktop*>(self)->run_standard(
                               static_cast<Standard>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(m), kIdKey))));
                         }),
                         this);
        break;
    }
    if (!mi) {
      // A new menu has only a floating reference. Sinking makes it ours, and the unref then frees
      // the menu with the items added so far.
      g_object_ref_sink(shell_menu);
      g_object_unref(shell_menu);
      return "tray menu item could not be built";
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell_menu), mi);
  }
  gtk_widget_show_all(shell_menu);

  const std::string& id = identity_.id;
  AppIndicator* indicator = nullptr;
  if (!icon_file.empty()) {
    std::filesystem::path icon(icon_file);
    // The indicator takes an icon name and a folder to search: "/x/icons/tray.png" is passed as
    // "tray" and "/x/icons".
    indicator = app_indicator_new_with_path(id.c_str(), icon.stem().c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                            icon.parent_path().c_str());
  } else {
    // Without a file, the identity's id doubles as the icon name, to be found in the icon theme.
    indicator = app_indicator_new(id.c_str(), id.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  }
  if (!indicator) {
    g_object_ref_sink(shell_menu);
    g_object_unref(shell_menu);
    return "indicator could not be made";
  }
  app_indicator_set_title(indicator, tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(shell_menu));
  // An indicator has no click of its own; its middle click shows the program.
  if (show_item) app_indicator_set_secondary_activate_target(indicator, show_item);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // From here this object owns the indicator's reference, which the destructor releases.
  indicator_ = G_OBJECT(indicator);
  tray_menu_ = shell_menu;
  checks.insert(checks.end(), built_checks.begin(), built_checks.end());
  return std::nullopt;
}

// Returns true once the server has accepted the notification. Each call makes a new one, so
// showing the same id twice gives two entries rather than an update.
bool Desktop::show(std::int32_t id, const std::string& title, const std::string& body) {
  // Set up on first use; a failed attempt leaves the flag false, so the next call tries again.
  if (!notify_ready_) notify_ready_ = notify_init(identity_.name.c_str());
  if (!notify_ready_) return false;
  // A server that reads markup in bodies would turn outside text into links
  // or remote images: it gets the text escaped, so it shows as it is.
  bool markup = false;
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  }
  // The caller owns both the list and its strings, so both are freed.
  g_list_free_full(caps, g_free);
  std::string shown_body = markup ? escape_body_markup(body) : body;

  NotifyNotification* n = notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
  if (!n) return false;
  g_object_set_data(G_OBJECT(n), kIdKey, GINT_TO_POINTER(id));
  // Servers that draw the default action as a button show this label.
  const std::string label = identity_.open_label.empty() ? identity_.name : identity_.open_label;
  notify_notification_add_action(n, "default", label.c_str(), NOTIFY_ACTION_CALLBACK(on_notification_action), this,
                                 nullptr);
  g_signal_connect(n, "closed", G_CALLBACK(on_notification_closed), this);
  if (!notify_notification_show(n, nullptr)) {
    // It has not joined shown_ yet, so the only reference is dropped here.
    g_object_unref(n);
    return false;
  }
  shown_.emplace_back(id, n);
  // With 200 kept, the 201st entry releases the oldest one, and a later click on that one is no
  // longer reported.
  while (shown_.size() > kKeptNotifications) {
    g_object_unref(shown_.front().second);
    shown_.pop_front();
  }
  return true;
}

void Desktop::set_action_handler(ActionHandler handler) {
  // Pairs with the lock in on_notification_action, so the handler can be replaced from another
  // thread while a click is being delivered.
  std::lock_guard lock(handler_mu_);
  action_handler_ = std::move(handler);
}

void Desktop::on_notification_action(NotifyNotification* n, char* action, gpointer p) {
  auto* self = static_cast<Desktop*>(p);
  std::int32_t id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(n), kIdKey));
  // The server's default action is a click on the notification itself.
  std::string name = g_strcmp0(action, "default") == 0 ? "tap" : (action ? action : "");
  // The handler is copied under the lock and called after it is released. It may then call
  // set_action_handler itself, which would deadlock on this non-recursive mutex if the lock were
  // still held.
  ActionHandler handler;
  {
    std::lock_guard lock(self->handler_mu_);
    handler = self->action_handler_;
  }
  if (handler) handler(name, id);
}

void Desktop::on_notification_closed(NotifyNotification* n, gpointer p) {
  auto* self = static_cast<Desktop*>(p);
  // The search goes by pointer, since several entries may have the same id. If none matches,
  // shown_ holds no reference to it and nothing is released.
  for (auto it = self->shown_.begin(); it != self->shown_.end(); ++it) {
    if (it->second == n) {
      // Erasing the entry does not drop its reference; that passes to the idle callback below. The
      // iterator is invalid from here on, so the loop must not continue.
      self->shown_.erase(it);
      // Not inside its own signal: the reference goes once the signal is done.
      g_idle_add(
          [](gpointer o) -> gboolean {
            g_object_unref(o);
            return G_SOURCE_REMOVE;
          },
          n);
      return;
    }
  }
}

// Makes the given desktop entry the user's default for the scheme. It does nothing if the entry is
// already the default, which avoids rewriting the association on repeated calls.
void Desktop::claim(const std::string& desktop_id, const std::string& scheme) {
  auto current = adopt(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
  if (current && g_strcmp0(g_app_info_get_id(current.get()), desktop_id.c_str()) == 0) return;
  // The desktop looks up handlers in its own indexes, which a new entry is
  // not in yet; the default association names it directly.
  auto info = adopt(g_desktop_app_info_new(desktop_id.c_str()));
  // No desktop entry with this id could be loaded, so there is nothing to register.
  if (!info) return;
  // Scheme handlers are stored as a pseudo content type: "demo" becomes "x-scheme-handler/demo".
  std::string type = "x-scheme-handler/" + scheme;
  (void)g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), nullptr);
}

}  // namespace platform::gtk
