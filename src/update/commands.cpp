/*
 * Answers the page's update commands and drives the background check loop over the shared App
 * state. Checks put their outcome into result strings such as "ready:0.1.3", which app_answer and
 * web_answer reduce to the few words the page knows. update_install takes the package out of
 * app.update.pending, writes it over the program file and replaces the process. A menu request
 * travels separately, through an atomic flag that request_update_check sets and take_pending_check
 * clears.
 */
#include "update/commands.hpp"

#include <cstdio>
#include <future>
#include <memory>

#include "build_settings.hpp"
#include "lib/app.hpp"
#include "shell/tasks.hpp"
#include "shell/windows.hpp"
#include "update/http_updater.hpp"
#include "update/install.hpp"

namespace update {

using nlohmann::json;

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

CheckEnv env_of(App& app) {
  // Static, so the sink outlives this call when the App has no event sink of its own.
  static NullEventSink none;
  return CheckEnv{app.events ? *app.events : none,
                  [](const UpdaterSettings& s) { return make_http_updater(s, settings::update_public_key); },
                  app.version};
}

// Waits for Net::probe_ok on the calling worker.
bool probe_now(net::Net& net) {
  // Shared with the callback, which then owns a promise that stays valid for as long as the
  // callback exists.
  auto done = std::make_shared<std::promise<bool>>();
  auto answered = done->get_future();
  net.probe_ok([done](bool ok) { done->set_value(ok); });
  return answered.get();
}

}  // namespace

std::string app_answer(std::string_view result, bool online) {
  if (result == "up-to-date") return "latest";
  if (starts_with(result, "ready:")) return "ready";
  return online ? "failed" : "offline";
}

// The order of the tests matters: a staged bundle is reported even when offline, and a refusal
// counts as "latest" only when online. For example, "refused:old-seq" with nothing staged gives
// "latest" online and "offline" otherwise.
std::string web_answer(std::string_view result, bool staged, bool online) {
  if (staged || starts_with(result, "staged:")) return "staged";
  if (!online) return "offline";
  if (result == "no-manifest" || result == "refused:old-seq" || result == "refused:needs-newer-native") {
    return "latest";
  }
  return "failed";
}

AppCheckResult check_inner(App& app, bool wait) { return update::check_inner(app.update, env_of(app), wait); }

void run_loop(App& app, std::chrono::milliseconds first, std::chrono::milliseconds period) {
  struct Loop {
    App& app;
    std::chrono::milliseconds period;
    void run(std::shared_ptr<Loop> self) {
      (void)check_inner(app, false);
      // The queued task holds the Loop through self, so it lives from one round to the next. The
      // next round is queued only after the check returns, so rounds of this loop never overlap.
      app.runtime.spawn_after(period, [self] { self->run(self); });
    }
  };
  auto loop = std::make_shared<Loop>(Loop{app, period});
  app.runtime.spawn_after(first, [loop] { loop->run(loop); });
}

json desk_check_updates(App& app) {
  AppCheckResult a = check_inner(app, true);
  app.ota->check_inner(app.net->http());
  const ota::BundleState st = app.ota->state();
  const std::string w = st.last_result;
  bool staged = !st.pending.get().empty();
  // Each of these results needs an answer from a server, so the extra probe runs only when neither
  // check proves the connection.
  bool online = a == "up-to-date" || starts_with(a, "ready:") || starts_with(w, "staged:");
  if (!online) online = probe_now(*app.net);
  // "ready:" has six characters, so "ready:0.1.3" gives "0.1.3".
  json new_version = starts_with(a, "ready:") ? json(a.substr(6)) : json(nullptr);
  return json{{"app", app_answer(a, online)},
              {"newVersion", new_version},
              {"version", app.version},
              {"web", web_answer(w, staged, online)},
              {"webServing", app.ota->serving_name()}};
}

json update_status(App& app) {
  // Held until the return, so that ready and version describe the same package even if an install
  // starts meanwhile.
  std::lock_guard<std::mutex> pending(app.update.pending_mu);
  const ota::BundleState st = app.ota->state();
  bool ready = app.update.pending.has_value();
  json version = ready ? json(app.update.pending->version) : json(nullptr);
  std::string last;
  {
    std::lock_guard<std::mutex> g(app.update.last_mu);
    last = app.update.last;
  }
  return json{{"last", last},
              {"ready", ready},
              {"version", version},
              {"webLast", st.last_result.get()},
              {"webPending", !st.pending.get().empty()}};
}

CommandResult update_install(App& app) {
  std::optional<PendingUpdate> taken;
  {
    std::lock_guard<std::mutex> g(app.update.pending_mu);
    // The swap empties pending under the lock, so of two calls at once only one gets the package,
    // and the slow file work runs unlocked.
    taken.swap(app.update.pending);
  }
  if (!taken) return command_error("no update ready");
  // Read before the install: once the file is replaced, /proc/self/exe names the deleted old one.
  auto program = program_path();
  std::optional<std::string> failed =
      program ? install_program(*program, taken->bytes) : std::optional<std::string>("the program's own file is unknown");
  if (failed) {
    app.update.set_last("install-failed:" + *failed);
    return command_error("install failed");
  }
  app.update.set_last("installed:" + taken->version);
  // Keychain writes still queued would be lost with the old process image.
  if (app.net) app.net->flush_keychain();
  // A successful exec discards unwritten stdio buffers.
  std::fflush(nullptr);
  std::string why = restart_program(*program, program_arguments());
  app.update.set_last("install-failed:" + why);
  return command_error("install failed");
}

bool take_pending_check(UpdateState& state, std::string_view window) {
  if (window != shell::kMainLabel) return false;
  // Exchange reads and clears in one step, so one request is handed out once; a call from another
  // window leaves it waiting.
  return state.menu_check_pending.exchange(false);
}

void request_update_check(App& app) {
  // Set before the window is shown and the event sent, so a page that reacts at once already finds
  // the request.
  app.update.menu_check_pending = true;
  if (app.windows) shell::show_main(*app.windows);
  if (!app.events) return;
  app.events->emit("vlt:menu", {{"id", "check-update"}, {"window", "main"}});
  shell::resend_check_update(app.runtime, app.update, *app.events);
}

}  // namespace update
