#pragma once
// The page scripts the shell injects at document start, built from
// web/desk/injected/ and compiled in.
//
// `bridge_script` is the command bridge of the top document of
// vlt://localhost pages. It holds the placeholder `kPageKeyPlaceholder`
// inside a string literal; the native side replaces every occurrence with the
// document's page key (hex, so it needs no escaping) before injecting it.
// `external_link_script` holds no placeholder and goes to every top document.

#include <string_view>

namespace injected {

inline constexpr std::string_view kPageKeyPlaceholder = "@VLT_PAGE_KEY@";

extern const std::string_view bridge_script;
extern const std::string_view external_link_script;

}  // namespace injected
