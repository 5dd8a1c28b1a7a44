/*
 * Connects the App to the background tasks: the page's ready report starts the web-bundle loop,
 * and set-up starts the watchdog and then the update loop.
 */
#include "shell/background.hpp"

#include "lib/app.hpp"
#include "shell/windows.hpp"
#include "update/commands.hpp"

namespace shell {

void on_ota_ready(App& app, std::string_view window) {
  if (!ota_ready(*app.ota, window)) return;
  std::shared_ptr<Ota> ota = app.ota;
  std::shared_ptr<net::Net> net = app.net;
  // The callback holds its own shared pointers, so both objects live as long as the loop keeps it.
  web_bundle_loop(app.runtime, [ota, net] { ota->check_inner(net->http()); });
}

void spawn_background_tasks(App& app, Post post) {
  std::shared_ptr<net::Net> net = app.net;
  WatchdogEnv env{*app.ota, app.runtime, [net](std::function<void(bool)> done) { net->probe_ok(std::move(done)); },
                  [&app, post] {
                    // Window calls belong on the main thread, and the window may have closed
                    // before the posted work runs, so it is looked up there.
                    post([&app] {
                      if (app.windows && app.windows->exists(std::string(kMainLabel))) {
                        app.windows->eval(std::string(kMainLabel), "location.reload()");
                      }
                    });
                  },
                  {}};
  ota_boot_watchdog(std::move(env));
  update::run_loop(app);
}

}  // namespace shell
