#pragma once
// The keychain: generic-password items addressed by account under one
// service. Every call blocks the calling thread for at most the store's
// time-out and never longer, whatever the keyring does (a locked keyring may
// prompt forever; the call then fails). Call from worker threads only, never
// from the GTK main thread. Failures are values: a call never throws.

#include <map>
#include <mutex>
#include <optional>
#include <set>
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

// A keychain in memory, for tests and for runs without a keyring. Accounts can
// be made to fail on purpose. Thread-safe.
class MemoryKeychain final : public Keychain {
 public:
  Read get(const std::string& account) override;
  bool set(const std::string& account, const std::string& value) override;
  bool remove(const std::string& account) override;

  // Test helpers.
  std::map<std::string, std::string> items() const;
  void put(const std::string& account, const std::string& value);
  void fail_reads(const std::string& account);   // get gives failed
  void fail_writes(const std::string& account);  // set and remove fail
  void fail_everything(bool on);
  int writes() const;  // successful set calls so far

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> items_;
  std::set<std::string> bad_reads_, bad_writes_;
  bool all_fail_ = false;
  int writes_ = 0;
};

}  // namespace platform
