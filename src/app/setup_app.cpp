#include <cstdlib>
#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "app/run.hpp"
#include "net/net.hpp"
#include "platform/dispatch.hpp"
#include "platform/paths.hpp"
#include "shell/background.hpp"
#include "shell/windows.hpp"


std::optional<std::string> setup_app(App& app, const std::vector<std::string>& launch_args) {
  app.version = std::string(settings::version);

  auto dir = platform::app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), settings::identifier);
  if (!dir) return "no application data directory";
  app.data_dir = *dir;
  std::error_code ec;
  std::filesystem::create_directories(app.data_dir, ec);  // a later step meets a missing directory

  if (!app.keychain || !app.events) return "no keychain or event sink";
  auto made = net::Net::create(app.data_dir, net::read_tld(app.data_dir), *app.keychain, *app.events);
  if (!made) return made.error();
  app.net = std::move(made).value();

  std::int64_t web_time = 0;
  if (app.assets) {
    if (auto text = app.assets->get("/BUNDLE.json")) {
      web_time = ota::s_i64(nlohmann::json::parse(*text, nullptr, false), "web_time");
    }
  }
  app.ota = Ota::prepare(app.data_dir / "ota", app.version, web_time);

  // Only the first launch link counts; it waits for the main page.
  if (!launch_args.empty()) {
    const std::string& link = launch_args.front();
    std::string prefix = std::string(settings::deep_link_scheme) + "://";
    if (link.size() >= prefix.size() && link.compare(0, prefix.size(), prefix) == 0) app.desk.set_pending_link(link);
  }

  app.states_ready = true;
  if (!app.windows) return "no windowing layer";
  if (auto error = shell::open_window(*app.windows, std::string(shell::kMainLabel), "", shell::kMainTitle)) {
    return *error;
  }
  shell::spawn_background_tasks(app, platform::post_to_main);
  return std::nullopt;
}
