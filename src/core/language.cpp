#include "core/language.h"

#include <string>

#include "base/files.h"

namespace pvx {

void LoadLanguage(CoreState& st) {
  std::string t;
  if (!ReadFile(kLanguageFileName, t, kLanguageReadLimit).ok()) {
    // No file, or one that cannot be read: the built-in texts.
    for (int i = 1; i <= kLanguageEntries; ++i) st.LanguageText.at(size_t(i)) = BuiltInText(i);
    return;
  }
  ReadLanguageTexts(t, st.LanguageText);
}

}  // namespace pvx
