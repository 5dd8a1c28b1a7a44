// The keychain on the real Secret Service (gnome-keyring inside the
// sandbox), and the two ways a keyring can be missing: a bus with no Secret
// Service, and one whose service never answers (a locked keyring waiting on a
// prompt). Those two run in a child process on a private bus of their own.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "net/net.hpp"
#include "platform/gtk/keychain_secret.hpp"

namespace {

constexpr const char* service = "com.veltra.pro.desktop";

bool have_secret_service() {
  const char* v = std::getenv("VLT_SANDBOX_SECRET_SERVICE");
  return v && std::string(v) == "1";
}

std::shared_ptr<net::Net> make_net(platform::Keychain& k, EventSink& sink) {
  return net::Net::create("/tmp", "ee", k, sink).value();
}

// ---- child process: no usable keyring --------------------------------------

int fail(const char* what) {
  std::cerr << "keychain child: " << what << "\n";
  return 1;
}

// Owns org.freedesktop.secrets on the session bus and drops every call to it.
bool start_silent_service() {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!address) return false;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(address);
  if (!c) return false;
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!r) return false;
  g_variant_unref(r);
  g_dbus_connection_add_filter(
      c,
      [](GDBusConnection*, GDBusMessage* m, gboolean incoming, gpointer) -> GDBusMessage* {
        if (incoming && g_dbus_message_get_message_type(m) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          g_object_unref(m);
          return nullptr;  // never answered
        }
        return m;
      },
      nullptr, nullptr);
  return true;  // the connection stays open for the child's life
}

int child(const std::string& mode) {
  if (mode == "silent" && !start_silent_service()) return fail("could not own the service name");
  auto kc = platform::make_secret_keychain(service, std::chrono::milliseconds(300));
  if (kc->get("session-n").status != platform::Keychain::Status::failed) return fail("get did not fail");
  if (kc->set("session-n", "1")) return fail("set did not fail");
  if (kc->remove("session-n")) return fail("remove did not fail");
  // The session lives in memory only.
  NullEventSink sink;
  auto n = make_net(*kc, sink);
  if (n->has_session()) return fail("restored something");
  auto snap = n->snapshot();
  n->take_set_cookie("api.veltra.ee", "sid=1", snap.epoch);
  n->persist(snap);
  n->clear_session();
  n->take_set_cookie("api.veltra.ee", "sid=2");
  n->flush_keychain();
  if (n->cookie_header("api.veltra.ee") != "sid=2") return fail("memory session lost");
  return 0;
}

const int child_exit = [] {
  const char* mode = std::getenv("VLT_KEYCHAIN_CHILD");
  if (mode) std::_Exit(child(mode));
  return 0;
}();

// Runs this program as the child on a private bus without a Secret Service.
int run_child(const std::string& mode) {
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return -1;
  exe[len] = 0;
  std::string conf = "/tmp/vlt-nosvc-" + std::to_string(getpid()) + ".conf";
  std::ofstream(conf) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>)";
  // The outer limit only stops a hang.
  std::string cmd = "env -u DISPLAY VLT_KEYCHAIN_CHILD=" + mode + " timeout 60 dbus-run-session --config-file=" + conf +
                    " -- " + exe;
  int status = std::system(cmd.c_str());
  std::remove(conf.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SecretKeychain, StoresReplacesAndRemoves) {
  if (!have_secret_service()) GTEST_SKIP() << "no Secret Service in this run";
  auto kc = platform::make_secret_keychain(service);
  const std::string account = "test-" + std::to_string(getpid());
  EXPECT_EQ(kc->get(account).status, platform::Keychain::Status::missing);
  ASSERT_TRUE(kc->set(account, "first"));
  ASSERT_TRUE(kc->set(account, "zweite Länge ✓"));
  auto r = kc->get(account);
  EXPECT_EQ(r.status, platform::Keychain::Status::ok);
  EXPECT_EQ(r.value, "zweite Länge ✓");
  // Another service's item of the same account is another item.
  auto other = platform::make_secret_keychain("com.example.other");
  EXPECT_EQ(other->get(account).status, platform::Keychain::Status::missing);
  EXPECT_TRUE(kc->remove(account));
  EXPECT_FALSE(kc->remove(account));
  EXPECT_EQ(kc->get(account).status, platform::Keychain::Status::missing);
}

TEST(SecretKeychain, SessionSurvivesARestart) {
  if (!have_secret_service()) GTEST_SKIP() << "no Secret Service in this run";
  auto kc = platform::make_secret_keychain(service);
  NullEventSink sink;
  {
    auto n = make_net(*kc, sink);
    n->clear_session();
    auto snap = n->snapshot();
    n->take_set_cookie("api.veltra.ee", "sid=" + std::string(2500, 's'), snap.epoch);
    n->take_set_cookie("api.veltra.ee", "__cf_bm=memory-only", snap.epoch);
    n->set_token("tök-1", snap.epoch);
    n->persist(snap);
    n->flush_keychain();
    EXPECT_EQ(kc->get("session-n").value, "3");
  }
  {
    auto n = make_net(*kc, sink);
    EXPECT_EQ(n->session().token, "tök-1");
    EXPECT_EQ(n->cookie_header("api.veltra.ee"), "sid=" + std::string(2500, 's'));
    n->clear_session();
    n->flush_keychain();
  }
  EXPECT_EQ(kc->get("session-n").status, platform::Keychain::Status::missing);
  EXPECT_EQ(kc->get("session-0").status, platform::Keychain::Status::missing);
  auto n = make_net(*kc, sink);
  EXPECT_FALSE(n->has_session());
}

TEST(SecretKeychain, BusWithoutSecretServiceKeepsTheSessionInMemory) { EXPECT_EQ(run_child("none"), 0); }

TEST(SecretKeychain, ServiceThatNeverAnswersTimesOut) { EXPECT_EQ(run_child("silent"), 0); }
