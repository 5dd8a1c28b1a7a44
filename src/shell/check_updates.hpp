#pragma once
// The update request from the menu or the tray.

struct App;

namespace shell {

// "Check for Updates…" was chosen: shows the main window and tells its page.
void on_check_updates_requested(App& app);

}  // namespace shell
