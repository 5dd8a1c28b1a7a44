/*
 * Shows the main window, then emits the menu event addressed to it, skipping whichever part is
 * absent.
 */
#include "shell/check_updates.hpp"

#include "lib/app.hpp"
#include "shell/windows.hpp"

namespace shell {

void on_check_updates_requested(App& app) {
  if (app.windows) show_main(*app.windows);
  if (app.events) app.events->emit("vlt:menu", {{"id", "check-update"}, {"window", std::string(kMainLabel)}});
}

}  // namespace shell
