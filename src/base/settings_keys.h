// The keys of "Palaverix.INI", one row each: the one place that holds a
// key's name, the form and range of its value, its default, where the
// operator sees it and when a save writes it. Every door goes through the
// row: LoadSettings reads and checks by it, SettingsWarnings (and so
// --check-settings) tells what the row refuses, SaveSettings writes by it,
// and the window's controls and the console's Settings form are made and
// checked from it (chat/operator_commands.h, SetLiveSetting). A value that
// is not of its row's form never takes effect: the file's keeps the
// default and is told by line, the window's and the console's are refused
// with SettingProblem's words.
//
// To add a key:
//
// 1. Add one row to kSettingsKeys below, where a save is to write it (the
//    rows' order is the order of the saved file, and of the window's and
//    the console's controls on a tab). A limit of the file alone, empty for
//    its built-in number:
//
//      {.name = "WaitSeconds=", .form = ValueForm::kNumberOrNone, .most = 3600,
//       .seeded = "30"},
//
//    a check box of the window's "Options" tab and the console's form:
//
//      {.name = "ShowMessageTimes=", .form = ValueForm::kCheckBox, .fallback = "0",
//       .place = Place::kOptions, .caption = "Show Message Ti&mes",
//       .saved = Saved::kInFileOrChanged},
//
// 2. Read it where it is used, at the moment it is needed:
//    SettingValue(st.live, "WaitSeconds=") (core/live_settings.h) is the
//    text the file, the window or the console gave it, already checked by
//    the row, or the row's default; the built-in number of an empty value
//    is DefaultNumber("WaitSeconds=", true), the row's `seeded` value.
//
// 3. Describe it in docs/settings.md's table and the manual page's
//    SETTINGS (the test SettingsDocs checks that both hold every key).
//
// Nothing else: the file reads, checks and saves it, --check-settings
// tells its mistakes, the installed program's first file writes it, the
// window makes a control for a row placed on a tab and the console a field
// of its Settings form (or lists a kFile key with its value), and every
// door refuses a bad value in the words of SettingProblem. No field of
// LiveSettings, no line in LoadSettings or SaveSettings, no binding in the
// window or the console. (A key added before the rows, with a field of
// LiveSettings read in LoadSettings and written in SaveSettings, becomes
// one row: delete its field and those lines, and read it as in 2; or keep
// the field and bind it in kBound, core/settings_file.cpp. Where it was
// written back "when the file had it", its row says
// Saved::kInFileOrChanged or kInFile, and st.live.InFile("Key=") is
// whether the file named it.) The fields of a row:
//
// - name: the key with its "=" ("PortNumber="), or the prefix of a
//   numbered family with its "#" ("Forum#"), which three digits and "="
//   follow.
// - form, least, most: what a value must be (ValueForm; least..most the
//   range of the numbers).
// - fallback: the value when the file does not set the key, in a source
//   build; `installed`, when given, the same for the installed program;
//   `seeded`, when given, what the installed program's first file (every
//   key with its value) writes instead of the default. An empty default of
//   a kNumberOrNone or kSecondsOrNone key stands for the built-in number,
//   which is its `seeded` value: the code that reads the key takes it from
//   the row (DefaultNumber).
// - place: kFile (set in the file only; the console's Settings page lists
//   it), a tab of the window (its control there, and a field of the
//   console's form), or kHidden (never shown: the test-only keys and the
//   operator's password hash). `caption` is the control's caption,
//   `control` the name of a control the window lays out itself (a row
//   without one gets a control made for it), `boxLimit` the most
//   characters its box takes (0: no limit).
// - saved: when SaveSettings writes the key (Saved).
// - forumIndex: a numbered family whose number names a forum.
// - secret: a value never shown in a warning nor on a page.
// - testOnly: for tests; an operator has no use for it.
// - inFile: false for the window's own settings that the file does not
//   hold ("Beeper", "AdminUserName", named without "=").
// - startRefuses: a bad value in the file is taken as it stands and the
//   start refuses it with an exit code of its own, where its default would
//   do what the operator did not mean (listen on every address).
//
// A key whose value lives in a typed field of LiveSettings or CoreState
// (a check box's state, a number the engine keeps) is bound to it in
// core/settings_file.cpp (the table kBound there); any other key's text is
// kept by its name in LiveSettings::values, so a new key needs no field.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pvx {

enum class ValueForm {
  kText,           // one line of anything: a name, a host, a header's text
  kPort,           // a port number, 1 to 65535
  kNumber,         // a whole number from `least` to `most`
  kNumberOrNone,   // the same, or empty for the built-in default
  kSecondsOrNone,  // a number of seconds, 0 or more, perhaps with a fraction
                   // (0.5), or empty for the built-in default
  kCheckBox,       // a check box's state: 0 or 1
  kThreeState,     // a check box with a greyed state: 0, 1 or 2
  kLogChoice,      // 0, 1 or 2
  kAddress,        // one IP address, or empty for none
  kAddresses,      // IP addresses separated by commas, or empty for none
  kGmtOffset,      // +HHMM or -HHMM
  kDirectory,      // a directory the server can read holding kLoginTemplate,
                   // written with "\"
};

// Where the operator sees a key.
enum class Place {
  kFile,         // in the settings file only
  kServerSetup,  // the window's tab "Server Setup", and the console's form
  kOptions,      // the window's tab "Options", and the console's form
  kForumDetail,  // the window's tab "Forum Detail", and the console's form
  kHidden,       // nowhere
};

// When SaveSettings writes a key. A save of every key (the installed
// program's first file) writes all but kWhenGiven and kNever.
enum class Saved {
  kAlways,           // every save
  kWhenSet,          // when its value is not empty
  kInFileOrChanged,  // when the file named it, or it differs from its default
  kInFile,           // when the file named it, even empty
  kWhenGiven,        // when set, also in a save of every key: the test-only keys
  kNever,            // never: the window's own settings
  kFamily,           // a numbered family, written with the forums and login fields
};

struct SettingsKey {
  std::string_view name;
  ValueForm form = ValueForm::kText;
  int least = 0;  // the range of kNumber and kNumberOrNone
  int most = 0;
  const char* fallback = "";
  const char* installed = nullptr;
  const char* seeded = nullptr;
  Place place = Place::kFile;
  const char* caption = "";
  const char* control = "";
  int boxLimit = 0;
  Saved saved = Saved::kWhenSet;
  bool forumIndex = false;
  bool secret = false;
  bool testOnly = false;
  bool inFile = true;
  bool startRefuses = false;

  bool numbered() const { return !name.empty() && name.back() == '#'; }
  // Shown in the window and in the console's form.
  bool onForm() const { return place != Place::kFile && place != Place::kHidden; }
};

// The template that a template directory must hold: the login page.
inline constexpr const char* kLoginTemplate = "LOGIN.HTM";

// The highest forum number a numbered key may name (MaxForums at start-up).
inline constexpr int kLastForumIndex = 100;

// "SocketCount=" is held to 1..kMaxSocketCount.
inline constexpr int kMaxSocketCount = 1000;

inline constexpr SettingsKey kSettingsKeys[] = {
    // The window holds these; every save writes them, in this order.
    {.name = "LogSettings=", .form = ValueForm::kLogChoice, .fallback = "0", .seeded = "2",
     .place = Place::kServerSetup, .caption = "Log All User Transactions / Log Only User Counts / No Logs",
     .control = "LogOption", .saved = Saved::kAlways},
    {.name = "PortNumber=", .form = ValueForm::kPort, .fallback = "8001", .place = Place::kServerSetup,
     .caption = "Server Port Number", .control = "PortNumber", .saved = Saved::kAlways},
    {.name = "MaxMessages=", .form = ValueForm::kNumber, .least = 0, .most = 32767, .fallback = "25",
     .place = Place::kServerSetup, .caption = "Maximum Messages per Forum", .control = "xMaxMessages",
     .boxLimit = 4, .saved = Saved::kAlways},
    {.name = "HTMLPath=", .form = ValueForm::kDirectory, .fallback = "\\",
     .installed = "\\usr\\share\\palaverix\\templates\\", .place = Place::kServerSetup,
     .caption = "Directory containing Header and Footer HTML files", .control = "HeaderDir", .saved = Saved::kAlways,
     .startRefuses = true},
    {.name = "LocalServerName=", .form = ValueForm::kText, .place = Place::kServerSetup,
     .caption = "Local Server Address", .control = "LocalServer", .saved = Saved::kAlways},
    {.name = "ShowHostName=", .form = ValueForm::kCheckBox, .fallback = "1", .installed = "0",
     .place = Place::kOptions, .caption = "S&how Host Name/IP addresses with User Names", .control = "ShowHostName",
     .saved = Saved::kAlways},
    {.name = "IdleLimit=", .form = ValueForm::kNumber, .least = 0, .most = 32767, .fallback = "120",
     .place = Place::kServerSetup, .caption = "User Time Out (Seconds)", .control = "xIdleLimit", .boxLimit = 3,
     .saved = Saved::kAlways},
    {.name = "GMTAdjust=", .form = ValueForm::kGmtOffset, .fallback = "-0600", .seeded = "+0000",
     .place = Place::kServerSetup, .caption = "GMT Time Adjustment", .control = "GMTAdjust", .saved = Saved::kAlways},
    {.name = "ChatBox=", .form = ValueForm::kCheckBox, .fallback = "0", .place = Place::kServerSetup,
     .caption = "U&se multi-line chat box", .control = "UseChatBox", .saved = Saved::kAlways},
    {.name = "SocketCount=", .form = ValueForm::kNumber, .least = 1, .most = kMaxSocketCount, .fallback = "50",
     .saved = Saved::kAlways},
    {.name = "FilterAllHTML=", .form = ValueForm::kThreeState, .fallback = "0", .place = Place::kOptions,
     .caption = "Filter ALL H&TML TAGS", .control = "FilterAllHTML", .saved = Saved::kAlways},
    {.name = "NoFilterIMG=", .form = ValueForm::kCheckBox, .fallback = "0", .place = Place::kOptions,
     .caption = "except <IM&G>", .control = "NoFilterIMG", .saved = Saved::kAlways},
    {.name = "NoFilterFONT=", .form = ValueForm::kCheckBox, .fallback = "0", .place = Place::kOptions,
     .caption = "except <F&ONT>", .control = "NoFilterFONT", .saved = Saved::kAlways},
    // Set in the file only: written back when set.
    {.name = "BindAddress=", .form = ValueForm::kAddress, .startRefuses = true},
    {.name = "TrustedProxy=", .form = ValueForm::kAddresses},
    {.name = "MaxVisitorsPerAddress=", .form = ValueForm::kNumberOrNone, .most = 1000000000, .seeded = "50"},
    {.name = "MaxMessageLength=", .form = ValueForm::kNumberOrNone, .most = 1000000000, .seeded = "2000"},
    {.name = "MaxConnectionsPerAddress=", .form = ValueForm::kNumberOrNone, .most = 1000000000, .seeded = "10"},
    {.name = "MaxUnknownIDsPerAddress=", .form = ValueForm::kNumberOrNone, .most = 1000000000, .seeded = "20"},
    {.name = "MaxVisitorsPerNetwork=", .form = ValueForm::kNumberOrNone, .most = 1000000000, .seeded = "200"},
    {.name = "MaxUnknownIDsPerSecond=", .form = ValueForm::kNumberOrNone, .most = 1000000000, .seeded = "50"},
    {.name = "MaxPendingBytes=", .form = ValueForm::kNumberOrNone, .most = 2000000000, .seeded = "67108864"},
    {.name = "MaxMessagesPerMinute=", .form = ValueForm::kNumberOrNone, .most = 1000000000, .seeded = "20"},
    {.name = "MaxMessagesPerMinutePerAddress=", .form = ValueForm::kNumberOrNone, .most = 1000000000,
     .seeded = "200"},
    {.name = "MaxListensPerSecond=", .form = ValueForm::kNumberOrNone, .most = 1000000000, .seeded = "4"},
    {.name = "MinSecondsBetweenMessages=", .form = ValueForm::kSecondsOrNone, .seeded = "1"},
    {.name = "MaxLinksPerMessage=", .form = ValueForm::kNumberOrNone, .most = 1000000000, .seeded = "3"},
    {.name = "IoThreads=", .form = ValueForm::kNumberOrNone, .most = 64},
    // The window's two message options: written back where the file had
    // them or the operator changed them from their defaults.
    {.name = "ShowAllMessages=", .form = ValueForm::kCheckBox, .fallback = "0", .installed = "1",
     .place = Place::kOptions, .caption = "Show &All Messages", .control = "ShowAllMessages",
     .saved = Saved::kInFileOrChanged},
    {.name = "VirtualPrivateRooms=", .form = ValueForm::kCheckBox, .fallback = "1", .place = Place::kOptions,
     .caption = "Virtual &Private Rooms", .control = "VirtualPrivateRooms", .saved = Saved::kInFileOrChanged},
    {.name = "RefreshSeconds=", .form = ValueForm::kNumberOrNone, .most = 3600, .seeded = "5"},
    {.name = "WaitSeconds=", .form = ValueForm::kNumberOrNone, .least = 1, .most = 25, .seeded = "25"},
    {.name = "MaxWaitingListens=", .form = ValueForm::kNumberOrNone, .most = 20000, .seeded = "10000"},
    // Written back as the window's two message options.
    {.name = "ShowMessageTimes=", .form = ValueForm::kCheckBox, .fallback = "0", .installed = "1",
     .saved = Saved::kInFileOrChanged},
    // Where the file had it, even empty: an empty policy sends none.
    {.name = "ContentSecurityPolicy=", .form = ValueForm::kText,
     .seeded = "script-src 'self'; style-src-attr 'none'; object-src 'none'; frame-ancestors 'self'; "
               "form-action 'self'; img-src * data:",
     .saved = Saved::kInFile},
    // The conversation and the visitors logged in kept in Palaverix.DB
    // across a restart of the program; read at start only.
    {.name = "KeepConversation=", .form = ValueForm::kCheckBox, .fallback = "0", .installed = "1",
     .saved = Saved::kInFileOrChanged},
    // The operator's console: where it listens, and the hash of its
    // password (palaverix --set-operator-password writes it; a save writes
    // the one the file holds then).
    {.name = "OperatorAddress=", .form = ValueForm::kAddress, .fallback = "127.0.0.1",
     .saved = Saved::kInFileOrChanged},
    {.name = "OperatorPort=", .form = ValueForm::kPort, .fallback = "8002", .saved = Saved::kInFileOrChanged},
    {.name = "OperatorPassword=", .form = ValueForm::kText, .place = Place::kHidden, .secret = true},
    // The proxies the console believes X-Forwarded-For from: its own list,
    // apart from the visitors' TrustedProxy=.
    {.name = "OperatorTrustedProxy=", .form = ValueForm::kAddresses},
    // The monitoring systems that may read /metrics without signing in.
    {.name = "MetricsAddress=", .form = ValueForm::kAddresses, .fallback = "127.0.0.1,::1",
     .saved = Saved::kInFileOrChanged},
    // For tests only, in milliseconds: a test lowers the 30-second
    // connection life and the 5-second period of the sweep with them.
    {.name = "TestConnectionLifeMs=", .form = ValueForm::kNumberOrNone, .least = 100, .most = 30000,
     .place = Place::kHidden, .saved = Saved::kWhenGiven, .testOnly = true},
    {.name = "TestSweepPeriodMs=", .form = ValueForm::kNumberOrNone, .least = 100, .most = 5000,
     .place = Place::kHidden, .saved = Saved::kWhenGiven, .testOnly = true},
    // For tests only, in milliseconds: how long the socket layer writes out
    // a closed connection's page (30 s from its accept) and how long a peer
    // may take nothing of a page (10 s) before its connection is cut.
    {.name = "TestWriteLimitMs=", .form = ValueForm::kNumberOrNone, .least = 100, .most = 30000,
     .place = Place::kHidden, .saved = Saved::kWhenGiven, .testOnly = true},
    {.name = "TestStalledReaderMs=", .form = ValueForm::kNumberOrNone, .least = 100, .most = 10000,
     .place = Place::kHidden, .saved = Saved::kWhenGiven, .testOnly = true},
    // The minute of the console's sign-in budgets, so that a test waits
    // a second for the next guess rather than a minute.
    {.name = "TestSignInMinuteMs=", .form = ValueForm::kNumberOrNone, .least = 100, .most = 60000,
     .place = Place::kHidden, .saved = Saved::kWhenGiven, .testOnly = true},
    // The minute of the Overview's charts, so that a test sees their
    // points come within seconds.
    {.name = "TestSampleMinuteMs=", .form = ValueForm::kNumberOrNone, .least = 100, .most = 60000,
     .place = Place::kHidden, .saved = Saved::kWhenGiven, .testOnly = true},
    // Numbered families.
    {.name = "Forum#", .form = ValueForm::kText, .saved = Saved::kFamily},
    {.name = "ForumMax#", .form = ValueForm::kNumber, .least = 0, .most = 32767, .saved = Saved::kFamily,
     .forumIndex = true},
    {.name = "ForumPassword#", .form = ValueForm::kText, .saved = Saved::kFamily, .forumIndex = true, .secret = true},
    {.name = "LoginField#", .form = ValueForm::kText, .saved = Saved::kFamily},
    // The window's own settings, which the file does not hold.
    {.name = "Beeper", .form = ValueForm::kCheckBox, .fallback = "0", .place = Place::kOptions,
     .caption = "&Beep on new connection", .control = "Beeper", .saved = Saved::kNever, .inFile = false},
    {.name = "AdminUserName", .form = ValueForm::kText, .fallback = "Administrator", .place = Place::kForumDetail,
     .caption = "User Name", .control = "AdminUserName", .saved = Saved::kNever, .inFile = false},
};

// Every row: those of kSettingsKeys, and the one a test adds with
// ScopedSettingsKey. Every door goes through these, not through
// kSettingsKeys itself.
std::span<const SettingsKey> SettingsKeys();

// For tests: adds `key` as one more row, before the numbered families, for
// as long as it lives (one at a time, on the engine's thread).
class ScopedSettingsKey {
 public:
  explicit ScopedSettingsKey(const SettingsKey& key);
  ~ScopedSettingsKey();
  ScopedSettingsKey(const ScopedSettingsKey&) = delete;
  ScopedSettingsKey& operator=(const ScopedSettingsKey&) = delete;
};

// The row of `name` (a plain key with its "=", a family's prefix with its
// "#", or a window's own setting); nullptr when there is none.
const SettingsKey* FindSettingsKey(std::string_view name);

// The row whose form field is `field`: its name without the "="
// ("IdleLimit"); nullptr when there is none.
const SettingsKey* FindFormKey(std::string_view field);

// The key's name as a form field and a window setting know it: without
// its "=" ("IdleLimit").
std::string_view FormName(const SettingsKey& key);

// The key's default in this build; the value of the installed program's
// first file when `seed`.
#ifdef PALAVERIX_INSTALLED
inline constexpr bool kInstalledBuild = true;
#else
inline constexpr bool kInstalledBuild = false;
#endif
constexpr const char* DefaultText(const SettingsKey& key, bool seed = false) {
  if (seed && key.seeded != nullptr) return key.seeded;
  if (kInstalledBuild && key.installed != nullptr) return key.installed;
  return key.fallback;
}

// The default of the row named `name`, at compile time (a name without a
// row does not compile).
constexpr const char* DefaultOf(std::string_view name, bool seed = false) {
  for (const SettingsKey& key : kSettingsKeys) {
    if (key.name == name) return DefaultText(key, seed);
  }
  throw "no such settings key";
}

// The whole number the default of row `name` writes, at compile time; the
// built-in number of a key whose default is empty comes from its `seeded`
// value this way (`seed`), so that it is written once.
constexpr long long DefaultNumber(std::string_view name, bool seed = false) {
  long long n = 0;
  for (const char* p = DefaultOf(name, seed); *p != 0; ++p) {
    if (*p < '0' || *p > '9') throw "not a whole number";
    n = n * 10 + (*p - '0');
  }
  return n;
}

// What is wrong with `value` (the text after the key to the line end, or
// what the window or the console was given) for this key; empty when
// nothing is. The one check of every door, in the words every door tells.
std::string SettingProblem(const SettingsKey& key, std::string_view value);

// How the server reads `file`, the settings file's bytes (the whole file,
// or at least its first kSettingsReadLimit bytes and a few more), told as
// warnings, one a line: "Palaverix.INI line N: <the line>: <what is
// wrong>". The server reads only the first kSettingsReadLimit bytes. A
// directory in "HTMLPath=" is looked up from the working directory.
std::vector<std::string> SettingsWarnings(std::string_view file);

inline constexpr size_t kSettingsReadLimit = 10240;

}  // namespace pvx
