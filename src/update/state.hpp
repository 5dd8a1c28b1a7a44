#pragma once
// The application self-update state shared by the update loop, the update
// commands and the menu: one per process, created empty with the App.
//
// Locks as drawn: one per field, each held only for a test, a copy or an
// assignment, never across a network transfer. The only place that holds two
// is update_status (pending, then last).

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

struct PendingUpdate {
  std::string version;  // the signed version of the package
  std::string bytes;    // the verified program file, kept in memory until installed
};

struct UpdateState {
  std::mutex pending_mu;
  std::optional<PendingUpdate> pending;  // downloaded and waiting for update_install

  std::mutex last_mu;
  std::string last;  // result of the last finished check or install attempt

  std::mutex busy_mu;
  bool busy = false;  // a check is running

  // "Check for Updates..." was chosen in the menu or tray and the main page
  // has not taken it yet.
  std::atomic<bool> menu_check_pending{false};

  std::string last_result() {
    std::lock_guard<std::mutex> g(last_mu);
    return last;
  }
  void set_last(std::string value) {
    std::lock_guard<std::mutex> g(last_mu);
    last = std::move(value);
  }
};
