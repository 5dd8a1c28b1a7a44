#pragma once
// The signed offer of a web bundle and the decision whether to take it.
// Pure functions over values; callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ota {

// One JSON object as the Pro web host publishes it: format, seq, web_time,
// version, min_native_version, sha256, size, url, rollback (optional), sig.
// Other keys are ignored.
using BundleManifest = nlohmann::json;

// Largest archive a manifest may announce (60 MiB).
inline constexpr std::int64_t bundle_max_size = 62'914'560;

// The signed text: nine lines joined by "\n" (seq, web_time, version,
// min_native_version, sha256, size, url and the rollback flag after a fixed
// first line). None when the manifest is not an object, seq/web_time/size are
// not JSON integers in signed 64-bit range, or a string field is missing.
std::optional<std::string> canonical(const BundleManifest& manifest);

// The first rule the manifest breaks, as its reason word ("format",
// "malformed", "bad-signature", "sha-format", "url-not-allowed", "size",
// "old-seq", "needs-newer-native", "downgrade-below-bundled"), or none when
// the offer may be taken. `highest_seq` is the largest sequence number seen in
// the state file, `embedded_web_time` the build time of the bundle inside the
// program, `native` the running application version. Signatures are checked
// against the build's web-bundle key. Never fails, logs nothing.
std::optional<std::string_view> judge(const BundleManifest& manifest, std::int64_t highest_seq,
                                      std::int64_t embedded_web_time, std::string_view native);

// The same with the verification key given (base64 SubjectPublicKeyInfo of a
// P-256 key); the build's key is settings::bundle_public_key.
std::optional<std::string_view> judge(const BundleManifest& manifest, std::int64_t highest_seq,
                                      std::int64_t embedded_web_time, std::string_view native,
                                      std::string_view key_b64);

}  // namespace ota
