#pragma once
// The web-bundle lifecycle: which bundle directory this run serves, the state
// file "state.json" that carries staged, trial, confirmed and rolled-back
// bundles across runs, the page's readiness report and the watchdog.
//
// One `Ota` per process, made by `Ota::prepare` in the set-up hook before any
// window opens and shared by pointer with the command handlers and background
// tasks. Lock order: `lock` may be held while taking `serving`'s lock, never
// the other way round; neither is held across anything but file-state work.
//
// Layout of `dir`: "state.json" (+ "state.json.tmp" while it is replaced) and
// one directory per bundle named "b<seq>-<12 lowercase hex>". A bundle name
// read from the state file is used (served, promoted, removed) only when it
// has that form; any other value counts as empty, so the file's text can never
// choose which directory is served or deleted.

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ota/state.hpp"

class Ota;
namespace net {
class HttpClient;
}

namespace ota {

// A value behind its own mutex, held only to copy or assign it.
template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard<std::mutex> g(mu_);
    return value_;
  }
  void set(T v) {
    std::lock_guard<std::mutex> g(mu_);
    value_ = std::move(v);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

// Lenient readers of the state file (and of every JSON object of the bundle
// subsystem): the value when it has the right type, else 0 / "" / false. A
// non-object gives the default too.
std::int64_t s_i64(const nlohmann::json& obj, std::string_view key);
std::string s_str(const nlohmann::json& obj, std::string_view key);
bool s_flag(const nlohmann::json& obj, std::string_view key);  // only JSON true

// "b" + digits + "-" + 12 lowercase hexadecimal characters.
bool valid_bundle_name(std::string_view name);
// s_str, but "" unless the value is a valid bundle name.
std::string s_bundle(const nlohmann::json& obj, std::string_view key);

// The path is a directory that directly holds the regular files "index.html"
// and "core.js".
bool good(const std::filesystem::path& dir);

// "1.2.3-beta.4" -> {1, 2, 3}; missing or unreadable parts count 0. Compare the
// arrays as they are.
std::array<std::uint64_t, 3> ver(std::string_view text);

}  // namespace ota

class Ota {
 public:
  std::filesystem::path dir;  // "ota" under the application data directory
  std::mutex lock;            // around every read-modify-write of state.json
  // The bundle directory served in this run; none = the embedded bundle.
  ota::Guarded<std::optional<std::filesystem::path>> serving;
  std::string native;          // the application version of this process
  std::int64_t web_time = 0;   // build time of the embedded web bundle, unix s
  std::atomic<bool> ready{false};     // the main page painted in this process
  std::atomic<bool> checking{false};  // a web-bundle check is running

  Ota(std::filesystem::path dir_, std::string native_, std::int64_t web_time_)
      : dir(std::move(dir_)), native(std::move(native_)), web_time(web_time_) {}
  Ota(const Ota&) = delete;
  Ota& operator=(const Ota&) = delete;

  // Start-up decision: version change, promotion of a staged bundle, trial
  // counting, completeness; sets `serving` and saves. Never fails.
  static std::shared_ptr<Ota> prepare(std::filesystem::path dir, std::string native,
                                      std::int64_t web_time);

  // The main page has painted: confirms a trial. True only on the first call
  // of the process.
  bool mark_ready();

  // One look of the watchdog: 0 nothing to do (page ready or no trial), 1 an
  // attempt was counted, 2 the trial was rolled back and `serving` changed.
  // The caller reloads the main window on 1 and 2 and stops looking on 0 and 2.
  int watchdog();

  // One over-the-air check of the web bundle through the request client
  // (ota/check.hpp). Blocking: call it from a runtime worker. A call while
  // another check runs returns at once and records nothing; otherwise the
  // result ends up in lastResult through note().
  void check_inner(net::HttpClient& http);

  // Records the end of a web-bundle check: `lastCheck` now, `lastResult`.
  void note(std::string_view result);

  // The state file's object plus bundledWebTime, nativeVersion, ready and
  // serving (last path component of the served directory, or "").
  nlohmann::json status() const;

  // The state file as a typed record (ota/state.hpp).
  ota::BundleState state() const;
  // Last path component of the served directory, or "" for the embedded bundle.
  std::string serving_name() const;

  // The state in memory; call with `lock` held. `rollback` removes the current
  // bundle's directory and falls back to the last good one or to the embedded
  // bundle; it neither saves nor touches `serving`.
  void rollback(ota::BundleState& state) const;
  void set_serving(const ota::BundleState& state);
  // Whether a bundle directory of that name is complete.
  ota::Complete complete() const;

  // state.json: an empty object when missing, not a regular file, unreadable
  // or not an object.
  nlohmann::json load() const;
  // Writes state.json.tmp and renames it over state.json; errors leave the old
  // file in place.
  void save(const nlohmann::json& state) const;
};

// The `ota_ready` command: from the window "main" it confirms readiness; the
// answer is true when the web-bundle loop must be started now (the first
// report of the process). Any other window changes nothing and gets false.
bool ota_ready(Ota& ota, std::string_view window);
