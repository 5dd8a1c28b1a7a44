/*
 * Decides whether a bundle offer may be taken, by rebuilding the signed text from the manifest's
 * fields, checking its signature and then testing the values. The signature comes before the rules
 * on digest, address, size, sequence, version and time, so those judge only values the key holder
 * signed. Required fields are looked up by strict JSON type, and one of the wrong type ends in a
 * refusal. Nothing is kept between calls; the caller supplies the highest sequence number, the
 * build time and the running version.
 */
#include "ota/manifest.hpp"

#include <curl/curl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <limits>
#include <memory>

#include "build_settings.hpp"
#include "domains/domains.hpp"
#include "base/crypto.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "ota/ota.hpp"

namespace ota {
namespace {

using json = nlohmann::json;

// A JSON integer in signed 64-bit range; a fraction or exponent form is not one.
std::optional<std::int64_t> exact_i64(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  // The JSON parser stores non-negative integers as unsigned, and is_number_integer is true for
  // those too, so they are range-checked first: 9223372036854775808 is refused here instead of
  // turning negative in the cast.
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// The pointer refers into the manifest itself and holds only while that object lives unchanged.
const std::string* exact_str(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Only a JSON true counts; a missing key, 1 or "true" reads as false.
bool rollback_flag(const json& m) {
  auto it = m.find("rollback");
  return it != m.end() && it->is_boolean() && it->get<bool>();
}

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A P-256 public key from DER SubjectPublicKeyInfo, or none; the whole input
// must be the one structure.
std::unique_ptr<EVP_PKEY, PkeyFree> p256_key(const std::string& der) {
  const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* p = begin;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  // d2i_PUBKEY moves p past what it read, so p short of the end means extra bytes after the key.
  if (!key || p != begin + der.size()) return nullptr;
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return nullptr;
  std::array<char, 64> group{};
  std::size_t len = 0;
  if (EVP_PKEY_get_group_name(key.get(), group.data(), group.size(), &len) != 1) return nullptr;
  // OpenSSL's name for P-256; the type test alone would let keys on other curves through.
  if (std::string_view(group.data(), len) != "prime256v1") return nullptr;
  return key;
}

bool signature_ok(const json& m, const std::string& text, std::string_view key_b64) {
  const std::string* sig_text = exact_str(m, "sig");
  if (sig_text == nullptr) return false;
  auto key_der = base::decode_base64(trim_ascii(key_b64));
  auto sig = base::decode_base64(trim_ascii(*sig_text));
  if (!key_der || !sig || sig->empty()) return false;
  auto key = p256_key(*key_der);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  // Only 1 is a good signature: malformed DER gives -1, not 0.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(), reinterpret_cast<const unsigned char*>(text.data()),
                          text.size()) == 1;
}

// bundle_name puts the first 12 characters into a directory name, and lower-case hex leaves no
// room for a slash or dot there.
bool sha_format_ok(std::string_view h) {
  if (h.size() != 64) return false;
  for (char c : h) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The path as a URL parser that also reads "%2e" as a dot would see it, so
// that an encoded ".." cannot pass for a plain segment.
std::string dotted_path(std::string path) {
  // Only the dot is decoded, in one pass: "/ota/%2e%2E/x" gives "/ota/../x", while "%2f" and
  // "%252e" stay as written.
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && path[i + 1] == '2' && (path[i + 2] == 'e' || path[i + 2] == 'E')) {
      out += '.';
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

bool archive_url_ok(const std::string& url) {
  // The parser reads only up to a NUL: a query or path after it would pass
  // unchecked.
  if (url.find('\0') != std::string::npos) return false;
  // The flag lets curl parse schemes it does not support, so the https test below decides.
  auto u = base::Url::parse(url, CURLU_NON_SUPPORT_SCHEME);
  if (!u) return false;
  if (base::ascii_lower(u->get(CURLUPART_SCHEME)) != "https") return false;
  if (u->part(CURLUPART_USER) || u->part(CURLUPART_PASSWORD)) return false;
  if (auto port = u->part(CURLUPART_PORT); port && *port != "443") return false;
  std::string host = base::ascii_lower(u->get(CURLUPART_HOST));
  if (host.empty()) return false;
  bool pro = false;
  // The whole host must equal a listed one, so a subdomain does not match. Only the URL's side is
  // lowered, so listed hosts must be in lower case.
  for (const std::string& h : domains::pro_hosts()) pro = pro || host == h;
  if (!pro) return false;
  std::string path = dotted_path(u->get(CURLUPART_PATH));
  if (!path.starts_with("/ota/") || path.find("..") != std::string::npos) return false;
  // A bare "?" is a query too: the parser then reports an empty one.
  char* query = nullptr;
  // Only the code for an absent query passes; success or another error refuses the address.
  CURLUcode qrc = curl_url_get(u->raw(), CURLUPART_QUERY, &query, 0);
  curl_free(query);
  return qrc == CURLUE_NO_QUERY;
}

}  // namespace

std::optional<std::string> canonical(const BundleManifest& m) {
  if (!m.is_object()) return std::nullopt;
  auto seq = exact_i64(m, "seq");
  auto web_time = exact_i64(m, "web_time");
  auto size = exact_i64(m, "size");
  const std::string* version = exact_str(m, "version");
  const std::string* min_native = exact_str(m, "min_native_version");
  const std::string* sha = exact_str(m, "sha256");
  const std::string* url = exact_str(m, "url");
  if (!seq || !web_time || !size || !version || !min_native || !sha || !url) return std::nullopt;
  // This text must match what was signed byte for byte, including the field order and the lack of
  // a line end after the last line. A manifest without rollback is signed as "0".
  std::string out = "vlt-pro-desktop-bundle-v1\n";
  out += std::to_string(*seq) + "\n";
  out += std::to_string(*web_time) + "\n";
  out += *version + "\n";
  out += *min_native + "\n";
  out += *sha + "\n";
  out += std::to_string(*size) + "\n";
  out += *url + "\n";
  out += rollback_flag(m) ? "1" : "0";
  return out;
}

std::optional<std::string_view> judge(const BundleManifest& m, std::int64_t highest_seq, std::int64_t embedded_web_time,
                                      std::string_view native, std::string_view key_b64) {
  if (s_i64(m, "format") != 1) return "format";
  auto text = canonical(m);
  if (!text) return "malformed";
  if (!signature_ok(m, *text, key_b64)) return "bad-signature";
  if (!sha_format_ok(s_str(m, "sha256"))) return "sha-format";
  if (!archive_url_ok(s_str(m, "url"))) return "url-not-allowed";
  const std::int64_t size = s_i64(m, "size");
  if (size < 1 || size > bundle_max_size) return "size";
  // With highest_seq 7, an offer of 7 is refused and 8 passes. The rollback flag does not lift
  // this rule, so a rollback needs a higher seq too.
  if (s_i64(m, "seq") <= highest_seq) return "old-seq";
  if (ver(native) < ver(s_str(m, "min_native_version"))) return "needs-newer-native";
  // An equal web_time passes without the flag; only an older one needs it.
  if (s_i64(m, "web_time") < embedded_web_time && !rollback_flag(m)) return "downgrade-below-bundled";
  return std::nullopt;
}

std::optional<std::string_view> judge(const BundleManifest& m, std::int64_t highest_seq, std::int64_t embedded_web_time,
                                      std::string_view native) {
  return judge(m, highest_seq, embedded_web_time, native, settings::bundle_public_key);
}

}  // namespace ota
