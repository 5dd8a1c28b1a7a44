/*
 * Fits a window's opening size to the work area and keeps window geometry by label in a JSON file.
 * The store reads the file once, on the first get or put, and then answers from entries_; each put
 * rewrites the whole file from that map. Both take mu_ before calling load_locked, which takes no
 * lock itself.
 */
#include "platform/window_state.hpp"

#include <algorithm>
#include <fstream>

#include "base/file.hpp"
#include "platform/atomic_file.hpp"
#include <nlohmann/json.hpp>

namespace platform {

namespace {

// Far more than any number of windows writes; a bigger file is not ours.
constexpr std::size_t kMaxStateFile = 1 << 20;

int int_or(const nlohmann::json& j, const char* key, int fallback) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return fallback;
  auto v = it->get<long long>();
  // Out-of-range values give the fallback and are not clamped: 100001 with fallback 0 becomes 0.
  if (v < -100000 || v > 100000) return fallback;
  return static_cast<int>(v);
}

bool flag(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::pair<int, int> opening_size(int width, int height, int min_width, int min_height, WorkArea area) {
  // A side of 0 sets no limit. The minimum is applied last and wins: width 1200, area 800 and
  // minimum 900 give 900.
  if (area.width > 0) width = std::min(width, area.width);
  if (area.height > 0) height = std::min(height, area.height);
  return {std::max(width, min_width), std::max(height, min_height)};
}

WindowStateStore::WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {}

void WindowStateStore::load_locked() {
  if (loaded_) return;
  // Set before reading, so a missing or unreadable file is not tried again on every call.
  loaded_ = true;
  auto text = base::read_regular_file(file_, kMaxStateFile);
  if (!text) return;
  auto root = nlohmann::json::parse(*text, nullptr, false);
  // A discarded parse result is no object either, so malformed JSON also leaves the map empty.
  if (!root.is_object()) return;
  for (auto& [label, e] : root.items()) {
    if (!e.is_object()) continue;
    WindowGeometry g;
    g.x = int_or(e, "x", 0);
    g.y = int_or(e, "y", 0);
    g.width = int_or(e, "width", 0);
    g.height = int_or(e, "height", 0);
    g.maximized = flag(e, "maximized");
    g.fullscreen = flag(e, "fullscreen");
    // A missing or out-of-range size became 0 above, so that entry is skipped whole.
    if (g.width <= 0 || g.height <= 0) continue;
    entries_[label] = g;
  }
}

std::optional<WindowGeometry> WindowStateStore::get(const std::string& label) {
  std::lock_guard lock(mu_);
  load_locked();
  auto it = entries_.find(label);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::put(const std::string& label, const WindowGeometry& g) {
  std::lock_guard lock(mu_);
  // Without this, a put before any get would write a file lacking the other windows' saved
  // entries.
  load_locked();
  entries_[label] = g;
  nlohmann::json root = nlohmann::json::object();
  for (const auto& [l, e] : entries_) {
    root[l] = {{"x", e.x},           {"y", e.y},
               {"width", e.width},   {"height", e.height},
               {"maximized", e.maximized}, {"fullscreen", e.fullscreen}};
  }
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  // A write that fails or stops short never replaces the geometry on disk.
  (void)write_file_atomically(file_, root.dump());
}

}  // namespace platform
