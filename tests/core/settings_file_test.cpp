/*
 * Checks how the settings file is created, read into a State and written back. A test puts text
 * into the fixture's working directory, loads it, and looks at the State's fields, at the file a
 * save leaves, and at what the host was told: mistakes in single lines are expected as warnings,
 * failures to read or save as notices. Loading also sizes the forum tables, so it comes before a
 * test sets their entries by index. The States of one test share one host, so its notices and
 * warnings add up unless they are cleared. The last test needs no file and checks how the number
 * of I/O threads is chosen.
 */
#include "core/settings_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "core/io_threads.h"
#include "core/limits.h"
#include "core/page_keys.h"
#include "rules/post_rules.h"
#include "base/text.h"
#include "support/fakes.h"
#include "settings_fixture.h"

namespace pvx {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public SettingsFixture {
 protected:
  // Replaces the file and loads it into the fixture's own State. A second call in the same test
  // therefore loads over what the first left there, as at a restart; a test that needs untouched
  // fields makes its own State.
  void Load(const std::string& text) {
    WriteFile(text);
    LoadSettings(st);
  }
  std::vector<std::string> NoticeTexts() const {
    std::vector<std::string> texts;
    for (const auto& n : host.notices) texts.push_back(n.text);
    return texts;
  }
};

// The message box of either kind, with the maxlength of the default
// MaxMessageLength.
const char* const kInputBox = "<INPUT NAME=\"Message\" SIZE=\"28\" MAXLENGTH=\"2000\" VALUE=\"\">";
const char* const kTextArea = "<TEXTAREA name=Message cols=40 rows=2 wrap=virtual maxlength=2000></textarea>";

// The plain form of LoadSettings, without FirstStart::kEveryKey, leaves a file of 0 bytes. The
// State must then hold what an empty file gives, both in the numbers and in the texts that go with
// them, such as MaxMessages 25 and xMaxMessages "25".
TEST_F(SettingsFileTest, FirstStartCreatesAnEmptyOwnerOnlyFileAndKeepsDefaults) {
  LoadSettings(st);

  ASSERT_TRUE(fs::exists(Path(kSettingsFileName)));
  EXPECT_EQ(fs::file_size(Path(kSettingsFileName)), 0u);
  // The mask keeps the nine permission bits, so the comparison demands exactly 0600: it fails on a
  // missing owner bit as well as on one for the group or others.
  EXPECT_EQ(fs::status(Path(kSettingsFileName)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(host.notices.empty());

  EXPECT_EQ(st.live.LogOption, LogChoice::kAllTransactions) << "an absent LogSettings= counts as 0";
  EXPECT_EQ(st.live.PortNumber, "8001");
  EXPECT_EQ(st.MaxMessages, 25);
  EXPECT_EQ(st.live.xMaxMessages, "25");
  EXPECT_EQ(st.IdleLimit, 120);
  EXPECT_EQ(st.live.xIdleLimit, "120");
  EXPECT_EQ(st.live.HeaderDir, "\\");
  EXPECT_EQ(st.live.LocalServer, "");
  EXPECT_EQ(st.live.GMTAdjust, "-0600");
  EXPECT_EQ(st.live.ShowHostName, CheckState::kChecked);
  EXPECT_EQ(st.live.FilterAllHTML, CheckState::kUnchecked);
  EXPECT_EQ(st.live.NoFilterIMG, CheckState::kUnchecked);
  EXPECT_EQ(st.live.NoFilterFONT, CheckState::kUnchecked);
  EXPECT_EQ(st.live.UseChatBox, CheckState::kUnchecked);
  EXPECT_EQ(st.ChatBoxInput, kInputBox);
  EXPECT_EQ(st.SocketCount, 50);
  EXPECT_EQ(st.live.ForumsList, std::vector<std::string>{"Main Forum"});
  EXPECT_EQ(st.live.LoginFieldsList, std::vector<std::string>{"UserName"});
  // One entry for the main forum at index 0 and 100 for the forums after it. Both tables are
  // indexed by forum number, so they must have the same length.
  ASSERT_EQ(st.ForumMax.size(), 101u);
  ASSERT_EQ(st.ForumPasswords.size(), 101u);
  // With no ForumMax# line the maxima stay 0. The start that writes every key gives the main forum
  // 20 instead, through its line "ForumMax#000=020".
  for (int m : st.ForumMax) EXPECT_EQ(m, 0);
}

// The installed program's first start: a file that shows its operator every
// key with its value, owner-only as every file the server makes; loading it
// again changes nothing.
TEST_F(SettingsFileTest, FirstStartOfTheInstalledProgramWritesEveryKey) {
  // Here the file is written with every key, and the State must end up holding the values in it.
  // Two of them differ from those of an empty file: LogSettings=2 gives kNoLogs instead of
  // kAllTransactions, and GMTAdjust is +0000 instead of -0600.
  LoadSettings(st, FirstStart::kEveryKey);
  // The whole file is compared, so a key that is added, dropped or moved must be changed here too.
  // Defaults that have a constant are spliced in and follow it; the others are literals and must
  // be changed by hand.
  const std::string expected = std::string("[Palaverix]\r\nLogSettings=2\r\nPortNumber=8001\r\nMaxMessages=25\r\n") +
                               "HTMLPath=" + kDefaultHeaderDir + "\r\nLocalServerName=\r\nShowHostName=" +
                               SignedField(int(kDefaultShowHostName)) +
                               "\r\nIdleLimit=120\r\nGMTAdjust=+0000\r\nChatBox=0\r\nSocketCount=50\r\n"
                               "FilterAllHTML=0\r\nNoFilterIMG=0\r\nNoFilterFONT=0\r\nBindAddress=\r\nTrustedProxy=\r\n"
                               "MaxVisitorsPerAddress=50\r\nMaxMessageLength=2000\r\nMaxConnectionsPerAddress=10\r\n"
                               "MaxUnknownIDsPerAddress=20\r\nMaxVisitorsPerNetwork=200\r\nMaxUnknownIDsPerSecond=50\r\n"
                               "MaxPendingBytes=67108864\r\nMaxMessagesPerMinute=20\r\nMaxMessagesPerMinutePerAddress=200\r\n"
                               "MaxListensPerSecond=4\r\n"
                               "MinSecondsBetweenMessages=1\r\n"
                               "MaxLinksPerMessage=3\r\nIoThreads=\r\nShowAllMessages=" +
                               std::to_string(int(kDefaultShowAllMessages)) + "\r\nVirtualPrivateRooms=" +
                               std::to_string(int(kDefaultVirtualPrivateRooms)) + "\r\nRefreshSeconds=5\r\nWaitSeconds=25\r\nMaxWaitingListens=10000\r\nShowMessageTimes=" +
                               std::to_string(int(kDefaultShowMessageTimes)) + "\r\nContentSecurityPolicy=" +
                               kDefaultContentSecurityPolicy + "\r\nKeepConversation=" +
                               DefaultOf("KeepConversation=") +
                               "\r\nOperatorAddress=127.0.0.1\r\nOperatorPort=8002\r\nOperatorPassword=\r\n"
                               "OperatorTrustedProxy=\r\nMetricsAddress=127.0.0.1,::1\r\n[Forums]\r\nForumMax#000=020\r\n"
                               "ForumPassword#000=\r\n[LoginFields]\r\n";
  EXPECT_EQ(ReadFile(), expected);
  EXPECT_EQ(fs::status(Path(kSettingsFileName)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(st.live.LogOption, LogChoice::kNoLogs);
  EXPECT_EQ(st.live.GMTAdjust, "+0000");
  EXPECT_TRUE(host.notices.empty());

  // A second State in the same directory finds the file already there and so has to read it. What
  // it holds comes from that text, for example 20 for the main forum out of "020".
  State again{host, sockets};
  LoadSettings(again, FirstStart::kEveryKey);
  EXPECT_EQ(again.live.LogOption, LogChoice::kNoLogs);
  EXPECT_EQ(again.live.GMTAdjust, "+0000");
  EXPECT_EQ(again.live.MaxVisitorsPerAddress, "50");
  EXPECT_EQ(again.ForumMax.at(0), 20);
  EXPECT_TRUE(ButTemplateDir(host.warnings).empty());
}

// The values are set with blanks around them on purpose: the save trims the port, the path, the
// server name, the offset and the names, but leaves passwords as they are, since a blank may be
// part of one.
TEST_F(SettingsFileTest, SaveWritesTheFileLineByLineAndLoadReadsItBack) {
  // This load gives ForumMax and ForumPasswords their 101 entries; the at() calls below need them
  // and would throw on empty tables.
  LoadSettings(st);
  st.live.LogOption = LogChoice::kUserCountsOnly;
  st.live.PortNumber = " 8080 ";
  st.live.xMaxMessages = "40";
  st.MaxMessages = 40;
  st.live.HeaderDir = " /srv/templates ";
  st.live.LocalServer = " chat.example ";
  st.live.ShowHostName = CheckState::kUnchecked;
  // Just the number is changed; xIdleLimit still holds "120" from the load. The file is expected
  // to say 300, so the save must take the number and not the text.
  st.IdleLimit = 300;
  st.live.GMTAdjust = "+0100 ";
  st.live.UseChatBox = CheckState::kChecked;
  st.SocketCount = 80;
  st.live.FilterAllHTML = CheckState::kChecked;
  st.live.NoFilterIMG = CheckState::kChecked;
  st.live.NoFilterFONT = CheckState::kUnchecked;
  st.live.ForumsList = {"Main Forum", "  Lobby ", "Quiet"};
  st.ForumMax.at(0) = 20;
  st.ForumMax.at(1) = 5;
  st.ForumMax.at(2) = 150;
  // The "=" inside shows that the value runs from the first "=" of the line to its end, and the
  // blanks show that neither saving nor loading trims it.
  st.ForumPasswords.at(1) = " se=cret ";
  st.live.LoginFieldsList = {"UserName", " Age ", "City"};

  ASSERT_TRUE(SaveSettings(st));
  // The first entries of both lists are fixed and have no name line: forum 0 gets just its maximum
  // and password, and "UserName" is left out, so LoginField#001 is the second entry, "Age". Maxima
  // are padded to three digits, 5 becoming 005.
  EXPECT_EQ(ReadFile(),
            "[Palaverix]\r\n"
            "LogSettings=1\r\n"
            "PortNumber=8080\r\n"
            "MaxMessages=40\r\n"
            "HTMLPath=/srv/templates\r\n"
            "LocalServerName=chat.example\r\n"
            "ShowHostName= 0\r\n"
            "IdleLimit=300\r\n"
            "GMTAdjust=+0100\r\n"
            "ChatBox=1\r\n"
            "SocketCount=80\r\n"
            "FilterAllHTML=1\r\n"
            "NoFilterIMG=1\r\n"
            "NoFilterFONT=0\r\n"
            "[Forums]\r\n"
            "ForumMax#000=020\r\n"
            "ForumPassword#000=\r\n"
            "Forum#001=Lobby\r\n"
            "ForumMax#001=005\r\n"
            "ForumPassword#001= se=cret \r\n"
            "Forum#002=Quiet\r\n"
            "ForumMax#002=150\r\n"
            "ForumPassword#002=\r\n"
            "[LoginFields]\r\n"
            "LoginField#001=Age\r\n"
            "LoginField#002=City\r\n");
  EXPECT_EQ(fs::status(Path(kSettingsFileName)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A new State is used so that the values must come out of the file; the old one would still hold
  // them in memory.
  State fresh{host, sockets};
  LoadSettings(fresh);
  EXPECT_TRUE(host.notices.empty());
  EXPECT_EQ(fresh.live.LogOption, LogChoice::kUserCountsOnly);
  EXPECT_EQ(fresh.live.PortNumber, "8080");
  EXPECT_EQ(fresh.MaxMessages, 40);
  EXPECT_EQ(fresh.live.xMaxMessages, "40");
  EXPECT_EQ(fresh.live.HeaderDir, "/srv/templates");
  EXPECT_EQ(fresh.live.LocalServer, "chat.example");
  EXPECT_EQ(fresh.live.ShowHostName, CheckState::kUnchecked) << "the space after = reads back";
  EXPECT_EQ(fresh.IdleLimit, 300);
  EXPECT_EQ(fresh.live.GMTAdjust, "+0100");
  EXPECT_EQ(fresh.live.UseChatBox, CheckState::kChecked);
  EXPECT_EQ(fresh.ChatBoxInput, kTextArea);
  EXPECT_EQ(fresh.SocketCount, 80);
  EXPECT_EQ(fresh.live.FilterAllHTML, CheckState::kChecked);
  EXPECT_EQ(fresh.live.NoFilterIMG, CheckState::kChecked);
  EXPECT_EQ(fresh.live.NoFilterFONT, CheckState::kUnchecked);
  // "Main Forum" stands in no line of the file, yet it must be entry 0, or the names and the
  // tables indexed by forum number would no longer match.
  EXPECT_EQ(fresh.live.ForumsList, (std::vector<std::string>{"Main Forum", "Lobby", "Quiet"}));
  EXPECT_EQ(fresh.ForumMax.at(0), 20);
  EXPECT_EQ(fresh.ForumMax.at(1), 5);
  EXPECT_EQ(fresh.ForumMax.at(2), 150);
  EXPECT_EQ(fresh.ForumPasswords.at(1), " se=cret ") << "passwords keep their spaces";
  EXPECT_EQ(fresh.ForumPasswords.at(2), "");
  EXPECT_EQ(fresh.live.LoginFieldsList, (std::vector<std::string>{"UserName", "Age", "City"}));
}

// One plain key per row: the file text, what it must leave, and whether a
// warning by line tells of a mistake. A value not of its key's form keeps
// the key's default; no notice stops the start.
TEST_F(SettingsFileTest, PlainKeyValues) {
  using Check = std::function<void(const State&)>;
  // The check is a function because the rows look at different fields, and some at two: a number
  // and the text shown for it have to agree after a value was refused.
  struct Case {
    const char* file;
    Check check;
    // True when at least one warning is expected. How many and what they say is left open, and a
    // notice is wrong in either case.
    bool told;
    const char* why;
  };
  const Case cases[] = {
      {"MaxMessages=0\r\n", [](const State& s) {
         // 0 is replaced by 25 silently, while the negative number in the next row is replaced
         // with a warning. Both the number and its text must show the replacement.
         EXPECT_EQ(s.MaxMessages, 25);
         EXPECT_EQ(s.live.xMaxMessages, "25");
       }, false, "0 messages becomes 25"},
      {"MaxMessages=-3\r\n", [](const State& s) { EXPECT_EQ(s.MaxMessages, 25); }, true, "below 0: the default"},
      {"IdleLimit=0\r\n", [](const State& s) {
         // Unlike MaxMessages, the idle limit has 0 as a value of its own, so it must not be
         // replaced by the default of 120.
         EXPECT_EQ(s.IdleLimit, 0);
         EXPECT_EQ(s.live.xIdleLimit, "0");
       }, false, "an idle limit of 0 stays 0"},
      {"IdleLimit=ten\r\n", [](const State& s) {
         // Reading "ten" as 0 would quietly give the one value that the row above keeps as a real
         // setting, so a text without a number has to fall back to 120 and be told.
         EXPECT_EQ(s.IdleLimit, 120);
         EXPECT_EQ(s.live.xIdleLimit, "120");
       }, true, "no number keeps the default, never 0"},
      {"LogSettings=7\r\n", [](const State& s) { EXPECT_EQ(s.live.LogOption, LogChoice::kAllTransactions); }, true,
       "no such button: the default, button 0"},
      {"LogSettings=2\r\n", [](const State& s) { EXPECT_EQ(s.live.LogOption, LogChoice::kNoLogs); }, false,
       "no logs"},
      {"LogSettings=1.5\r\n", [](const State& s) { EXPECT_EQ(s.live.LogOption, LogChoice::kAllTransactions); },
       true, "no button's number"},
      {"LogSettings=-1\r\n", [](const State& s) { EXPECT_EQ(s.live.LogOption, LogChoice::kAllTransactions); },
       true, "below 0"},
      {"MaxMessages=40x\r\n", [](const State& s) {
         // A number followed by other characters is refused whole; taking the leading 40 would
         // accept a mistyped line without a word.
         EXPECT_EQ(s.MaxMessages, 25);
         EXPECT_EQ(s.live.xMaxMessages, "25");
       }, true, "not a number as a whole: the default, in the box too"},
      {"IdleLimit= 6 0\r\n", [](const State& s) {
         EXPECT_EQ(s.IdleLimit, 120);
         EXPECT_EQ(s.live.xIdleLimit, "120");
       }, true, "an inner blank"},
      {"IdleLimit= 60 \r\n", [](const State& s) { EXPECT_EQ(s.IdleLimit, 60); }, false, "blanks around a number"},
      {"MaxMessages=40000\r\n", [](const State& s) { EXPECT_EQ(s.live.xMaxMessages, "25"); }, true,
       "outside 16 bits"},
      {"ChatBox=1\r\n", [](const State& s) { EXPECT_EQ(s.ChatBoxInput, kTextArea); }, false,
       "the chat box follows the loaded state"},
      {"ChatBox=1\r\nMaxMessageLength=500\r\n", [](const State& s) {
         // The length is put into the box's HTML while loading, so the box must be built after
         // both keys are known: ChatBox= picks the kind and MaxMessageLength= the 500.
         EXPECT_EQ(s.ChatBoxInput, "<TEXTAREA name=Message cols=40 rows=2 wrap=virtual maxlength=500></textarea>");
       }, false, "the box takes the length the server takes"},
      {"MaxMessageLength=0\r\n", [](const State& s) {
         // 0 means no limit, so the attribute has to be left out. Written as maxlength=0 it would
         // keep visitors from typing anything.
         EXPECT_EQ(s.ChatBoxInput, "<INPUT NAME=\"Message\" SIZE=\"28\" VALUE=\"\">");
       }, false, "no limit, no maxlength"},
      {"ChatBox=3\r\n", [](const State& s) {
         // The box must be built from the state that holds after the check, not from the 3 in the
         // file: the refused value leaves it unchecked, and so the one-line input is used.
         EXPECT_EQ(s.live.UseChatBox, CheckState::kUnchecked);
         EXPECT_EQ(s.ChatBoxInput, kInputBox);
       }, true, "no check box state"},
      {"FilterAllHTML=2\r\n", [](const State& s) { EXPECT_EQ(s.live.FilterAllHTML, CheckState::kGreyed); }, false,
       "greyed is the HTML filter's third state"},
      {"ShowHostName=2\r\n", [](const State& s) { EXPECT_EQ(s.live.ShowHostName, kDefaultShowHostName); }, true,
       "a box of two states"},
      {"ShowHostName= 0\r\n", [](const State& s) { EXPECT_EQ(s.live.ShowHostName, CheckState::kUnchecked); }, false,
       "the saved form with its space"},
      {"SocketCount=0\r\n", [](const State& s) { EXPECT_EQ(s.SocketCount, 50); }, true,
       "at least one serving socket, else the default"},
      {"SocketCount=5000\r\n", [](const State& s) { EXPECT_EQ(s.SocketCount, 50); }, true,
       "more than the pool takes"},
      {"SocketCount=1000\r\n", [](const State& s) { EXPECT_EQ(s.SocketCount, kMaxSocketCount); }, false,
       "the most the pool takes"},
      {"PortNumber= 9000 \r\n", [](const State& s) { EXPECT_EQ(s.live.PortNumber, " 9000 "); },
       false, "text boxes take the value as it stands"},
      {"PortNumber=99999\r\n", [](const State& s) { EXPECT_EQ(s.live.PortNumber, "8001"); }, true,
       "no such port: the default"},
      {"PortNumber=9000", [](const State& s) { EXPECT_EQ(s.live.PortNumber, "8001"); }, true,
       "no CR LF after the key: absent"},
      {"PortNumber=9000\n", [](const State& s) { EXPECT_EQ(s.live.PortNumber, "9000"); }, false,
       "a line feed alone ends the line too"},
      {"PortNumber=9000\r\r\n", [](const State& s) { EXPECT_EQ(s.live.PortNumber, "9000"); }, false,
       "no value ends in CR"},
      {"PortNumber=9000\rIdleLimit=5\n", [](const State& s) {
         // The port's value runs to the line feed and is "9000\rIdleLimit=5", which is no port.
         // The key IdleLimit= is still found in the middle of that same line, and its value 5 ends
         // at the same line feed.
         EXPECT_EQ(s.live.PortNumber, "8001");
         EXPECT_EQ(s.IdleLimit, 5);
       }, true, "a CR alone ends no line: no port"},
      {"PortNumber=9000\r", [](const State& s) { EXPECT_EQ(s.live.PortNumber, "8001"); }, true,
       "a final CR without LF: absent"},
      {"GMTAdjust=+0200\r\nGMTAdjust=+0300\r\n",
       [](const State& s) { EXPECT_EQ(s.live.GMTAdjust, "+0200"); }, true,
       "a second occurrence is ignored"},
      {"GMTAdjust=banana\r\n", [](const State& s) { EXPECT_EQ(s.live.GMTAdjust, "-0600"); }, true,
       "no offset: the default"},
      {"Forum#001=ChatBox=1\r\nChatBox=0\r\n", [](const State& s) {
         // The first "ChatBox=" in the text lies inside the forum's line, so its 1 wins over the 0
         // of the real line. The forum's own key still takes everything after its first "=", which
         // makes "ChatBox=1" the name as well.
         EXPECT_EQ(s.live.UseChatBox, CheckState::kChecked);
         EXPECT_EQ(s.live.ForumsList.at(1), "ChatBox=1");
       }, true, "the first occurrence counts even inside another line"},
      {"xIdleLimit=30\r\n", [](const State& s) { EXPECT_EQ(s.IdleLimit, 30); }, true,
       "the key is found inside a longer word"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The host is shared by the rows, so a warning left from an earlier one would make a row that
    // expects none fail. The State is made anew for each row for the same reason.
    host.notices.clear();
    host.warnings.clear();
    State s{host, sockets};
    WriteFile(c.file);
    LoadSettings(s);
    c.check(s);
    EXPECT_TRUE(host.notices.empty());
    EXPECT_EQ(!host.warnings.empty(), c.told);
  }
}

// A file written by hand in any editor: lines ending in CR LF, in LF alone,
// or mixed, load alike, and as the file the server saves.
TEST_F(SettingsFileTest, LineEndsCrLfLfAndMixed) {
  // The lines carry no ends; join adds them. Keys such as SocketCount= are absent on purpose or
  // not needed, and a save fills them in alike for all four files.
  const std::vector<std::string> lines = {
      "[Palaverix]", "LogSettings=1", "PortNumber=8123", "MaxMessages=40", "HTMLPath=tpl\\",
      "LocalServerName=", "ShowHostName= 0", "IdleLimit=300", "GMTAdjust=+0100", "ChatBox=1",
      "FilterAllHTML=0", "[Forums]", "ForumMax#000=030", "ForumPassword#000=", "Forum#001=Lounge",
      "ForumMax#001=010", "ForumPassword#001=a<b>c", "Forum#002=Quiet", "ForumMax#002=005",
      "ForumPassword#002=", "[LoginFields]", "LoginField#001=Age", "LoginField#002=Town"};
  // Takes a function from the line's index to its end, so that one list of lines gives both the
  // uniform and the mixed files.
  auto join = [&](auto lineEnd) {
    std::string file;
    for (size_t i = 0; i < lines.size(); ++i) file += lines[i] + lineEnd(i);
    return file;
  };
  // In the third file the even indexes end in CR LF and the odd ones in LF. In the fourth, indexes
  // 0, 3, 6 and so on end in LF and the rest in CR LF, so both ends also follow themselves.
  const std::string files[] = {
      join([](size_t) { return "\r\n"; }),
      join([](size_t) { return "\n"; }),
      join([](size_t i) { return i % 2 ? "\n" : "\r\n"; }),
      join([](size_t i) { return i % 3 ? "\r\n" : "\n"; }),
  };
  std::string saved;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    State s{host, sockets};
    WriteFile(file);
    LoadSettings(s);
    EXPECT_TRUE(host.notices.empty());
    EXPECT_EQ(s.live.LogOption, LogChoice::kUserCountsOnly);
    EXPECT_EQ(s.live.PortNumber, "8123");
    EXPECT_EQ(s.MaxMessages, 40);
    EXPECT_EQ(s.live.HeaderDir, "tpl\\");
    EXPECT_EQ(s.live.LocalServer, "");
    EXPECT_EQ(s.live.ShowHostName, CheckState::kUnchecked);
    EXPECT_EQ(s.IdleLimit, 300);
    EXPECT_EQ(s.live.GMTAdjust, "+0100");
    EXPECT_EQ(s.live.UseChatBox, CheckState::kChecked);
    EXPECT_EQ(s.live.ForumsList, (std::vector<std::string>{"Main Forum", "Lounge", "Quiet"}));
    EXPECT_EQ(s.ForumMax.at(0), 30);
    EXPECT_EQ(s.ForumMax.at(1), 10);
    EXPECT_EQ(s.ForumMax.at(2), 5);
    EXPECT_EQ(s.ForumPasswords.at(1), "a<b>c");
    EXPECT_EQ(s.ForumPasswords.at(2), "");
    EXPECT_EQ(s.live.LoginFieldsList, (std::vector<std::string>{"UserName", "Age", "Town"}));
    // Saved again, every file gives the same CR LF text.
    ASSERT_TRUE(SaveSettings(s));
    const std::string again = ReadFile();
    // The first LF must come right after the first CR LF's CR. This looks at the first line end
    // alone; the count after the loop covers the others.
    EXPECT_EQ(again.find("\n"), again.find("\r\n") + 1);
    // The first file's save becomes the measure for the three after it, so the line ends of the
    // input must leave no trace in the output.
    if (saved.empty()) saved = again;
    EXPECT_EQ(again, saved);
  }
  size_t crlf = 0, lf = 0;
  for (size_t k = 0; k < saved.size(); ++k) {
    // Adds 1 to crlf when the byte before the LF is a CR. The test k > 0 comes first because the
    // index k - 1 would wrap round for an LF at the very start.
    if (saved[k] == '\n') ++lf, crlf += k > 0 && saved[k - 1] == '\r';
  }
  EXPECT_EQ(crlf, lf) << "every saved line ends in CR LF";
}

TEST_F(SettingsFileTest, NumberedKeys) {
  // Entry 0 is the main forum, so the names read from the file begin at index 1.
  st.live.ForumsList = {"Main Forum"};
  // The numbers are out of order and have gaps on purpose, to show which keys use their number as
  // an index and which just follow the order of the lines.
  Load("ForumMax#005=030\r\n"
       "Forum#007= Seventh \r\n"
       "ForumPassword#003= pw \r\n"
       "Forum#002=Second\r\n"
       "ForumMax#100=007\r\n"
       "ForumMax#150=009\r\n"
       "LoginField#002= Age \r\n"
       "LoginField#001=City\r\n"
       "ForumMax#001=012\r\n");

  // Forum#007 comes before Forum#002 in the file and so becomes forum 1, not 7. ForumMax# and
  // ForumPassword# do use their number as the index, so lines for one forum match up only if the
  // names are numbered from 001 without gaps, as a save writes them.
  EXPECT_EQ(st.live.ForumsList, (std::vector<std::string>{"Main Forum", " Seventh ", "Second"}))
      << "names take the indexes in line order, NNN unused, value unchanged";
  EXPECT_EQ(st.ForumMax.at(5), 30) << "a maximum for a forum the list does not hold yet";
  EXPECT_EQ(st.ForumMax.at(100), 7) << "the last forum the tables hold";
  EXPECT_EQ(st.ForumMax.at(1), 12) << "the scan goes on after the line it reported";
  EXPECT_EQ(st.ForumPasswords.at(3), " pw ") << "passwords are not trimmed";
  // Login fields follow the order of the lines too, 002 before 001, but unlike forum names they
  // are trimmed: " Age " becomes "Age".
  EXPECT_EQ(st.live.LoginFieldsList, (std::vector<std::string>{"UserName", "Age", "City"}));
  EXPECT_TRUE(host.notices.empty());
  // The whole list is compared, so the line for forum 100 must raise no warning: with 101 entries,
  // index 100 is the last valid one and 150 the only one here outside.
  EXPECT_EQ(host.warnings,
            std::vector<std::string>{"Palaverix.INI line 6: ForumMax#150=009: forum 150 is past the last one, 100"})
      << "forum 150 is outside the tables, told by line";
}

// Without a line end the last line may be cut short, so "Two" is not taken. The entry before it,
// which is complete, stays.
TEST_F(SettingsFileTest, NumberedKeyWithoutLineEndEndsItsScan) {
  Load("Forum#001=One\r\nForum#002=Two");
  EXPECT_EQ(st.live.ForumsList, (std::vector<std::string>{"Main Forum", "One"}));
}

TEST_F(SettingsFileTest, MoreForumLinesThanTheTablesHoldAddNoForum) {
  std::string file;
  for (int i = 1; i <= 150; ++i) file += "Forum#" + ZeroPad(i, 3) + "=F" + std::to_string(i) + "\r\n";
  Load(file);
  // 150 names meet a table of 101 entries, one of which is the main forum. F1 to F100 fit and the
  // last 50 are dropped; the list must not outgrow the tables that are indexed along with it.
  ASSERT_EQ(st.live.ForumsList.size(), size_t(st.MaxForums) + 1);
  EXPECT_EQ(st.live.ForumsList.back(), "F100");
  ASSERT_EQ(host.notices.size(), 1u) << "told once, not once per line";
  EXPECT_NE(host.notices[0].text.find("101"), std::string::npos);
}

TEST_F(SettingsFileTest, OnlyTheFirst10240BytesAreRead) {
  // Filler lines up to a Forum# line that the boundary cuts in two.
  std::string file = "Forum#001=Before\r\nLoginField#001=Kept\r\n";
  while (file.size() < 10240 - 8) file += "; filler\r\n";
  // The filler overshoots to 10239 bytes and is cut back here to 10232, so exactly the 8 bytes
  // "Forum#00" of the next line lie within the limit. If the text before is changed, this still
  // puts the boundary inside that key.
  file.resize(10240 - 8, ';');
  file += "Forum#002=Cut\r\n";        // its CR LF lies past byte 10240
  file += "Forum#003=After\r\n";
  file += "LoginField#002=After\r\n";
  file += "PortNumber=9999\r\n";
  // Forum names, login fields and a plain key each have a line past the boundary, so the limit is
  // checked for all three kinds; the port then keeps its default, 8001.
  Load(file);
  EXPECT_EQ(st.live.ForumsList, (std::vector<std::string>{"Main Forum", "Before"}));
  EXPECT_EQ(st.live.LoginFieldsList, (std::vector<std::string>{"UserName", "Kept"}));
  EXPECT_EQ(st.live.PortNumber, "8001");
}

TEST_F(SettingsFileTest, UnreadableFileKeepsTheDefaultsAndTellsTheOperator) {
  fs::create_directory(Path(kSettingsFileName));  // exists, but reading it fails
  // An empty file would turn this into kAllTransactions, as in the first-start test. Starting from
  // kNoLogs shows that a file that cannot be read is not treated like one that is empty.
  st.live.LogOption = LogChoice::kNoLogs;
  LoadSettings(st);
  EXPECT_EQ(st.live.LogOption, LogChoice::kNoLogs) << "the window's default, not the empty file's 0";
  EXPECT_EQ(st.live.PortNumber, "8001");
  EXPECT_EQ(st.MaxMessages, 25);
  EXPECT_EQ(st.live.LoginFieldsList, std::vector<std::string>{"UserName"});
  // The message box is made while loading, so it has to be built on this path too; otherwise the
  // State would be left without its HTML.
  EXPECT_EQ(st.ChatBoxInput, kInputBox);
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_NE(host.notices[0].text.find("Palaverix.INI could not be read"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(Path(kSettingsFileName))) << "nothing was created over it";
}

TEST_F(SettingsFileTest, FailedSaveLeavesTheOldFileWhole) {
  const std::string old = "PortNumber=1234\r\n";
  WriteFile(old);
  LoadSettings(st);
  // 100 names of 80 characters make the new file longer than 8000 bytes, far above the limit of
  // 1024 set below. Together with the main forum they are the 101 entries the tables hold.
  for (int i = 1; i <= 100; ++i) st.live.ForumsList.push_back(std::string(80, 'x'));

  // A file size limit below the new file makes its writing fail midway.
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Writing past the size limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write returns an error instead, and the save can handle it.
  const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards without special rights.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = SaveSettings(st);
  // The limit holds for all files the process writes, so it is lifted before the first
  // expectation; a test report written to a file could otherwise be cut off too.
  setrlimit(RLIMIT_FSIZE, &previous);
  signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(saved);
  // The old text must be there to the last byte, so a save may not open the settings file itself
  // for writing; the new text has to go elsewhere first and take its place when complete.
  EXPECT_EQ(ReadFile(), old);
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_NE(host.notices[0].text.find("could not be saved"), std::string::npos);
  int files = 0;
  for (const auto& e : fs::directory_iterator(WorkDir().dir())) ++files, (void)e;
  EXPECT_EQ(files, 1) << "no half-written file is left beside it";
}

// Here it is the replacing that cannot succeed, not the size of the text. The save must report
// this with its result and one notice, and must not clear away the directory to make room.
TEST_F(SettingsFileTest, FailedRenameIsReported) {
  fs::create_directories(Path(kSettingsFileName) + "/inside");  // rename cannot replace it
  EXPECT_FALSE(SaveSettings(st));
  EXPECT_EQ(host.notices.size(), 1u);
  EXPECT_TRUE(fs::exists(Path(kSettingsFileName) + "/inside"));
}

TEST_F(SettingsFileTest, SaveReplacesAFileOfLooserPermissions) {
  WriteFile("PortNumber=1\r\n");
  fs::permissions(Path(kSettingsFileName), fs::perms::all);
  ASSERT_TRUE(SaveSettings(st));
  // The old file allowed everything to everyone. The mode has to be that of a newly made file, not
  // copied from the one it replaces, because the file can hold forum passwords.
  EXPECT_EQ(fs::status(Path(kSettingsFileName)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The limits per address are read with the plain keys and written back
// after them only when the file set them; a file without them is saved as
// before (the test above).
TEST_F(SettingsFileTest, LimitKeysAreSavedOnlyWhenTheFileSetsThem) {
  Load("[Palaverix]\r\nMaxVisitorsPerAddress=5\r\nMaxConnectionsPerAddress= 0\r\n"
       "MaxUnknownIDsPerAddress=7\r\n");
  EXPECT_EQ(st.live.MaxVisitorsPerAddress, "5");
  // The State keeps the text as it was read, blank included, and the functions that give the
  // limits parse it. The blank goes when the file is saved: " 0" is written as "0".
  EXPECT_EQ(st.live.MaxConnectionsPerAddress, " 0");
  EXPECT_EQ(st.live.MaxMessageLength, "") << "absent: the default applies";
  EXPECT_EQ(MaxVisitorsPerAddress(st), 5);
  EXPECT_EQ(MaxConnectionsPerAddress(st), INT_MAX) << "0 turns the limit off";
  EXPECT_EQ(MaxMessageLength(st), kDefaultMaxMessageLength);
  EXPECT_EQ(MaxUnknownIDsPerAddress(st), 7);

  ASSERT_TRUE(SaveSettings(st));
  const std::string saved = ReadFile();
  // The text searched for runs from the last plain key to "[Forums]", so it fixes the order of the
  // three lines and also that nothing else is written between them.
  EXPECT_NE(saved.find("NoFilterFONT=0\r\nMaxVisitorsPerAddress=5\r\nMaxConnectionsPerAddress=0\r\n"
                       "MaxUnknownIDsPerAddress=7\r\n[Forums]\r\n"),
            std::string::npos)
      << saved;
  EXPECT_EQ(saved.find("MaxMessageLength="), std::string::npos) << saved;
}

// The rules for visitors' messages, the same way: read with the plain keys,
// written back after the limits per address only when the file set them.
TEST_F(SettingsFileTest, MessageRuleKeysAreSavedOnlyWhenTheFileSetsThem) {
  // The gap stands before the count in this file, but the save expected below writes the count
  // first: the order is the save's own, not the file's. "0.5" seconds must come out as 500 ms.
  Load("[Palaverix]\r\nMinSecondsBetweenMessages= 0.5\r\nMaxMessagesPerMinute=0\r\n");
  EXPECT_EQ(MaxMessagesPerMinute(st), INT_MAX) << "0 turns the rule off";
  EXPECT_EQ(MinMsBetweenMessages(st), 500u);
  EXPECT_EQ(MaxLinksPerMessage(st), kDefaultMaxLinksPerMessage) << "absent: the default applies";
  ASSERT_TRUE(SaveSettings(st));
  const std::string saved = ReadFile();
  EXPECT_NE(saved.find("NoFilterFONT=0\r\nMaxMessagesPerMinute=0\r\nMinSecondsBetweenMessages=0.5\r\n[Forums]\r\n"),
            std::string::npos)
      << saved;
  EXPECT_EQ(saved.find("MaxLinksPerMessage="), std::string::npos) << saved;
}

// IoThreads= is written back after the limits, only when the file set it.
TEST_F(SettingsFileTest, IoThreadsIsSavedOnlyWhenTheFileSetsIt) {
  Load("[Palaverix]\r\nPortNumber=8001\r\n");
  EXPECT_EQ(st.live.IoThreads, "");
  ASSERT_TRUE(SaveSettings(st));
  EXPECT_EQ(ReadFile().find("IoThreads="), std::string::npos);

  // Loaded into the same State as before, where IoThreads was empty. A 0 counts as set and is
  // written back, unlike an absent key, and it comes after the limit although the file had it
  // first.
  Load("[Palaverix]\r\nIoThreads= 0\r\nMaxUnknownIDsPerAddress=7\r\n");
  EXPECT_EQ(IoThreadCount(st), 0);
  ASSERT_TRUE(SaveSettings(st));
  EXPECT_NE(ReadFile().find("MaxUnknownIDsPerAddress=7\r\nIoThreads=0\r\n[Forums]\r\n"), std::string::npos)
      << ReadFile();
}

// The console's keys: the defaults when absent, the texts as read, and a
// save that writes the address and the port back only where the file had
// them (or they differ from the defaults) and the hash whenever one is set.
struct OperatorKeysCase {
  const char* file;
  const char* address;
  const char* port;
  const char* hash;
  const char* saved;  // the lines between "ContentSecurityPolicy=" or the limits and "[Forums]"
  const char* why;
};

TEST_F(SettingsFileTest, OperatorKeysAreReadAndSavedOnlyWhereSet) {
  // The hash in the second row contains "=" itself, so its value must run to the end of the line.
  // In the third row the lines end in LF alone, and the port equals the default, yet it is written
  // because the file named it.
  const OperatorKeysCase cases[] = {
      {"[Palaverix]\r\n", "127.0.0.1", "8002", "", "NoFilterFONT=0\r\n[Forums]", "absent: the defaults, none saved"},
      {"OperatorAddress=::1\r\nOperatorPort=9002\r\nOperatorPassword=$argon2id$v=19$x\r\n", "::1", "9002",
       "$argon2id$v=19$x", "NoFilterFONT=0\r\nOperatorAddress=::1\r\nOperatorPort=9002\r\nOperatorPassword=$argon2id$v=19$x\r\n[Forums]",
       "all three kept"},
      {"OperatorPort=8002\nOperatorPassword=\n", "127.0.0.1", "8002", "",
       "NoFilterFONT=0\r\nOperatorPort=8002\r\n[Forums]", "the default port kept where the file had it; no empty hash"},
  };
  for (const OperatorKeysCase& c : cases) {
    SCOPED_TRACE(c.why);
    // A new State for each row keeps one row's keys from being remembered and saved in the next,
    // which would spoil the row that expects none.
    State fresh{host, sockets};
    WriteFile(c.file);
    LoadSettings(fresh);
    EXPECT_EQ(fresh.live.OperatorAddress, c.address);
    EXPECT_EQ(fresh.live.OperatorPort, c.port);
    EXPECT_EQ(fresh.live.OperatorPassword, c.hash);
    ASSERT_TRUE(SaveSettings(fresh));
    EXPECT_NE(ReadFile().find(c.saved), std::string::npos) << ReadFile();
  }
}

// A hash written into the file while the server runs (by
// --set-operator-password) survives a save; with no file to read, the one
// read at start is written.
TEST_F(SettingsFileTest, SaveKeepsTheHashTheFileHoldsNow) {
  Load("OperatorPassword=old\r\n");
  ASSERT_EQ(st.live.OperatorPassword, "old");
  // The file changes without a load, so the State still holds "old". To write "new", the save has
  // to read the hash from the file just before replacing it.
  WriteFile("OperatorPassword=new\r\n");
  ASSERT_TRUE(SaveSettings(st));
  EXPECT_NE(ReadFile().find("\r\nOperatorPassword=new\r\n[Forums]"), std::string::npos) << ReadFile();
  EXPECT_EQ(ReadFile().find("old"), std::string::npos) << ReadFile();

  // The file can be read but has no such key, and this counts as its answer: the "old" in memory
  // must not bring back a hash that was taken out.
  WriteFile("PortNumber=8001\r\n");
  ASSERT_TRUE(SaveSettings(st));
  EXPECT_EQ(ReadFile().find("OperatorPassword="), std::string::npos) << "the file's own choice: no hash";

  // With no file there is nothing to ask, so the hash in memory is used. That it is still "old"
  // shows that the two saves before did not change the State's own copy.
  WorkDir().Remove(kSettingsFileName);
  ASSERT_TRUE(SaveSettings(st));
  EXPECT_NE(ReadFile().find("\r\nOperatorPassword=old\r\n"), std::string::npos) << ReadFile();
}

// The number of cores is passed in with the text, so the results do not depend on the machine that
// runs the test.
struct IoThreadsCase {
  const char* text;
  int cores;
  int threads;
};

TEST(IoThreadCount, ComesFromTheTextOrTheCores) {
  // The two caps are separate. 16 cores would give 15 and are cut to kMostDefaultIoThreads, but a
  // number in the text passes that cap: 12 stays 12 on 4 cores, and just kMostIoThreads stops
  // 1000. Blank text counts as absent, so "  " on 2 cores gives 1, while "abc" reads as 0.
  const IoThreadsCase cases[] = {
      {"", 16, kMostDefaultIoThreads},  // absent: cores - 1, at most 8
      {"", 4, 3},
      {"  ", 2, 1},
      {"", 1, 0},                       // one core: everything on the one thread
      {"", 0, 0},                       // cores unknown
      {"0", 16, 0},                     // 0 keeps everything on the one thread
      {"-3", 16, 0},
      {"abc", 16, 0},                   // no number reads as 0
      {"3", 1, 3},                      // a number is taken as it is
      {" 12 ", 4, 12},
      {"2.5", 4, 2},                    // rounded half to even
      {"1000", 4, kMostIoThreads},
  };
  for (const IoThreadsCase& c : cases) {
    EXPECT_EQ(IoThreadCount(c.text, c.cores), c.threads) << "\"" << c.text << "\", " << c.cores << " cores";
  }
}

}  // namespace
}  // namespace pvx
