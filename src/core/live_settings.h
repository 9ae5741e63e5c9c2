// The live settings: what the operator's window holds and every procedure
// reads at the moment it needs it. A plain model, so the engine runs and is
// tested without a window; the window binds its controls to it both ways.
#pragma once

#include <string>
#include <vector>

namespace pvx {

// A check box's value: 0 unchecked, 1 checked, 2 greyed.
enum class CheckState : int { kUnchecked = 0, kChecked = 1, kGreyed = 2 };

// The selected button of LogOption.
enum class LogChoice : int {
  kAllTransactions = 0,  // "Log All User Transactions"
  kUserCountsOnly = 1,   // "Log Only User Counts"
  kNoLogs = 2,           // "No Logs"
};

// An installed program (built with PALAVERIX_INSTALLED) finds the packaged
// templates, prints no visitor's address beside his name until the
// operator ticks the box, and shows the whole stored history on every chat
// page; a source build keeps the window's defaults.
#ifdef PALAVERIX_INSTALLED
inline constexpr char kDefaultHeaderDir[] = "\\usr\\share\\palaverix\\templates\\";
inline constexpr CheckState kDefaultShowHostName = CheckState::kUnchecked;
inline constexpr CheckState kDefaultShowAllMessages = CheckState::kChecked;
#else
inline constexpr char kDefaultHeaderDir[] = "\\";
inline constexpr CheckState kDefaultShowHostName = CheckState::kChecked;
inline constexpr CheckState kDefaultShowAllMessages = CheckState::kUnchecked;
#endif
inline constexpr CheckState kDefaultVirtualPrivateRooms = CheckState::kChecked;

struct LiveSettings {
  std::vector<std::string> ForumsList{"Main Forum"};     // entry f = forum f
  std::vector<std::string> LoginFieldsList{"UserName"};  // entry 0 "UserName"
  std::string PortNumber = "8001";
  std::string LocalServer;
  std::string HeaderDir = kDefaultHeaderDir;
  std::string GMTAdjust = "-0600";
  std::string xMaxMessages = "25";
  std::string xIdleLimit = "120";
  LogChoice LogOption = LogChoice::kNoLogs;
  CheckState UseChatBox = CheckState::kUnchecked;
  CheckState ShowAllMessages = kDefaultShowAllMessages;
  CheckState ShowHostName = kDefaultShowHostName;
  CheckState Beeper = CheckState::kUnchecked;
  CheckState VirtualPrivateRooms = kDefaultVirtualPrivateRooms;
  CheckState FilterAllHTML = CheckState::kUnchecked;
  CheckState NoFilterIMG = CheckState::kUnchecked;
  CheckState NoFilterFONT = CheckState::kUnchecked;
  bool SHUTDOWN = false;  // menu "S&erver Shutdown"
  std::string AdminUserName = "Administrator";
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
  // The rules for visitors' messages (core/post_rules.h), the same way.
  std::string MaxMessagesPerMinute;
  std::string MaxMessagesPerMinutePerAddress;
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
  // Whether the settings file named "ShowAllMessages=" and
  // "VirtualPrivateRooms=": a save writes each back when the file had it
  // or its box differs from the default, so a file without them is saved
  // as before.
  bool ShowAllMessagesInFile = false;
  bool VirtualPrivateRoomsInFile = false;
  // The pages' Content-Security-Policy as the file gives it (core/
  // page_keys.h); an empty value, unlike an absent key, sends none.
  std::string ContentSecurityPolicy;
  bool ContentSecurityPolicyInFile = false;
  // Seconds between the chat page script's refreshes, the text as read;
  // empty when absent (core/page_keys.h gives the number).
  std::string RefreshSeconds;
  // The operator's console, from the settings file only, the texts as
  // read: the address and port it listens on, and the hash of its password
  // (base/secrets.h), empty when none is set, which keeps the console
  // closed. A save writes the address and the port back when the file had
  // them or they differ from the defaults, the hash whenever it is set.
  std::string OperatorAddress = "127.0.0.1";
  std::string OperatorPort = "8002";
  std::string OperatorPassword;
  // The proxies whose X-Forwarded-For the console believes, separated by
  // commas; empty: none (TrustedProxy= is the visitors' port's alone).
  std::string OperatorTrustedProxy;
  bool OperatorAddressInFile = false;
  bool OperatorPortInFile = false;
};

}  // namespace pvx
