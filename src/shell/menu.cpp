/*
 * Defines the application and tray menus as data, translates them for the user's language and the
 * toolkit, and runs the items chosen. `build_menu` and `build_tray` turn each model item into a
 * platform item and register `handle_menu` as the callback for both. That handler folds duplicate
 * ids into one, serves some itself and sends the rest to a window's page as an event. The check
 * items of both menus are collected in the Desk, so one toggle updates the mark in both places.
 * The zoom factor is also kept there, under its own lock.
 */
#include "shell/menu.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "build_settings.hpp"
#include "domains/domains.hpp"
#include "lib/app.hpp"
#include "platform/paths.hpp"
#include "shell/autostart.hpp"
#include "shell/menu_texts.hpp"
#include "shell/windows.hpp"
#include "update/commands.hpp"

namespace shell {

namespace {

MenuItem item(std::string id, std::string text, std::string accelerator = "") {
  return {MenuItem::item, std::move(id), std::move(text), std::move(accelerator), Standard::none};
}
MenuItem check(std::string id, std::string text) {
  return {MenuItem::check, std::move(id), std::move(text), "", Standard::none};
}
MenuItem separator() { return {MenuItem::separator, "", "", "", Standard::none}; }
MenuItem standard(Standard s, std::string text, std::string accelerator = "") {
  return {MenuItem::predefined, "", std::move(text), std::move(accelerator), s};
}

// The ids given here are what `handle_menu` receives, so renaming one means changing the handler,
// the alias table or the page that acts on it. Texts are the English keys that `menu_text`
// translates later, and accelerators are still in the neutral form that `gtk_accelerator`
// converts.
std::vector<Submenu> build_application_menu() {
  std::vector<MenuItem> trade = {item("search", "Search Markets and Commands", "CmdOrCtrl+K"),
                                 item("new-order", "New Order", "CmdOrCtrl+T"), separator(),
                                 item("save-layout", "Save Layout", "CmdOrCtrl+S")};
  // Gives the ids "ws1" to "ws5" with the keys 1 to 5. The shell does not serve them itself, so
  // they reach the page through `forward`.
  for (int i = 1; i <= 5; ++i) {
    trade.push_back(item("ws" + std::to_string(i), "Workspace " + std::to_string(i), "CmdOrCtrl+" + std::to_string(i)));
  }
  trade.push_back(separator());
  trade.push_back(item("shortcuts", "Keyboard Shortcuts", "CmdOrCtrl+/"));
  // Services, Hide Others and Show All have no counterpart on this desktop;
  // Hide minimises the program's windows. The editing items carry no keys:
  // bound here they would never reach the page, and the web view answers
  // them itself.
  return {
      {std::string(settings::product_name),
       {standard(Standard::about, "About"), item("check-update", "Check for Updates…"), separator(),
        check("autostart", "Start at Login"), separator(), standard(Standard::hide, "Hide"), separator(),
        standard(Standard::quit, "Quit", "CmdOrCtrl+Q")}},
      {"File",
       {item("chart-window", "Open Chart in New Window", "CmdOrCtrl+Shift+N"), separator(),
        standard(Standard::close_window, "Close Window", "CmdOrCtrl+W")}},
      {"Edit",
       {standard(Standard::undo, "Undo"), standard(Standard::redo, "Redo"), separator(), standard(Standard::cut, "Cut"),
        standard(Standard::copy, "Copy"), standard(Standard::paste, "Paste"),
        standard(Standard::select_all, "Select All")}},
      {"View",
       {item("reload", "Reload", "CmdOrCtrl+R"), separator(), item("zoom-reset", "Actual Size", "CmdOrCtrl+0"),
        item("zoom-in", "Zoom In", "CmdOrCtrl+="), item("zoom-out", "Zoom Out", "CmdOrCtrl+-"), separator(),
        standard(Standard::fullscreen, "Full Screen", "F11")}},
      {"Trade", std::move(trade)},
      {"Window",
       {standard(Standard::minimize, "Minimize"), standard(Standard::maximize, "Maximize"), separator(),
        item("show-main", "Show Main Window"), item("chart-window-2", "Open Chart in New Window")}},
      {"Help", {item("help", "Veltra Website")}},
  };
}

// GTK's names of the keys an accelerator may end in.
std::optional<std::string> key_name(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"=", "equal"},  {"Plus", "plus"},     {"+", "plus"},       {"-", "minus"},     {"/", "slash"}, {",", "comma"},
      {".", "period"}, {"Escape", "Escape"}, {"Enter", "Return"}, {"Space", "space"}, {"Tab", "Tab"}};
  for (const auto& [from, to] : named) {
    if (key == from) return std::string(to);
  }
  // The casts to unsigned char are needed because the character functions are undefined for
  // negative values, which a plain char of non-ASCII text can have.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  // The length limit leaves at most two digits for the conversion, so `stoi` can neither fail nor
  // overflow. "F11" passes, while "F0" and "F25" are refused by the range test.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' &&
      std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int n = std::stoi(std::string(key.substr(1)));
    if (n >= 1 && n <= 24) return std::string(key);
  }
  return std::nullopt;
}

}  // namespace

const std::vector<Submenu>& application_menu() {
  // Built on first use and then shared; callers copy items from it and never change it.
  static const std::vector<Submenu> menu = build_application_menu();
  return menu;
}

const std::vector<MenuItem>& tray_menu() {
  static const std::vector<MenuItem> menu = {
      item("tray-show", "Show Veltra Pro"),      item("tray-chart", "Open Chart in New Window"), separator(),
      check("tray-autostart", "Start at Login"), item("tray-update", "Check for Updates…"),      separator(),
      standard(Standard::quit, "Quit")};
  return menu;
}

// Consumes modifiers from the left until no separator is left, and the rest is the key.
// "CmdOrCtrl+Shift+N" collects "<Primary>" and "<Shift>", leaves "N" and returns
// "<Primary><Shift>n". An unknown modifier or key rejects the whole text.
std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  if (accelerator.empty()) return std::nullopt;
  std::string mods;
  std::string_view rest = accelerator;
  while (true) {
    // The key itself may be "+" or "-": a part ends at the next "+" after its
    // first character.
    auto plus = rest.find('+', 1);
    // For "CmdOrCtrl++" the first round cuts at the first "+", leaving "+" alone. The search then
    // starts past its end, finds nothing, and "+" is taken as the key.
    if (plus == std::string_view::npos) break;
    std::string_view part = rest.substr(0, plus);
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control") {
      mods += "<Primary>";
    } else if (part == "Shift") {
      mods += "<Shift>";
    } else if (part == "Alt" || part == "Option") {
      mods += "<Alt>";
    } else {
      return std::nullopt;
    }
    rest = rest.substr(plus + 1);
  }
  auto key = key_name(rest);
  if (!key) return std::nullopt;
  return mods + *key;
}

std::string_view main_menu_id(std::string_view id) {
  // Each item in a menu has its own id, even where two items do the same thing. The result views
  // either a literal or the argument itself, so it must not outlive the text passed in.
  static const std::pair<std::string_view, std::string_view> aliases[] = {{"tray-show", "show-main"},
                                                                          {"tray-chart", "chart-window"},
                                                                          {"chart-window-2", "chart-window"},
                                                                          {"tray-update", "check-update"},
                                                                          {"tray-autostart", "autostart"}};
  for (const auto& [from, to] : aliases) {
    if (id == from) return to;
  }
  return id;
}

double zoom_step(double zoom, std::string_view id) {
  // Zero is the Desk's mark for a factor not set yet, so the first "zoom-in" gives 1.1 and not
  // 0.1.
  double z = zoom == 0 ? 1.0 : zoom;
  // The limit applies to the result, so a step that would pass it lands exactly on it: 1.95 goes
  // to 2.0.
  if (id == "zoom-in") return std::min(z + 0.1, 2.0);
  if (id == "zoom-out") return std::max(z - 0.1, 0.5);
  if (id == "zoom-reset") return 1.0;
  // Any other id leaves the factor alone, apart from reading zero as 1.0.
  return z;
}

std::string help_url(std::string_view tld) { return "https://" + domains::base_domain_of_tld(tld) + "/"; }

std::optional<std::string> forward_target(const std::vector<platform::WindowFocus>& windows) {
  for (const auto& w : windows) {
    // A window whose focus is unknown counts as not focused, so a list without focus information
    // falls through to the main window.
    if (w.focused.value_or(false)) return w.label;
  }
  for (const auto& w : windows) {
    if (w.label == kMainLabel) return w.label;
  }
  if (!windows.empty()) return windows.front().label;
  return std::nullopt;
}

namespace {

// Flips the state found on disk, not the mark shown, since the entry may have been changed outside
// the program. A state that cannot be read counts as off. Without a known program path nothing can
// be enabled, but the marks are still refreshed.
void toggle_autostart(App& app) {
  if (app.autostart_file.empty()) return;
  bool enabled = autostart_enabled(app.autostart_file).value_or(false);
  if (enabled) {
    (void)disable_autostart(app.autostart_file);
  } else if (!app.program_path.empty()) {
    (void)enable_autostart(app.autostart_file, app.program_path);
  }
  // Read again instead of assuming success, so that after a failed write or removal the marks show
  // what the file really says.
  bool now = autostart_enabled(app.autostart_file).value_or(false);
  // Held while every mark is set. The mutex is not recursive, so `set_check_mark` must not lead
  // back on this thread to code that takes it.
  std::lock_guard lock(app.desk.check_items_mu);
  if (!app.menus) return;
  for (void* handle : app.desk.check_items) app.menus->set_check_mark(handle, now);
}

void zoom(App& app, std::string_view id) {
  // Covers both the change and its use, so the stored factor and the one handed to the web views
  // cannot get out of step between two calls.
  std::lock_guard lock(app.desk.zoom_mu);
  app.desk.zoom = zoom_step(app.desk.zoom, id);
  if (app.menus) app.menus->set_zoom(app.desk.zoom);
}

// Sends an item the shell does not serve to the page of one window. The event carries the main id,
// not the alias chosen, and names its target window in the "window" field.
void forward(App& app, std::string_view id) {
  if (!app.windows) return;
  std::optional<std::string> target;
  if (app.menus) {
    target = forward_target(app.menus->window_focus());
  } else {
    std::vector<platform::WindowFocus> open;
    // Without the menu layer there is no focus information, so the choice falls to the main window
    // or, failing that, the first one listed.
    for (auto& label : app.windows->labels()) open.push_back({label, std::nullopt});
    target = forward_target(open);
  }
  // No window is open, so the main one is shown and the chosen item itself is not passed on.
  if (!target) {
    show_main(*app.windows);
    return;
  }
  app.windows->raise(*target);
  if (app.events) app.events->emit("vlt:menu", {{"id", std::string(id)}, {"window", *target}});
}

}  // namespace

// Aliases are resolved first, so the branches below compare main ids only. A new item the shell
// should serve needs its branch before the last one, or it goes to a page.
void handle_menu(App& app, std::string_view chosen) {
  std::string_view id = main_menu_id(chosen);
  if (id == "show-main") {
    if (app.windows) show_main(*app.windows);
  } else if (id == "check-update") {
    update::request_update_check(app);
  } else if (id == "autostart") {
    toggle_autostart(app);
  } else if (id == "help") {
    // Before the network part exists, the first configured domain is used.
    std::string tld = app.net ? app.net->tld() : std::string(settings::tlds[0]);
    if (app.opener) (void)app.opener->open(help_url(tld));
  } else if (id == "zoom-in" || id == "zoom-out" || id == "zoom-reset") {
    zoom(app, id);
  } else {
    forward(app, id);
  }
}

namespace {

// An unset variable arrives as a null pointer, which `system_language_tags` accepts for each of
// its arguments.
std::string_view user_language() {
  return menu_language(system_language_tags(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                            std::getenv("LANG")));
}

// Works on a copy, because the models are shared and stay in their neutral form. The id is left
// untouched for the handler. An accelerator that cannot be converted becomes empty, so the item is
// still built, without a key.
MenuItem for_platform(const MenuItem& model, std::string_view lang) {
  MenuItem out = model;
  out.text = menu_text(model.text, lang);
  out.accelerator = gtk_accelerator(model.accelerator).value_or("");
  return out;
}

// Marks the check items just built with the start-at-login state and keeps
// them with the others.
void keep_check_items(App& app, const std::vector<void*>& checks) {
  // The file is read before the lock is taken, which keeps disk access out of the locked section.
  bool on = !app.autostart_file.empty() && autostart_enabled(app.autostart_file).value_or(false);
  std::lock_guard lock(app.desk.check_items_mu);
  for (void* handle : checks) {
    // Callers must have checked that `app.menus` is set. The handles are used again at every
    // toggle, so they must stay valid as long as the list holds them.
    app.menus->set_check_mark(handle, on);
    app.desk.check_items.push_back(handle);
  }
}

}  // namespace

// Collects locale names in order of preference and lets `web_languages` turn them into tags. With
// LANGUAGE "de:fr" and LANG "ru_RU.UTF-8" the names are "de", "fr" and "ru_RU"; with LANG "C"
// there are none, whatever LANGUAGE says.
std::vector<std::string> system_language_tags(const char* language, const char* lc_all, const char* lc_messages,
                                              const char* lang) {
  std::vector<std::string> names;
  // "ru_RU.UTF-8@euro" names the language "ru_RU".
  auto add = [&names](std::string_view name) { names.emplace_back(name.substr(0, name.find_first_of(".@"))); };
  // The first of the three that is set and not empty wins; an empty variable counts as unset. The
  // last may still be null, which the next line turns into empty text.
  const char* locale = lc_all && *lc_all ? lc_all : lc_messages && *lc_messages ? lc_messages : lang;
  std::string_view loc = locale ? locale : "";
  // LANGUAGE counts only under a real locale, as gettext reads it.
  bool plain = loc.empty() || loc == "C" || loc == "POSIX" || loc.substr(0, 2) == "C.";
  if (language && *language && !plain) {
    std::string_view rest = language;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      add(rest.substr(0, colon));
      // Leaving here is essential: `npos` plus one wraps to zero, and the loop would read the last
      // name forever.
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  // Comes after the LANGUAGE names, so the locale's own language is the last choice.
  if (!loc.empty() && !plain) add(loc);
  return platform::web_languages(names);
}

std::optional<std::string> build_menu(App& app) {
  if (!app.menus) return "no menus on this desktop";
  std::string_view lang = user_language();
  std::vector<Submenu> menu;
  for (const auto& sub : application_menu()) {
    Submenu out{menu_text(sub.title, lang), {}};
    for (const auto& it : sub.items) out.items.push_back(for_platform(it, lang));
    menu.push_back(std::move(out));
  }
  std::vector<void*> checks;
  // Of the menu languages, Arabic and Persian are laid out from right to left.
  bool rtl = lang == "ar" || lang == "fa";
  // The callback refers to the App directly, so the App must outlive the menu.
  auto error = app.menus->build_menu(
      menu, rtl, [&app](const std::string& id) { handle_menu(app, id); }, checks);
  // Returns before any handle is kept, so a failed build adds nothing to the Desk.
  if (error) return error;
  keep_check_items(app, checks);
  return std::nullopt;
}

std::optional<std::string> build_tray(App& app) {
  if (!app.menus) return "no tray on this desktop";
  std::string_view lang = user_language();
  std::vector<MenuItem> menu;
  // Items are converted exactly as for the application menu, but as one flat list and without a
  // layout direction.
  for (const auto& it : tray_menu()) menu.push_back(for_platform(it, lang));
  std::vector<void*> checks;
  auto error = app.menus->build_tray(
      std::string(settings::product_name), app.icon_file.string(), menu,
      [&app](const std::string& id) { handle_menu(app, id); }, checks);
  if (error) return error;
  // Appends to the list the application menu also uses, so the order in which the two are built
  // does not matter.
  keep_check_items(app, checks);
  return std::nullopt;
}

}  // namespace shell
