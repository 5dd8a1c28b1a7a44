#pragma once
// One over-the-air check of the web bundle (Ota::check_inner, declared with
// Ota): fetch the manifest from the Pro web host, judge it, download the
// archive with a size cap and SHA-256, unpack it into a work directory, test
// it, move it into place and stage it for the next start.
//
// Work items in Ota.dir for a bundle named N = "b<seq>-<first 12 of sha256>":
// the archive "N.tgz.part" and the directory "N.tmp", both removed after every
// outcome; the final directory "N".

#include <cstdint>
#include <string>
#include <string_view>

// The check's outcome as recorded in the state file's lastResult:
// "no-manifest", "staged:" + bundle name, or "refused:" + failure word.
using WebCheckResult = std::string;

// "https://" + host + "/ota/".
std::string ota_base_url(std::string_view host);

namespace ota {

// "b" + seq + "-" + the first 12 characters of the archive's digest.
std::string bundle_name(std::int64_t seq, std::string_view sha256);

// Time limits of the two requests.
inline constexpr int manifest_timeout_s = 15;
inline constexpr int archive_timeout_s = 600;
inline constexpr std::size_t manifest_max_bytes = 65'536;

}  // namespace ota
