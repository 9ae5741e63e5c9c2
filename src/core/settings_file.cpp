#include "core/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostics.h"
#include "base/files.h"
#include "core/limits.h"
#include "core/page_keys.h"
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

// Told to the operator with its number and description.
struct LoadError {
  int number;
  const char* description;
};
constexpr LoadError kPathAccess{75, kPathAccessError};

void Report(CoreState& st, const LoadError& e) {
  std::string text = "Error - Caught in 'LoadSettings' #";
  text += SignedField(e.number);
  text += " - ";
  text += e.description;
  st.host->Notice(text, kTitle, false);
}

enum class ReadResult { Read, Missing, Unreadable };

// Reads at most kCheckedLength bytes of the file into `text`; `status`
// says why it could not.
ReadResult ReadHead(const char* name, std::string& text, Status& status) {
  status = ReadFile(name, text, kCheckedLength);
  if (status.ok()) return ReadResult::Read;
  return status.error == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
}

// Creates the empty settings file, readable and writable by its owner only.
Status CreateEmpty(const char* name) { return WriteFile(name, "", WriteMode::NewOwnerOnly); }

// The value of `key` as the server reads it (base/settings_format.h);
// false when the key is not set.
bool FindValue(const std::string& t, std::string_view key, std::string& value) {
  std::optional<FoundSetting> found = FindSetting(t, key);
  if (!found) return false;
  value = std::move(found->value);
  return true;
}

// "Its number": the lenient reading, rounded, held to 16 bits.
int Number16(std::string_view text) {
  const int64_t v = RoundEven(ReadNumber(std::string(text)));
  return v < -32768 ? -32768 : v > 32767 ? 32767 : int(v);
}

// The keys whose value lives in a typed field rather than in
// LiveSettings::values, and how their text maps onto it. A value reaching
// these has passed its row's check.
enum class Kind {
  kText,         // a text field
  kCheck,        // a check box's state
  kLog,          // the LogOption buttons
  kMaxMessages,  // xMaxMessages, MaxMessages following it
  kIdleLimit,    // xIdleLimit, IdleLimit following it
  kSocketCount,  // CoreState::SocketCount
};
struct Bound {
  std::string_view name;
  Kind kind;
  std::string LiveSettings::*text = nullptr;
  CheckState LiveSettings::*check = nullptr;
  bool signedField = false;  // saved as " 0" / " 1", a space after "="
};
constexpr Bound kBound[] = {
    {"LogSettings=", Kind::kLog},
    {"PortNumber=", Kind::kText, &LiveSettings::PortNumber},
    {"MaxMessages=", Kind::kMaxMessages, &LiveSettings::xMaxMessages},
    {"HTMLPath=", Kind::kText, &LiveSettings::HeaderDir},
    {"LocalServerName=", Kind::kText, &LiveSettings::LocalServer},
    {"ShowHostName=", Kind::kCheck, nullptr, &LiveSettings::ShowHostName, true},
    {"IdleLimit=", Kind::kIdleLimit, &LiveSettings::xIdleLimit},
    {"GMTAdjust=", Kind::kText, &LiveSettings::GMTAdjust},
    {"ChatBox=", Kind::kCheck, nullptr, &LiveSettings::UseChatBox},
    {"SocketCount=", Kind::kSocketCount},
    {"FilterAllHTML=", Kind::kCheck, nullptr, &LiveSettings::FilterAllHTML},
    {"NoFilterIMG=", Kind::kCheck, nullptr, &LiveSettings::NoFilterIMG},
    {"NoFilterFONT=", Kind::kCheck, nullptr, &LiveSettings::NoFilterFONT},
    {"BindAddress=", Kind::kText, &LiveSettings::BindAddress},
    {"TrustedProxy=", Kind::kText, &LiveSettings::TrustedProxy},
    {"MaxVisitorsPerAddress=", Kind::kText, &LiveSettings::MaxVisitorsPerAddress},
    {"MaxMessageLength=", Kind::kText, &LiveSettings::MaxMessageLength},
    {"MaxConnectionsPerAddress=", Kind::kText, &LiveSettings::MaxConnectionsPerAddress},
    {"MaxUnknownIDsPerAddress=", Kind::kText, &LiveSettings::MaxUnknownIDsPerAddress},
    {"MaxVisitorsPerNetwork=", Kind::kText, &LiveSettings::MaxVisitorsPerNetwork},
    {"MaxUnknownIDsPerSecond=", Kind::kText, &LiveSettings::MaxUnknownIDsPerSecond},
    {"MaxPendingBytes=", Kind::kText, &LiveSettings::MaxPendingBytes},
    {"MaxMessagesPerMinute=", Kind::kText, &LiveSettings::MaxMessagesPerMinute},
    {"MinSecondsBetweenMessages=", Kind::kText, &LiveSettings::MinSecondsBetweenMessages},
    {"MaxLinksPerMessage=", Kind::kText, &LiveSettings::MaxLinksPerMessage},
    {"IoThreads=", Kind::kText, &LiveSettings::IoThreads},
    {"ShowAllMessages=", Kind::kCheck, nullptr, &LiveSettings::ShowAllMessages},
    {"VirtualPrivateRooms=", Kind::kCheck, nullptr, &LiveSettings::VirtualPrivateRooms},
    {"RefreshSeconds=", Kind::kText, &LiveSettings::RefreshSeconds},
    {"WaitSeconds=", Kind::kText, &LiveSettings::WaitSeconds},
    {"MaxWaitingListens=", Kind::kText, &LiveSettings::MaxWaitingListens},
    {"ShowMessageTimes=", Kind::kCheck, nullptr, &LiveSettings::ShowMessageTimes},
    {"ContentSecurityPolicy=", Kind::kText, &LiveSettings::ContentSecurityPolicy},
    {"OperatorAddress=", Kind::kText, &LiveSettings::OperatorAddress},
    {"OperatorPort=", Kind::kText, &LiveSettings::OperatorPort},
    {"OperatorPassword=", Kind::kText, &LiveSettings::OperatorPassword},
    {"OperatorTrustedProxy=", Kind::kText, &LiveSettings::OperatorTrustedProxy},
    {"TestConnectionLifeMs=", Kind::kText, &LiveSettings::TestConnectionLifeMs},
    {"TestSweepPeriodMs=", Kind::kText, &LiveSettings::TestSweepPeriodMs},
    {"TestSignInMinuteMs=", Kind::kText, &LiveSettings::TestSignInMinuteMs},
    {"TestSampleMinuteMs=", Kind::kText, &LiveSettings::TestSampleMinuteMs},
    {"Beeper", Kind::kCheck, nullptr, &LiveSettings::Beeper},
    {"AdminUserName", Kind::kText, &LiveSettings::AdminUserName},
};

constexpr bool EveryBoundKeyHasARow() {
  for (const Bound& b : kBound) {
    bool found = false;
    for (const SettingsKey& key : kSettingsKeys) found = found || key.name == b.name;
    if (!found) return false;
  }
  return true;
}
static_assert(EveryBoundKeyHasARow(), "a key bound to a field has no row in kSettingsKeys");

const Bound* BoundOf(std::string_view name) {
  for (const Bound& b : kBound) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

// The text a save writes for a plain key.
std::string SavedText(const CoreState& st, const SettingsKey& key) {
  const Bound* b = BoundOf(key.name);
  if (b == nullptr) return TrimSpaces(SettingValue(st.live, key.name));
  switch (b->kind) {
    case Kind::kCheck: {
      const int state = int(st.live.*b->check);
      return b->signedField ? SignedField(state) : std::to_string(state);
    }
    case Kind::kMaxMessages: return std::to_string(st.MaxMessages);
    case Kind::kIdleLimit: return std::to_string(st.IdleLimit);
    default: return TrimSpaces(SettingText(st, key));
  }
}

// Applies the plain keys of `t` (the file's text read), each one the file
// sets with a value of its row's form; any other keeps its default. The
// warnings have told what is wrong.
void ReadPlainKeys(CoreState& st, const std::string& t) {
  for (const SettingsKey& key : SettingsKeys()) {
    if (key.numbered() || !key.inFile) continue;
    std::string value;
    const bool found = FindValue(t, key.name, value);
    if (found) st.live.inFile.emplace(key.name);
    const bool good = found && (key.startRefuses || SettingProblem(key, value).empty());
    StoreSetting(st, key, good ? value : std::string(DefaultText(key)));
  }
  // MaxMessages below 1 becomes 25; the box shows it.
  if (st.MaxMessages < 1) {
    st.MaxMessages = 25;
    st.live.xMaxMessages = "25";
  }
}

// Calls apply(NNN, value) for every line of `prefix` in `t`, in file order,
// whose value is of the family's form.
template <typename Apply>
void ScanNumbered(const std::string& t, std::string_view prefix, Apply apply) {
  const SettingsKey* row = FindSettingsKey(prefix);
  for (const FoundSetting& line : FindNumberedSettings(t, prefix)) {
    if (row == nullptr || SettingProblem(*row, line.value).empty()) apply(line.number, line.value);
  }
}

// The forum index NNN of a numbered key; false outside the tables (the
// warnings tell it).
bool ForumIndex(CoreState& st, const std::string& number, int& index) {
  if (!IsWholeNumber(number)) return false;
  const int n = Number16(number);
  if (n < 0 || n > st.MaxForums || size_t(n) >= st.ForumMax.size() || size_t(n) >= st.ForumPasswords.size()) {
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
    int index = 0;
    if (ForumIndex(st, number, index)) st.ForumMax.at(index) = Number16(value);
  });
  ScanNumbered(t, "ForumPassword#", [&](const std::string& number, const std::string& value) {
    int index = 0;
    if (ForumIndex(st, number, index)) st.ForumPasswords.at(index) = value;
  });
  ScanNumbered(t, "LoginField#", [&](const std::string&, const std::string& value) {
    st.live.LoginFieldsList.push_back(TrimSpaces(value));
  });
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

std::string SettingText(const CoreState& st, const SettingsKey& key) {
  const Bound* b = BoundOf(key.name);
  if (b == nullptr) return SettingValue(st.live, key.name);
  switch (b->kind) {
    case Kind::kText:
    case Kind::kMaxMessages:
    case Kind::kIdleLimit: return st.live.*b->text;
    case Kind::kCheck: return std::to_string(int(st.live.*b->check));
    case Kind::kLog: return std::to_string(int(st.live.LogOption));
    case Kind::kSocketCount: return std::to_string(st.SocketCount);
  }
  return {};
}

void StoreSetting(CoreState& st, const SettingsKey& key, const std::string& value) {
  const Bound* b = BoundOf(key.name);
  if (b == nullptr) {
    st.live.values[std::string(key.name)] = value;
    return;
  }
  switch (b->kind) {
    case Kind::kText: st.live.*b->text = value; break;
    case Kind::kCheck: st.live.*b->check = CheckState(std::clamp(Number16(value), 0, 2)); break;
    case Kind::kLog: st.live.LogOption = LogChoice(std::clamp(Number16(value), 0, 2)); break;
    case Kind::kMaxMessages:
      st.live.xMaxMessages = value;
      FollowMaxMessagesBox(st);
      break;
    case Kind::kIdleLimit:
      st.live.xIdleLimit = value;
      FollowIdleLimitBox(st);
      break;
    case Kind::kSocketCount: st.SocketCount = std::clamp(Number16(value), 1, kMaxSocketCount); break;
  }
}

void LoadSettings(CoreState& st, FirstStart firstStart) {
  st.ForumMax.assign(size_t(st.MaxForums) + 1, 0);
  st.ForumPasswords.assign(size_t(st.MaxForums) + 1, std::string());

  std::string t;
  Status read;
  bool readable = true;
  bool seed = false;
  switch (ReadHead(kSettingsFileName, t, read)) {
    case ReadResult::Read:
      for (const std::string& warning : SettingsWarnings(t)) st.host->Warning(warning);
      if (t.size() > kReadLimit) t.resize(kReadLimit);
      break;
    case ReadResult::Missing:
      if (firstStart == FirstStart::kEveryKey) {
        seed = true;  // written below, once every setting has its default
      } else if (!CreateEmpty(kSettingsFileName).ok()) {
        // Told by its number, as every error of the load is; the cause
        // stays with the system.
        Report(st, kPathAccess);
      }
      break;
    case ReadResult::Unreadable:
      readable = false;
      st.host->Notice(std::string(kSettingsFileName) + " could not be read (" + read.Text() +
                          "); the server runs with its default settings.",
                      kTitle, true);
      break;
  }

  st.live.LoginFieldsList.assign(1, "UserName");
  st.live.inFile.clear();
  // A file that cannot be read leaves the window's settings as they are.
  if (readable) {
    ReadPlainKeys(st, t);
    ReadNumberedKeys(st, t);
  }
  if (seed) {
    // A file for an operator without a window: every key with its value,
    // no logs of visitors' addresses, times in GMT, the limits written out.
    for (const SettingsKey& key : SettingsKeys()) {
      if (key.numbered() || !key.inFile || key.seeded == nullptr) continue;
      StoreSetting(st, key, DefaultText(key, true));
      st.live.inFile.emplace(key.name);
    }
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
  for (const SettingsKey& key : SettingsKeys()) {
    if (key.numbered() || !key.inFile) continue;
    const std::string value = key.name == "OperatorPassword=" ? TrimSpaces(operatorPassword) : SavedText(st, key);
    bool write = false;
    switch (key.saved) {
      case Saved::kAlways: write = true; break;
      case Saved::kWhenSet: write = every || !value.empty(); break;
      case Saved::kInFileOrChanged:
        write = every || l.InFile(key.name) || SettingText(st, key) != DefaultText(key);
        break;
      case Saved::kInFile: write = every || l.InFile(key.name); break;
      case Saved::kWhenGiven: write = !value.empty(); break;
      case Saved::kNever:
      case Saved::kFamily: break;
    }
    if (write) line(key.name, value);
  }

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

Status CheckSettingsFile(std::vector<std::string>& warnings) {
  std::string text;
  const Status status = ReadFile(kSettingsFileName, text, kCheckedLength);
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
  const Status status = ReplaceFile(kSettingsFileName, SettingsText(st, fileOnly, hash));
  if (!status.ok()) {
    st.host->Notice("The settings could not be saved to " + std::string(kSettingsFileName) + " (" +
                        status.Text() + "); the file was left as it was.",
                    kTitle, true);
    return false;
  }
  return true;
}

}  // namespace pvx
