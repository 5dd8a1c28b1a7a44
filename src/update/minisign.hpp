#pragma once
// minisign signatures (Ed25519) over an application package.
//
// Public key setting: base64 of the whole public key file that `minisign -G`
// writes ("untrusted comment: ..." line, then the key line), or that file's
// text itself, or its key line alone. The key line is base64 of 42 bytes:
// "Ed", an 8-byte key id, the 32-byte public key.
//
// Signature: the text of the ".minisig" file (4 lines), or base64 of it as it
// travels in a JSON manifest. Line 2 is base64 of the algorithm ("Ed" plain,
// "ED" over the BLAKE2b-512 digest of the data), the key id and 64 bytes of
// signature; line 3 is the trusted comment; line 4 the global signature over
// the signature bytes followed by the trusted comment's text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Nothing when the setting holds no usable minisign public key.
std::optional<PublicKey> parse_public_key(std::string_view setting);

struct Verified {
  std::string trusted_comment;  // the text after "trusted comment: "
};

// The trusted comment when `data` carries a valid signature by `key`, else a
// short error text ("signature malformed", "signature key id mismatch",
// "signature invalid", "trusted comment signature invalid").
base::Result<Verified> verify(const PublicKey& key, std::string_view signature, std::string_view data);

// The value of the "version:" field of a trusted comment whose fields are
// separated by tabs ("timestamp:1700000000\tfile:veltra-pro\tversion:0.1.2");
// nothing when no field names a version.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace update
