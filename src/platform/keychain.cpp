#include "platform/keychain.hpp"

namespace platform {

Keychain::Read MemoryKeychain::get(const std::string& account) {
  std::lock_guard lock(mu_);
  if (all_fail_ || bad_reads_.count(account)) return {Status::failed, {}};
  auto it = items_.find(account);
  if (it == items_.end()) return {Status::missing, {}};
  return {Status::ok, it->second};
}

bool MemoryKeychain::set(const std::string& account, const std::string& value) {
  std::lock_guard lock(mu_);
  if (all_fail_ || bad_writes_.count(account)) return false;
  items_[account] = value;
  ++writes_;
  return true;
}

bool MemoryKeychain::remove(const std::string& account) {
  std::lock_guard lock(mu_);
  if (all_fail_ || bad_writes_.count(account)) return false;
  return items_.erase(account) > 0;
}

std::map<std::string, std::string> MemoryKeychain::items() const {
  std::lock_guard lock(mu_);
  return items_;
}

void MemoryKeychain::put(const std::string& account, const std::string& value) {
  std::lock_guard lock(mu_);
  items_[account] = value;
}

void MemoryKeychain::fail_reads(const std::string& account) {
  std::lock_guard lock(mu_);
  bad_reads_.insert(account);
}

void MemoryKeychain::fail_writes(const std::string& account) {
  std::lock_guard lock(mu_);
  bad_writes_.insert(account);
}

void MemoryKeychain::fail_everything(bool on) {
  std::lock_guard lock(mu_);
  all_fail_ = on;
}

int MemoryKeychain::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

}  // namespace platform
