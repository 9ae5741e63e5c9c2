#include "core/settings_file.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostics.h"
#include "base/files.h"
#include "core/limits.h"
#include "core/page_keys.h"
#include "core/post_rules.h"
#include "base/settings_format.h"
#include "base/settings_keys.h"
#include "core/socket_layer.h"
#include "base/text.h"

namespace pvx {

namespace {

constexpr size_t kReadLimit = kSettingsReadLimit;
// Read past kReadLimit for the warnings only, which show the line that the
// limit cuts.
constexpr size_t kCheckedLength = kReadLimit + 4096;
constexpr const char* kTitle = "Palaverix";

// Loading stops at the first of these per value; each is told to the
// operator with its number and description.
struct LoadError {
  int number;
  const char* description;
};
constexpr LoadError kPathAccess{75, kPathAccessError};
constexpr LoadError kTypeMismatch{13, kTypeMismatchError};
constexpr LoadError kOverflow{6, kOverflowError};
constexpr LoadError kSubscript{9, kSubscriptError};
constexpr LoadError kBadProperty{380, kBadPropertyError};

void Report(CoreState& st, const LoadError& e) {
  std::string text = "Error - Caught in 'LoadSettings' #";
  text += SignedField(e.number);
  text += " - ";
  text += e.description;
  st.host->Notice(text, kTitle, false);
}

enum class ReadResult { Read, Missing, Unreadable };

// Reads at most kCheckedLength bytes of the file into `text`.
ReadResult ReadHead(const char* name, std::string& text, int& error) {
  const FileStatus status = ReadFile(name, text, kCheckedLength);
  error = status.error;
  if (status.ok()) return ReadResult::Read;
  return status.error == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
}

// Creates the empty settings file, readable and writable by its owner only.
bool CreateEmpty(const char* name) { return WriteFile(name, "", WriteMode::NewOwnerOnly).ok(); }

// The value of `key` as the server reads it (base/settings_format.h);
// false when the key is not set.
bool FindValue(const std::string& t, std::string_view key, std::string& value) {
  std::optional<FoundSetting> found = FindSetting(t, key);
  if (!found) return false;
  value = std::move(found->value);
  return true;
}

// "Its number": the lenient reading, rounded; kOverflow outside 16 bits.
bool Number16(const std::string& text, int& out, CoreState& st) {
  const int64_t v = RoundEven(ReadNumber(text));
  if (v < -32768 || v > 32767) {
    Report(st, kOverflow);
    return false;
  }
  out = int(v);
  return true;
}

// True when the key is in the file, whether or not its value was valid.
bool ReadCheckBox(CoreState& st, const std::string& t, std::string_view key, CheckState& box) {
  std::string value;
  int n = 0;
  if (!FindValue(t, key, value)) return false;
  if (!Number16(value, n, st)) return true;
  if (n < 0 || n > 2) {
    Report(st, kBadProperty);
    return true;
  }
  box = CheckState(n);
  return true;
}

void ReadLogSettings(CoreState& st, const std::string& t) {
  std::string value;
  if (!FindValue(t, "LogSettings=", value)) {
    st.live.LogOption = LogChoice::kAllTransactions;
    return;
  }
  int n = 0;
  if (!Number16(value, n, st)) return;
  if (n < 0) {
    Report(st, kSubscript);
    return;
  }
  st.live.LogOption = n > 2 ? LogChoice::kAllTransactions : LogChoice(n);
}

void ReadSocketCount(CoreState& st, const std::string& t) {
  std::string value;
  int n = 0;
  if (!FindValue(t, "SocketCount=", value) || !Number16(value, n, st)) return;
  st.SocketCount = n < 1 ? 1 : n > kMaxSocketCount ? kMaxSocketCount : n;
}

// "MaxMessages=" and "IdleLimit=": the box takes the text, the variable
// follows the box, and then takes the value's number when the value is a
// number as a whole.
void ReadNumberBox(CoreState& st, const std::string& t, std::string_view key, std::string& box,
                   void (*follow)(CoreState&), int& variable) {
  std::string value;
  if (!FindValue(t, key, value)) return;
  box = value;
  follow(st);
  if (!IsWholeNumber(value)) {
    Report(st, kTypeMismatch);
    return;
  }
  int n = 0;
  if (Number16(value, n, st)) variable = n;
}

void ReadText(const std::string& t, std::string_view key, std::string& box) {
  std::string value;
  if (FindValue(t, key, value)) box = value;
}

// Calls apply(NNN, value) for every line of `prefix` in `t`, in file order.
template <typename Apply>
void ScanNumbered(const std::string& t, std::string_view prefix, Apply apply) {
  for (const FoundSetting& line : FindNumberedSettings(t, prefix)) apply(line.number, line.value);
}

// The forum index NNN of a numbered key; false (reported) outside the tables.
bool ForumIndex(CoreState& st, const std::string& number, int& index) {
  int n = 0;
  if (!Number16(number, n, st)) return false;
  if (n < 0 || n > st.MaxForums || size_t(n) >= st.ForumMax.size() ||
      size_t(n) >= st.ForumPasswords.size()) {
    Report(st, kSubscript);
    return false;
  }
  index = n;
  return true;
}

void ReadNumberedKeys(CoreState& st, const std::string& t) {
  bool forumsDropped = false;
  ScanNumbered(t, "Forum#", [&](const std::string&, const std::string& value) {
    if (st.live.ForumsList.size() > size_t(st.MaxForums)) {
      forumsDropped = true;
      return;
    }
    st.live.ForumsList.push_back(value);
  });
  if (forumsDropped)
    st.host->Notice(std::string(kSettingsFileName) + " names more forums than the server holds; only the first " +
                        std::to_string(st.MaxForums + 1) + " forums were loaded.",
                    kTitle, true);

  ScanNumbered(t, "ForumMax#", [&](const std::string& number, const std::string& value) {
    int index = 0, n = 0;
    if (!ForumIndex(st, number, index) || !Number16(value, n, st)) return;
    st.ForumMax.at(index) = n;
  });
  ScanNumbered(t, "ForumPassword#", [&](const std::string& number, const std::string& value) {
    int index = 0;
    if (ForumIndex(st, number, index)) st.ForumPasswords.at(index) = value;
  });
  ScanNumbered(t, "LoginField#", [&](const std::string&, const std::string& value) {
    st.live.LoginFieldsList.push_back(TrimSpaces(value));
  });
}

std::string ErrorText(int error) { return std::strerror(error); }

// Milliseconds as seconds: "1", "0.5", "1.25".
std::string SecondsText(uint32_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 == 0) return text;
  std::string fraction = ZeroPad(ms % 1000, 3);
  while (fraction.back() == '0') fraction.pop_back();
  return text + "." + fraction;
}

}  // namespace

// The box takes no more than MaxMessageLength characters, as the server
// counts them; without the limit it carries none.
std::string ChatBoxHolding(const CoreState& st, std::string_view escaped) {
  const int limit = MaxMessageLength(st);
  if (st.live.UseChatBox == CheckState::kChecked) {
    std::string box = "<TEXTAREA name=Message cols=40 rows=2 wrap=virtual";
    if (limit != INT_MAX) box.append(" maxlength=").append(std::to_string(limit));
    return box.append(">").append(escaped).append("</textarea>");
  }
  std::string s = "<INPUT NAME=";
  s.append(1, Quote).append("Message").append(1, Quote);
  s.append(" SIZE=").append(1, Quote).append("28").append(1, Quote);
  if (limit != INT_MAX) s.append(" MAXLENGTH=").append(1, Quote).append(std::to_string(limit)).append(1, Quote);
  s.append(" VALUE=").append(1, Quote).append(escaped).append(1, Quote).append(">");
  return s;
}

void BuildChatBoxInput(CoreState& st) { st.ChatBoxInput = ChatBoxHolding(st, {}); }

void LoadSettings(CoreState& st, FirstStart firstStart) {
  st.ForumMax.assign(size_t(st.MaxForums) + 1, 0);
  st.ForumPasswords.assign(size_t(st.MaxForums) + 1, std::string());

  std::string t;
  int error = 0;
  bool readable = true;
  bool seed = false;
  switch (ReadHead(kSettingsFileName, t, error)) {
    case ReadResult::Read:
      for (const std::string& warning : SettingsWarnings(t)) st.host->Warning(warning);
      if (t.size() > kReadLimit) t.resize(kReadLimit);
      break;
    case ReadResult::Missing:
      if (firstStart == FirstStart::kEveryKey) {
        seed = true;  // written below, once every setting has its default
      } else if (!CreateEmpty(kSettingsFileName)) {
        Report(st, kPathAccess);
      }
      break;
    case ReadResult::Unreadable:
      readable = false;
      st.host->Notice(std::string(kSettingsFileName) + " could not be read (" + ErrorText(error) +
                          "); the server runs with its default settings.",
                      kTitle, true);
      break;
  }

  st.live.LoginFieldsList.assign(1, "UserName");

  if (readable) {
    ReadLogSettings(st, t);
    ReadCheckBox(st, t, "ChatBox=", st.live.UseChatBox);
    ReadSocketCount(st, t);
    ReadCheckBox(st, t, "FilterAllHTML=", st.live.FilterAllHTML);
    ReadCheckBox(st, t, "NoFilterIMG=", st.live.NoFilterIMG);
    ReadCheckBox(st, t, "NoFilterFONT=", st.live.NoFilterFONT);
    ReadText(t, "PortNumber=", st.live.PortNumber);
    ReadNumberBox(st, t, "MaxMessages=", st.live.xMaxMessages, FollowMaxMessagesBox, st.MaxMessages);
  }
  if (st.MaxMessages < 1) {
    st.MaxMessages = 25;
    st.live.xMaxMessages = "25";
  }
  if (readable) {
    ReadText(t, "HTMLPath=", st.live.HeaderDir);
    ReadText(t, "LocalServerName=", st.live.LocalServer);
    ReadCheckBox(st, t, "ShowHostName=", st.live.ShowHostName);
    if (std::string value; !FindValue(t, "IdleLimit=", value)) {
      st.live.xIdleLimit = "120";
      st.IdleLimit = 120;
    } else {
      ReadNumberBox(st, t, "IdleLimit=", st.live.xIdleLimit, FollowIdleLimitBox, st.IdleLimit);
    }
    ReadText(t, "GMTAdjust=", st.live.GMTAdjust);
    ReadText(t, "BindAddress=", st.live.BindAddress);
    ReadText(t, "TrustedProxy=", st.live.TrustedProxy);
    ReadText(t, "MaxVisitorsPerAddress=", st.live.MaxVisitorsPerAddress);
    ReadText(t, "MaxMessageLength=", st.live.MaxMessageLength);
    ReadText(t, "MaxConnectionsPerAddress=", st.live.MaxConnectionsPerAddress);
    ReadText(t, "MaxUnknownIDsPerAddress=", st.live.MaxUnknownIDsPerAddress);
    ReadText(t, "MaxVisitorsPerNetwork=", st.live.MaxVisitorsPerNetwork);
    ReadText(t, "MaxUnknownIDsPerSecond=", st.live.MaxUnknownIDsPerSecond);
    ReadText(t, "MaxPendingBytes=", st.live.MaxPendingBytes);
    ReadText(t, "MaxMessagesPerMinute=", st.live.MaxMessagesPerMinute);
    ReadText(t, "MaxMessagesPerMinutePerAddress=", st.live.MaxMessagesPerMinutePerAddress);
    ReadText(t, "MinSecondsBetweenMessages=", st.live.MinSecondsBetweenMessages);
    ReadText(t, "MaxLinksPerMessage=", st.live.MaxLinksPerMessage);
    ReadText(t, "IoThreads=", st.live.IoThreads);
    ReadText(t, "TestConnectionLifeMs=", st.live.TestConnectionLifeMs);
    ReadText(t, "TestSweepPeriodMs=", st.live.TestSweepPeriodMs);
    ReadText(t, "TestSignInMinuteMs=", st.live.TestSignInMinuteMs);
    st.live.ShowAllMessagesInFile = ReadCheckBox(st, t, "ShowAllMessages=", st.live.ShowAllMessages);
    st.live.VirtualPrivateRoomsInFile =
        ReadCheckBox(st, t, "VirtualPrivateRooms=", st.live.VirtualPrivateRooms);
    ReadText(t, "RefreshSeconds=", st.live.RefreshSeconds);
    st.live.ContentSecurityPolicyInFile =
        FindValue(t, "ContentSecurityPolicy=", st.live.ContentSecurityPolicy);
    st.live.OperatorAddressInFile = FindValue(t, "OperatorAddress=", st.live.OperatorAddress);
    st.live.OperatorPortInFile = FindValue(t, "OperatorPort=", st.live.OperatorPort);
    ReadText(t, "OperatorPassword=", st.live.OperatorPassword);
    ReadText(t, "OperatorTrustedProxy=", st.live.OperatorTrustedProxy);
    ReadNumberedKeys(st, t);
  }
  if (seed) {
    // A file for an operator without a window: every key with its value,
    // no logs of visitors' addresses, times in GMT.
    st.live.LogOption = LogChoice::kNoLogs;
    st.live.GMTAdjust = "+0000";
    st.live.MaxVisitorsPerAddress = std::to_string(kDefaultMaxVisitorsPerAddress);
    st.live.MaxMessageLength = std::to_string(kDefaultMaxMessageLength);
    st.live.MaxConnectionsPerAddress = std::to_string(kDefaultMaxConnectionsPerAddress);
    st.live.MaxUnknownIDsPerAddress = std::to_string(kDefaultMaxUnknownIDsPerAddress);
    st.live.MaxVisitorsPerNetwork = std::to_string(kDefaultMaxVisitorsPerNetwork);
    st.live.MaxUnknownIDsPerSecond = std::to_string(kDefaultMaxUnknownIDsPerSecond);
    st.live.MaxPendingBytes = std::to_string(kDefaultMaxPendingBytes);
    st.live.MaxMessagesPerMinute = std::to_string(kDefaultMaxMessagesPerMinute);
    st.live.MaxMessagesPerMinutePerAddress = std::to_string(kDefaultMaxMessagesPerMinutePerAddress);
    st.live.MinSecondsBetweenMessages = SecondsText(kDefaultMinMsBetweenMessages);
    st.live.MaxLinksPerMessage = std::to_string(kDefaultMaxLinksPerMessage);
    st.live.RefreshSeconds = std::to_string(kDefaultRefreshSeconds);
    st.live.ContentSecurityPolicy = kDefaultContentSecurityPolicy;
    st.live.ContentSecurityPolicyInFile = true;
    // The maximum that initialisation gives "Main Forum", rather than the 0
    // that stands for it.
    if (st.ForumMax.at(0) == 0) st.ForumMax.at(0) = 20;
    SaveSettings(st, FileOnlyKeys::kEvery);
  }

  BuildChatBoxInput(st);
  st.host->SettingsChanged();
}

namespace {

// `operatorPassword` is the hash to write as "OperatorPassword=".
std::string SettingsText(const CoreState& st, FileOnlyKeys fileOnly, const std::string& operatorPassword) {
  const bool every = fileOnly == FileOnlyKeys::kEvery;
  const LiveSettings& l = st.live;
  std::string f;
  auto line = [&f](std::string_view a, std::string_view b = {}) {
    f.append(a).append(b).append(CrLf);
  };
  line("[Palaverix]");
  line("LogSettings=", std::to_string(int(l.LogOption)));
  line("PortNumber=", TrimSpaces(l.PortNumber));
  line("MaxMessages=", std::to_string(st.MaxMessages));
  line("HTMLPath=", TrimSpaces(l.HeaderDir));
  line("LocalServerName=", TrimSpaces(l.LocalServer));
  line("ShowHostName=", SignedField(int(l.ShowHostName)));
  line("IdleLimit=", std::to_string(st.IdleLimit));
  line("GMTAdjust=", TrimSpaces(l.GMTAdjust));
  line("ChatBox=", std::to_string(int(l.UseChatBox)));
  line("SocketCount=", std::to_string(st.SocketCount));
  line("FilterAllHTML=", std::to_string(int(l.FilterAllHTML)));
  line("NoFilterIMG=", std::to_string(int(l.NoFilterIMG)));
  line("NoFilterFONT=", std::to_string(int(l.NoFilterFONT)));
  // Written only when set (or when every key is asked for), so that a file
  // without them is saved as before.
  auto lineIfSet = [&line, every](std::string_view key, const std::string& value) {
    if (every || !TrimSpaces(value).empty()) line(key, TrimSpaces(value));
  };
  lineIfSet("BindAddress=", l.BindAddress);
  lineIfSet("TrustedProxy=", l.TrustedProxy);
  // The limits per address, only where the file set them.
  lineIfSet("MaxVisitorsPerAddress=", l.MaxVisitorsPerAddress);
  lineIfSet("MaxMessageLength=", l.MaxMessageLength);
  lineIfSet("MaxConnectionsPerAddress=", l.MaxConnectionsPerAddress);
  lineIfSet("MaxUnknownIDsPerAddress=", l.MaxUnknownIDsPerAddress);
  lineIfSet("MaxVisitorsPerNetwork=", l.MaxVisitorsPerNetwork);
  lineIfSet("MaxUnknownIDsPerSecond=", l.MaxUnknownIDsPerSecond);
  lineIfSet("MaxPendingBytes=", l.MaxPendingBytes);
  lineIfSet("MaxMessagesPerMinute=", l.MaxMessagesPerMinute);
  lineIfSet("MaxMessagesPerMinutePerAddress=", l.MaxMessagesPerMinutePerAddress);
  lineIfSet("MinSecondsBetweenMessages=", l.MinSecondsBetweenMessages);
  lineIfSet("MaxLinksPerMessage=", l.MaxLinksPerMessage);
  lineIfSet("IoThreads=", l.IoThreads);
  // The window's two message options, where the file had them or the
  // operator changed them from their defaults.
  if (every || l.ShowAllMessagesInFile || l.ShowAllMessages != kDefaultShowAllMessages)
    line("ShowAllMessages=", std::to_string(int(l.ShowAllMessages)));
  if (every || l.VirtualPrivateRoomsInFile || l.VirtualPrivateRooms != kDefaultVirtualPrivateRooms)
    line("VirtualPrivateRooms=", std::to_string(int(l.VirtualPrivateRooms)));
  lineIfSet("RefreshSeconds=", l.RefreshSeconds);
  // Where the file had it, even empty: an empty policy sends none.
  if (every || l.ContentSecurityPolicyInFile) line("ContentSecurityPolicy=", TrimSpaces(l.ContentSecurityPolicy));
  const LiveSettings defaults;
  if (every || l.OperatorAddressInFile || l.OperatorAddress != defaults.OperatorAddress)
    line("OperatorAddress=", TrimSpaces(l.OperatorAddress));
  if (every || l.OperatorPortInFile || l.OperatorPort != defaults.OperatorPort)
    line("OperatorPort=", TrimSpaces(l.OperatorPort));
  lineIfSet("OperatorPassword=", operatorPassword);
  lineIfSet("OperatorTrustedProxy=", l.OperatorTrustedProxy);
  // The test-only keys only where set, even when every key is asked for.
  auto lineIfGiven = [&line](std::string_view key, const std::string& value) {
    if (!TrimSpaces(value).empty()) line(key, TrimSpaces(value));
  };
  lineIfGiven("TestConnectionLifeMs=", l.TestConnectionLifeMs);
  lineIfGiven("TestSweepPeriodMs=", l.TestSweepPeriodMs);
  lineIfGiven("TestSignInMinuteMs=", l.TestSignInMinuteMs);

  auto maxOf = [&st](size_t i) { return i < st.ForumMax.size() ? st.ForumMax[i] : 0; };
  auto passwordOf = [&st](size_t i) {
    return i < st.ForumPasswords.size() ? st.ForumPasswords[i] : std::string();
  };
  line("[Forums]");
  line("ForumMax#000=", ZeroPad(maxOf(0), 3));
  line("ForumPassword#000=", passwordOf(0));
  for (size_t i = 1; i < l.ForumsList.size(); ++i) {
    const std::string nnn = ZeroPad(int64_t(i), 3);
    line("Forum#" + nnn + "=", TrimSpaces(l.ForumsList[i]));
    line("ForumMax#" + nnn + "=", ZeroPad(maxOf(i), 3));
    line("ForumPassword#" + nnn + "=", passwordOf(i));
  }
  line("[LoginFields]");
  for (size_t i = 1; i < l.LoginFieldsList.size(); ++i)
    line("LoginField#" + ZeroPad(int64_t(i), 3) + "=", TrimSpaces(l.LoginFieldsList[i]));
  return f;
}

}  // namespace

FileStatus CheckSettingsFile(std::vector<std::string>& warnings) {
  std::string text;
  const FileStatus status = ReadFile(kSettingsFileName, text, kCheckedLength);
  warnings = status.ok() ? SettingsWarnings(text) : std::vector<std::string>();
  return status;
}

bool SaveSettings(CoreState& st, FileOnlyKeys fileOnly) {
  // The new file is written beside the old one and renamed over it, so a
  // failure at any point leaves the old file whole. The temporary is
  // owner-only: it holds the forum passwords too.
  //
  // The hash of the operator's password is the file's own where the file
  // can be read: "palaverix --set-operator-password" may have written a
  // new one since the start, and a save must not put the old one back.
  std::string hash = st.live.OperatorPassword;
  if (std::string old; ReadFile(kSettingsFileName, old, kReadLimit).ok()) {
    hash.clear();
    FindValue(old, "OperatorPassword=", hash);
  }
  const FileStatus status = ReplaceFile(kSettingsFileName, SettingsText(st, fileOnly, hash));
  if (!status.ok()) {
    st.host->Notice("The settings could not be saved to " + std::string(kSettingsFileName) + " (" +
                        status.Text() + "); the file was left as it was.",
                    kTitle, true);
    return false;
  }
  return true;
}

}  // namespace pvx
