/*
 * Decodes minisign keys and signatures and checks package bytes with libsodium. parse_public_key
 * yields the key that verify needs. verify checks the data signature first, then the one covering
 * the trusted comment, and returns the comment only when both hold. signed_version reads the
 * version from that comment, so it should be given only text that came out of verify.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace update {

namespace {

std::optional<std::string> b64(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  // Decoded data is never longer than its base64 text, so this size is enough; it is cut to the
  // real length below.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The views point into the given text, which must outlive them. "a\r\nb\n" gives "a" and "b": a
// carriage return is dropped, and a final newline adds no empty line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The text of a minisign file: as given when it begins with a comment line,
// else decoded from base64.
std::optional<std::string> file_text(std::string_view given) {
  if (starts_with(given, "untrusted comment:")) return std::string(given);
  return b64(given);
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view setting) {
  std::string text(setting);
  if (!starts_with(setting, "untrusted comment:")) {
    // A bare key line is valid base64 too, but decodes to bytes without the comment prefix. It
    // then stays in text unchanged and is decoded as the key line below.
    if (auto decoded = b64(setting); decoded && starts_with(*decoded, "untrusted comment:")) text = *decoded;
  }
  std::string_view key_line = text;
  if (starts_with(text, "untrusted comment:")) {
    auto ls = lines(text);
    if (ls.size() < 2) return std::nullopt;
    key_line = ls[1];
  }
  auto raw = b64(key_line);
  // The size is tested before the copies: 2 bytes of algorithm, 8 of key id and 32 of key make 42,
  // which gives the offsets 2 and 10.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

base::Result<Verified> verify(const PublicKey& key, std::string_view signature, std::string_view data) {
  if (sodium_init() < 0) return base::error("signature malformed");
  auto text = file_text(signature);
  if (!text) return base::error("signature malformed");
  auto ls = lines(*text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (ls.size() < 4 || !starts_with(ls[0], "untrusted comment:") || !starts_with(ls[2], kTrusted)) {
    return base::error("signature malformed");
  }
  auto sig = b64(ls[1]);
  auto global = b64(ls[3]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74, so the fixed offsets below stay
  // in range.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return base::error("signature malformed");
  }
  // The letter case alone tells the two forms apart, "ED" for a digest and "Ed" for the data
  // itself; any other pair is malformed.
  bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) return base::error("signature malformed");
  // The id only gives a clearer error for a package signed with another key; the proof is the
  // signature check below.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return base::error("signature key id mismatch");
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int rc;
  if (prehashed) {
    // The maximum length is 64 bytes, the BLAKE2b-512 size that minisign signs; another length
    // would give a different digest.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    rc = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     key.key.data());
  }
  if (rc != 0) return base::error("signature invalid");
  std::string_view comment = ls[2].substr(kTrusted.size());
  // Joining the signature to the comment ties them together, so a comment taken from another
  // package's signature fails here.
  std::string signed_text(sig->data() + 10, 64);
  signed_text.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                                  key.key.data()) != 0) {
    return base::error("trusted comment signature invalid");
  }
  return Verified{std::string(comment)};
}

// The first matching field wins, and the name must start the field: "file:a\tversion:0.1.2" gives
// "0.1.2", while "appversion:0.1.2" alone gives nothing.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (true) {
    auto tab = trusted_comment.find('\t');
    auto field = trusted_comment.substr(0, tab);
    if (starts_with(field, kField)) return std::string(field.substr(kField.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

}  // namespace update
