// The settings warnings: every mistake an operator can make in the file,
// told as the server reads it (a key is found anywhere in the text), and
// nothing for a file as "&Save Settings" writes it.
#include "base/settings_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/settings_file.h"
#include "settings_fixture.h"

namespace pvx {
namespace {

// Builds one whole warning as the checker words it, with line numbers counted from 1. The
// comparison is exact, so `text` must be the line as a warning shows it and not as the file holds
// it: passwords already replaced by (hidden), a lone CR by ?, and no line end.
std::string W(int line, const std::string& text, const std::string& what) {
  return "Palaverix.INI line " + std::to_string(line) + ": " + text + ": " + what;
}

// Shared ending of two kinds of warning, the key in a seeming comment and the key in the middle of
// a line. Both come from the same rule, that a key counts at whatever position it is found.
const std::string kFound = "the server finds a key wherever it stands";

// Comment lines of 102 bytes, which set nothing, up to `size` bytes.
std::string FillTo(std::string file, size_t size) {
  while (file.size() + 102 <= size) file += "; " + std::string(98, 'x') + "\r\n";
  // The last filler line takes up the exact remainder: three bytes are the ";" and CR LF, the rest
  // is 'y'. A gap left here must be at least 3 bytes, as the unsigned subtraction would wrap for 1
  // or 2. A text already at or above `size` comes back unchanged.
  if (file.size() < size) file += ";" + std::string(size - file.size() - 3, 'y') + "\r\n";
  return file;
}

// Adds the files and directories that the HTMLPath= cases name by relative path: one directory
// with a login page, one without, and a plain file where a directory is expected.
class SettingsWarningsTest : public SettingsFixture {
 protected:
  // The base SetUp has to run first, because the entries below belong in the fresh directory of
  // this test. "missing" is deliberately not created, and login.htm is in lower case so that the
  // templates case also covers a page name that differs in case from LOGIN.HTM.
  void SetUp() override {
    SettingsFixture::SetUp();
    std::filesystem::create_directory(Path("templates"));
    WorkDir().WriteText("templates/login.htm", "<p>Log in</p>");
    std::filesystem::create_directory(Path("empty"));
    WorkDir().WriteText("plain", "x");
  }
};

// Passes each text straight to SettingsWarnings, so no settings file is written; only the
// directory cases depend on what SetUp put on disk.
TEST_F(SettingsWarningsTest, EveryMistakeIsTold) {
  // A line across the byte that the server reads last, and one that starts
  // right after it.
  const std::string cut = FillTo("IdleLimit=300\r\n", kSettingsReadLimit - 5) + "Forum#001=Lounge\r\n";
  const int cutLine = int(std::count(cut.begin(), cut.end(), '\n'));
  // Here the filler reaches the limit itself, so the Forum line starts at the first byte that is
  // not read. Together with `cut` this covers both sides of the boundary, and both must give the
  // same message.
  const std::string after = FillTo("IdleLimit=300\r\n", kSettingsReadLimit) + "Forum#001=Lounge\r\n";
  const int afterLine = int(std::count(after.begin(), after.end(), '\n'));
  // The limit is spelled out in this text while the fillers use kSettingsReadLimit, so a changed
  // limit needs this message changed too.
  const std::string ignored = "the server reads only the first 10240 bytes of the file: this line and those after it are ignored";

  struct Case {
    // Raw bytes with the line ends written out, because CR LF, LF alone, CR alone and no line end
    // at all give different results.
    std::string file;
    std::vector<std::string> warnings;
    const char* why;
  } cases[] = {
      {"", {}, "an empty file"},
      {"[Palaverix]\r\nPortNumber=8001\nIdleLimit=300\r\n\r\n  \r\n# a comment\r\n; another\r\n", {},
       "headings, blank lines, comments that set nothing, LF alone"},
      {";PortNumber=9000\r\n", {W(1, ";PortNumber=9000", "looks like a comment, yet sets PortNumber=: " + kFound)},
       "a comment to the eye, read as a key"},
      {"#Forum#001=Old\r\n", {W(1, "#Forum#001=Old", "looks like a comment, yet sets Forum#: " + kFound)},
       "a numbered key in a comment adds a forum"},
      {";PortNumber=9000\r\nPortNumber=8001\r\n",
       {W(1, ";PortNumber=9000", "looks like a comment, yet sets PortNumber=: " + kFound),
        W(2, "PortNumber=8001", "PortNumber= stands twice: line 1 sets it, and this one is ignored")},
       "the commented line counts, the real one does not"},
      {"PortNumber=8001\r\n;PortNumber=9000\r\n", {}, "a key commented out after the one that counts changes nothing"},
      {"IdleLimit=300\r\nIdleLimit=60\r\n", {W(2, "IdleLimit=60", "IdleLimit= stands twice: line 1 sets it, and this one is ignored")},
       "the first of a plain key counts"},
      {"LocalServerName=chat IdleLimit=60\r\nIdleLimit=300\r\n",
       {W(1, "LocalServerName=chat IdleLimit=60", "sets IdleLimit= from the middle of the line: " + kFound),
        W(2, "IdleLimit=300", "IdleLimit= stands twice: line 1 sets it, and this one is ignored")},
       "a key inside another line's value"},
      {"ForumPassword#000=xPortNumber=1\r\n",
       {W(1, "ForumPassword#000=(hidden)", "sets PortNumber= from the middle of the line: " + kFound)},
       "a key inside a password, which is not shown"},
      {"LocalServerName=a\rIdleLimit=5\r\n",
       {W(1, "LocalServerName=a?IdleLimit=5", "sets IdleLimit= from the middle of the line: " + kFound)},
       "a CR alone ends no line, and shows as ? in the one line of a warning"},
      {"XIdleLimit=5\r\n", {W(1, "XIdleLimit=5", "sets IdleLimit= from the middle of the line: " + kFound)},
       "an unknown name around a key: one warning"},
      {"Portnumber=8001\r\n", {W(1, "Portnumber=8001", "no such key; did you mean PortNumber=")}, "keys are case-sensitive"},
      {"PortNumber =8001\r\n", {W(1, "PortNumber =8001", "no such key; did you mean PortNumber=")}, "a space before ="},
      {"Forun#002=Lounge\r\n", {W(1, "Forun#002=Lounge", "no such key; did you mean Forum#002=")},
       "the nearest of a numbered family keeps the number"},
      {"ForumPasword#001=secret\r\n", {W(1, "ForumPasword#001=(hidden)", "no such key; did you mean ForumPassword#001=")},
       "what looks like a password is not shown"},
      {"OperatorPassword=$argon2id$a\r\nOperatorPassword=$argon2id$b\r\n",
       {W(2, "OperatorPassword=(hidden)", "OperatorPassword= stands twice: line 1 sets it, and this one is ignored")},
       "the operator's hash is not shown either"},
      {"ForumMax#001=020\r\nForumMax#001=030\r\n",
       {W(2, "ForumMax#001=030", "ForumMax#001= stands twice, on line 1 too: the later line counts")},
       "the last of a forum's maximum counts"},
      {"ForumPassword#002=a\r\nForumPassword#002=b\r\n",
       {W(2, "ForumPassword#002=(hidden)", "ForumPassword#002= stands twice, on line 1 too: the later line counts")},
       "a password twice, not shown"},
      {"Forum#001=A\r\nForum#001=B\r\n",
       {W(2, "Forum#001=B", "Forum#001= stands twice, on line 1 too: the number is not used, each line adds one more")},
       "forum lines are counted, not numbered"},
      {"Forum#1=Lounge\r\n", {W(1, "Forum#1=Lounge", "Forum# takes a number of three digits and \"=\", as Forum#001=")},
       "the server reads three characters as the number"},
      {"ForumMax#150=020\r\n", {W(1, "ForumMax#150=020", "forum 150 is past the last one, 100")}, "no such forum"},
      {"PortNumber=99999\r\nPortNumber=\r\n",
       {W(1, "PortNumber=99999", "not a port number from 1 to 65535"),
        W(2, "PortNumber=", "PortNumber= stands twice: line 1 sets it, and this one is ignored")},
       "a port out of range"},
      {"PortNumber=0\r\n", {W(1, "PortNumber=0", "not a port number from 1 to 65535")}, "port 0 is any port"},
      {"PortNumber=80a\r\n", {W(1, "PortNumber=80a", "not a port number from 1 to 65535")}, "no number as a whole"},
      {"PortNumber= 8001 \r\n", {}, "spaces around a number"},
      {"MaxMessages=many\r\n", {W(1, "MaxMessages=many", "not a whole number from 0 to 32767")}, "a count"},
      {"SocketCount=0\r\n", {W(1, "SocketCount=0", "not a whole number from 1 to 1000")}, "the pool's bounds"},
      {"ForumMax#001=twenty\r\n", {W(1, "ForumMax#001=twenty", "not a whole number from 0 to 32767")}, "a capacity"},
      {"MaxVisitorsPerAddress=ten\r\nMaxMessageLength=\r\nIoThreads=65\r\n",
       {W(1, "MaxVisitorsPerAddress=ten", "not a whole number of 0 or more, nor empty for the default"),
        W(3, "IoThreads=65", "not a whole number from 0 to 64, nor empty for the default")},
       "limits, empty for their default"},
      {"MinSecondsBetweenMessages=0.5\r\nMaxLinksPerMessage=3\r\nMaxMessagesPerMinute=1,5\r\n",
       {W(3, "MaxMessagesPerMinute=1,5", "not a whole number of 0 or more, nor empty for the default")},
       "seconds may have a fraction, counts not"},
      {"MinSecondsBetweenMessages=1s\r\n",
       {W(1, "MinSecondsBetweenMessages=1s", "not a number of seconds (such as 1 or 0.5), nor empty for the default")},
       "seconds without a unit"},
      {"LogSettings=3\r\nChatBox=yes\r\nShowHostName= 0\r\n",
       {W(1, "LogSettings=3", "not 0, 1 or 2"), W(2, "ChatBox=yes", "not 0 or 1")},
       "choices; the saved check box form with its space is right"},
      {"BindAddress=chat.example\r\n", {W(1, "BindAddress=chat.example", "not an IP address (empty for every address)")},
       "a host name"},
      {"BindAddress=[::1]\r\n", {W(1, "BindAddress=[::1]", "not an IP address (empty for every address)")},
       "the listener takes no brackets"},
      {"BindAddress=::1\r\nTrustedProxy=127.0.0.1, [::1]\r\n", {}, "addresses as they are taken"},
      {"TrustedProxy=127.0.0.1, proxy\r\n", {W(1, "TrustedProxy=127.0.0.1, proxy", "'proxy' is not an IP address")},
       "one of the proxies"},
      {"GMTAdjust=0100\r\n", {W(1, "GMTAdjust=0100", "not of the form +HHMM or -HHMM, such as +0100")}, "no sign"},
      {"GMTAdjust=+0160\r\n", {W(1, "GMTAdjust=+0160", "not of the form +HHMM or -HHMM, such as +0100")}, "no such minute"},
      {"GMTAdjust=-0600\r\n", {}, "the window's default"},
      {"HTMLPath=missing\\\r\n",
       {W(1, "HTMLPath=missing\\", "'missing/' is no directory the server can read (No such file or directory)")},
       "no such directory"},
      {"HTMLPath=plain\r\n", {W(1, "HTMLPath=plain", "'plain/' is no directory the server can read (Not a directory)")},
       "a file"},
      {"HTMLPath=templates\r\n", {}, "a directory, the final \\ added as the server adds it"},
      {"HTMLPath=empty\\\r\n",
       {W(1, "HTMLPath=empty\\", "'empty/' holds no LOGIN.HTM, the login page")},
       "a directory without the login page (found in any letter case)"},
      {"PortNumber=8001", {W(1, "PortNumber=8001", "the last line has no line end and is ignored: add one")},
       "the format needs every line ended"},
      {"IdleLimit=300\r\nForum#001=Lounge\r",
       {W(2, "Forum#001=Lounge", "the last line has no line end and is ignored: add one")},
       "a CR alone ends no line"},
      {cut, {W(cutLine, "Forum#001=Lounge", ignored)}, "a line cut by the bytes read"},
      {after, {W(afterLine, "Forum#001=Lounge", ignored)}, "a line past the bytes read"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all cases share the one EXPECT_EQ below.
    SCOPED_TRACE(c.why);
    EXPECT_EQ(SettingsWarnings(c.file), c.warnings);
  }
}

// What LoadSettings reads is what the warnings are told for; the warnings
// go through the host, and the settings still load as they always did.
TEST_F(SettingsWarningsTest, LoadSettingsTellsThemAndLoadsAsBefore) {
  // The commented key stands first on purpose: in the other order it would change nothing and draw
  // no warning.
  WriteFile(";PortNumber=9000\r\nPortNumber=8001\r\n");
  LoadSettings(st);
  // The port comes from the line that looks like a comment, because the first occurrence of a
  // plain key counts. The warning only reports this; it does not alter what is loaded.
  EXPECT_EQ(st.live.PortNumber, "9000");
  EXPECT_EQ(host.warnings,
            (std::vector<std::string>{
                W(1, ";PortNumber=9000", "looks like a comment, yet sets PortNumber=: " + kFound),
                W(2, "PortNumber=8001", "PortNumber= stands twice: line 1 sets it, and this one is ignored")}));
  // CheckSettingsFile is given neither a State nor the text, so it reads the file for itself. Its
  // list must match what the host was told during loading, in wording and in order.
  std::vector<std::string> checked;
  ASSERT_TRUE(CheckSettingsFile(checked).ok());
  EXPECT_EQ(checked, host.warnings);
}

// A file that "&Save Settings" wrote, every key in it, draws none; nor does
// the file that the installed program's first start writes.
TEST_F(SettingsWarningsTest, SavedFilesDrawNone) {
  st.live.ForumsList = {"Main Forum", "Lounge", "Secret"};
  st.live.LoginFieldsList = {"UserName", "City"};
  // 101 entries give the indexes 0 to 100, and 100 is the last forum number that the warnings
  // accept. Index 2 below is the place of "Secret" in ForumsList.
  st.ForumPasswords.assign(101, "");
  st.ForumPasswords[2] = "open sesame";
  st.ForumMax.assign(101, 20);
  // The directory that SetUp gave a login page. One without it would draw a warning of its own and
  // fail the test for a reason unrelated to saving.
  st.live.HeaderDir = "templates\\";
  st.live.BindAddress = "127.0.0.1";
  // Comma, space and an IPv6 address without brackets: a list in the form that the table of
  // mistakes above accepts without a warning.
  st.live.TrustedProxy = "127.0.0.1, ::1";
  st.live.MaxVisitorsPerAddress = "50";
  st.live.IoThreads = "2";
  for (FileOnlyKeys keys : {FileOnlyKeys::kWhenSet, FileOnlyKeys::kEvery}) {
    ASSERT_TRUE(SaveSettings(st, keys));
    // ReadFile opens the file in binary mode, so the checker gets the line ends just as
    // SaveSettings wrote them.
    EXPECT_EQ(SettingsWarnings(ReadFile()), std::vector<std::string>());
  }

  // Without this, LoadSettings would find the file saved in the loop and would not take the path
  // of a first start.
  WorkDir().Remove(kSettingsFileName);
  // A new State, so that none of the values set on `st` above reach the file written at first
  // start. It shares the fixture's host, which therefore collects the warnings of both halves of
  // the test.
  State fresh{host, sockets};
  fresh.live.HeaderDir = "templates\\";
  LoadSettings(fresh, FirstStart::kEveryKey);
  // Only HTMLPath= warnings are filtered out; one about any other key still fails the test.
  EXPECT_EQ(ButTemplateDir(SettingsWarnings(ReadFile())), std::vector<std::string>());
  EXPECT_TRUE(ButTemplateDir(host.warnings).empty());
}

// Checks the rules that the key table must keep, row by row, so a new row is covered without a
// change here. It needs no files or State, hence no fixture.
TEST(SettingsKeys, TableRowsAreWellFormed) {
  std::set<std::string_view> names;
  // Taken by reference because the lookup below is compared by address: a copy of the row would
  // never equal &key.
  for (const SettingsKey& key : SettingsKeys()) {
    SCOPED_TRACE(key.name);
    if (key.inFile) {
      // The closing character is part of the name: "=" ends a plain key, and "#" a family whose
      // number follows, as in Forum#001=.
      EXPECT_TRUE(key.name.back() == '=' || key.name.back() == '#');
    } else {
      EXPECT_EQ(key.name.find_first_of("=#"), std::string_view::npos) << "a window's own setting";
      EXPECT_EQ(key.saved, Saved::kNever);
    }
    // insert reports false in `second` when the name is already in the set, which is how a
    // duplicate row shows up.
    EXPECT_TRUE(names.insert(key.name).second) << "twice in the table";
    // The lookup must return the table's own row, not merely one with an equal name.
    EXPECT_EQ(FindSettingsKey(key.name), &key);
    EXPECT_EQ(key.numbered(), key.saved == Saved::kFamily);
    // An empty result from SettingProblem means the value is acceptable. A default that failed its
    // own form would make the server warn about a value that it supplies itself.
    if (!key.numbered() && key.form != ValueForm::kDirectory) {
      // (Whether a directory is one depends on the machine.)
      EXPECT_EQ(SettingProblem(key, key.fallback), "") << "the default is of the key's form";
      // Null means that the row has no such value, so there is nothing to check; the same holds
      // for `seeded`.
      if (key.installed != nullptr) {
        EXPECT_EQ(SettingProblem(key, key.installed), "");
      }
      if (key.seeded != nullptr) {
        EXPECT_EQ(SettingProblem(key, key.seeded), "");
      }
    }
    if (key.onForm()) {
      EXPECT_STRNE(key.caption, "") << "a control has a caption";
    }
    // The bounds must differ, so a numeric row whose limits were both left at 0 fails here.
    if (key.form == ValueForm::kNumber || key.form == ValueForm::kNumberOrNone) {
      EXPECT_LT(key.least, key.most);
    }
  }
}

}  // namespace
}  // namespace pvx
