// The operator's commands: every command of the administration window,
// run the same way whichever view asks (the window's buttons, menu items
// and controls, the operator's console in the browser). Each works on the
// live settings and the tables of State, and tells the host
// (Host::SettingsChanged) after a change, so every view shows it at once.
// The views keep only their own notices and the display of their controls.
// Everything runs on the engine's one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "chat/state.h"

namespace pvx {

// The name of forum 0, which no command deletes.
inline constexpr const char* kMainForumName = "Main Forum";

// The forum commands take effect at once, for everyone: each forum keeps
// its own name, capacity, password, messages and visitors, and nobody is
// logged out. The templates HEADn.htm and FOOTn.htm stay with their index n,
// as a restart reads them; a header takes its forum's name anew.

// Appends `name` to the forum list (names may repeat), a new forum with
// the welcome message, nobody in it, a capacity of 20 and no password.
enum class ForumAdd {
  kAdded,
  kEmptyName,  // nothing added
  kListFull,   // the list holds MaxForums + 1 forums already
};
ForumAdd AddForum(State& st, const std::string& name);

// Removes forum `forum`; the later forums move up one index with
// everything they hold (capacity, password, messages, their visitors). Its
// visitors go to the Main Forum, where a message of the operator's says
// why.
enum class ForumDelete {
  kDeleted,
  kNoSuchForum,
  kMainForum,  // forum 0, and any entry named "Main Forum", is kept
};
ForumDelete DeleteForum(State& st, int forum);

// Renames forum `forum`. False: no such forum, or an empty name (nothing
// changed).
bool RenameForum(State& st, int forum, const std::string& name);

// Stores forum `forum`'s capacity (its leading decimal number, rounded;
// an empty or 0 capacity stores 1) and password (as given; empty: none).
// Both apply at once. False: no such forum (nothing stored).
bool ChangeForum(State& st, int forum, const std::string& capacity, const std::string& password);

// Posts `message` into forum `forum` as the operator, under `sender`, as
// the window's "&Post" does (AddForumMessage with XPrivate "ADMIN").
// False: no such forum (nothing stored; the diagnostic log notes it).
bool PostAsOperator(State& st, int forum, const std::string& sender, const std::string& message);

// Appends a login field (an empty name too); it takes effect at the next
// restart.
void AddLoginField(State& st, const std::string& name);
// Removes login field `field`. False for 0 ("UserName") or no such field.
bool DeleteLoginField(State& st, int field);

// The check mark of "S&erver Shutdown": while set, no new connection is
// accepted.
void SetShutdown(State& st, bool checked);

// "&Save Settings": writes the settings file as the window's menu item
// does. False when it could not be written (the host was told).
bool SaveLiveSettings(State& st);

// The settings the window and the console's Settings form show: the rows
// of base/settings_keys.h placed on a tab of the window, in the rows'
// order, each by its key without the "=" ("IdleLimit", "ShowAllMessages",
// "ChatBox", "LogSettings", ...; the two the file does not hold by their
// control's name, "Beeper" and "AdminUserName").
struct LiveSettingKey {
  std::string_view key;
  enum Kind {
    kText,    // one line of text (no CR, LF or NUL), within the box's limit
    kCheck,   // "0" unchecked, "1" checked ("2" greyed, a three-state box)
    kChoice,  // "0", "1" or "2": the LogOption buttons
  } kind;
  const char* caption;  // the window's caption of the control
  const SettingsKey* row;
};
std::vector<LiveSettingKey> WindowSettingKeys();

// The text of a setting as the window's control holds it ("0"/"1"/"2"
// for check boxes and the log option); empty for an unknown key.
std::string LiveSettingText(const State& st, std::string_view key);

// Why `value` is no value for the setting, in the words of its row
// (SettingProblem) or of its box ("not one line", "longer than its box
// takes, 3 characters"); empty when it is one.
std::string LiveSettingProblem(const State& st, std::string_view key, const std::string& value);

// Sets a setting as the window's control does, with what its change runs
// (MaxMessages and IdleLimit follow their box, ChatBox rebuilds
// ChatBoxInput, LogSettings closes the logs no longer used). False for an
// unknown key or a bad value, nothing changed, `why` (when given) then
// saying what is wrong (LiveSettingProblem).
bool SetLiveSetting(State& st, std::string_view key, const std::string& value, std::string* why = nullptr);

}  // namespace pvx
