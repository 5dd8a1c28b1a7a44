#pragma once
// The session's keychain copy: the JSON text in pieces of 1,000 characters
// under the accounts "session-0", "session-1", ..., and their number under
// "session-n". Calls block on the keychain; Net runs them on its store thread,
// one at a time, so the pieces always form one whole copy.

#include <optional>
#include <string>

#include "platform/keychain.hpp"

namespace net {

class Store {
 public:
  explicit Store(platform::Keychain& keychain) : keychain_(keychain) {}
  // The stored text, or nothing when any part is missing, unreadable or the
  // count is not a number from 1 to 64.
  std::optional<std::string> load();
  // Writes the pieces, deletes the ones a longer earlier copy left, then
  // writes the count. Keychain failures are skipped.
  void save(const std::string& text);
  // Deletes every piece and the count; failures are skipped.
  void clear();

 private:
  platform::Keychain& keychain_;
};

}  // namespace net
