#pragma once
// A window whose web process crashed or was killed reloads its page, at most
// once per 10 seconds: a page that takes its process down at once stays down
// rather than looping.

#include <chrono>
#include <map>
#include <string>

namespace platform {

class CrashReloads {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kSpacing{10};

  // Whether the window may reload now; a yes counts as its reload.
  bool allow(const std::string& label, Clock::time_point now) {
    auto it = last_.find(label);
    if (it != last_.end() && now - it->second < kSpacing) return false;
    last_[label] = now;
    return true;
  }

 private:
  std::map<std::string, Clock::time_point> last_;
};

}  // namespace platform
