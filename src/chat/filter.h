// The message filter: decodes form text and strips tags as configured.
#pragma once

#include <string>
#include <string_view>

#include "chat/state.h"

namespace pvx {

// What the filter does to tags after decoding.
enum class FilterMode : int {
  kDecodeOnly = 0,     // no tag filtering
  kRemoveTags = 1,     // every tag but the kept IMG/FONT ones
  kFirstBrackets = 2,  // the first "<" and the first ">"
};

// The mode the check box FilterAllHTML selects for request bodies
// (unchecked none, checked tags, greyed the first brackets).
constexpr FilterMode FilterModeOf(CheckState box) {
  switch (box) {
    case CheckState::kChecked: return FilterMode::kRemoveTags;
    case CheckState::kGreyed: return FilterMode::kFirstBrackets;
    default: return FilterMode::kDecodeOnly;
  }
}

inline constexpr const char* kInvalidCharacters = "Invalid Characters Used";

// Plus signs become spaces, percent escapes characters, then tags go as
// `FilterMode` says; `KeepIMG` and `KeepFONT` let such tags stay in
// FilterMode::kRemoveTags and mean nothing in the other modes. Lets events
// run once, between decoding and filtering. On a malformed escape: a
// diagnostic block and kInvalidCharacters.
std::string RemoveUnwantedCharacters(State& st, std::string text,
                                     FilterMode FilterMode,
                                     bool KeepIMG = false,
                                     bool KeepFONT = false);

// The filter's work on a text that was decoded before (a stored name):
// events run once, as in RemoveUnwantedCharacters, then tags go as
// `FilterMode` says. Nothing is decoded again, so a "%" or "+" the visitor
// typed stays what it is.
std::string RemoveUnwantedTags(State& st, std::string text, FilterMode FilterMode, bool KeepIMG = false,
                               bool KeepFONT = false);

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
