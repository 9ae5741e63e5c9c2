// The window and the operator's commands are two sides of one model: a
// change made by a command (as the console makes it) shows in the window's
// control at once, and the operator's change in a control reaches st.live.
#include <QCheckBox>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chat/operator_commands.h"
#include "form_fixture.h"

namespace pvx {
namespace {

using test::Window;

// Each row pairs a command on the state with a predicate on the window, and the loop below runs
// them all through the same steps, so a new command needs only a new row.
TEST(CommandsAndWindow, ACommandsChangeShowsInTheWindowAtOnce) {
  struct Case {
    const char* why;
    std::function<void(State&)> command;
    std::function<bool(Window&)> shown;
  };
  // Forum numbers count from 0 and rely on the loop's setup: deleting forum 1 takes out Lounge and
  // leaves Main Forum, and the last row changes forum 1 because that is the one selected. A check
  // box setting of "2" must show as partially checked, not as checked.
  const Case cases[] = {
      {"a text setting", [](State& s) { SetLiveSetting(s, "IdleLimit", "77"); },
       [](Window& w) { return w.Text("xIdleLimit") == "77"; }},
      {"the operator's name", [](State& s) { SetLiveSetting(s, "AdminUserName", "Host"); },
       [](Window& w) { return w.Text("AdminUserName") == "Host"; }},
      {"a check box", [](State& s) { SetLiveSetting(s, "ShowAllMessages", "1"); },
       [](Window& w) { return w.Get<QCheckBox>("ShowAllMessages").isChecked(); }},
      {"the greyed filter", [](State& s) { SetLiveSetting(s, "FilterAllHTML", "2"); },
       [](Window& w) { return w.Get<QCheckBox>("FilterAllHTML").checkState() == Qt::PartiallyChecked; }},
      {"the log option", [](State& s) { SetLiveSetting(s, "LogSettings", "1"); },
       [](Window& w) { return w.Get<QRadioButton>("LogOption1").isChecked(); }},
      {"the shutdown mark", [](State& s) { SetShutdown(s, true); },
       [](Window& w) { return w.Get<QAction>("SHUTDOWN").isChecked(); }},
      {"a forum added", [](State& s) { AddForum(s, "Cellar"); },
       [](Window& w) { return w.Items("ForumsList") == std::vector<std::string>{"Main Forum", "Lounge", "Cellar"}; }},
      {"a forum deleted", [](State& s) { DeleteForum(s, 1); },
       [](Window& w) { return w.Items("ForumsList") == std::vector<std::string>{"Main Forum"}; }},
      {"a login field", [](State& s) { AddLoginField(s, "Town"); },
       [](Window& w) { return w.Items("LoginFieldsList") == std::vector<std::string>{"UserName", "Town"}; }},
      {"the selected forum's capacity and password", [](State& s) { ChangeForum(s, 1, "9", "pw"); },
       [](Window& w) { return w.Text("MaxParticipants") == "9" && w.Text("ForumPassword") == "pw"; }},
  };
  for (const Case& c : cases) {
    // A fresh window and state for each row keep one command's change from satisfying or spoiling
    // the next row.
    Window w;
    w.st.live.ForumsList = {"Main Forum", "Lounge"};
    // The list was written straight into the model, so the window has to be told before a forum
    // can be selected in it.
    w.host.SettingsChanged();
    w.Select("ForumsList", 1);
    // Without this a row whose predicate already held would pass even if its command did nothing.
    ASSERT_FALSE(c.shown(w)) << c.why << ": not shown before";
    // No SettingsChanged follows: the command itself has to bring the window up to date.
    c.command(w.st);
    EXPECT_TRUE(c.shown(w)) << c.why;
  }
}

TEST(CommandsAndWindow, WhatTheOperatorTypedInTheForumBoxesStaysWhileItsForumIsUnchanged) {
  Window w;
  w.st.live.ForumsList = {"Main Forum", "Lounge", "Quiet"};
  w.host.SettingsChanged();
  w.Select("ForumsList", 1);
  // Command3 is not clicked, so 42 stands only as typed text that a needless refill of the boxes
  // would overwrite.
  w.Type("MaxParticipants", "42");
  SetLiveSetting(w.st, "IdleLimit", "60");
  // Forum 2 is Quiet while Lounge, forum 1, is selected.
  ChangeForum(w.st, 2, "5", "");
  EXPECT_EQ(w.Text("MaxParticipants"), "42") << "another forum's change leaves the box alone";
}

TEST(CommandsAndWindow, TheOperatorsChangeInAControlReachesTheModel) {
  struct Case {
    const char* why;
    std::function<void(Window&)> act;
    std::function<bool(const State&)> stored;
  };
  // The idle limit is checked twice, as the text "45" and as the number 45 derived from it. A
  // capacity typed as 0 is expected to be stored as 1.
  const Case cases[] = {
      {"a text box", [](Window& w) { w.Type("xIdleLimit", "45"); },
       [](const State& s) { return s.live.xIdleLimit == "45" && s.IdleLimit == 45; }},
      {"a check box", [](Window& w) { w.Get<QCheckBox>("Beeper").click(); },
       [](const State& s) { return s.live.Beeper == CheckState::kChecked; }},
      {"the chat box", [](Window& w) { w.Get<QCheckBox>("UseChatBox").click(); },
       [](const State& s) { return s.ChatBoxInput.find("TEXTAREA") != std::string::npos; }},
      {"the log option", [](Window& w) { w.Get<QRadioButton>("LogOption0").click(); },
       [](const State& s) { return s.live.LogOption == LogChoice::kAllTransactions; }},
      {"the shutdown mark", [](Window& w) { w.Choose("SHUTDOWN"); }, [](const State& s) { return s.live.SHUTDOWN; }},
      {"a forum's boxes",
       [](Window& w) {
         // The selection comes first because the boxes and the click act on the selected forum,
         // here index 1.
         w.Select("ForumsList", 1);
         w.Type("MaxParticipants", "0");
         w.Type("ForumPassword", "sesame");
         w.Click("Command3");
       },
       [](const State& s) { return s.ForumMax[1] == 1 && s.ForumPasswords[1] == "sesame"; }},
  };
  for (const Case& c : cases) {
    Window w;
    w.st.live.ForumsList = {"Main Forum", "Lounge"};
    w.host.SettingsChanged();
    // This also guards the click rows: a click toggles, so a box that began checked would end
    // cleared.
    ASSERT_FALSE(c.stored(w.st)) << c.why << ": not so before";
    c.act(w);
    EXPECT_TRUE(c.stored(w.st)) << c.why;
  }
}

}  // namespace
}  // namespace pvx
