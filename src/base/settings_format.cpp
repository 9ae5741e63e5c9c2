/*
 * Finds values in the settings text and rewrites one of them. FindSetting passes over hits that
 * are the tail of a longer known key, while FindNumberedSettings gathers a family line by line.
 * SetSettingsValue works on a copy and reads it back through FindSetting before it touches the
 * caller's string. A key that is read must have its row in the settings table, which the asserts
 * check.
 */
#include "base/settings_format.h"

#include <cassert>

#include "base/text.h"

namespace pvx {

namespace {

// Whether the occurrence of `key` at `at` is the tail of another key that
// stands there ("TrustedProxy=" within "OperatorTrustedProxy="): that line
// sets the longer key, never the shorter one.
bool TailOfAnotherKey(std::string_view text, size_t at, std::string_view key) {
  for (const SettingsKey& other : SettingsKeys()) {
    const std::string_view name = other.name;
    // Only a longer name that ends in `key` matters. "TrustedProxy=" has 13 characters and
    // "OperatorTrustedProxy=" 21, so the head to look for before the hit is the 8 of "Operator".
    if (name.size() <= key.size() || name.substr(name.size() - key.size()) != key) continue;
    const size_t head = name.size() - key.size();
    // The first test keeps the unsigned at - head from wrapping for a hit near the start of the
    // text.
    if (at >= head && text.substr(at - head, head) == name.substr(0, head)) return true;
  }
  return false;
}

}  // namespace

std::optional<FoundSetting> FindSetting(std::string_view text, std::string_view key) {
  assert(FindSettingsKey(key) != nullptr && "every key read has its row in kSettingsKeys");
  size_t at = text.find(key);
  while (at != std::string_view::npos && TailOfAnotherKey(text, at, key)) at = text.find(key, at + 1);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + key.size();
  const size_t end = LineEndAt(text, from);
  if (end == std::string_view::npos) return std::nullopt;
  return FoundSetting{at, {}, std::string(text.substr(from, end - from))};
}

std::vector<FoundSetting> FindNumberedSettings(std::string_view text, std::string_view prefix) {
  assert(FindSettingsKey(prefix) != nullptr && "every key read has its row in kSettingsKeys");
  std::vector<FoundSetting> found;
  size_t from = 0;
  while (true) {
    const size_t at = text.find(prefix, from);
    if (at == std::string_view::npos) break;
    const size_t numberAt = at + prefix.size();
    const size_t end = LineEndAt(text, numberAt);
    // With no line end after this prefix there is none after any later one, so the search is over.
    if (end == std::string_view::npos) break;
    // In "Forum#001=Tea" the number stands at 6 to 8 and the value starts at 10.
    const size_t valueAt = numberAt + 4;  // past NNN and its "="
    found.push_back({at, std::string(text.substr(numberAt, 3)),
                     valueAt <= end ? std::string(text.substr(valueAt, end - valueAt)) : std::string()});
    // The line end found above guarantees an LF here, so the sum cannot wrap from npos to 0 and
    // start the scan again.
    from = text.find('\n', end) + 1;
  }
  return found;
}

bool SetSettingsValue(std::string& file, std::string_view key, std::string_view value) {
  // A line end inside the value would start a new line, which could set another key.
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  std::string edited = file;
  const size_t at = edited.substr(0, kSettingsReadLimit).find(key);
  const size_t from = at == std::string::npos ? at : at + key.size();
  const size_t end = at == std::string::npos ? at : LineEndAt(edited, from);
  if (end != std::string::npos) {
    edited.replace(from, end - from, value);
  } else {
    // The file's first line end, or CR LF as a save writes them.
    const size_t lf = edited.find('\n');
    const std::string_view lineEnd = lf == std::string::npos || lf == 0 || edited[lf - 1] != '\r' ? "\n" : CrLf;
    const std::string_view ending = lf == std::string::npos ? std::string_view(CrLf) : lineEnd;
    size_t insertAt = edited.size();
    for (size_t line = 0; line < edited.size();) {
      const size_t next = edited.find('\n', line);
      if (next == std::string::npos) {
        // Put after this unclosed line, the new key would run on from its text.
        insertAt = line;  // a last line without its line end
        break;
      }
      const std::string_view text = std::string_view(edited).substr(line, LineEndAt(edited, line) - line);
      if (!text.empty() && text[0] == '[' && text != "[Palaverix]") {
        insertAt = line;
        break;
      }
      line = next + 1;
    }
    std::string added(key);
    added.append(value).append(ending);
    edited.insert(insertAt, added);
  }
  const std::optional<FoundSetting> found = FindSetting(std::string_view(edited).substr(0, kSettingsReadLimit), key);
  if (!found || found->value != value) return false;
  file = std::move(edited);
  return true;
}

}  // namespace pvx
