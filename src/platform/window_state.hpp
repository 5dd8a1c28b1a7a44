#pragma once
// Window geometry remembered per window label in one JSON file of the data
// directory, so every window (chart windows too) comes back where it was.
// Readers treat a missing or malformed file or entry as nothing remembered.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace platform {

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool operator==(const WindowGeometry&) const = default;
};

// The usable part of the screen a window opens on.
struct WorkArea {
  int width = 0;
  int height = 0;
};

// The size a window opens at: the remembered one, never below the window's
// minimum and never beyond the work area (a remembered size larger than the
// screen would make the page lay out and paint a huge surface). An empty
// work area (unknown) limits nothing.
std::pair<int, int> opening_size(int width, int height, int min_width, int min_height, WorkArea area);

class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path file);
  std::optional<WindowGeometry> get(const std::string& label);
  // Records and writes the whole file at once (temporary file, flushed and
  // checked, then renamed).
  void put(const std::string& label, const WindowGeometry& geometry);

 private:
  void load_locked();
  std::filesystem::path file_;
  std::mutex mu_;
  bool loaded_ = false;
  std::map<std::string, WindowGeometry> entries_;
};

}  // namespace platform
