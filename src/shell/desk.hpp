#pragma once
// Desktop-integration state shared by every window and command. Each field has
// its own lock; a section holding one only reads, appends, takes or replaces a
// value and never takes a second lock.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Desk {
  // Deep link waiting for the main page; a newer link replaces an older one.
  std::mutex pending_link_mu;
  std::optional<std::string> pending_link;

  // Ids of price alerts already notified, oldest first (at most 200).
  std::mutex seen_alerts_mu;
  std::deque<std::string> seen_alerts;

  // Market of each shown notification, oldest first (at most 200).
  std::mutex nid_market_mu;
  std::deque<std::pair<std::int32_t, std::string>> nid_market;

  // Zoom factor of all web views; 0 means not set yet and reads as 1.0.
  std::mutex zoom_mu;
  double zoom = 0;

  // The "Start at Login" check items (menu and tray), as opaque handles.
  std::mutex check_items_mu;
  std::vector<void*> check_items;

  // Last notification id and last chart window number handed out; both are
  // incremented before use, so the first of each is 1.
  std::atomic<std::int32_t> notif_counter{0};
  std::atomic<std::uint32_t> chart_counter{0};

  // Takes the pending link out, leaving none.
  std::optional<std::string> take_pending_link() {
    std::lock_guard lock(pending_link_mu);
    return std::exchange(pending_link, std::nullopt);
  }
  void set_pending_link(std::string link) {
    std::lock_guard lock(pending_link_mu);
    pending_link = std::move(link);
  }
};
