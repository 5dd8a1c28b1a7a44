#pragma once
// Window geometry remembered per window label in one JSON file of the data
// directory, so every window (chart windows too) comes back where it was.
// Readers treat a missing or malformed file or entry as nothing remembered.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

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
