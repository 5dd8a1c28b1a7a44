#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "build_settings.hpp"
#include "lib/bridge.hpp"
#include "lib/dispatch_command.hpp"
#include "ota/assets.hpp"
#include "ota/scheme.hpp"
#include "platform/application.hpp"
#include "platform/gtk/keychain_secret.hpp"
#include "shell/autostart.hpp"
#include "shell/links.hpp"
#include "shell/menu.hpp"
#include "shell/menu_texts.hpp"
#include "shell/windows.hpp"

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

platform::SchemeAnswer serve_page(App& app, const platform::SchemeRequest& in) {
  if (!app.assets || !app.ota || !app.net) return {503, "Service Unavailable", {{"Content-Type", "text/plain"}}, ""};
  SchemeContext ctx{*app.assets, [&app] { return app.ota->serving.get(); }, [&app] { return app.net->has_session(); },
                    [&app] { return app.net->tld(); }};
  SchemeResponse r = serve_scheme_request(ctx, in.window, {in.method, in.uri, in.headers});
  return {r.status, std::move(r.reason), std::move(r.headers), std::move(r.body)};
}

}  // namespace

platform::Bindings bindings_for(App& app) {
  platform::Bindings b;
  b.page_scheme = "vlt";
  b.page_origin = std::string(bridge::kPageOrigin);
  // The bridge script carries its document's key in place of "@KEY@"; a new
  // script (and key) is made before every navigation to a page of ours.
  b.bridge_script = [](std::string_view key) { return bridge::bridge_script(key); };
  b.page_scripts = {std::string(shell::EXTERNAL_LINK_SCRIPT)};
  b.event_script = [](std::string_view name, const nlohmann::json& payload) { return bridge::event_script(name, payload); };
  b.ipc_body_limit = [](std::string_view command) -> std::size_t {
    const CommandSpec* spec = find_command(command);
    return spec ? spec->max_args_bytes : 0;
  };
  b.reads_own_args = [](std::string_view command) {
    const CommandSpec* spec = find_command(command);
    return spec && spec->text_handler;
  };
  b.command = [&app](const platform::PageCall& call, CommandDone done) {
    bool known = call.args_text
                     ? dispatch_command_text(app, call.window, call.command, *call.args_text, done, call.transport)
                     : dispatch_command(app, call.window, call.command, call.args, done, call.transport);
    if (!known) done(command_error("command not found"));
  };
  b.serve = [&app](const platform::SchemeRequest& in) { return serve_page(app, in); };
  b.allow_navigation = [&app](std::string_view url) {
    return app.opener ? shell::allow_navigation(url, *app.opener) : shell::navigation_decision(url) == shell::Navigation::load;
  };
  b.automation_window = [&app] {
    if (app.windows) shell::show_main(*app.windows);
    return std::string(shell::kMainLabel);
  };
  b.data_dir = [&app] { return app.data_dir; };
  return b;
}

void run(int argc, char** argv) {
  platform::prepare_process();
  // Lives until the process ends: worker threads and GTK callbacks hold it.
  static App app;

  if (settings::identifier.empty() || settings::version.empty()) {
    fatal("the application context failed during creation");
  }
  app.version = std::string(settings::version);
  app.assets = &assets::embedded();
  app.icon_png = assets::window_icon_png();
  std::error_code ec;
  app.program_path = shell::program_file(std::filesystem::read_symlink("/proc/self/exe", ec).string());
  if (auto file = shell::autostart_file(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), settings::identifier)) {
    app.autostart_file = *file;
  }
  switch (platform::choose_keychain(platform::probe_keychain())) {
    case platform::KeychainBackend::secret_service:
      app.keychain = platform::make_secret_keychain(std::string(settings::keychain_service));
      break;
    case platform::KeychainBackend::unavailable:
      app.keychain = std::make_unique<platform::UnavailableKeychain>();
      break;
  }

  platform::AppConfig config;
  config.id = std::string(settings::identifier);
  config.name = std::string(settings::product_name);
  config.version = std::string(settings::version);
  config.about = std::string(settings::maker);
  config.notification_open_label = shell::menu_text(
      "Show Veltra Pro", shell::menu_language(shell::system_language_tags(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                                                          std::getenv("LC_MESSAGES"), std::getenv("LANG"))));
  config.bindings = bindings_for(app);
  config.setup = [](platform::Host& host, const std::vector<std::string>& args) {
    app.windows = &host.windows;
    app.opener = &host.opener;
    app.events = &host.events;
    app.menus = &host.menus;
    app.notifier = &host.notifier;
    app.schemes = &host.schemes;
    return setup_app(app, args);
  };
  config.second_instance = [](const std::vector<std::string>& args) {
    if (app.windows) shell::show_main(*app.windows);
    // A link opened on this desktop starts the program with the link as its
    // argument; that launch hands it here as a deep link.
    if (auto links = shell::link_arguments(args); !links.empty()) shell::handle_deep_links(app, links);
  };

  std::string error;
  int code = platform::run_application(argc, argv, config, error);
  if (!error.empty()) fatal("error while running " + config.name + ": " + error);
  // Files and keychain entries are written when they change; only keychain
  // writes still queued are waited for. The shared states are not torn down:
  // their threads may sit inside libraries whose own exit handlers run first
  // (a transfer thread spinning on OpenSSL's freed locks kept the process
  // alive at full load).
  if (app.net) app.net->flush_keychain();
  std::fflush(nullptr);
  std::_Exit(code);
}
