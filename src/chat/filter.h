// The message filter: decodes form text and strips tags as configured.
#pragma once

#include <string>

#include "server/state.h"

namespace pvx {

inline constexpr const char* kInvalidCharacters = "Invalid Characters Used";

// Plus signs become spaces, percent escapes characters, then tags go as
// `FilterMode` says (1 all but the kept IMG/FONT tags, 2 the first "<" and
// ">", else none). Lets events run once, between decoding and filtering.
// On a malformed escape: a diagnostic block and kInvalidCharacters.
std::string RemoveUnwantedCharacters(State& st, std::string text,
                                     int FilterMode, int KeepIMG,
                                     int KeepFONT);

}  // namespace pvx
