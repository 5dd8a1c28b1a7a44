/*
 * Stands in for the system keychain with a map from account to value. The Keychain calls consult
 * the failure switches before they touch the map, while the test-side calls fill it, inspect it or
 * set those switches. One mutex guards all of this state.
 */
#pragma once
// A keychain in memory whose accounts can be made to fail on purpose, for
// tests and benchmarks. Thread-safe.

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/keychain.hpp"

namespace platform {

class MemoryKeychain final : public Keychain {
 public:
  Read get(const std::string& account) override {
    std::lock_guard lock(mu_);
    // A failure is reported ahead of the lookup, so a failing account reads as failed, not
    // missing, even when it holds nothing.
    if (all_fail_ || bad_reads_.count(account)) return {Status::failed, {}};
    auto it = items_.find(account);
    if (it == items_.end()) return {Status::missing, {}};
    return {Status::ok, it->second};
  }
  bool set(const std::string& account, const std::string& value) override {
    std::lock_guard lock(mu_);
    if (all_fail_ || bad_writes_.count(account)) return false;
    items_[account] = value;
    ++writes_;
    return true;
  }
  bool remove(const std::string& account) override {
    std::lock_guard lock(mu_);
    if (all_fail_ || bad_writes_.count(account)) return false;
    // False also when the account held nothing, so the result alone does not tell that from a
    // forced failure.
    return items_.erase(account) > 0;
  }

  std::map<std::string, std::string> items() const {
    std::lock_guard lock(mu_);
    return items_;
  }
  // Seeds a value past the failure switches and without raising the count from writes().
  void put(const std::string& account, const std::string& value) {
    std::lock_guard lock(mu_);
    items_[account] = value;
  }
  void fail_reads(const std::string& account) {  // get gives failed
    std::lock_guard lock(mu_);
    bad_reads_.insert(account);
  }
  void fail_writes(const std::string& account) {  // set and remove fail
    std::lock_guard lock(mu_);
    bad_writes_.insert(account);
  }
  void fail_everything(bool on) {
    std::lock_guard lock(mu_);
    all_fail_ = on;
  }
  int writes() const {  // successful set calls so far
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mu_;
  std::map<std::string, std::string> items_;
  std::set<std::string> bad_reads_, bad_writes_;
  bool all_fail_ = false;
  int writes_ = 0;
};

}  // namespace platform
