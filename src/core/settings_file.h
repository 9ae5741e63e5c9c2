// The settings file "Palaverix.INI" in the working directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/settings_format.h"
#include "core/state.h"

namespace pvx {

inline constexpr const char* kSettingsFileName = "Palaverix.INI";

// What the first start, finding no settings file, leaves behind: an empty
// file (the window's program, whose operator saves from the window), or
// one that names every key with its value, "BindAddress=" and the other
// keys of the file alone among them (the installed program, whose operator
// has only the file).
enum class FirstStart { kEmptyFile, kEveryKey };
#ifdef PALAVERIX_INSTALLED
inline constexpr FirstStart kFirstStart = FirstStart::kEveryKey;
#else
inline constexpr FirstStart kFirstStart = FirstStart::kEmptyFile;
#endif

// Reads the file; writes a warning through st.host for every mistake in it
// (base/settings_keys.h).
void LoadSettings(CoreState& st, FirstStart firstStart = kFirstStart);

// Which of the keys that the window does not show a save writes: those
// that are set, or every one, the empty ones too.
enum class FileOnlyKeys { kWhenSet, kEvery };

// Replaces the file atomically; false (after telling the operator) when it
// could not be written, the old file then stays whole.
bool SaveSettings(CoreState& st, FileOnlyKeys fileOnly = FileOnlyKeys::kWhenSet);

// The warnings LoadSettings would write for the settings file of the
// working directory, into `warnings`; the file is only read. Fails (error
// ENOENT when there is no file) when it cannot be read.
Status CheckSettingsFile(std::vector<std::string>& warnings);

// The text of plain key `key` (base/settings_keys.h) as the live
// settings hold it: a text box's text, a check box's state or the log
// option's button as "0", "1", "2", SocketCount's number.
std::string SettingText(const CoreState& st, const SettingsKey& key);

// Stores `value`, which has passed the row's check (SettingProblem), where
// the key lives: MaxMessages and IdleLimit follow their box. Nothing else
// runs (the commands do what a change of the window's control does).
void StoreSetting(CoreState& st, const SettingsKey& key, const std::string& value);

// Rebuilds ChatBoxInput from UseChatBox and MaxMessageLength.
void BuildChatBoxInput(CoreState& st);

// The chat page's message box as UseChatBox makes it, with the maxlength of
// MaxMessageLength, holding `escaped`:
// text already escaped for an attribute value and for a TEXTAREA (every
// "&", "<", ">" and double quote as a character reference).
std::string ChatBoxHolding(const CoreState& st, std::string_view escaped);

}  // namespace pvx
