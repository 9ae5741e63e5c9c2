// The message filter: decodes form text and strips tags as configured.
#pragma once

#include <string>
#include <string_view>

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

// Lets events run where RemoveUnwantedCharacters(st, text, ...) does, and
// does nothing else: for a text the filter passed before (its decoding
// cannot fail), so that a caller who kept the filter's result keeps the
// points where events run. True when no restart rebuilt the tables.
bool LetEventsRunAsFilterDoes(State& st, std::string_view text);

// The decoding of RemoveUnwantedCharacters alone (plus signs, then percent
// escapes, codes below 32 moved up by 16), for a value read from a body as
// it arrived. False, with `out` empty, on an escape with fewer than two
// characters after its "%". Lets no events run and reports nothing.
bool DecodeFormText(std::string_view text, std::string& out);

}  // namespace pvx
