/*
 * Fills the application handle step by step: data directory, network layer, ota state, icon file,
 * menu and tray, link handling, notification clicks, then the main window and background tasks.
 * Later steps read what earlier ones stored, such as app.data_dir and app.icon_file, so the order
 * matters. A returned text ends the set-up at that step, while a failure of the tray or the icon
 * file lets it go on.
 */
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "app/run.hpp"
#include "net/net.hpp"
#include "base/file.hpp"
#include "platform/atomic_file.hpp"
#include "platform/dispatch.hpp"
#include "platform/paths.hpp"
#include "shell/autostart.hpp"
#include "shell/background.hpp"
#include "shell/links.hpp"
#include "shell/menu.hpp"
#include "shell/notify.hpp"
#include "shell/windows.hpp"


std::optional<std::string> setup_app(App& app, const std::vector<std::string>& launch_args) {
  app.version = std::string(settings::version);

  auto dir = platform::app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), settings::identifier);
  if (!dir) return "no application data directory";
  app.data_dir = *dir;
  std::error_code ec;
  std::filesystem::create_directories(app.data_dir, ec);  // a later step meets a missing directory

  // Both pointers are dereferenced in the next call, so they must be set before this hook runs.
  if (!app.keychain || !app.events) return "no keychain or event sink";
  auto made = net::Net::create(app.data_dir, net::read_tld(app.data_dir), *app.keychain, *app.events);
  if (!made) return made.error();
  app.net = std::move(made).value();

  // Stays 0 when there are no assets or no such entry in them.
  std::int64_t web_time = 0;
  if (app.assets) {
    if (auto text = app.assets->get("/BUNDLE.json")) {
      // With exceptions turned off, malformed JSON gives a discarded value here instead of
      // throwing out of the hook.
      web_time = ota::s_i64(nlohmann::json::parse(*text, nullptr, false), "web_time");
    }
  }
  app.ota = Ota::prepare(app.data_dir / "ota", app.version, web_time);

  // The window icon as a file, for the tray and the desktop entry.
  if (!app.icon_png.empty()) {
    auto png = app.icon_png;
    auto icon = app.data_dir / "icons" / (std::string(settings::identifier) + ".png");
    std::error_code icon_ec;
    std::filesystem::create_directories(icon.parent_path(), icon_ec);
    std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    auto have = base::read_regular_file(icon);
    // An icon that already holds the same bytes is not written again. If the write fails,
    // icon_file keeps its earlier value and start-up continues.
    if ((have && *have == bytes) || platform::write_file_atomically(icon, bytes)) app.icon_file = icon;
  }
  if (auto error = shell::build_menu(app)) return *error;
  if (auto error = shell::build_tray(app)) std::fprintf(stderr, "tray unavailable: %s\n", error->c_str());

  // Links of the program's scheme come to this program: its desktop entry
  // names it their handler. Only the first launch link counts; it waits for
  // the main page.
  if (!app.program_path.empty()) {
    (void)shell::install_handler_entry(app.data_dir.parent_path() / "applications", app.program_path,
                                       app.icon_file.string());
    if (app.schemes) app.schemes->claim(std::string(settings::identifier) + ".desktop", std::string(settings::deep_link_scheme));
  }
  if (auto link = shell::launch_link(launch_args)) app.desk.set_pending_link(*link);

  if (app.notifier) {
    // The handler keeps a reference to app, so app must outlive every call of it.
    app.notifier->set_action_handler([&app](const std::string& action, std::optional<std::int32_t> nid) {
      shell::notification_clicked(app, action, nid, [](std::function<void()> fn) { platform::post_to_main(std::move(fn)); });
    });
  }

  // Set once net and ota are in place and before the first window is opened.
  app.states_ready = true;
  if (!app.windows) return "no windowing layer";
  if (auto error = shell::open_window(*app.windows, std::string(shell::kMainLabel), "", shell::kMainTitle)) {
    return *error;
  }
  // Comes last, so a fatal return above leaves these tasks unstarted.
  shell::spawn_background_tasks(app, platform::post_to_main);
  return std::nullopt;
}
