// The live settings: what the operator's window holds and every procedure
// reads at the moment it needs it. A plain model, so the engine runs and is
// tested without a window; the window binds its controls to it both ways.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings_keys.h"

namespace pvx {

// A check box's value: 0 unchecked, 1 checked, 2 greyed.
enum class CheckState : int { kUnchecked = 0, kChecked = 1, kGreyed = 2 };

// The selected button of LogOption.
enum class LogChoice : int {
  kAllTransactions = 0,  // "Log All User Transactions"
  kUserCountsOnly = 1,   // "Log Only User Counts"
  kNoLogs = 2,           // "No Logs"
};

// The defaults of the keys, from their rows (base/settings_keys.h): an
// installed program (built with PALAVERIX_INSTALLED) finds the packaged
// templates, prints no visitor's address beside his name until the
// operator ticks the box, and shows the whole stored history on every chat
// page; a source build keeps the window's defaults.
constexpr CheckState DefaultCheck(std::string_view key) { return CheckState(DefaultOf(key)[0] - '0'); }
inline constexpr const char* kDefaultHeaderDir = DefaultOf("HTMLPath=");
inline constexpr CheckState kDefaultShowHostName = DefaultCheck("ShowHostName=");
inline constexpr CheckState kDefaultShowAllMessages = DefaultCheck("ShowAllMessages=");
inline constexpr CheckState kDefaultVirtualPrivateRooms = DefaultCheck("VirtualPrivateRooms=");
inline constexpr CheckState kDefaultShowMessageTimes = DefaultCheck("ShowMessageTimes=");

struct LiveSettings {
  std::vector<std::string> ForumsList{"Main Forum"};     // entry f = forum f
  std::vector<std::string> LoginFieldsList{"UserName"};  // entry 0 "UserName"
  std::string PortNumber = DefaultOf("PortNumber=");
  std::string LocalServer;
  std::string HeaderDir = kDefaultHeaderDir;
  std::string GMTAdjust = DefaultOf("GMTAdjust=");
  std::string xMaxMessages = DefaultOf("MaxMessages=");
  std::string xIdleLimit = DefaultOf("IdleLimit=");
  LogChoice LogOption = LogChoice::kNoLogs;  // the window's before loading; an absent key gives 0
  CheckState UseChatBox = DefaultCheck("ChatBox=");
  CheckState ShowAllMessages = kDefaultShowAllMessages;
  CheckState ShowHostName = kDefaultShowHostName;
  CheckState Beeper = DefaultCheck("Beeper");
  CheckState VirtualPrivateRooms = kDefaultVirtualPrivateRooms;
  CheckState FilterAllHTML = DefaultCheck("FilterAllHTML=");
  CheckState NoFilterIMG = DefaultCheck("NoFilterIMG=");
  CheckState NoFilterFONT = DefaultCheck("NoFilterFONT=");
  bool SHUTDOWN = false;  // menu "S&erver Shutdown"
  std::string AdminUserName = DefaultOf("AdminUserName");
  // Set in the settings file only, not in the window.
  std::string BindAddress;   // the one address to listen on; empty: every address
  std::string TrustedProxy;  // reverse proxies' addresses, separated by commas
  // Limits per visitor address, from the settings file only (the window
  // does not show them): the texts as read, empty when the file has no
  // such key (core/limits.h gives the defaults).
  std::string MaxVisitorsPerAddress;
  std::string MaxMessageLength;
  std::string MaxConnectionsPerAddress;
  std::string MaxUnknownIDsPerAddress;
  std::string MaxVisitorsPerNetwork;
  std::string MaxUnknownIDsPerSecond;
  std::string MaxPendingBytes;
  // The rules for visitors' messages (rules/post_rules.h), the same way.
  std::string MaxMessagesPerMinute;
  std::string MinSecondsBetweenMessages;
  std::string MaxLinksPerMessage;
  // The number of threads doing the sockets' system work, from the
  // settings file only: the text as read, empty when absent (IoThreadCount
  // in core/io_threads.h gives the number).
  std::string IoThreads;
  // Test-only, from the settings file only: a test lowers the connection
  // life and the sweep's period with them (core/test_timings.h), as the
  // texts read; empty when absent, for the real values.
  std::string TestConnectionLifeMs;
  std::string TestSweepPeriodMs;
  std::string TestSignInMinuteMs;
  std::string TestSampleMinuteMs;
  // The pages' Content-Security-Policy as the file gives it (core/
  // page_keys.h); an empty value, unlike an absent key, sends none.
  std::string ContentSecurityPolicy;
  // Seconds between the chat page script's refreshes, the text as read;
  // empty when absent (core/page_keys.h gives the number).
  std::string RefreshSeconds;
  // How long a waiting "Listen" is held, and how many are held at most,
  // the texts as read (core/page_keys.h gives the numbers).
  std::string WaitSeconds;
  std::string MaxWaitingListens;
  // Whether each message row carries the time it was stored.
  CheckState ShowMessageTimes = kDefaultShowMessageTimes;
  // The operator's console, from the settings file only, the texts as
  // read: the address and port it listens on, and the hash of its password
  // (base/secrets.h), empty when none is set, which keeps the console
  // closed.
  std::string OperatorAddress = DefaultOf("OperatorAddress=");
  std::string OperatorPort = DefaultOf("OperatorPort=");
  std::string OperatorPassword;
  // The proxies whose X-Forwarded-For the console believes, separated by
  // commas; empty: none (TrustedProxy= is the visitors' port's alone).
  std::string OperatorTrustedProxy;

  // The text of every other key (one without a field above), by its name
  // with its "=": what the file, the window or the console gave it. Read
  // it with SettingValue.
  std::map<std::string, std::string, std::less<>> values;
  // The keys the settings file named (with their "="), for the keys that
  // a save writes back where the file had them (Saved::kInFile,
  // kInFileOrChanged).
  std::set<std::string, std::less<>> inFile;
  bool InFile(std::string_view key) const { return inFile.count(key) > 0; }
};

// The text of `key`, a key without a field of LiveSettings: as given, or
// the row's default when nothing gave it.
inline std::string SettingValue(const LiveSettings& live, std::string_view key) {
  if (const auto it = live.values.find(key); it != live.values.end()) return it->second;
  const SettingsKey* row = FindSettingsKey(key);
  return row != nullptr ? DefaultText(*row) : std::string();
}

}  // namespace pvx
