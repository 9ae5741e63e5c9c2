// The word list's file "Palaverix.WORDS" in the working directory (its
// form: rules/word_list.h). The file is optional: without it no message is
// refused for its words.
#pragma once

#include <cstddef>

namespace pvx {

struct CoreState;

inline constexpr const char* kWordListFileName = "Palaverix.WORDS";

// Reads the word list anew into st.Words: at start, at a restart and when
// the operator asks for it ("Reload &Word List" in the window, or a call
// from a console). A missing file means no rules; one that cannot be read
// keeps the rules held. Lines that are no rule are left out and told to
// the operator in one notice. Returns the number of rules in force.
size_t LoadWordList(CoreState& st);

}  // namespace pvx
