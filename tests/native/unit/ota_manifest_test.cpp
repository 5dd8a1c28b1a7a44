/*
 * Checks how a bundle manifest becomes the text that is signed, and when a manifest is accepted or
 * refused. Cases start from one good manifest and alter it; ota::canonical builds the text, the
 * test signer signs it, and ota::judge answers with nothing for acceptance or with a short reason.
 * A change made before signing is covered by the signature and so reaches the later checks, while
 * one made afterwards meets the signature check or those ahead of it. The first failing check
 * gives the reason, so the order of checks is part of what is tested.
 */
#include "ota/manifest.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "support/bundle_signer.hpp"

using nlohmann::json;

namespace {

const std::string sha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Returned unsigned and by value, so each case changes its own copy. The extra field shows that
// unknown fields do no harm.
json base_manifest() {
  return {
      {"format", 1},
      {"seq", 10},
      {"web_time", 1'700'000'000},
      {"version", "2026.12.21-1"},
      {"min_native_version", "0.1.0"},
      {"sha256", sha},
      {"size", 1000},
      {"url", "https://pro.veltra.ee/ota/b10.tgz"},
      {"extra", "ignored"},
  };
}

// These limits fit base_manifest: its seq 10 is above 5, its web_time equals the embedded one, and
// its minimum version 0.1.0 is below 0.1.1. An unaltered manifest therefore passes once it is
// signed.
constexpr std::int64_t highest = 5;
constexpr std::int64_t embedded = 1'700'000'000;
const std::string native = "0.1.1";

TEST(BundleCanonical, ExactText) {
  json m = base_manifest();
  // A negative number and an address with a query and fragment go into the text as they are:
  // canonical checks types, and judging the values is left to judge.
  m["seq"] = -3;
  m["url"] = "https://pro.veltra.ee/ota/x.tgz?ignored#too";
  // The lines have a fixed order, and the last one, for rollback, has no line break after it. The
  // unknown field leaves no trace in the text.
  EXPECT_EQ(ota::canonical(m),
            "vlt-pro-desktop-bundle-v1\n-3\n1700000000\n2026.12.21-1\n0.1.0\n" + sha +
                "\n1000\nhttps://pro.veltra.ee/ota/x.tgz?ignored#too\n0");
}

TEST(BundleCanonical, RollbackLine) {
  // Only the JSON value true gives 1. Text, numbers and null do not make the manifest malformed;
  // they count as no rollback, and so does a missing field.
  const std::vector<std::pair<json, char>> cases = {
      {true, '1'}, {false, '0'}, {"true", '0'}, {1, '0'}, {nullptr, '0'},
  };
  for (const auto& [value, line] : cases) {
    json m = base_manifest();
    m["rollback"] = value;
    auto text = ota::canonical(m);
    ASSERT_TRUE(text) << value;
    EXPECT_EQ(text->back(), line) << value;
  }
  json m = base_manifest();
  EXPECT_EQ(ota::canonical(m)->back(), '0');
}

TEST(BundleCanonical, NoneWhenTypesAreWrong) {
  // Numbers must be JSON integers that fit a signed 64-bit value. So 5.0 and 1e3 are refused
  // although they are whole, and 9223372036854775808 is one too many. That last value is parsed
  // from text because it does not fit a signed 64-bit literal.
  const std::vector<std::pair<std::string, std::function<void(json&)>>> cases = {
      {"seq fraction", [](json& m) { m["seq"] = 5.0; }},
      {"seq string", [](json& m) { m["seq"] = "10"; }},
      {"web_time missing", [](json& m) { m.erase("web_time"); }},
      {"size above i64", [](json& m) { m["size"] = json::parse("9223372036854775808"); }},
      {"size exponent", [](json& m) { m["size"] = json::parse("1e3"); }},
      {"version missing", [](json& m) { m.erase("version"); }},
      {"min_native number", [](json& m) { m["min_native_version"] = 1; }},
      {"sha256 null", [](json& m) { m["sha256"] = nullptr; }},
      {"url array", [](json& m) { m["url"] = json::array(); }},
  };
  for (const auto& [what, change] : cases) {
    json m = base_manifest();
    change(m);
    EXPECT_EQ(ota::canonical(m), std::nullopt) << what;
  }
  EXPECT_EQ(ota::canonical(json::array()), std::nullopt);
  EXPECT_EQ(ota::canonical("text"), std::nullopt);
  // The largest signed 64-bit value is still accepted, which pins the limit from the other side.
  json big = base_manifest();
  big["seq"] = json::parse("9223372036854775807");
  EXPECT_TRUE(ota::canonical(big).has_value());
}

TEST(BundleJudge, TestBuildUsesTheTestKey) {
  std::ifstream f(signtest::keys_dir() + "/bundle.pub.b64");
  std::string key;
  std::getline(f, key);
  // If the two keys differed, each case that expects acceptance would fail with "bad-signature";
  // this check names the cause directly.
  EXPECT_EQ(key, settings::bundle_public_key);
}

// One row of the judge table. The two hooks run on either side of signing, and an empty want means
// that the manifest is accepted.
struct JudgeCase {
  std::string what;
  std::function<void(json&)> before_sign;  // changes that the signature covers
  std::function<void(json&)> after_sign;   // changes made to a signed manifest
  std::optional<std::string_view> want;
  std::string native = "0.1.1";
};

void none(json&) {}
// The lambda copies the key and the value, because it runs long after the arguments of this call
// are gone.
std::function<void(json&)> set(const std::string& key, json value) {
  return [key, value](json& m) { m[key] = value; };
}

TEST(BundleJudge, Table) {
  const std::string sixty_mib = "62914560";
  // Some rows break two things to pin the order: "sha before url" has a bad digest and a bad
  // address and expects "sha-format". Versions compare by number: 1.10.0 is newer than 1.4.0
  // because 10 is above 4, although as text it would sort first. The size limit is 60 * 1024 *
  // 1024 = 62,914,560 bytes, itself still allowed. The raw signature of 88 characters is valid
  // base64 for 64 bytes, but not in the encoding that is expected.
  const std::vector<JudgeCase> cases = {
      {"accepted", none, none, std::nullopt},
      // 1 format
      {"format string", set("format", "1"), none, "format"},
      {"format fraction", set("format", 1.0), none, "format"},
      {"format missing", [](json& m) { m.erase("format"); }, none, "format"},
      {"format 2", set("format", 2), none, "format"},
      {"format before everything", [](json& m) { m = {{"format", 2}}; }, none, "format"},
      // 2 canonical text
      {"seq fraction", none, set("seq", 5.0), "malformed"},
      {"size above i64", none, set("size", json::parse("9223372036854775808")), "malformed"},
      {"version missing", none, [](json& m) { m.erase("version"); }, "malformed"},
      // 3 signature
      {"sig missing", none, [](json& m) { m.erase("sig"); }, "bad-signature"},
      {"sig number", none, set("sig", 12), "bad-signature"},
      {"sig empty", none, set("sig", ""), "bad-signature"},
      {"sig not base64", none, set("sig", "!!!!"), "bad-signature"},
      {"sig padded wrong", none, [](json& m) { m["sig"] = m["sig"].get<std::string>() + "="; }, "bad-signature"},
      {"sig with blanks around", none,
       [](json& m) { m["sig"] = " \n\t" + m["sig"].get<std::string>() + "\r\n "; }, std::nullopt},
      {"sig with a break inside", none,
       [](json& m) {
         // Blanks around the signature are trimmed, but a line break after the eighth character
         // makes it invalid, so base64 wrapped over several lines is not accepted.
         auto s = m["sig"].get<std::string>();
         m["sig"] = s.substr(0, 8) + "\n" + s.substr(8);
       },
       "bad-signature"},
      {"sig raw r||s", none, set("sig", std::string(86, 'A') + "=="), "bad-signature"},
      {"signed text changed", none, set("version", "other"), "bad-signature"},
      {"rollback turned on", set("rollback", false), set("rollback", true), "bad-signature"},
      {"rollback added", none, set("rollback", true), "bad-signature"},
      // 4 digest text
      {"sha upper case", set("sha256", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"), none,
       "sha-format"},
      {"sha 63", set("sha256", sha.substr(1)), none, "sha-format"},
      {"sha 65", set("sha256", sha + "0"), none, "sha-format"},
      {"sha not hex", set("sha256", "g" + sha.substr(1)), none, "sha-format"},
      {"sha before url", [](json& m) { m["sha256"] = "x"; m["url"] = "http://evil.example/"; }, none, "sha-format"},
      // 5 archive address
      {"port 443", set("url", "https://pro.veltra.ee:443/ota/b.tgz"), none, std::nullopt},
      {"fragment ignored", set("url", "https://pro.veltra.ee/ota/b.tgz#part"), none, std::nullopt},
      {"host case", set("url", "https://PRO.Veltra.EE/ota/b.tgz"), none, std::nullopt},
      {"two dots inside a name", set("url", "https://pro.veltra.ee/ota/a..b"), none, "url-not-allowed"},
      {"port 8443", set("url", "https://pro.veltra.ee:8443/ota/b.tgz"), none, "url-not-allowed"},
      {"user", set("url", "https://u@pro.veltra.ee/ota/b.tgz"), none, "url-not-allowed"},
      {"password", set("url", "https://:p@pro.veltra.ee/ota/b.tgz"), none, "url-not-allowed"},
      {"http", set("url", "http://pro.veltra.ee/ota/b.tgz"), none, "url-not-allowed"},
      {"other exchange host", set("url", "https://api.veltra.ee/ota/b.tgz"), none, "url-not-allowed"},
      {"foreign host", set("url", "https://foreign.example/ota/b.tgz"), none, "url-not-allowed"},
      {"trailing dot host", set("url", "https://pro.veltra.ee./ota/b.tgz"), none, "url-not-allowed"},
      {"first segment otax", set("url", "https://pro.veltra.ee/otax/b.tgz"), none, "url-not-allowed"},
      {"first segment OTA", set("url", "https://pro.veltra.ee/OTA/b.tgz"), none, "url-not-allowed"},
      {"bare /ota", set("url", "https://pro.veltra.ee/ota"), none, "url-not-allowed"},
      {"dot segments leave /ota/", set("url", "https://pro.veltra.ee/ota/../x.tgz"), none, "url-not-allowed"},
      {"encoded dot segments", set("url", "https://pro.veltra.ee/ota/%2e%2E/x.tgz"), none, "url-not-allowed"},
      {"query", set("url", "https://pro.veltra.ee/ota/b.tgz?v=1"), none, "url-not-allowed"},
      {"bare question mark", set("url", "https://pro.veltra.ee/ota/b.tgz?"), none, "url-not-allowed"},
      {"not a URL", set("url", "pro.veltra.ee/ota/b.tgz"), none, "url-not-allowed"},
      {"no host", set("url", "https:///ota/b.tgz"), none, "url-not-allowed"},
      {"empty", set("url", ""), none, "url-not-allowed"},
      // the address parser stops at a NUL; what follows it must not go unchecked
      {"NUL before a query", set("url", std::string("https://pro.veltra.ee/ota/b.tgz") + '\0' + "?v=1"), none,
       "url-not-allowed"},
      {"NUL in the path", set("url", std::string("https://pro.veltra.ee/ota/b") + '\0' + ".tgz"), none,
       "url-not-allowed"},
      // 6 size
      {"size 0", set("size", 0), none, "size"},
      {"size negative", set("size", -1), none, "size"},
      {"size one above 60 MiB", set("size", 62'914'561), none, "size"},
      {"size 60 MiB", set("size", 62'914'560), none, std::nullopt},
      {"size 1", set("size", 1), none, std::nullopt},
      // 7 sequence
      {"seq equal", set("seq", highest), none, "old-seq"},
      {"seq lower", set("seq", -1), none, "old-seq"},
      {"seq one higher", set("seq", highest + 1), none, std::nullopt},
      // 8 application version
      {"numbers not text", set("min_native_version", "1.10.0"), none, "needs-newer-native", "1.4.0"},
      {"newer major", set("min_native_version", "1.99.99"), none, std::nullopt, "2.0"},
      {"equal", set("min_native_version", "0.1.1"), none, std::nullopt},
      {"patch higher", set("min_native_version", "0.1.2"), none, "needs-newer-native"},
      {"empty min", set("min_native_version", ""), none, std::nullopt, "0.0.0"},
      {"suffix ignored", set("min_native_version", "0.1.1-beta.9"), none, std::nullopt},
      // 9 embedded bundle
      {"one second older", set("web_time", embedded - 1), none, "downgrade-below-bundled"},
      {"older with rollback", [](json& m) { m["web_time"] = embedded - 1; m["rollback"] = true; }, none,
       std::nullopt},
      {"older with rollback text", [](json& m) { m["web_time"] = embedded - 1; m["rollback"] = "true"; }, none,
       "downgrade-below-bundled"},
      {"same time", set("web_time", embedded), none, std::nullopt},
  };
  for (const auto& c : cases) {
    json m = base_manifest();
    c.before_sign(m);
    // Without a canonical text there is nothing to sign, so the manifest stays unsigned. That
    // happens in "format before everything", where only the format is left and must be refused
    // before the signature is looked at.
    if (auto text = ota::canonical(m)) m["sig"] = signtest::sign(*text);
    c.after_sign(m);
    // No key is passed, so the built-in one applies, and the signer's key must match it.
    EXPECT_EQ(ota::judge(m, highest, embedded, c.native), c.want) << c.what;
  }
}

// Makes a new key pair on each call and returns only its public half, as base64 of the DER
// structure. The EC type needs a curve name as an extra argument and ED25519 takes none, hence the
// two calls.
std::string spki_b64(const char* type, const char* param) {
  EVP_PKEY* k = param ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, param) : EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the buffer itself, so it has to be released with
  // OPENSSL_free once the text is made.
  int len = i2d_PUBKEY(k, &der);
  std::string out = signtest::base64(der, static_cast<std::size_t>(len));
  OPENSSL_free(der);
  EVP_PKEY_free(k);
  return out;
}

TEST(BundleJudge, VerificationKey) {
  // The manifest is signed once and stays the same, so only the key passed to judge decides each
  // result.
  const json m = signtest::signed_manifest(base_manifest());
  const std::string key(settings::bundle_public_key);
  // Blanks around the key are trimmed. Cutting four base64 characters leaves the structure
  // incomplete, and adding "AAAA" appends three bytes, which is refused although the key before
  // them is whole. The newly made P-256 key is well formed but did not sign this manifest. All
  // these faults give the same reason as a wrong signature.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {key, std::nullopt},
      {"\n " + key + " \n", std::nullopt},
      {"", "bad-signature"},
      {key.substr(0, key.size() - 4), "bad-signature"},
      {key + "AAAA", "bad-signature"},  // trailing bytes after the structure
      {"not base64 at all", "bad-signature"},
      {spki_b64("EC", "P-256"), "bad-signature"},  // a different P-256 key
      {spki_b64("EC", "P-384"), "bad-signature"},
      {spki_b64("ED25519", nullptr), "bad-signature"},
  };
  for (const auto& [k, want] : cases) EXPECT_EQ(ota::judge(m, highest, embedded, native, k), want) << k;
}

}  // namespace
