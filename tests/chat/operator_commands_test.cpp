// The operator's commands as every view runs them: what each stores, what
// it refuses, and that each change is told to the host (which the window
// and the console show at once).
#include "chat/operator_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/settings_keys.h"
#include "base/text.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::FakeHost;
using test::TestServer;

// Counts the calls that tell the host of a change, so a test can check both that a command
// reported one and that a refusal stayed silent.
struct CountingHost : FakeHost {
  int changes = 0;
  void SettingsChanged() override { ++changes; }
};

// Three forums, the second and third with a capacity, the third with a
// password.
struct Server {
  // The host comes first because ts is built on a reference to it, and it must also outlive ts.
  // The table tests make a new Server for each row, so no row sees what an earlier one stored.
  CountingHost host;
  TestServer ts{host};
  State& st = ts.st;
  // The capacities and passwords are written straight into the state, not through the commands
  // under test. Each value is different, so a capacity or password that lands on the wrong forum
  // after a deletion shows at once.
  Server() {
    st.live.ForumsList = {"Main Forum", "Lounge", "Quiet"};
    st.ForumMax[1] = 11;
    st.ForumMax[2] = 22;
    st.ForumPasswords[2] = "two";
    host.changes = 0;  // the start-up's own
  }
};

// Inheriting from Server gives each test its own st and host as plain members, in the same
// starting state that the table rows build for themselves.
struct Commands : ::testing::Test, Server {};

TEST_F(Commands, EachStoresOrRefusesAndTellsTheHostOfEveryChange) {
  struct Case {
    const char* why;
    // A row for a refusal compares with != against the refusal it expects. It therefore yields
    // false only for that very reason; a refusal for another cause returns true and fails the row.
    std::function<bool(State&)> run;  // true: the command reports success
    bool ok;
    std::function<bool(const State&)> holds;
  };
  using L = std::vector<std::string>;
  const Case cases[] = {
      {"a forum is appended", [](State& s) { return AddForum(s, "Cellar") == ForumAdd::kAdded; }, true,
       [](const State& s) { return s.live.ForumsList == L{"Main Forum", "Lounge", "Quiet", "Cellar"}; }},
      {"names may repeat", [](State& s) { return AddForum(s, "Lounge") == ForumAdd::kAdded; }, true,
       [](const State& s) { return s.live.ForumsList.size() == 4; }},
      {"an empty name adds nothing", [](State& s) { return AddForum(s, "") != ForumAdd::kEmptyName; }, false,
       [](const State& s) { return s.live.ForumsList.size() == 3; }},
      {"a full list takes no more",
       [](State& s) {
         // Three forums are already there, so lowering the maximum to 2 makes the list count as
         // full without filling it.
         s.MaxForums = 2;
         return AddForum(s, "Cellar") != ForumAdd::kListFull;
       },
       false, [](const State& s) { return s.live.ForumsList.size() == 3; }},
      {"deleting moves the later forums up, each with its capacity and password",
       [](State& s) { return DeleteForum(s, 1) == ForumDelete::kDeleted; }, true,
       [](const State& s) {
         // Quiet moves from index 2 to 1 and brings 22 and "two" along, replacing Lounge's 11.
         // Index 2 is left without a forum and returns to a capacity of 20 and no password, so a
         // forum added there later inherits nothing.
         return s.live.ForumsList == L{"Main Forum", "Quiet"} && s.ForumMax[1] == 22 && s.ForumPasswords[1] == "two" &&
                s.ForumMax[2] == 20 && s.ForumPasswords[2].empty();
       }},
      {"a rename", [](State& s) { return RenameForum(s, 2, "Hush"); }, true,
       [](const State& s) { return s.live.ForumsList == L{"Main Forum", "Lounge", "Hush"} && s.ForumPasswords[2] == "two"; }},
      {"no rename to an empty name", [](State& s) { return RenameForum(s, 2, ""); }, false,
       [](const State& s) { return s.live.ForumsList[2] == "Quiet"; }},
      {"no rename of a forum not there", [](State& s) { return RenameForum(s, 3, "X"); }, false,
       [](const State& s) { return s.live.ForumsList.size() == 3; }},
      {"forum 0 is kept", [](State& s) { return DeleteForum(s, 0) != ForumDelete::kMainForum; }, false,
       [](const State& s) { return s.live.ForumsList.size() == 3; }},
      {"any entry named Main Forum is kept",
       [](State& s) {
         // The index alone does not protect the Main Forum: an entry of that name is refused at
         // index 2 as well, with the same result as forum 0.
         s.live.ForumsList[2] = "Main Forum";
         return DeleteForum(s, 2) != ForumDelete::kMainForum;
       },
       false, [](const State& s) { return s.live.ForumsList.size() == 3; }},
      {"no forum 3", [](State& s) { return DeleteForum(s, 3) != ForumDelete::kNoSuchForum; }, false,
       [](const State& s) { return s.live.ForumsList.size() == 3; }},
      {"no forum -1", [](State& s) { return DeleteForum(s, -1) != ForumDelete::kNoSuchForum; }, false,
       [](const State& s) { return s.live.ForumsList.size() == 3; }},
      {"an empty capacity stores 1, the password as given", [](State& s) { return ChangeForum(s, 1, "", " p w"); },
       true, [](const State& s) { return s.ForumMax[1] == 1 && s.ForumPasswords[1] == " p w"; }},
      {"the leading number, rounded; an empty password lifts it",
       [](State& s) { return ChangeForum(s, 2, "7.5x", ""); }, true,
       [](const State& s) { return s.ForumMax[2] == 8 && s.ForumPasswords[2].empty(); }},
      {"no such forum stores nothing", [](State& s) { return ChangeForum(s, 3, "5", "x"); }, false,
       [](const State& s) { return s.ForumMax[3] != 5 && s.ForumPasswords[3].empty(); }},
      {"a login field, an empty one too", [](State& s) {
         AddLoginField(s, "");
         return true;
       },
       true, [](const State& s) { return s.live.LoginFieldsList == L{"UserName", ""}; }},
      {"UserName stays", [](State& s) { return DeleteLoginField(s, 0); }, false,
       [](const State& s) { return s.live.LoginFieldsList == L{"UserName"}; }},
      {"no such field", [](State& s) { return DeleteLoginField(s, 1); }, false,
       [](const State& s) { return s.live.LoginFieldsList == L{"UserName"}; }},
      {"the shutdown mark",
       [](State& s) {
         SetShutdown(s, true);
         return true;
       },
       true, [](const State& s) { return s.live.SHUTDOWN; }},
  };
  for (const Case& c : cases) {
    Server fresh;
    EXPECT_EQ(c.run(fresh.st), c.ok) << c.why;
    EXPECT_TRUE(c.holds(fresh.st)) << c.why;
    // The equality works both ways: a success without a notice would leave the views out of date,
    // and a notice after a refusal would announce a change that never took place.
    EXPECT_EQ(fresh.host.changes > 0, c.ok) << c.why << ": the views are told of a change, and only of one";
  }
}

// Every forum command takes effect at once, and a deletion moves nothing of
// one forum onto another: the later forums keep their own capacity,
// password, messages and visitors at their new index; the deleted one's
// visitors land in the Main Forum and read why; nobody is logged off.
TEST_F(Commands, ForumChangesTakeEffectAtOnceAndMoveNothingOntoAnotherForum) {
  st.live.ForumsList = {"Main Forum", "Lounge", "Quiet", "Secret"};
  st.ForumMax[3] = 33;
  st.ForumPasswords[3] = "three";
  PostAsOperator(st, 3, "Op", "in Secret");
  // Every visitor is seated as having seen message 1, the welcome. Anything posted in the Main
  // Forum later has a higher number and is still new to them.
  const auto seat = [&](int slot, const char* forum) {
    st.UserTable.at(kUniqueId, slot) = "Id" + std::to_string(100000 + slot);
    st.UserTable.PublicId(slot) = "Pb" + std::to_string(100000 + slot);
    st.UserTable.at(kUserName, slot) = "V" + std::to_string(slot);
    st.UserTable.at(kForum, slot) = forum;
    st.UserTable.at(kLastSeen, slot) = "1";
  };
  seat(1, "1");   // in Lounge, to be deleted
  seat(2, "3");   // in Secret
  seat(3, "-1");  // choosing a forum
  seat(4, "0");

  // Lounge goes, so Quiet moves from 2 to 1 and Secret from 3 to 2. Every store indexed by forum
  // number has to move by the same step: list, capacities, passwords, messages, and the forum
  // field of each visitor above the deleted index.
  ASSERT_EQ(DeleteForum(st, 1), ForumDelete::kDeleted);
  EXPECT_EQ(st.live.ForumsList, (std::vector<std::string>{"Main Forum", "Quiet", "Secret"}));
  EXPECT_EQ(st.ForumMax[1], 22);
  EXPECT_EQ(st.ForumPasswords[1], "two");
  EXPECT_EQ(st.ForumMax[2], 33);
  EXPECT_EQ(st.ForumPasswords[2], "three") << "Secret keeps its password";
  // The newest message sits in the slot equal to the forum's count, which is kept as text and so
  // has to be read as a number first.
  EXPECT_EQ(st.ForumMessages.at(kMessageText, ReadInt(st.ForumMessages.Count(2)), 2), "in Secret");
  EXPECT_EQ(st.ForumPasswords[3], "") << "the index left behind keeps nothing of Secret";
  EXPECT_EQ(st.ForumMax[3], 20);
  for (int slot = 1; slot <= 4; ++slot) EXPECT_FALSE(st.UserTable.at(kUniqueId, slot).empty()) << slot;
  EXPECT_EQ(st.UserTable.at(kForum, 1), "0") << "Lounge's visitor is in the Main Forum";
  EXPECT_EQ(st.UserTable.at(kForum, 2), "2") << "Secret's visitor moved with it";
  EXPECT_EQ(st.UserTable.at(kForum, 3), "-1");
  EXPECT_EQ(st.UserTable.at(kForum, 4), "0");
  const int mainCount = ReadInt(st.ForumMessages.Count(0));
  EXPECT_EQ(st.ForumMessages.at(kMessageText, mainCount, 0),
            "The forum Lounge was closed: its visitors are now in the Main Forum.");
  // The moved visitor's last-seen number must lie below that of the closing notice, or the notice
  // would count as read. It must not be 0 either, because that value marks a visitor who has yet
  // to enter, as the check further down requires.
  EXPECT_LT(ReadNumber(st.UserTable.at(kLastSeen, 1)), ReadNumber(st.ForumMessages.at(kSequence, mainCount, 0)))
      << "he sees the line on his next page";
  EXPECT_EQ(st.ForumDeletions, 1u) << "the pages carry the count of deletions beside every forum number";
  EXPECT_NE(ReadNumber(st.UserTable.at(kLastSeen, 1)), 0) << "so his next message is no entry notice";
  // The option value is the forum number, a colon and the count of deletions. After one deletion
  // Secret is 2:1, which tells it apart from a 2 on a page made earlier, when that number still
  // meant Quiet.
  EXPECT_NE(st.ForumSelectForm.find("<OPTION VALUE=2:1>Secret"), std::string::npos) << st.ForumSelectForm;
  EXPECT_EQ(st.ForumSelectForm.find("Lounge"), std::string::npos);

  // The headers stay with their numbers and take their forums' names.
  st.ForumTemplates[2][kForumHeaderAsRead] = "<H1>&&&&</H1>";
  st.ForumTemplates[3][kForumHeaderAsRead] = " <H1>&&&&</H1> ";
  // Cellar takes index 3, where a header template was set just above. Its &&&& is replaced by the
  // forum's name, and the spaces around the header are dropped.
  ASSERT_EQ(AddForum(st, "Cellar"), ForumAdd::kAdded);
  EXPECT_EQ(st.ForumTemplates[3][kForumHeader], "<H1>Cellar</H1>") << "no page with an empty heading";
  EXPECT_EQ(st.ForumMax[3], 20);
  EXPECT_EQ(st.ForumMessages.Count(3), "1") << "a new forum holds the welcome message only";
  EXPECT_NE(st.ForumSelectForm.find("<OPTION VALUE=3:1>Cellar"), std::string::npos);
  // The new heading has to be made from the template as it was read. The finished header says
  // Cellar and has no &&&& left, so a rename working from that one would find nothing to replace.
  EXPECT_TRUE(RenameForum(st, 3, "Vault"));
  EXPECT_NE(st.ForumSelectForm.find("<OPTION VALUE=3:1>Vault"), std::string::npos);
  EXPECT_EQ(st.ForumTemplates[3][kForumHeader], "<H1>Vault</H1>");
  EXPECT_TRUE(RenameForum(st, 2, "Hush"));
  EXPECT_EQ(st.ForumTemplates[2][kForumHeader], "<H1>Hush</H1>");
  EXPECT_EQ(st.ForumPasswords[2], "three");
}

TEST_F(Commands, DeletingALoginFieldMovesTheLaterOnesUp) {
  for (const char* f : {"Age", "Town", "Mood"}) AddLoginField(st, f);
  // UserName is field 0, so the three added fields are 1, 2 and 3, and index 2 is Town; Mood then
  // moves up to 2.
  EXPECT_TRUE(DeleteLoginField(st, 2));
  EXPECT_EQ(st.live.LoginFieldsList, (std::vector<std::string>{"UserName", "Age", "Mood"}));
}

TEST_F(Commands, PostStoresTheOperatorsMessageOnlyInAForumThatIsThere) {
  const std::string before = st.ForumMessages.Count(1);
  EXPECT_TRUE(PostAsOperator(st, 1, "Op", "Hello all"));
  EXPECT_EQ(ReadInt(st.ForumMessages.Count(1)), ReadInt(before) + 1);
  bool found = false;
  // The search covers the whole table, not just the slots in use; a slot that has not been made
  // reads as empty and cannot match.
  for (int k = 1; k <= st.ForumMessages.Slots(); ++k) found = found || st.ForumMessages.at(kMessageText, k, 1) == "Hello all";
  EXPECT_TRUE(found);
  // The forums are 0 to 2. Number 3 has a place in the message table but no forum in the list, so
  // the list must decide, not the table's size; -1 and 500 lie outside both.
  for (const int forum : {-1, 3, 500}) {
    const std::string debug = st.DebugStatus;
    EXPECT_FALSE(PostAsOperator(st, forum, "Op", "lost")) << forum;
    EXPECT_NE(st.DebugStatus, debug) << forum << ": noted as the window's Post with no forum is";
  }
}

TEST_F(Commands, SettingsAreSetAsTheirControlsSetThem) {
  struct Case {
    const char* key;
    std::string value;
    bool ok;
    std::function<bool(const State&)> holds;
    const char* why;
  };
  const Case cases[] = {
      {"IdleLimit", "45", true, [](const State& s) { return s.IdleLimit == 45; }, "IdleLimit follows its box"},
      {"MaxMessages", "40", true, [](const State& s) { return s.MaxMessages == 40 && s.live.xMaxMessages == "40"; },
       "MaxMessages follows its box"},
      {"MaxMessages", "12345", false, [](const State& s) { return s.live.xMaxMessages == "25"; },
       "longer than the box takes"},
      {"IdleLimit", "1000", false, [](const State& s) { return s.IdleLimit == 120; }, "three characters at most"},
      {"ChatBox", "1", true, [](const State& s) { return s.ChatBoxInput.find("TEXTAREA") != std::string::npos; },
       "the message input is rebuilt"},
      {"LogSettings", "0", true, [](const State& s) { return s.live.LogOption == LogChoice::kAllTransactions; },
       "a log choice"},
      {"LogSettings", "3", false, [](const State& s) { return s.live.LogOption == LogChoice::kNoLogs; },
       "no fourth button"},
      {"ShowAllMessages", "1", true, [](const State& s) { return s.live.ShowAllMessages == CheckState::kChecked; },
       "a box ticked"},
      {"ShowHostName", "0", true, [](const State& s) { return s.live.ShowHostName == CheckState::kUnchecked; },
       "a box cleared"},
      {"ShowAllMessages", "2", false, [](const State& s) { return s.live.ShowAllMessages != CheckState::kGreyed; },
       "only the HTML filter has a greyed state"},
      {"FilterAllHTML", "2", true, [](const State& s) { return s.live.FilterAllHTML == CheckState::kGreyed; },
       "the HTML filter greyed"},
      {"Beeper", "on", false, [](const State& s) { return s.live.Beeper == CheckState::kUnchecked; },
       "a box takes 0 or 1"},
      {"PortNumber", "80\r\nIdleLimit=1", false, [](const State& s) { return s.live.PortNumber == "8001"; },
       "a line break would write a key of its own into the settings file"},
      {"AdminUserName", "Host", true, [](const State& s) { return s.live.AdminUserName == "Host"; },
       "the operator's name"},
      {"Nonsense", "1", false, [](const State&) { return true; }, "no such setting"},
  };
  for (const Case& c : cases) {
    Server fresh;
    // A value is checked in full before it is stored, so a refused row must still show the value
    // the server started with, such as 120 for IdleLimit or 25 for MaxMessages.
    EXPECT_EQ(SetLiveSetting(fresh.st, c.key, c.value), c.ok) << c.why;
    EXPECT_TRUE(c.holds(fresh.st)) << c.why;
    EXPECT_EQ(fresh.host.changes > 0, c.ok) << c.why;
    // Only accepted values are read back, and they must come out exactly as they went in: "45" for
    // a number, "0" for a log choice, "2" for the greyed state.
    if (c.ok) {
      EXPECT_EQ(LiveSettingText(fresh.st, c.key), c.value) << c.why;
    }
  }
  EXPECT_EQ(LiveSettingText(st, "Nonsense"), "");
}

TEST_F(Commands, EverySettingTakesItsOwnTextBackAndNamesAKeyOfTheFile) {
  ASSERT_EQ(WindowSettingKeys().size(), 16u) << "seven text boxes, the log option, eight check boxes";
  for (const LiveSettingKey& k : WindowSettingKeys()) {
    std::string why;
    // Whatever LiveSettingText gives for a setting must be accepted by SetLiveSetting for the same
    // key, or a view that sends back an unchanged value would be refused. On failure, why carries
    // the reason into the message.
    EXPECT_TRUE(SetLiveSetting(st, k.key, LiveSettingText(st, k.key), &why)) << k.key << ": " << why;
    const std::string key(k.key);
    // Beeper and AdminUserName are left out of the file check; the other 14 keys must be found
    // there. The lookup takes the key with its equals sign, hence the one added here.
    if (key != "Beeper" && key != "AdminUserName") {
      EXPECT_NE(FindSettingsKey(key + "="), nullptr) << key << " is a key of the settings file";
    }
  }
}

}  // namespace
}  // namespace pvx
