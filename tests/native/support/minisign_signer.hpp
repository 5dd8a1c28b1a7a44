/*
 * Produces the texts a minisign verifier reads, with a new random key pair for each Signer.
 * sign_raw makes the bare Ed25519 signatures, and sign calls it twice: first over the data or its
 * hash, then over that signature joined with the trusted comment. public_file gives the matching
 * public key under the same key id.
 */
#pragma once
// Makes minisign key pairs and signatures with libsodium, in the file formats
// the minisign tool writes, for tests of the update verifier.
#include <sodium.h>

#include <array>
#include <stdexcept>
#include <cstring>
#include <string>
#include <string_view>

namespace signtest {

inline std::string b64(std::string_view raw) {
  // The encoded length counts the closing NUL, so the string is cut back to the text afterwards.
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::string key_id;

  // The id is one character repeated eight times; signers given different characters have
  // different key ids as well as different keys.
  explicit Signer(char id = '7') : key_id(8, id) {
    // sodium_init gives 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(pk.data(), sk.data());
  }

  // The public key file's text.
  std::string public_file() const {
    // Two algorithm letters, eight id bytes and the 32-byte key make 42 bytes, or 56 base64
    // characters.
    std::string raw = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
    return "untrusted comment: minisign public key TEST\n" + b64(raw) + "\n";
  }

  std::string sign_raw(std::string_view msg) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk.data());
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
  }

  // The ".minisig" text; prehashed ("ED") unless `legacy`.
  std::string sign(std::string_view data, const std::string& comment, bool legacy = false) const {
    std::string sig;
    if (legacy) {
      sig = sign_raw(data);
    } else {
      // The prehashed form signs this 64-byte BLAKE2b digest in place of the data.
      unsigned char h[crypto_generichash_BYTES_MAX];
      crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      sig = sign_raw(std::string_view(reinterpret_cast<const char*>(h), sizeof h));
    }
    // Covers the raw signature and the comment without its "trusted comment: " label, so changing
    // either one breaks this second signature.
    std::string global = sign_raw(sig + comment);
    return "untrusted comment: signature from minisign secret key\n" + b64((legacy ? "Ed" : "ED") + key_id + sig) +
           "\ntrusted comment: " + comment + "\n" + b64(global) + "\n";
  }
};

}  // namespace signtest
