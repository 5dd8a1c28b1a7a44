#pragma once
// The keychain on the Secret Service (gnome-keyring and the like): items with
// the attributes `service` and `account`. Calls use libsecret's asynchronous
// API on a private main context with a cancellable and a time-out, so they
// never need the GTK main loop and never wait longer than `timeout`. After a
// call has timed out (a locked keyring waiting on a prompt) the store answers
// every later call with a failure at once: the session then lives in memory.

#include <chrono>
#include <memory>
#include <string>

#include "platform/keychain.hpp"

namespace platform {

// Looks at the session bus for the Secret Service (a second at most).
KeychainProbe probe_keychain();

std::unique_ptr<Keychain> make_secret_keychain(std::string service,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace platform
