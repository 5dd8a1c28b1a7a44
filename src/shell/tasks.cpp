/*
 * Runs timed background work as chains of runtime jobs, where a step does its part and then
 * schedules the next. The state of a chain sits in a shared_ptr captured by its pending job, so it
 * lives as long as the chain does. The runtime, Ota, update state and event sink are held by
 * reference and must outlive the chains that use them.
 */
#include "shell/tasks.hpp"

#include <algorithm>

#include "ota/ota.hpp"

namespace shell {

namespace {

struct Watchdog {
  WatchdogEnv env;
  WatchdogTimes times;
  int pass = 0;
  bool reached = false;  // the exchange answered a probe during this start

  void end(bool forgive) {
    if (forgive) forgive_offline_start(env.ota);
    if (env.ended) env.ended();
  }
};

void watchdog_pass(std::shared_ptr<Watchdog> w);

void watchdog_next(std::shared_ptr<Watchdog> w) {
  // pass numbers the look about to be scheduled. It starts at 1, so with three looks the value 4
  // ends the task, and the attempt is given back only if no probe succeeded.
  if (++w->pass > w->times.looks) {
    w->end(!w->reached);
    return;
  }
  w->env.runtime.spawn_after(w->times.spacing, [w] { watchdog_pass(w); });
}

void watchdog_look(std::shared_ptr<Watchdog> w) {
  int result = w->env.ota.watchdog();
  // Both 1 and other nonzero results reload the page, but only 1 leads to another look.
  if (result != 0) w->env.reload_main();
  if (result == 1) {
    watchdog_next(w);
  } else {
    w->end(false);
  }
}

void watchdog_pass(std::shared_ptr<Watchdog> w) {
  Ota& ota = w->env.ota;
  // Nothing to judge: the look itself answers 0 and the task ends.
  if (ota.ready || !ota.state().trial) {
    watchdog_look(w);
    return;
  }
  // One successful probe holds for the rest of this start, so later passes skip the network.
  if (w->reached) {
    watchdog_look(w);
    return;
  }
  w->env.probe([w](bool ok) {
    if (ok) w->reached = true;
    if (w->reached) {
      w->env.runtime.spawn([w] { watchdog_look(w); });
    } else {
      // Offline: this look counts nothing and reloads nothing.
      w->env.runtime.spawn([w] { watchdog_next(w); });
    }
  });
}

}  // namespace

void ota_boot_watchdog(WatchdogEnv env, WatchdogTimes times) {
  auto w = std::make_shared<Watchdog>(Watchdog{std::move(env), times});
  w->pass = 1;
  w->env.runtime.spawn_after(times.spacing, [w] { watchdog_pass(w); });
}

bool forgive_offline_start(Ota& ota) {
  // The lock covers reading, changing and saving the state as one step. It is not recursive, so
  // the caller must not hold it already.
  std::lock_guard<std::mutex> held(ota.lock);
  if (ota.ready) return false;
  auto st = ota.state();
  if (!ota::forgive_attempt(st)) return false;
  ota.save(st.write());
  return true;
}

void web_bundle_loop(Runtime& runtime, std::function<void()> check, milliseconds period) {
  struct Loop {
    Runtime& runtime;
    std::function<void()> check;
    milliseconds period;
    void run(std::shared_ptr<Loop> self) {
      check();
      // Scheduled after check returns, so the checks of one loop do not overlap and the period
      // counts from the end of each.
      runtime.spawn_after(period, [self] { self->run(self); });
    }
  };
  auto loop = std::make_shared<Loop>(Loop{runtime, std::move(check), period});
  runtime.spawn([loop] { loop->run(loop); });
}

void resend_check_update(Runtime& runtime, UpdateState& state, EventSink& events, ResendTimes times,
                         std::function<void()> ended) {
  struct Resend {
    Runtime& runtime;
    UpdateState& state;
    EventSink& events;
    ResendTimes times;
    std::function<void()> ended;
    int pass = 0;
    void run(std::shared_ptr<Resend> self) {
      if (!state.menu_check_pending) return finish();
      events.emit("vlt:menu", {{"id", "check-update"}, {"window", "main"}});
      // With the defaults, the fifteenth send comes about 10.5 seconds after the start (15 × 700
      // ms) and ends the task without another wait.
      if (++pass >= times.passes) return finish();
      runtime.spawn_after(times.interval, [self] { self->run(self); });
    }
    void finish() {
      if (ended) ended();
    }
  };
  auto r = std::make_shared<Resend>(Resend{runtime, state, events, times, std::move(ended)});
  runtime.spawn_after(times.interval, [r] { r->run(r); });
}

}  // namespace shell
