// How the server reads the bytes of the settings file "Palaverix.INI":
// where a key's value stands, and how one value is changed in place.
//
// Only the first kSettingsReadLimit bytes count (the caller cuts them). A
// key is found wherever it stands in that text, at a line's start or not,
// in a comment or in another line's value:
// - a plain key ("PortNumber="): its first occurrence, its value the text
//   after it to the line end; where no line end follows that occurrence
//   the key is not set, a later one notwithstanding;
// - a numbered family ("Forum#"): every line it starts, in file order, the
//   search going on after each one's line end; the three characters after
//   the prefix are its number, and the value follows them and their "=".
// A line end is LF, any CRs before it left out of the value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings_keys.h"

namespace pvx {

// A value the server takes from the text.
struct FoundSetting {
  size_t at = 0;       // where its key (or prefix) starts
  std::string number;  // a numbered family's three characters, as they stand
  std::string value;   // to the line end
};

// The value of plain key `key` (with its "="); nullopt when not set.
std::optional<FoundSetting> FindSetting(std::string_view text, std::string_view key);

// The lines of numbered family `prefix` (with its "#").
std::vector<FoundSetting> FindNumberedSettings(std::string_view text, std::string_view prefix);

// The settings file's bytes `file` with the value of `key` (a plain key with
// its "=") made `value` (one line), every other byte as it was: the line
// that the server reads for the key is changed in place; without one, the
// line "key value" is added, in the file's own line ends, before the first
// section heading other than "[Palaverix]" (or before a last line without
// its line end, which stays unread, or at the end). False, `file` left as
// it was, when the server would then still not read `value` (the line
// lies beyond the bytes it reads).
bool SetSettingsValue(std::string& file, std::string_view key, std::string_view value);

}  // namespace pvx
