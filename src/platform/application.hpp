#pragma once
// The application builder and event loop of the platform layer.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"

namespace platform {

struct AppConfig {
  // Run once on the main thread, after the windowing layer is up and before
  // any window exists; an error text makes the loop stop the program.
  std::function<std::optional<std::string>(App&, const std::vector<std::string>& launch_args)> setup;
  // A second launch of the program reached this one.
  std::function<void(App&, const std::vector<std::string>& args)> second_instance;
};

// Runs the event loop until the last window closes. A second launch hands its
// arguments to the running instance and returns at once. Answers the exit code;
// an error text in `error` when the loop could not run.
int run_application(App& app, int argc, char** argv, const AppConfig& config, std::string& error);

}  // namespace platform
