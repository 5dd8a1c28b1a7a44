#pragma once
// The application handle that commands and handlers reach the shared states
// through. Built once by `run`; the set-up hook fills in what needs the data
// directory. Lives until the program ends.

#include <atomic>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/events.hpp"
#include "ota/assets.hpp"
#include "net/net.hpp"
#include "ota/ota.hpp"
#include "platform/desktop.hpp"
#include "platform/keychain.hpp"
#include "base/runtime.hpp"
#include "platform/windows.hpp"
#include "shell/desk.hpp"
#include "update/state.hpp"

struct App {
  std::string version;
  std::filesystem::path data_dir;
  Desk desk;
  UpdateState update;
  Runtime runtime{4};

  // The windowing layer, the URL opener and the events to all windows; set by
  // the platform before the set-up hook runs.
  platform::Windows* windows = nullptr;
  platform::UrlOpener* opener = nullptr;
  EventSink* events = nullptr;
  // Focus, zoom and check marks for the menus; the notifications.
  platform::MenuHost* menus = nullptr;
  platform::Notifier* notifier = nullptr;
  platform::SchemeHandlers* schemes = nullptr;

  // The program file, and its start-at-login entry (none when the desktop
  // names no configuration directory); set by `run`.
  std::string program_path;
  std::filesystem::path autostart_file;
  // The window icon, and the same as a file (for the tray and the desktop
  // entry), set by the set-up hook when it could be written.
  std::span<const std::uint8_t> icon_png;
  std::filesystem::path icon_file;

  // The web bundle built into the program and the keychain; set by `run`.
  const assets::Table* assets = nullptr;
  std::unique_ptr<platform::Keychain> keychain;

  // Made by the set-up hook; a command that arrives before it is refused.
  std::shared_ptr<net::Net> net;
  std::shared_ptr<Ota> ota;
  std::atomic<bool> states_ready{false};
};
