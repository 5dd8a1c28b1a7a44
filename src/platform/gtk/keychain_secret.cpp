/*
 * Stores secrets through libsecret and tells whether the session bus offers a Secret Service.
 * `get`, `set` and `remove` each pass a starter to `run`, which starts one asynchronous call on a
 * private main context and turns that context until the call's callback marks the shared `Op`
 * done. A mutex lets one call through at a time. A call that runs into its time-out marks the
 * whole object dead, and later calls fail without touching the bus. The probe stands apart: it
 * asks the bus directly and needs no keychain object.
 */
#include "platform/gtk/keychain_secret.hpp"

#include <libsecret/secret.h>

#include <gio/gio.h>

#include <memory>
#include <mutex>

#include "platform/gtk/gobject.hpp"

namespace platform {

namespace {

// Built once, on first use, and kept for the life of the process. The flag makes lookups match on
// the two attributes alone, not on the schema's name. The zeroed rest of the attribute array marks
// where the list ends.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "com.veltra.pro.desktop.Session";
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    v.attributes[0].name = "service";
    v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    v.attributes[1].name = "account";
    v.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return v;
  }();
  return &s;
}

// One call in flight. Shared with the completion callback, which may come
// after the caller gave up waiting.
struct Op {
  // Set last by the callback, after the result fields, and it is what ends the loop in `run`.
  bool done = false;
  bool timed_out = false;
  GError* error = nullptr;
  gchar* value = nullptr;
  gboolean flag = FALSE;
  gtk::GRef<GCancellable> cancel = gtk::adopt(g_cancellable_new());
  ~Op() {
    if (error) g_error_free(error);
    if (value) secret_password_free(value);
  }
};
using OpRef = std::shared_ptr<Op>;

// `data` is a heap-held share of the `Op`, made when the call was started. Deleting it here
// balances that `new`; if `run` has already given up, this is the last share and the late result
// is freed with it.
void lookup_done(GObject*, GAsyncResult* res, gpointer data) {
  auto* ref = static_cast<OpRef*>(data);
  (*ref)->value = secret_password_lookup_finish(res, &(*ref)->error);
  (*ref)->done = true;
  delete ref;
}

void store_done(GObject*, GAsyncResult* res, gpointer data) {
  auto* ref = static_cast<OpRef*>(data);
  (*ref)->flag = secret_password_store_finish(res, &(*ref)->error);
  (*ref)->done = true;
  delete ref;
}

void clear_done(GObject*, GAsyncResult* res, gpointer data) {
  auto* ref = static_cast<OpRef*>(data);
  (*ref)->flag = secret_password_clear_finish(res, &(*ref)->error);
  (*ref)->done = true;
  delete ref;
}

class SecretKeychain final : public Keychain {
 public:
  SecretKeychain(std::string service, std::chrono::milliseconds timeout)
      : service_(std::move(service)), timeout_(timeout), ctx_(g_main_context_new()) {}
  ~SecretKeychain() override { g_main_context_unref(ctx_); }

  Read get(const std::string& account) override {
    OpRef op = run([&](const OpRef& o) {
      secret_password_lookup(schema(), o->cancel.get(), lookup_done, new OpRef(o), "service", service_.c_str(), "account",
                             account.c_str(), nullptr);
    });
    // A lookup gives a null value both on an error and when no item matches, so the error is
    // tested first; only a clean null means missing.
    if (!op || op->error) return {Status::failed, {}};
    if (!op->value) return {Status::missing, {}};
    return {Status::ok, op->value};
  }

  bool set(const std::string& account, const std::string& value) override {
    std::string label = service_ + " " + account;
    OpRef op = run([&](const OpRef& o) {
      secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), o->cancel.get(), store_done,
                            new OpRef(o), "service", service_.c_str(), "account", account.c_str(), nullptr);
    });
    return op && !op->error && op->flag;
  }

  bool remove(const std::string& account) override {
    OpRef op = run([&](const OpRef& o) {
      secret_password_clear(schema(), o->cancel.get(), clear_done, new OpRef(o), "service", service_.c_str(), "account",
                            account.c_str(), nullptr);
    });
    // Clearing reports FALSE without an error when nothing matched, so removing an account that
    // was not stored returns false.
    return op && !op->error && op->flag;
  }

 private:
  // Starts one call on the private context and iterates it until the call
  // ends or the time-out cancels it; nothing when it did not end in time.
  template <class Start>
  OpRef run(Start start) {
    std::lock_guard lock(mu_);
    if (dead_) return nullptr;
    // libsecret delivers its callbacks to the context that is the thread's default when the call
    // starts, so the push has to come before `start`.
    g_main_context_push_thread_default(ctx_);
    auto op = std::make_shared<Op>();
    start(op);
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          auto* o = static_cast<Op*>(data);
          o->timed_out = true;
          g_cancellable_cancel(o->cancel.get());
          return G_SOURCE_REMOVE;
        },
        op.get(), nullptr);
    g_source_attach(timer, ctx_);
    // After a cancel the callback normally follows at once; a short grace
    // period, then the call is abandoned (the shared Op keeps it safe).
    gint64 give_up = 0;
    // Until the time-out the loop may block, since the timer wakes it at the latest. Afterwards no
    // timer is left, so it polls in steps of 1 ms for 200 ms: with a time-out of 3 s, `run`
    // returns after about 3.2 s.
    while (!op->done) {
      if (op->timed_out) {
        if (give_up == 0) give_up = g_get_monotonic_time() + 200'000;
        if (g_get_monotonic_time() >= give_up) break;
        g_main_context_iteration(ctx_, FALSE);
        g_usleep(1000);
        continue;
      }
      g_main_context_iteration(ctx_, TRUE);
    }
    // The timer holds a bare pointer to the `Op`, so it is destroyed while `op` still keeps that
    // alive.
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(ctx_);
    // This holds even if the callback came within the grace period: its result is dropped and the
    // object is dead from here on.
    if (op->timed_out) {
      dead_ = true;
      return nullptr;
    }
    return op;
  }

  std::string service_;
  std::chrono::milliseconds timeout_;
  GMainContext* ctx_;
  std::mutex mu_;
  bool dead_ = false;
};

// Understands two reply shapes: a single boolean, or a list of names searched for the Secret
// Service. A failed call, a reply after more than a second or another shape counts as false.
bool bus_says_true(GDBusConnection* bus, const char* method, GVariant* args) {
  std::unique_ptr<GVariant, decltype(&g_variant_unref)> owned(
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  args, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr),
      g_variant_unref);
  GVariant* reply = owned.get();
  if (!reply) return false;
  bool out = false;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    out = b;
  } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) out = out || g_strcmp0(name, "org.freedesktop.secrets") == 0;
    g_variant_iter_free(iter);
  }
  return out;
}

}  // namespace

KeychainProbe probe_keychain() {
  KeychainProbe p;
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  gtk::GChars runtime_bus(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
  bool may_have_bus = (address && *address) || g_file_test(runtime_bus.get(), G_FILE_TEST_EXISTS);
  if (!may_have_bus) return p;
  auto bus = gtk::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return p;
  p.bus_connected = true;
  p.service_owned = bus_says_true(bus.get(), "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"));
  if (!p.service_owned) p.service_activatable = bus_says_true(bus.get(), "ListActivatableNames", nullptr);
  return p;
}

std::unique_ptr<Keychain> make_secret_keychain(std::string service, std::chrono::milliseconds timeout) {
  return std::make_unique<SecretKeychain>(std::move(service), timeout);
}

}  // namespace platform
