/*
 * Takes a command call from a page, finds its entry in a fixed table, checks it and runs the
 * entry's handler. Argument text is parsed and joins the route for parsed arguments, unless the
 * entry has a text handler, which then makes the argument and readiness checks itself. The
 * handlers are thin adapters to the net, shell and update code: two wrappers settle whether one
 * answers before it returns or from a runtime worker, while the native requests pass `done` on. A
 * refused call is still answered through `done`; an unknown name returns false and leaves it
 * uncalled.
 */
#include "lib/dispatch_command.hpp"

#include <memory>
#include <utility>

#include "net/commands.hpp"
#include "shell/background.hpp"
#include "shell/notify.hpp"
#include "shell/windows.hpp"
#include "update/commands.hpp"

namespace {

using nlohmann::json;

// Throws when the key is missing or not a string, so it relies on check_command_args having
// passed. The reference points into `args` and must not outlive it.
const std::string& str(const json& args, const char* key) { return args.at(key).get_ref<const std::string&>(); }

// A native request's arguments: its body in base64 within the request
// client's answer cap, with room for the URL and headers.
constexpr std::size_t kMaxRequestArgs = 96u << 20;

// ---- handlers --------------------------------------------------------------

// Answers at once with the result of `fn`.
template <CommandResult (*fn)(App&, const std::string&, const json&)>
void now(App& app, const std::string& window, const json& args, CommandDone done) {
  done(fn(app, window, args));
}

// Runs `fn` on the runtime and answers from there.
template <CommandResult (*fn)(App&, const std::string&, const json&)>
void on_runtime(App& app, const std::string& window, const json& args, CommandDone done) {
  // The caller's `args` may be gone when the worker runs, so the task owns a copy; copying the
  // task then shares that one document. `app` can stay a reference because `run` keeps it until
  // the process ends.
  auto shared = std::make_shared<json>(args);
  app.runtime.spawn([&app, window, shared, done = std::move(done)] { done(fn(app, window, *shared)); });
}

// The atomic flag is tested first, so the two pointers are not read until it is set. Handlers
// dereference `app.net` without a test of their own and depend on this.
bool ready(const App& app) { return app.states_ready && app.ota && app.net; }

// The native requests run on Net's own clients and answer from there.
void vlt_http(App& app, const std::string& window, const json& args, CommandDone done) {
  // The lambda is used only when preparation should leave this thread: before net.restored()
  // holds, or for a base64 body over 65,536 characters. A body of exactly 65,536 is still prepared
  // here.
  net::vlt_http(*app.net, window, args, std::move(done), [&app](std::function<void()> fn) { app.runtime.spawn(std::move(fn)); });
}

// A page sends one per REST call: its record is read straight from the text.
void vlt_http_text(App& app, const std::string& window, std::string_view text, CommandDone done) {
  auto args = net::read_http_call(text);
  // Same order as dispatch_command followed by net::vlt_http: misfit arguments, then readiness,
  // then a `req` that does not decode. A page thus gets the same error first on either route.
  if (!args.refused.empty()) return done(command_error(std::move(args.refused)));
  if (!ready(app)) return done(command_error("state not ready"));
  if (!args.req_error.empty()) return done(command_error("invalid argument: req " + args.req_error));
  net::vlt_http_decoded(*app.net, window, std::move(args.req), std::move(done),
                [&app](std::function<void()> fn) { app.runtime.spawn(std::move(fn)); });
}

void vlt_net_probe(App& app, const std::string&, const json&, CommandDone done) {
  net::vlt_net_probe(*app.net, std::move(done));
}

CommandResult vlt_http_abort(App& app, const std::string& window, const json& args) {
  return net::vlt_http_abort(*app.net, window, args);
}

CommandResult vlt_session_clear(App& app, const std::string& window, const json& args) {
  return net::vlt_session_clear(*app.net, window, args);
}

// From the main window: confirms the page painted; the first report of the
// run starts the web-bundle loop.
CommandResult ota_ready_cmd(App& app, const std::string& window, const json&) {
  shell::on_ota_ready(app, window);
  return json(nullptr);
}

CommandResult take_pending_link(App& app, const std::string& window, const json&) {
  // Returns before the desk is asked, so a call from another window leaves the pending link in
  // place for the main one.
  if (window != shell::kMainLabel) return json(nullptr);
  auto link = app.desk.take_pending_link();
  return link ? json(*link) : json(nullptr);
}

CommandResult take_pending_check(App& app, const std::string& window, const json&) {
  return json(update::take_pending_check(app.update, window));
}

CommandResult notify_alert(App& app, const std::string&, const json& args) {
  return json(shell::notify_alert(app, str(args, "id"), str(args, "title"), str(args, "body"), str(args, "market")));
}

// Both block on the network or the install: they run on the runtime.
CommandResult desk_check_updates(App& app, const std::string&, const json&) { return update::desk_check_updates(app); }
CommandResult update_install(App& app, const std::string&, const json&) { return update::update_install(app); }

CommandResult open_external(App& app, const std::string&, const json& args) {
  if (!app.opener) return command_error("no url opener");
  if (auto error = shell::open_external(*app.opener, str(args, "url"))) return command_error(*error);
  return json(nullptr);
}

CommandResult open_chart_window(App& app, const std::string&, const json& args) {
  if (!app.windows) return command_error("no windows");
  auto answer = shell::open_chart_window(*app.windows, app.desk, str(args, "market"));
  if (!answer) return command_error(answer.error());
  return json(*answer);
}

CommandResult update_status(App& app, const std::string&, const json&) { return update::update_status(app); }

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // Built on the first call and never changed, so the pointers find_command hands out stay valid.
  // A row that ends at its handler takes the defaults: either transport, 64 KiB of arguments, no
  // text handler.
  static const std::vector<CommandSpec> table = {
      {"vlt_http", true, {{"req", ArgType::object}}, vlt_http, true, kMaxRequestArgs, vlt_http_text},
      {"vlt_http_abort", false, {{"id", ArgType::string}}, now<vlt_http_abort>},
      {"vlt_net_probe", true, {}, vlt_net_probe},
      {"vlt_session_clear", false, {}, now<vlt_session_clear>},
      {"ota_ready", false, {}, now<ota_ready_cmd>},
      {"take_pending_link", false, {}, now<take_pending_link>},
      {"take_pending_check", false, {}, now<take_pending_check>},
      {"notify_alert",
       false,
       {{"id", ArgType::string}, {"title", ArgType::string}, {"body", ArgType::string}, {"market", ArgType::string}},
       now<notify_alert>},
      {"open_external", false, {{"url", ArgType::string}}, now<open_external>},
      {"open_chart_window", false, {{"market", ArgType::string}}, now<open_chart_window>},
      {"desk_check_updates", true, {}, on_runtime<desk_check_updates>},
      {"update_install", true, {}, on_runtime<update_install>},
      {"update_status", false, {}, now<update_status>},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Reports the first misfit in the table's order and ignores extra keys. For vlt_http_abort, {"id":
// 7} gives "invalid arguments: key id must be a string". A command that declares no arguments
// accepts anything, even a non-object.
std::string check_command_args(const CommandSpec& spec, const json& args) {
  if (spec.args.empty()) return "";
  if (!args.is_object()) return "invalid arguments: expected an object";
  for (const auto& arg : spec.args) {
    std::string key(arg.key);
    auto it = args.find(key);
    if (it == args.end()) return "invalid arguments: missing key " + key;
    bool fits = arg.type == ArgType::string ? it->is_string() : it->is_object();
    if (!fits) {
      return "invalid arguments: key " + key + " must be " + (arg.type == ArgType::string ? "a string" : "an object");
    }
  }
  return "";
}

bool dispatch_command(App& app, const std::string& window, std::string_view name, const json& args, CommandDone done,
                      platform::Transport transport) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  // Tested before the arguments, so a call over the wrong transport learns nothing about them.
  if (spec->ipc_only && transport != platform::Transport::ipc_scheme) {
    done(command_error("forbidden"));
    return true;
  }
  if (auto refused = check_command_args(*spec, args); !refused.empty()) {
    done(command_error(refused));
    return true;
  }
  // Comes after the argument check and before the handler: a misfit call is told so even during
  // start-up, and a handler never meets a null `net` or `ota`.
  if (!ready(app)) {
    done(command_error("state not ready"));
    return true;
  }
  spec->handler(app, window, args, std::move(done));
  return true;
}

bool dispatch_command_text(App& app, const std::string& window, std::string_view name, std::string_view text,
                           CommandDone done, platform::Transport transport) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  // Text that cannot be used is refused here, before the transport is looked at; the other checks
  // follow in dispatch_command, which looks the name up again.
  if (!spec->text_handler) {
    auto args = platform::call_args(text);
    if (auto* refusal = std::get_if<platform::Refusal>(&args)) {
      done(command_error(refusal->text));
      return true;
    }
    return dispatch_command(app, window, name, std::get<json>(args), std::move(done), transport);
  }
  // This route bypasses dispatch_command, so the transport rule is repeated here; without it
  // vlt_http could be called over script messages.
  if (spec->ipc_only && transport != platform::Transport::ipc_scheme) {
    done(command_error("forbidden"));
    return true;
  }
  spec->text_handler(app, window, text, std::move(done));
  return true;
}
