#include "lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "build_settings.hpp"
#include "ota/assets.hpp"
#include "platform/gtk/keychain_secret.hpp"
#include "platform/application.hpp"
#include "shell/autostart.hpp"
#include "shell/links.hpp"
#include "shell/windows.hpp"

namespace {

// What the program is, read once at start on its own thread.
struct AppContext {
  std::string name;
  std::string identifier;
  std::string version;
  bool ok = false;
};

void* build_context(void* out) {
  auto* ctx = static_cast<AppContext*>(out);
  ctx->name = std::string(settings::product_name);
  ctx->identifier = std::string(settings::identifier);
  ctx->version = std::string(settings::version);
  ctx->ok = !ctx->identifier.empty() && !ctx->version.empty();
  return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

}  // namespace

void run(int argc, char** argv) {
  // Lives until the process ends: worker threads and GTK callbacks hold it.
  static App app;

  platform::AppConfig config;
  config.setup = setup_app;
  config.second_instance = [](App& a, const std::vector<std::string>& args) {
    if (a.windows) shell::show_main(*a.windows);
    // A link opened on this desktop starts the program with the link as its
    // argument; that launch hands it here as a deep link.
    if (auto links = shell::link_arguments(args); !links.empty()) shell::handle_deep_links(a, links);
  };

  AppContext ctx;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u << 20) != 0 ||
      pthread_create(&thread, &attr, build_context, &ctx) != 0) {
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!ctx.ok) {
    std::fprintf(stderr, "the application context failed during creation\n");
    std::exit(101);
  }
  app.version = ctx.version;
  app.assets = &assets::embedded();
  app.icon_png = assets::window_icon_png();
  app.keychain = platform::make_secret_keychain(std::string(settings::keychain_service));
  std::error_code ec;
  app.program_path = shell::program_file(std::filesystem::read_symlink("/proc/self/exe", ec).string());
  if (auto file = shell::autostart_file(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), settings::identifier)) {
    app.autostart_file = *file;
  }

  std::string error;
  int code = platform::run_application(app, argc, argv, config, error);
  if (!error.empty()) fatal(std::string("error while running ") + ctx.name + ": " + error);
  // Files and keychain entries are written when they change; only keychain
  // writes still queued are waited for. The shared states are not torn down:
  // their threads may sit inside libraries whose own exit handlers run first
  // (a transfer thread spinning on OpenSSL's freed locks kept the process
  // alive at full load).
  if (app.net) app.net->flush_keychain();
  std::fflush(nullptr);
  std::_Exit(code);
}
