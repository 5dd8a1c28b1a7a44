#pragma once
// What the shell needs of the desktop beyond its windows: focus and zoom of
// the web views, the marks of check items, and notifications. The GTK backend
// implements them; the decisions stay in src/shell/ and are tested against
// fakes. Main thread only, except where a function says otherwise.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One open window as the menus see it; `focused` is empty when the window
// could not say.
struct WindowFocus {
  std::string label;
  std::optional<bool> focused;
};

// Who the program is, for the desktop's About window, tray and notifications.
struct DesktopIdentity {
  std::string id;    // the tray item's id
  std::string name;  // the About window and the notifications' sender
  std::string version;
  std::string about;  // one line of the About window
  // Label of a notification's default action, where a server draws it.
  std::string open_label;
};

// A text as the body of a notification server that reads markup in bodies:
// "&", "<", ">", quotes escaped, so outside text shows as it is and never
// becomes a link or an image.
std::string escape_body_markup(std::string_view text);

// Items the platform provides with its own behaviour.
enum class Standard {
  none,
  about,
  hide,
  quit,
  close_window,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  fullscreen,
  minimize,
  maximize
};

struct MenuItem {
  enum Kind { item, check, separator, predefined };
  Kind kind = item;
  std::string id;  // empty for separators and standard items
  std::string text;
  std::string accelerator;  // "CmdOrCtrl+Shift+N" in the model, GTK's form when built
  Standard standard = Standard::none;
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

using MenuChosen = std::function<void(const std::string& id)>;

class MenuHost {
 public:
  virtual ~MenuHost() = default;
  virtual std::vector<WindowFocus> window_focus() = 0;
  // Applies a zoom factor to every open web view.
  virtual void set_zoom(double factor) = 0;
  // Sets the mark of one check item without running its action again.
  virtual void set_check_mark(void* item, bool on) = 0;
  // Makes `menu` the application's menu, laid out right to left when its
  // language is written so; `chosen` runs with the id of each item chosen.
  // The handles of its check items go to `checks`. The error text when it
  // cannot be built.
  virtual std::optional<std::string> build_menu(const std::vector<Submenu>& menu, bool right_to_left, MenuChosen chosen,
                                                std::vector<void*>& checks) = 0;
  // The tray icon with its tooltip, icon (a PNG file, or empty for the
  // program's name in the icon theme) and menu, likewise.
  virtual std::optional<std::string> build_tray(const std::string& tooltip, const std::string& icon_file,
                                                const std::vector<MenuItem>& menu, MenuChosen chosen,
                                                std::vector<void*>& checks) = 0;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification under the shell's own id; false when it could not
  // be shown. Title and body are plain text.
  virtual bool show(std::int32_t id, const std::string& title, const std::string& body) = 0;
  // The handler of actions on shown notifications: the action id ("tap" for
  // a click on the notification itself) and the shell's notification id. May
  // be called from any thread.
  using ActionHandler = std::function<void(const std::string& action, std::optional<std::int32_t> id)>;
  virtual void set_action_handler(ActionHandler handler) = 0;
};

// The desktop's record of which program opens which links.
class SchemeHandlers {
 public:
  virtual ~SchemeHandlers() = default;
  // Makes the desktop entry `desktop_id` (already written) the default
  // handler of links of `scheme` unless it is so already; failures are ignored.
  virtual void claim(const std::string& desktop_id, const std::string& scheme) = 0;
};

}  // namespace platform

namespace platform {

// Why no tray can be shown: an indicator needs the session bus, its fallback
// icon an X11 display. Nothing when one of them is there.
inline std::optional<std::string> tray_obstacle(bool session_bus, bool x11_display) {
  if (session_bus || x11_display) return std::nullopt;
  return "no session bus and no X11 display";
}

}  // namespace platform
