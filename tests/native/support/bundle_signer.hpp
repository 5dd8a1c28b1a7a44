/*
 * Signs manifests so that tests can offer web bundles made on the spot. signed_manifest turns the
 * JSON into its canonical text, sign makes an ECDSA signature over that text with a key from
 * private_key, and base64 encodes the result for the `sig` field. Loaded keys stay in a
 * process-wide map behind a mutex, and failures are thrown as std::runtime_error.
 */
#pragma once
// Signs web-bundle manifests with the private half of the test build's key
// (build/test-keys/bundle.key.pem, made by scripts/test-keys).

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "ota/manifest.hpp"

namespace signtest {

inline std::string keys_dir() {
#ifdef VLT_TEST_KEYS_DIR
  return VLT_TEST_KEYS_DIR;
#else
  const char* d = std::getenv("VLT_TEST_KEYS_DIR");
  if (!d) throw std::runtime_error("VLT_TEST_KEYS_DIR not set");
  return d;
#endif
}

inline std::string base64(const unsigned char* p, std::size_t n) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte, which the resize drops again.
  // For n = 70 the buffer is 4 * 24 + 1 = 97 bytes and the text is 96.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// The private key, read once per path.
inline EVP_PKEY* private_key(const std::string& pem) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>> keys;
  // Held through the file read, so two threads cannot load the same key twice. The map keeps
  // ownership: callers must not free the pointer. A failed load stores nothing, and the next call
  // tries again.
  std::lock_guard<std::mutex> g(mu);
  auto it = keys.find(pem);
  if (it != keys.end()) return it->second.get();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(pem.c_str(), "r"), &std::fclose);
  if (!f) throw std::runtime_error("cannot open " + pem);
  EVP_PKEY* key = PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr);
  if (!key) throw std::runtime_error("cannot read " + pem);
  keys.emplace(pem, std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>(key, &EVP_PKEY_free));
  return key;
}

// Standard base64 of the DER ECDSA P-256/SHA-256 signature over `text`.
inline std::string sign(const std::string& text, const std::string& key_pem = keys_dir() + "/bundle.key.pem") {
  EVP_PKEY* key = private_key(key_pem);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t len = 0;
  // With a null output buffer the second call only reports the largest size a signature may take.
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
    throw std::runtime_error("sign");
  }
  std::string der(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &len,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
    throw std::runtime_error("sign");
  }
  // A DER signature varies in length, and the final call set `len` to the real one, which may be
  // below der.size().
  return base64(reinterpret_cast<const unsigned char*>(der.data()), len);
}

// The manifest with `sig` set over its canonical text.
inline nlohmann::json signed_manifest(nlohmann::json m) {
  auto text = ota::canonical(m);
  if (!text) throw std::runtime_error("manifest has no canonical text");
  m["sig"] = sign(*text);
  return m;
}

}  // namespace signtest
