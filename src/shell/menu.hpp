#pragma once
// The application menu, the tray menu and the one handler behind both. The
// menus are plain data here; the GTK glue builds widgets and actions from them
// and calls `handle_menu` with the id of the item chosen. A few ids are served
// by the shell itself (show the main window, start at login, the help site,
// zoom, the update request); every other id goes to the page of the window the
// user works in as "vlt:menu". Everything runs on the main thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.hpp"

struct App;

namespace shell {

using platform::MenuItem;
using platform::Standard;
using platform::Submenu;

// The seven submenus of the application menu, in order.
const std::vector<Submenu>& application_menu();
// The tray's menu, in order.
const std::vector<MenuItem>& tray_menu();

// "CmdOrCtrl+Shift+N" as a GTK accelerator ("<Primary><Shift>n"); nothing for a
// text it cannot read.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

// The tray's and the second place's ids as their main ids ("tray-show" is
// "show-main"); every other id as it is.
std::string_view main_menu_id(std::string_view id);

// The zoom factor after one step: "zoom-in" adds 0.1 up to 2.0, "zoom-out"
// takes 0.1 down to 0.5, "zoom-reset" gives 1.0. 0 reads as 1.0.
double zoom_step(double zoom, std::string_view id);

// The exchange's main site for a top-level domain ("https://veltra.ee/").
std::string help_url(std::string_view tld);

// The first window that reports focus, else "main" when open, else any open
// window; nothing when no window is open.
std::optional<std::string> forward_target(const std::vector<platform::WindowFocus>& windows);

// Runs the item `id` chosen in the application menu or the tray.
void handle_menu(App& app, std::string_view id);

// Builds the application menu in the user's language with its handler and
// keeps its "Start at Login" item in `Desk.check_items`; the error text when
// it cannot be built.
std::optional<std::string> build_menu(App& app);
// The same for the tray icon and its menu.
std::optional<std::string> build_tray(App& app);

// The system's language tags from the locale environment (LANGUAGE first).
std::vector<std::string> system_language_tags(const char* language, const char* lc_all, const char* lc_messages,
                                              const char* lang);

}  // namespace shell
