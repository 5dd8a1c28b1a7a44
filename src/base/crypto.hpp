#pragma once
// Secrets and their comparison: random bytes from the kernel, strict base64,
// and a comparison whose time does not depend on where the inputs differ.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Equal bytes, compared in constant time for equal lengths (a length
// difference answers false at once; lengths are not secret here).
bool same_secret(std::string_view a, std::string_view b);

// `n` random bytes from the kernel; nothing when it keeps failing (an
// interrupted call is retried, any other error ends the attempt).
std::optional<std::string> random_bytes(std::size_t n);

// Strict standard base64 with "=" padding and zero padding bits; nothing
// when the text is anything else (blanks included).
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace base
