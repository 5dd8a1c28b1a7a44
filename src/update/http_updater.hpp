#pragma once
// The platform updater over our own request client.
//
// Manifest at each endpoint ("/desktop/latest.json"), a JSON object:
//   {"version": "0.1.2", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://pro.veltra.ee/desktop/...",
//                                   "signature": "<base64 of the .minisig file>"}}}
// The package is the program file itself, signed with minisign; the signature's
// trusted comment names the version ("version:<v>" among tab-separated
// fields). The package is kept only when that signed version equals the
// manifest's and is newer than the running one, so no unsigned manifest field
// can choose an older signed package.
//
// Requests: the updater's own client and user agent; the manifest with a
// 30-second limit in all; the package with "Accept: application/octet-stream",
// 30 seconds to connect and at most 30 seconds without a byte, and no total
// limit, so a slow line still finishes a large package.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "nlohmann/json.hpp"
#include "update/check.hpp"
#include "update/minisign.hpp"

namespace update {

inline constexpr std::size_t kManifestMaxBytes = 1 << 20;
inline constexpr std::size_t kPackageMaxBytes = std::size_t{512} << 20;

// "VeltraProDesktop-Updater/<running version>".
std::string updater_user_agent(std::string_view running_version);

// What a manifest offers against the running version.
CheckAnswer read_manifest(const nlohmann::json& manifest, std::string_view running_version);

// The package may be kept: its signature verifies and its signed version
// equals `offered` and is newer than `running`. Nothing when it may; else the
// failure text ("version" for a version that does not fit).
std::optional<std::string> accept_package(const PublicKey& key, std::string_view signature, std::string_view bytes,
                                          std::string_view offered, std::string_view running);

// The real updater: verifies against `public_key` (the build's update key
// setting). Fails to build on an empty or non-https endpoint list (endpoints)
// or an unusable key or client (build).
std::variant<std::unique_ptr<Updater>, BuildFailure> make_http_updater(const UpdaterSettings& settings,
                                                                      std::string_view public_key);

}  // namespace update
