#include "base/crypto.hpp"

#include <openssl/crypto.h>
#include <sodium.h>
#include <sys/random.h>

#include <cerrno>

namespace base {

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  // A bounded number of short reads; getrandom gives up to 256 bytes at once.
  for (int tries = 0; got < n && tries < 64; ++tries) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && errno != EINTR && errno != EAGAIN) {
      return std::nullopt;
    }
  }
  if (got < n) return std::nullopt;
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // Without an end pointer libsodium refuses anything after the last
  // quantum and any character outside the alphabet.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

}  // namespace base
