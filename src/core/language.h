// The language file "Palaverix.LNG": the page texts.
#pragma once

#include <string_view>

#include "core/state.h"

namespace pvx {

inline constexpr const char* kLanguageFileName = "Palaverix.LNG";

// Key and built-in text of entry i, 1..kLanguageEntries; empty outside.
std::string_view LanguageKey(int i);
std::string_view BuiltInText(int i);

void LoadLanguage(CoreState& st);

}  // namespace pvx
