// The command table: exactly the 13 names, their page arguments, which run on
// the runtime and over which transport, and the framework's refusals (unknown
// names, missing or mistyped arguments, the wrong transport) before any
// command body runs.
#include <gtest/gtest.h>

#include "support/memory_keychain.hpp"
#include "unit/fakes.hpp"

#include <filesystem>
#include <future>
#include <map>
#include <set>

#include "lib/dispatch_command.hpp"

namespace {

using nlohmann::json;

// Keeps events in the order sent. It takes no lock, so tests read `sent` after their command has
// answered.
struct Events : EventSink {
  std::vector<std::pair<std::string, json>> sent;
  void emit(const std::string& n, const json& p) override { sent.emplace_back(n, p); }
};

// Runs commands through the real dispatcher against fakes for the windows, the opener, the
// keychain and the events. The two call helpers turn the callback answer into a return value, so
// each test reads as a plain sequence.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name holds only the process id, so all tests of one run share it; clearing it here keeps
    // one test's files from the next.
    dir = std::filesystem::temp_directory_path() / ("vlt-cmd-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    app.windows = &windows;
    app.opener = &opener;
    app.events = &events;
    app.version = "0.1.1";
    app.ota = Ota::prepare(dir / "ota", "0.1.1", 0);
    app.net = net::Net::create(dir, "ee", keychain, events).value();
    app.states_ready = true;
  }
  void TearDown() override {
    // Dropped ahead of the directory it was created over.
    app.net.reset();
    std::filesystem::remove_all(dir);
  }

  // Calls a command and waits for its one answer.
  CommandResult call(const std::string& window, const std::string& name, const json& args,
                     platform::Transport transport = platform::Transport::ipc_scheme) {
    // The callback refers to these locals, which stay alive because the helper blocks on the
    // future until the answer arrives, from whichever thread that is.
    std::promise<CommandResult> p;
    auto f = p.get_future();
    int calls = 0;
    bool handled = dispatch_command(app, window, name, args, [&](CommandResult r) {
      ++calls;
      p.set_value(std::move(r));
    }, transport);
    // The callback does not run for an unhandled name, so waiting on the future would block
    // forever. The marker text lets a test tell this case from a command's own error.
    if (!handled) return command_error("<not handled>");
    auto r = f.get();
    EXPECT_EQ(calls, 1);
    return r;
  }
  // The same with the arguments as the page's JSON text.
  CommandResult call_text(const std::string& window, const std::string& name, std::string_view text,
                          platform::Transport transport = platform::Transport::ipc_scheme) {
    std::promise<CommandResult> p;
    auto f = p.get_future();
    bool handled = dispatch_command_text(app, window, name, text, [&](CommandResult r) { p.set_value(std::move(r)); },
                                         transport);
    if (!handled) return command_error("<not handled>");
    return f.get();
  }
  // An empty text means the command succeeded, so the tests compare with "" to see whether it was
  // refused.
  static std::string error_of(const CommandResult& r) {
    auto* e = std::get_if<CommandError>(&r);
    return e ? e->message : "";
  }

  std::filesystem::path dir;
  platform::MemoryKeychain keychain;
  FakeWindows windows;
  RecordingOpener opener;
  Events events;
  // Last member, so it is destroyed before the fakes it points to.
  App app;
};

TEST(CommandTable, NamesArgumentsAndThreads) {
  // For each name: whether the command is asynchronous, then its argument keys in table order.
  std::map<std::string, std::pair<bool, std::vector<std::string>>> want = {
      {"vlt_http", {true, {"req"}}},
      {"vlt_http_abort", {false, {"id"}}},
      {"vlt_net_probe", {true, {}}},
      {"vlt_session_clear", {false, {}}},
      {"ota_ready", {false, {}}},
      {"take_pending_link", {false, {}}},
      {"take_pending_check", {false, {}}},
      {"notify_alert", {false, {"id", "title", "body", "market"}}},
      {"open_external", {false, {"url"}}},
      {"open_chart_window", {false, {"market"}}},
      {"desk_check_updates", {true, {}}},
      {"update_install", {true, {}}},
      {"update_status", {false, {}}},
  };
  // Adding or dropping a command fails here until `want` and this count are changed with it.
  ASSERT_EQ(command_table().size(), 13u);
  for (const auto& spec : command_table()) {
    EXPECT_NE(spec.handler, nullptr) << spec.name;
    // Only the request command, whose answer is bytes and whose request goes
    // out with the session, needs the transport that sees the caller's origin.
    EXPECT_EQ(spec.ipc_only, spec.name == "vlt_http") << spec.name;
    // A floor, not an exact value: a command may allow more argument text than this.
    EXPECT_GE(spec.max_args_bytes, 4096u) << spec.name;
    auto it = want.find(std::string(spec.name));
    // An ASSERT, since the iterator is dereferenced just below.
    ASSERT_NE(it, want.end()) << spec.name;
    EXPECT_EQ(spec.async, it->second.first) << spec.name;
    std::vector<std::string> keys;
    for (auto& a : spec.args) keys.emplace_back(a.key);
    EXPECT_EQ(keys, it->second.second) << spec.name;
  }
}

TEST(CommandTable, NamesMatchExactly) {
  for (const char* name : {"vlt_http", "update_status", "open_chart_window"}) EXPECT_NE(find_command(name), nullptr);
  // Near misses: other case, a trailing space or newline, a name one letter short, and the empty
  // name. None may be trimmed or folded into a match.
  for (const char* name : {"VLT_HTTP", "Open_chart_window", "vlt_http ", "vlt_htt", "", "update_status\n", "plugin:opener|open_url"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  // A NUL is part of the name, not its end.
  EXPECT_EQ(find_command(std::string_view("vlt_http\0", 9)), nullptr);
  // Thirteen letters, a NUL and an x make 15 bytes; a lookup that stopped at the NUL would find
  // update_status.
  EXPECT_EQ(find_command(std::string_view("update_status\0x", 15)), nullptr);
}

TEST(CommandTable, ArgumentRefusals) {
  // find_command gives null for an unknown name, so these three must stay in the table.
  const auto& chart = *find_command("open_chart_window");
  const auto& http = *find_command("vlt_http");
  const auto& probe = *find_command("vlt_net_probe");
  // Extra keys are accepted, while a null value counts as a wrong type. A command without
  // arguments takes even null in place of an object. For vlt_http this check looks no deeper than
  // `req` being an object: one with just an id passes here.
  struct Case {
    const CommandSpec* spec;
    json args;
    bool refused;
  } cases[] = {
      {&chart, {{"market", "btc"}}, false},
      {&chart, {{"market", "btc"}, {"extra", 1}}, false},
      {&chart, json::object(), true},
      {&chart, {{"market", 5}}, true},
      {&chart, {{"market", nullptr}}, true},
      {&chart, json::array({"btc"}), true},
      {&chart, "btc", true},
      {&http, {{"req", {{"id", "1"}}}}, false},
      {&http, {{"req", "x"}}, true},
      {&probe, nullptr, false},
      {&probe, {{"anything", 1}}, false},
  };
  for (const auto& c : cases) {
    // check_command_args answers with the refusal text, and an empty one means accepted.
    EXPECT_EQ(!check_command_args(*c.spec, c.args).empty(), c.refused) << c.spec->name << " " << c.args.dump();
  }
}

TEST_F(Dispatch, UnknownNamesAreNotHandledAndNothingRuns) {
  int calls = 0;
  // Even with well-formed arguments a name in the wrong case gives false, and the callback must
  // stay uncalled: the caller has to answer for unknown names itself.
  EXPECT_FALSE(dispatch_command(app, "main", "Open_Chart_Window", {{"market", "x"}}, [&](CommandResult) { ++calls; }));
  EXPECT_FALSE(dispatch_command(app, "main", "shell_exec", json::object(), [&](CommandResult) { ++calls; }));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(windows.open.empty());
}

TEST_F(Dispatch, RefusedArgumentsRunNoBody) {
  EXPECT_NE(error_of(call("main", "open_chart_window", {{"market", 5}})), "");
  EXPECT_TRUE(windows.open.empty());
  // The counter numbers the chart windows, so a refused call must not use up a label; the next
  // window would still be chart-1.
  EXPECT_EQ(app.desk.chart_counter.load(), 0u);
  // Three of the four keys are present, and the missing `market` alone is enough for a refusal.
  EXPECT_NE(error_of(call("main", "notify_alert", {{"id", "1"}, {"title", "t"}, {"body", "b"}})), "");
  EXPECT_NE(error_of(call("main", "open_external", json::object())), "");
  EXPECT_TRUE(opener.urls.empty());
}

TEST_F(Dispatch, TheRequestCommandOnlyOverTheOriginCheckedTransport) {
  // The request is complete and its address well formed, so the transport is the only ground left
  // for refusing it.
  auto args = json{{"req", {{"id", "1"}, {"method", "GET"}, {"url", "https://api.veltra.ee/v2/time"}}}};
  EXPECT_EQ(error_of(call("main", "vlt_http", args, platform::Transport::script_message)), "forbidden");
  // Nothing was entered for an abort: the request never started.
  EXPECT_FALSE(app.net->fire_abort("main", "1"));
  // The other commands answer over both.
  EXPECT_EQ(std::get<json>(call("main", "update_status", json::object(), platform::Transport::script_message)).at("ready"),
            false);
}

TEST_F(Dispatch, NothingRunsBeforeTheStatesExist) {
  // The arguments are valid, so the refusal can only come from this flag. It is checked before the
  // body, which would have opened a window.
  app.states_ready = false;
  EXPECT_NE(error_of(call("main", "open_chart_window", {{"market", "x"}})), "");
  EXPECT_TRUE(windows.open.empty());
}

TEST_F(Dispatch, MainThreadCommands) {
  // The first chart window gets the label chart-1, which is also the answer, and its title shows
  // the market without the dash.
  auto r = call("main", "open_chart_window", {{"market", "ETH-USDT"}});
  EXPECT_EQ(std::get<json>(r), "chart-1");
  EXPECT_EQ(windows.open.at("chart-1").title, "ETHUSDT \u00b7 Veltra Pro");

  EXPECT_EQ(error_of(call("main", "open_external", {{"url", "ftp://x"}})), "scheme");
  EXPECT_EQ(std::get<json>(call("main", "open_external", {{"url", "https://veltra.ee/"}})), nullptr);
  // Only the https address reached the opener; the ftp one was refused before it.
  EXPECT_EQ(opener.urls, std::vector<std::string>{"https://veltra.ee/"});

  EXPECT_EQ(std::get<json>(call("main", "vlt_session_clear", json::object())), nullptr);
  // The keychain starts empty, yet clearing still announces that there is no session. A count of
  // one also shows that the window and link commands above sent no event.
  ASSERT_EQ(events.sent.size(), 1u);
  EXPECT_EQ(events.sent[0].first, "vlt:session");
  EXPECT_EQ(events.sent[0].second, (json{{"has", false}}));

  auto status = std::get<json>(call("main", "update_status", json::object()));
  EXPECT_EQ(status.at("ready"), false);
  // Only the type is checked, as the page needs a string here even when no check has run.
  EXPECT_TRUE(status.at("webLast").is_string());
}

TEST_F(Dispatch, PendingLinkOnlyForTheMainWindow) {
  app.desk.set_pending_link("veltrapro://futures/btcusdt");
  // The chart window gets null and must not use up the link, which the main window then takes
  // once.
  EXPECT_EQ(std::get<json>(call("chart-1", "take_pending_link", json::object())), nullptr);
  EXPECT_EQ(std::get<json>(call("main", "take_pending_link", json::object())), "veltrapro://futures/btcusdt");
  EXPECT_EQ(std::get<json>(call("main", "take_pending_link", json::object())), nullptr);
}

TEST_F(Dispatch, RequestArgumentTextRefusedAsTheParsedArguments) {
  const char* texts[] = {
      "{",  "", R"({"req":{}} x)", "[]", "{}", R"({"req":5})", R"({"req":["1","GET","u"]})", R"({"req":{"id":1}})",
      R"({"req":{"id":"1","method":"GET","url":"u","headers":[["a"]]}})",
      R"({"req":{"id":"1","method":"GET","url":"notaurl"}})",
  };
  // The request command can read its argument text itself, and both routes must refuse with the
  // same words. Each text is tried with the states ready and not ready, because the ground for
  // refusal may differ between the two.
  for (bool ready : {true, false}) {
    app.states_ready = ready;
    for (const char* text : texts) {
      auto parsed = platform::call_args(text);
      auto* refusal = std::get_if<platform::Refusal>(&parsed);
      // Text that call_args refuses sets the expected words directly; otherwise they come from
      // dispatching the parsed arguments. The "notaurl" text, for one, parses well and is refused
      // only by the command.
      std::string want = refusal ? refusal->text : error_of(call("main", "vlt_http", std::get<json>(parsed)));
      EXPECT_NE(want, "");
      EXPECT_EQ(error_of(call_text("main", "vlt_http", text)), want) << text << " ready " << ready;
    }
  }
  app.states_ready = true;
  // This address is bad as well, yet the answer is "forbidden": the transport is checked before
  // the request is looked at.
  EXPECT_EQ(error_of(call_text("main", "vlt_http", R"({"req":{"id":"1","method":"GET","url":"notaurl"}})",
                               platform::Transport::script_message)),
            "forbidden");
  // Nine bytes with the NUL, so the text route matches names as exactly as find_command does.
  EXPECT_EQ(error_of(call_text("main", std::string("vlt_http\0", 9), "{}")), "<not handled>");
  // A command that does not read its own text gets it parsed.
  EXPECT_EQ(std::get<json>(call_text("main", "open_chart_window", R"({"market":"ETH-USDT"})")), "chart-1");
  // Text cut short gives the bare refusal, while a well-formed object without the key has that key
  // named.
  EXPECT_EQ(error_of(call_text("main", "open_chart_window", R"({"market":)")), "invalid arguments");
  EXPECT_EQ(error_of(call_text("main", "open_chart_window", "{}")), "invalid arguments: missing key market");
}

// Both commands are marked asynchronous in the table, so `call` waits here for an answer from the
// runtime. Each is given a case that ends early: an address that does not parse, and an install
// with no update found beforehand.
TEST_F(Dispatch, AsynchronousCommandsAnswerFromTheRuntime) {
  // The native requests themselves are tested against the stand-in.
  EXPECT_EQ(error_of(call("main", "vlt_http", {{"req", {{"id", "1"}, {"method", "GET"}, {"url", "notaurl"}}}})),
            "bad url");
  // The update check itself is tested against the stand-in.
  EXPECT_EQ(error_of(call("main", "update_install", json::object())), "no update ready");
}

}  // namespace
