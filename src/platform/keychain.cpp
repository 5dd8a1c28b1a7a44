/*
 * Chooses the secret store only when the bus answered and the service runs or can be started.
 */
#include "platform/keychain.hpp"

namespace platform {

KeychainBackend choose_keychain(const KeychainProbe& probe) {
  if (probe.bus_connected && (probe.service_owned || probe.service_activatable)) return KeychainBackend::secret_service;
  return KeychainBackend::unavailable;
}

}  // namespace platform
