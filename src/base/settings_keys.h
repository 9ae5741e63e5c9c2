// The keys of "Palaverix.INI" and the form of each value: the one list that
// the settings warnings hold a file against.
//
// To add a key: give it a row in kSettingsKeys below, read it in
// LoadSettings and, when it is saved, write it in SettingsText (both in
// settings_file.cpp), also when every key is asked for
// (FileOnlyKeys::kEvery, the installed program's first file). LoadSettings
// asserts that every key it looks for has a row here, so a key read but
// missing from the table fails every test that loads settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pvx {

enum class ValueForm {
  kText,         // anything: a name, a password, a host, a header's text
  kPort,         // a port number, 1 to 65535
  kNumber,       // a whole number from `least` to `most`
  kNumberOrNone, // the same, or empty for the built-in default
  kSecondsOrNone,  // a number of seconds, 0 or more, perhaps with a fraction
                   // (0.5), or empty for the built-in default
  kCheckBox,     // a check box's state: 0, 1 (or 2, greyed)
  kLogChoice,    // 0, 1 or 2
  kAddress,      // one IP address, or empty for none
  kAddresses,    // IP addresses separated by commas, or empty for none
  kGmtOffset,    // +HHMM or -HHMM
  kDirectory,    // a directory the server can read, written with "\"
};

struct SettingsKey {
  // A plain key with its "=" ("PortNumber="), or the prefix of a numbered
  // family with its "#" ("Forum#"), which three digits and "=" follow.
  std::string_view name;
  ValueForm form = ValueForm::kText;
  int least = 0;  // the range of kNumber and kNumberOrNone
  int most = 0;
  // A numbered family whose number names a forum (0 to kLastForumIndex)
  // rather than only counting the lines.
  bool forumIndex = false;
  // A value never shown in a warning.
  bool secret = false;
  // For tests only: an operator has no use for it, and no saved file
  // writes it unless it was set.
  bool testOnly = false;

  bool numbered() const { return !name.empty() && name.back() == '#'; }
};

// The highest forum number a numbered key may name (MaxForums at start-up).
inline constexpr int kLastForumIndex = 100;

inline constexpr SettingsKey kSettingsKeys[] = {
    // The operator's window holds these.
    {"LogSettings=", ValueForm::kLogChoice},
    {"PortNumber=", ValueForm::kPort},
    {"MaxMessages=", ValueForm::kNumber, 0, 32767},
    {"HTMLPath=", ValueForm::kDirectory},
    {"LocalServerName=", ValueForm::kText},
    {"ShowHostName=", ValueForm::kCheckBox},
    {"IdleLimit=", ValueForm::kNumber, 0, 32767},
    {"GMTAdjust=", ValueForm::kGmtOffset},
    {"ChatBox=", ValueForm::kCheckBox},
    {"SocketCount=", ValueForm::kNumber, 1, 1000},
    {"FilterAllHTML=", ValueForm::kCheckBox},
    {"NoFilterIMG=", ValueForm::kCheckBox},
    {"NoFilterFONT=", ValueForm::kCheckBox},
    // Set in the file only.
    {"BindAddress=", ValueForm::kAddress},
    {"TrustedProxy=", ValueForm::kAddresses},
    {"MaxVisitorsPerAddress=", ValueForm::kNumberOrNone, 0, 1000000000},
    {"MaxMessageLength=", ValueForm::kNumberOrNone, 0, 1000000000},
    {"MaxConnectionsPerAddress=", ValueForm::kNumberOrNone, 0, 1000000000},
    {"MaxUnknownIDsPerAddress=", ValueForm::kNumberOrNone, 0, 1000000000},
    {"MaxVisitorsPerNetwork=", ValueForm::kNumberOrNone, 0, 1000000000},
    {"MaxUnknownIDsPerSecond=", ValueForm::kNumberOrNone, 0, 1000000000},
    {"MaxPendingBytes=", ValueForm::kNumberOrNone, 0, 2000000000},
    {"MaxMessagesPerMinute=", ValueForm::kNumberOrNone, 0, 1000000000},
    {"MaxMessagesPerMinutePerAddress=", ValueForm::kNumberOrNone, 0, 1000000000},
    {"MinSecondsBetweenMessages=", ValueForm::kSecondsOrNone},
    {"MaxLinksPerMessage=", ValueForm::kNumberOrNone, 0, 1000000000},
    {"IoThreads=", ValueForm::kNumberOrNone, 0, 64},
    {"ShowAllMessages=", ValueForm::kCheckBox},
    {"VirtualPrivateRooms=", ValueForm::kCheckBox},
    {"RefreshSeconds=", ValueForm::kNumberOrNone, 0, 3600},
    {"ContentSecurityPolicy=", ValueForm::kText},
    // The operator's console: where it listens, and the hash of its
    // password (palaverix --set-operator-password writes it).
    {"OperatorAddress=", ValueForm::kAddress},
    {"OperatorPort=", ValueForm::kPort},
    {"OperatorPassword=", ValueForm::kText, 0, 0, false, true},
    // The proxies the console believes X-Forwarded-For from: its own list,
    // apart from the visitors' TrustedProxy=.
    {"OperatorTrustedProxy=", ValueForm::kAddresses},
    // For tests only, in milliseconds: a test lowers the 30-second
    // connection life and the 5-second period of the sweep with them.
    {"TestConnectionLifeMs=", ValueForm::kNumberOrNone, 100, 30000, false, false, true},
    {"TestSweepPeriodMs=", ValueForm::kNumberOrNone, 100, 5000, false, false, true},
    // The minute of the console's sign-in budgets, so that a test waits
    // a second for the next guess rather than a minute.
    {"TestSignInMinuteMs=", ValueForm::kNumberOrNone, 100, 60000, false, false, true},
    // Numbered families.
    {"Forum#", ValueForm::kText},
    {"ForumMax#", ValueForm::kNumber, 0, 32767, true},
    {"ForumPassword#", ValueForm::kText, 0, 0, true, true},
    {"LoginField#", ValueForm::kText},
};

// The row of `name` (a plain key with its "=", or a family's prefix with
// its "#"); nullptr when there is none.
const SettingsKey* FindSettingsKey(std::string_view name);

// How the server reads `file`, the settings file's bytes (the whole file,
// or at least its first kSettingsReadLimit bytes and a few more), told as
// warnings, one a line: "Palaverix.INI line N: <the line>: <what is
// wrong>". The server reads only the first kSettingsReadLimit bytes. A
// directory in "HTMLPath=" is looked up from the working directory.
std::vector<std::string> SettingsWarnings(std::string_view file);

inline constexpr size_t kSettingsReadLimit = 10240;

}  // namespace pvx
