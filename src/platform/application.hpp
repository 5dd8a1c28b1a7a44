#pragma once
// The application builder and event loop of the platform layer.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.hpp"

namespace platform {

struct AppConfig {
  std::string id;       // reverse-domain application id; names the instance lock and socket
  std::string name;     // shown to automation drivers
  std::string version;  // "1.2.3"
  // The About window's line and the notifications' action label.
  std::string about;
  std::string notification_open_label;
  Bindings bindings;
  // Run once on the main thread, after the windowing layer is up and before
  // any window exists; an error text makes the loop stop the program.
  std::function<std::optional<std::string>(Host& host, const std::vector<std::string>& launch_args)> setup;
  // A second launch of the program reached this one. Main thread.
  std::function<void(const std::vector<std::string>& args)> second_instance;
};

// Sets what the web engine's helper processes inherit. First thing in the
// process, before any thread exists (it changes the environment).
void prepare_process();

// Runs the event loop until the last window closes. A second launch hands its
// arguments to the running instance and returns at once. Answers the exit code;
// an error text in `error` when the loop could not run.
int run_application(int argc, char** argv, const AppConfig& config, std::string& error);

}  // namespace platform
