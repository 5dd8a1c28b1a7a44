#include "lib/dispatch_command.hpp"

#include <memory>
#include <utility>

#include "net/commands.hpp"
#include "shell/background.hpp"
#include "shell/windows.hpp"
#include "update/commands.hpp"

namespace {

using nlohmann::json;

const std::string& str(const json& args, const char* key) { return args.at(key).get_ref<const std::string&>(); }

// Commands whose modules have not landed answer as their own failure path
// says: nothing pending, nothing shown, no update.
CommandResult run_sync(App& app, const std::string& window, std::string_view name, const json& args) {
  if (name == "vlt_http_abort") return net::vlt_http_abort(*app.net, window, args);
  if (name == "vlt_session_clear") return net::vlt_session_clear(*app.net, window, args);
  if (name == "ota_ready") {
    shell::on_ota_ready(app, window);
    return json(nullptr);
  }
  if (name == "take_pending_link") {
    if (window != shell::kMainLabel) return json(nullptr);
    auto link = app.desk.take_pending_link();
    return link ? json(*link) : json(nullptr);
  }
  if (name == "take_pending_check") return json(update::take_pending_check(app.update, window));
  if (name == "notify_alert") return json(false);
  if (name == "open_external") {
    if (!app.opener) return command_error("no url opener");
    if (auto error = shell::open_external(*app.opener, str(args, "url"))) return command_error(*error);
    return json(nullptr);
  }
  if (name == "open_chart_window") {
    if (!app.windows) return command_error("no windows");
    auto answer = shell::open_chart_window(*app.windows, app.desk, str(args, "market"));
    if (!answer.label) return command_error(answer.error);
    return json(*answer.label);
  }
  if (name == "update_status") return update::update_status(app);
  return command_error("command not found");
}

CommandResult run_async(App& app, std::string_view name, const json&) {
  if (name == "desk_check_updates") return update::desk_check_updates(app);
  if (name == "update_install") return update::update_install(app);
  return command_error("command not found");
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"vlt_http", true, {{"req", ArgType::object}}},
      {"vlt_http_abort", false, {{"id", ArgType::string}}},
      {"vlt_net_probe", true, {}},
      {"vlt_session_clear", false, {}},
      {"ota_ready", false, {}},
      {"take_pending_link", false, {}},
      {"take_pending_check", false, {}},
      {"notify_alert",
       false,
       {{"id", ArgType::string}, {"title", ArgType::string}, {"body", ArgType::string}, {"market", ArgType::string}}},
      {"open_external", false, {{"url", ArgType::string}}},
      {"open_chart_window", false, {{"market", ArgType::string}}},
      {"desk_check_updates", true, {}},
      {"update_install", true, {}},
      {"update_status", false, {}},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table()) {
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  }
  return nullptr;
}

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

bool dispatch_command(App& app, const std::string& window, std::string_view name, const json& args,
                      CommandDone done) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  if (auto refused = check_command_args(*spec, args); !refused.empty()) {
    done(command_error(refused));
    return true;
  }
  if (!app.states_ready || !app.ota || !app.net) {
    done(command_error("state not ready"));
    return true;
  }
  if (!spec->async) {
    done(run_sync(app, window, spec->name, args));
    return true;
  }
  // The native requests run on Net's own clients and answer from there.
  if (spec->name == "vlt_http") {
    net::vlt_http(*app.net, window, args, std::move(done), [&app](std::function<void()> fn) { app.runtime.spawn(std::move(fn)); });
    return true;
  }
  if (spec->name == "vlt_net_probe") {
    net::vlt_net_probe(*app.net, std::move(done));
    return true;
  }
  std::string_view command = spec->name;
  auto shared_args = std::make_shared<json>(args);
  app.runtime.spawn([&app, command, shared_args, done = std::move(done)] { done(run_async(app, command, *shared_args)); });
  return true;
}
