#pragma once
// The keychain: generic-password items addressed by account under one
// service. Every call blocks the calling thread for at most the store's
// time-out and never longer, whatever the keyring does (a locked keyring may
// prompt forever; the call then fails). Call from worker threads only, never
// from the GTK main thread. Failures are values: a call never throws.

#include <string>

namespace platform {

class Keychain {
 public:
  enum class Status { ok, missing, failed };
  struct Read {
    Status status = Status::failed;
    std::string value;  // only with ok
  };

  virtual ~Keychain() = default;
  virtual Read get(const std::string& account) = 0;
  // Creates or replaces the item; true when stored.
  virtual bool set(const std::string& account, const std::string& value) = 0;
  // True when an item was removed; a missing item gives false.
  virtual bool remove(const std::string& account) = 0;
};

// A keychain that has no store behind it: every call fails at once, so the
// session lives in memory for the run.
class UnavailableKeychain final : public Keychain {
 public:
  Read get(const std::string&) override { return {Status::failed, {}}; }
  bool set(const std::string&, const std::string&) override { return false; }
  bool remove(const std::string&) override { return false; }
};

// What start-up found out about the system's secret store.
struct KeychainProbe {
  bool bus_connected = false;        // a session bus answered
  bool service_owned = false;        // the Secret Service name has an owner
  bool service_activatable = false;  // the bus can start the Secret Service
};

enum class KeychainBackend { secret_service, unavailable };

// Which keychain the program uses: the Secret Service when the session bus
// has it or can start it, else none (calls would wait for a bus that is not
// there).
KeychainBackend choose_keychain(const KeychainProbe& probe);

}  // namespace platform
