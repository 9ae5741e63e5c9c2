// The language file "Palaverix.LNG": the page texts.
#pragma once

#include "base/language_format.h"
#include "core/state.h"

namespace pvx {

inline constexpr const char* kLanguageFileName = "Palaverix.LNG";

// Gives st.LanguageText the texts of the file in the working directory
// (base/language_format.h), or the built-in texts where there is none.
void LoadLanguage(CoreState& st);

}  // namespace pvx
