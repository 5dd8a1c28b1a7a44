#pragma once
// The shell's timed background tasks, run on the asynchronous runtime:
//
// - the boot watchdog: gives a web bundle on trial three looks, 10, 20 and 30
//   seconds after start, and reloads the main window when a look counts an
//   attempt or rolls the bundle back;
// - the web-bundle loop: one bundle check at once after the main page first
//   painted, then every 6 hours;
// - the menu re-send: repeats a "Check for Updates..." request to the main
//   page every 700 ms, at most 15 times, until the page took it.
//
// A start during which the exchange could not be reached at all (the network
// probe never succeeded) does not count against a bundle on trial: its looks
// count nothing and reload nothing, and the attempt counted at start is given
// back at the end, so the bundle is still on trial at the next start.
//
// Tasks are chains of timed runtime jobs rather than sleeping workers. Their
// periods are plain parameters with the program's values as defaults.

#include <chrono>
#include <functional>
#include <memory>

#include "base/events.hpp"
#include "base/runtime.hpp"
#include "ota/ota.hpp"
#include "update/state.hpp"

namespace net {
class Net;
}

namespace shell {

using std::chrono::milliseconds;

// Runs work on the main thread (platform::post_to_main in the program).
using Post = std::function<void(std::function<void()>)>;
// Calls back once, from any thread, with whether the exchange answered.
using Probe = std::function<void(std::function<void(bool)>)>;

struct WatchdogTimes {
  milliseconds spacing{10'000};  // before each look
  int looks = 3;
};

struct WatchdogEnv {
  Ota& ota;
  Runtime& runtime;
  Probe probe;
  // Evaluates "location.reload()" in the main window if it exists; called on
  // a worker.
  std::function<void()> reload_main;
  // Called once when the task ends (tests).
  std::function<void()> ended;
};

// Spawns the watchdog; it keeps what it needs alive by itself.
void ota_boot_watchdog(WatchdogEnv env, WatchdogTimes times = {});

// Gives back the attempt that the start counted against a bundle still on
// trial and not yet painted; true when one was given back.
bool forgive_offline_start(Ota& ota);

// One bundle check at once, then one every `period`, for as long as the
// runtime runs. `check` runs Ota::check_inner.
void web_bundle_loop(Runtime& runtime, std::function<void()> check, milliseconds period = milliseconds(21'600'000));

struct ResendTimes {
  milliseconds interval{700};
  int passes = 15;
};

// Re-sends "vlt:menu" {"id": "check-update", "window": "main"} while
// `state.menu_check_pending` stays set.
void resend_check_update(Runtime& runtime, UpdateState& state, EventSink& events, ResendTimes times = {},
                         std::function<void()> ended = {});

}  // namespace shell
