#pragma once
// The menus' texts in the eight languages the program speaks, chosen by the
// system's languages (the menus exist before any page has loaded).

#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view kMenuLanguages[] = {"en", "ar", "es", "fa", "pt", "ru", "tr", "zh-Hans"};

// The first of the system's language tags ("pt-BR", "zh-CN", "ar") that names
// one of the eight; "en" when none does.
std::string_view menu_language(const std::vector<std::string>& tags);

// A menu text in `lang`, from its English text; "Workspace 3" follows its
// pattern. A text without translation stays English.
std::string menu_text(std::string_view english, std::string_view lang);

// Every English text that has translations (for the tests).
std::vector<std::string_view> translated_menu_texts();

}  // namespace shell
