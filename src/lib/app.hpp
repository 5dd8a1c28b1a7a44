#pragma once
// The application handle that commands and handlers reach the shared states
// through. Built once by `run`; the set-up hook fills in what needs the data
// directory. Lives until the program ends.

#include <atomic>
#include <filesystem>
#include <string>

#include "lib/events.hpp"
#include "lib/runtime.hpp"
#include "platform/windows.hpp"
#include "shell/desk.hpp"

struct App {
  std::string version;
  std::filesystem::path data_dir;
  Desk desk;
  Runtime runtime{4};

  // The windowing layer, the URL opener and the events to all windows; set by
  // the platform before the set-up hook runs.
  platform::Windows* windows = nullptr;
  platform::UrlOpener* opener = nullptr;
  EventSink* events = nullptr;

  // Set by the set-up hook once it has made the shared states; a command that
  // arrives earlier is refused.
  std::atomic<bool> states_ready{false};
  // Set when the main page has reported its first paint.
  std::atomic<bool> main_ready{false};
};
