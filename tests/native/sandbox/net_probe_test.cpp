// Net::probe_ok and vlt_net_probe against the stand-in's four probe hosts,
// with the per-host fault knob.
#include <gtest/gtest.h>

#include <set>

#include "support/memory_keychain.hpp"
#include "sandbox/net_support.hpp"

using namespace nettest;
using nlohmann::json;

namespace {

// The answer arrives through a callback, so a promise turns it into a plain return value. The
// callback holds its own reference to that promise, so an answer that comes after the 30-second
// limit still has somewhere to go once this function has returned.
bool probe(net::Net& n) {
  auto p = std::make_shared<std::promise<CommandResult>>();
  auto f = p->get_future();
  net::vlt_net_probe(n, [p](CommandResult r) { p->set_value(std::move(r)); });
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "probe did not end";
    return false;
  }
  auto r = f.get();
  EXPECT_TRUE(std::holds_alternative<json>(r));
  return std::get<json>(r).get<bool>();
}

}  // namespace

TEST(NetProbe, AnyAnswerCountsNoAnswerDoesNot) {
  platform::MemoryKeychain keychain;
  NullEventSink sink;
  auto n = net::Net::create("/tmp", "ee", keychain, sink).value();
  struct Case {
    const char* name;
    json hosts;
    bool want;
  };
  // A host left out of a row has no fault set. "only the last answers" leaves out gw3, so that
  // host alone answers, and the empty object of the first row leaves all four answering.
  const Case cases[] = {
      {"all answer", json::object(), true},
      {"one answers 500", {{"api.veltra.ee", "500"}, {"gw1.veltra.ee", "reset"}, {"gw2.veltra.ee", "reset"}, {"gw3.veltra.ee", "reset"}}, true},
      {"only the last answers", {{"api.veltra.ee", "reset"}, {"gw1.veltra.ee", "reset"}, {"gw2.veltra.ee", "reset"}}, true},
      {"a redirect is an answer", {{"api.veltra.ee", "302"}, {"gw1.veltra.ee", "reset"}, {"gw2.veltra.ee", "reset"}, {"gw3.veltra.ee", "reset"}}, true},
      {"all refuse", {{"api.veltra.ee", "reset"}, {"gw1.veltra.ee", "reset"}, {"gw2.veltra.ee", "reset"}, {"gw3.veltra.ee", "reset"}}, false},
      {"one silent, the rest refuse", {{"api.veltra.ee", "reset"}, {"gw1.veltra.ee", "silent"}, {"gw2.veltra.ee", "reset"}, {"gw3.veltra.ee", "reset"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows name only the hosts they fault, so the faults of the row before must go first: the
    // second row sets gw3 to reset, while the third counts on gw3 answering.
    reset_exchange();
    knobs({{"hosts", c.hosts}});
    EXPECT_EQ(probe(*n), c.want);
  }
  reset_exchange();
}

TEST(NetProbe, EveryProbeOpensItsOwnConnection) {
  platform::MemoryKeychain keychain;
  NullEventSink sink;
  auto n = net::Net::create("/tmp", "ee", keychain, sink).value();
  reset_exchange();
  // Only api answers; two probes in a row must each reach it afresh.
  knobs({{"netPorts", true}, {"hosts", {{"gw1.veltra.ee", "reset"}, {"gw2.veltra.ee", "reset"}, {"gw3.veltra.ee", "reset"}}}});
  EXPECT_TRUE(probe(*n));
  EXPECT_TRUE(probe(*n));
  // A set keeps distinct ports only. Two probes over two connections leave two entries, while a
  // reused connection would show the same port again and leave one.
  std::set<int> ports;
  auto state = ctl("/__ctl/state");
  for (const auto& e : state["netPorts"]) {
    if (e["host"] == "api.veltra.ee") ports.insert(e["port"].get<int>());
  }
  EXPECT_EQ(ports.size(), 2u);
  auto log = ctl("/__ctl/log");
  for (const auto& e : log) {
    if (e["host"] == "api.veltra.ee") {
      EXPECT_EQ(e["headers"]["user-agent"], net::user_agent());
    }
  }
  reset_exchange();
}

// The request client keeps its connection for the next request.
TEST(NetProbe, RequestClientReusesItsConnection) {
  platform::MemoryKeychain keychain;
  NullEventSink sink;
  auto n = net::Net::create("/tmp", "ee", keychain, sink).value();
  reset_exchange();
  knobs({{"netPorts", true}});
  // Each call waits for its answer before the next starts, so the connection is free again each
  // time. ok() reports a test failure for an error, so the port count below rests on three real
  // replies.
  for (int i = 0; i < 3; ++i) ok(call(*n, req("GET", "https://api.veltra.ee/echo")));
  std::set<int> ports;
  auto state = ctl("/__ctl/state");
  for (const auto& e : state["netPorts"]) ports.insert(e["port"].get<int>());
  EXPECT_EQ(ports.size(), 1u);
  reset_exchange();
}
