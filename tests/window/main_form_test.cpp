// The administration window driven through its real widgets: what it shows,
// how its controls and the live settings follow each other, and the
// commands behind its menu, buttons and lists.
#include "window/main_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>

#include "window/form_fixture.h"
#include "chat/messages.h"
#include "net/pool.h"
#include "core/settings_file.h"
#include "stats/statistics.h"

namespace pvx {
namespace {

using test::ScopedWorkDir;
using test::Window;

// Expected word for word after a login field is added or deleted, because the tables built from
// those fields change at a restart.
constexpr const char* kFieldNotice =
    "For changes to take effect, you MUST:\n1) Save Settings\n2) Close Palaverix\n3) Restart "
    "Palaverix";
// Expected when the operator moves from the xMaxMessages box to another control. The number itself
// counts at once, but the message table keeps its size.
constexpr const char* kMaxMessagesNotice =
    "You'll need to save changes, exit Palaverix, and restart Palaverix.";

// The text of the activity box as the operator reads it. Markup in a message comes back as plain
// characters, so tests can compare it literally.
std::string Activity(Window& w) {
  return w.Get<QPlainTextEdit>("ForumActivityBox").toPlainText().toStdString();
}

TEST(MainFormLook, OpensOnStatisticsWithItsCaptionMenuAndStatusBar) {
  Window w;
  QTabWidget& tabs = w.Get<QTabWidget>("SSTab1");
  // The order matters beyond the look: other tests pick tabs by bare index, such as 3 for About
  // and 4 for Forum Detail. A tab put in between would shift them.
  const char* captions[] = {"Forum Configuration", "Server Setup", "Statistics", "About",
                            "Forum Detail", "Options", "Login Fields"};
  ASSERT_EQ(tabs.count(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(tabs.tabText(i).toStdString(), captions[i]) << i;
  EXPECT_EQ(tabs.currentIndex(), 2);
  EXPECT_EQ(w.form->windowTitle().toStdString(), "Palaverix v.1.8.9");

  QMenu& file = w.Get<QMenu>("FILE");
  EXPECT_EQ(file.title().toStdString(), "&File");
  const std::vector<std::pair<const char*, const char*>> items = {
      {"SETTINGS", "&Save Settings"}, {"SHUTDOWN", "S&erver Shutdown"},
      {"RESTART", "&Restart Server"}, {"RELOADWORDS", "Reload &Word List"}, {"EXIT", "E&xit"}};
  // An assertion that stops the test, because the loop below indexes five actions and would read
  // past the end of a shorter menu.
  ASSERT_EQ(file.actions().size(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(file.actions()[i]->objectName().toStdString(), items[size_t(i)].first);
    EXPECT_EQ(file.actions()[i]->text().toStdString(), items[size_t(i)].second);
  }
  EXPECT_TRUE(w.Get<QAction>("SHUTDOWN").isCheckable());
  EXPECT_FALSE(w.Get<QAction>("SHUTDOWN").isChecked());

  // The call is itself the check: Get throws when the form has no status bar of that name.
  w.Get<QStatusBar>("StatusBar1");
  // The texts are fixed because the window reads a fake clock: the Window fixture copies the test
  // server's time to its host before it makes the form.
  EXPECT_EQ(w.Get<QLabel>("StatusPanel1").text().toStdString(),
            "Server running since December 20, 2026 10:00:00");
  EXPECT_EQ(w.Get<QLabel>("DatePanel").text().toStdString(), "20 Dec 2026");
  EXPECT_EQ(w.Get<QLabel>("TimePanel").text().toStdString(), "10:00");
}

TEST(MainFormLook, ControlsStartFromTheLiveSettings) {
  Window w;
  struct BoxCase {
    const char* name;
    std::string text;
    int maxLength;  // 32767: no limit
  };
  // A limit applies to typing. The three limited boxes hold numbers: four characters for messages,
  // three for the idle limit, two for participants.
  const BoxCase boxes[] = {
      {"PortNumber", "8001", 32767},
      {"xMaxMessages", "25", 4},
      {"HeaderDir", w.st.live.HeaderDir, 32767},  // the test server's empty template folder
      {"LocalServer", "", 32767},
      {"GMTAdjust", "-0600", 32767},
      {"xIdleLimit", "120", 3},
      {"AdminUserName", "Administrator", 32767},
      {"NewForum", "", 32767},
      {"MaxParticipants", "", 2},
      {"ForumPassword", "", 32767},
      {"NewField", "Type New Field Name", 32767},
  };
  for (const BoxCase& b : boxes) {
    EXPECT_EQ(w.Text(b.name), b.text) << b.name;
    EXPECT_EQ(w.Box(b.name).maxLength(), b.maxLength) << b.name;
  }
  EXPECT_EQ(w.Box("ForumPassword").echoMode(), QLineEdit::Password);

  const std::pair<const char*, Qt::CheckState> checks[] = {
      {"UseChatBox", Qt::Unchecked},         {"ShowAllMessages", Qt::Unchecked},
      {"ShowHostName", Qt::Checked},         {"Beeper", Qt::Unchecked},
      {"VirtualPrivateRooms", Qt::Checked},  {"FilterAllHTML", Qt::Unchecked},
      {"NoFilterIMG", Qt::Unchecked},        {"NoFilterFONT", Qt::Unchecked},
  };
  for (const auto& [name, state] : checks) EXPECT_EQ(w.Get<QCheckBox>(name).checkState(), state) << name;
  EXPECT_TRUE(w.Get<QCheckBox>("FilterAllHTML").isTristate());
  // All three buttons are checked, so that a default which marks none of them, or the wrong one,
  // is noticed.
  EXPECT_FALSE(w.Get<QRadioButton>("LogOption0").isChecked());
  EXPECT_FALSE(w.Get<QRadioButton>("LogOption1").isChecked());
  EXPECT_TRUE(w.Get<QRadioButton>("LogOption2").isChecked());

  EXPECT_EQ(w.Items("ForumsList"), std::vector<std::string>{"Main Forum"});
  EXPECT_EQ(w.Items("LoginFieldsList"), std::vector<std::string>{"UserName"});
  // With no forum selected the two labels hold dashes; file names such as HEAD12.HTM replace them
  // on a selection.
  EXPECT_EQ(w.Get<QLabel>("HeaderLabel").text().toStdString(), " ----");
  EXPECT_EQ(w.Get<QLabel>("FooterLabel").text().toStdString(), " ---");

  const char* figures[] = {"TotalConnectionCounter", "ConnectionsPer", "AvgResponseCounter",
                           "TotalVisitorsCounter", "TotalVisitorsTimeCounter",
                           "CurrentVisitorCounter", "PeakVisitorCount", "MegTransmittedCounter",
                           "BandWidthCounter", "InstantConnectionsPerHourCounter",
                           "InstantBytesTransmitted", "InstantBandwidthUsed", "PeakBandwidthUsed"};
  // The figures keep the placeholder X until the engine reports statistics for the first time.
  for (const char* f : figures) EXPECT_EQ(w.Get<QLabel>(f).text().toStdString(), "X") << f;
  // The last four stand in the frame "Instant Average".
  for (int i = 9; i < 13; ++i) {
    // The cast gives null when a label does not stand directly in a group box, hence the assertion
    // before the title is read.
    auto* frame = qobject_cast<QGroupBox*>(w.Get<QLabel>(figures[i]).parentWidget());
    ASSERT_NE(frame, nullptr) << figures[i];
    EXPECT_EQ(frame->title().toStdString(), "Instant Average");
  }
  w.Get<QTabWidget>("SSTab1").setCurrentIndex(3);
  // The form has to be shown for the next check to mean anything: in a hidden window isVisible()
  // is false for all its children, and on a tab page that lies behind another too.
  w.form->show();
  EXPECT_FALSE(w.Get<QPlainTextEdit>("DebugStatus").isVisible()) << "the log is never shown";
  w.form->hide();
}

// Walks through the tabs and measures the controls on them: room for their text, inside their
// parent, and clear of their neighbours. A control added without enough space fails here with its
// tab, name and text in the message.
TEST(MainFormLook, FixedFrameTidyAtItsNaturalSize) {
  Window w;
  w.form->show();
  // Lets the pending show and layout events run; sizes read before that need not be the final
  // ones.
  QCoreApplication::processEvents();
  EXPECT_EQ(w.form->minimumSize(), w.form->maximumSize()) << "a fixed-size frame";
  EXPECT_FALSE(w.form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

  QTabWidget& tabs = w.Get<QTabWidget>("SSTab1");
  for (int t = 0; t < tabs.count(); ++t) {
    // Widgets on the pages behind are not visible, so a page must be brought to the front before
    // its controls can be collected and measured.
    tabs.setCurrentIndex(t);
    QCoreApplication::processEvents();
    const std::string tab = tabs.tabText(t).toStdString();
    QList<QWidget*> shown;
    // The search goes down through all levels and also finds helper widgets inside lists and text
    // boxes, such as viewports. The filter keeps the kinds of control an operator sees, and
    // AboutTitle by its name.
    for (QWidget* c : tabs.widget(t)->findChildren<QWidget*>()) {
      const bool control = qobject_cast<QLabel*>(c) || qobject_cast<QAbstractButton*>(c) ||
                           qobject_cast<QLineEdit*>(c) || qobject_cast<QListWidget*>(c) ||
                           qobject_cast<QPlainTextEdit*>(c) || qobject_cast<QGroupBox*>(c) ||
                           c->objectName() == "AboutTitle";
      if (control && c->isVisible()) shown << c;
    }
    // An empty list would let the loops below pass without a single measurement.
    ASSERT_FALSE(shown.isEmpty()) << tab;
    for (QWidget* c : shown) {
      QString text;
      if (auto* label = qobject_cast<QLabel*>(c)) text = label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(c)) text = button->text();
      const std::string name = tab + ": " + c->objectName().toStdString() + " " +
                               c->metaObject()->className() + " \"" + text.toStdString() + "\"";
      // Captions and buttons get the room their text asks for.
      if (qobject_cast<QLabel*>(c) || qobject_cast<QAbstractButton*>(c)) {
        // Labels and buttons are held to sizeHint(), the room their whole text wants. Boxes and
        // lists can scroll their content, so the later check holds them to the smaller
        // minimumSizeHint().
        EXPECT_GE(c->width(), c->sizeHint().width()) << name;
        EXPECT_GE(c->height(), c->sizeHint().height()) << name;
      }
      EXPECT_GE(c->width(), c->minimumSizeHint().width()) << name;
      // geometry() is in the parent's coordinates and the parent's rect() starts at 0,0, so the
      // two compare directly. A control at x 150 and 60 wide ends at 210 and would stick out of a
      // parent 200 wide.
      EXPECT_TRUE(c->parentWidget()->rect().contains(c->geometry())) << name << " sticks out";
      for (QWidget* other : shown) {
        // Only siblings are compared, because geometries under different parents use different
        // origins. An overlapping pair is reported twice, once from either side.
        if (other != c && other->parentWidget() == c->parentWidget() &&
            c->geometry().intersects(other->geometry())) {
          ADD_FAILURE() << name << " overlaps " << other->objectName().toStdString() << " "
                        << other->metaObject()->className();
        }
      }
    }
  }
  w.form->hide();
}

// One window serves all the cases: text boxes first, then check boxes, the log choice and the
// shutdown mark. Each setting is read right after its own edit, with no save or restart in
// between.
TEST(MainFormBinding, EditsReachTheLiveSettingsAtOnce) {
  Window w;
  // A reference to the live settings, not a copy; a copy would still hold the defaults after the
  // edits.
  LiveSettings& l = w.st.live;
  struct TextCase {
    const char* box;
    // A pointer to member, so that one loop can read a different setting for each row through
    // l.*t.setting.
    std::string LiveSettings::*setting;
    std::string typed;
  };
  // The port is typed with a leading blank and expected with it: the live setting holds the text
  // of the box untrimmed.
  const TextCase texts[] = {
      {"PortNumber", &LiveSettings::PortNumber, " 8080"},
      {"HeaderDir", &LiveSettings::HeaderDir, PALAVERIX_TEMPLATES},
      {"LocalServer", &LiveSettings::LocalServer, "chat.example.org"},
      {"GMTAdjust", &LiveSettings::GMTAdjust, "+0100"},
      {"AdminUserName", &LiveSettings::AdminUserName, "Operator"},
      {"xMaxMessages", &LiveSettings::xMaxMessages, "40"},
      {"xIdleLimit", &LiveSettings::xIdleLimit, "300"},
  };
  for (const TextCase& t : texts) {
    w.Type(t.box, t.typed);
    EXPECT_EQ(l.*t.setting, t.typed) << t.box;
  }

  struct ClickCase {
    const char* box;
    CheckState LiveSettings::*setting;
    int after;  // the value after one click from the default
  };
  // The values follow from the defaults. ShowHostName and VirtualPrivateRooms start ticked, so one
  // click takes them to 0; the others start clear and go to 1.
  const ClickCase clicks[] = {
      {"UseChatBox", &LiveSettings::UseChatBox, 1},
      {"ShowAllMessages", &LiveSettings::ShowAllMessages, 1},
      {"ShowHostName", &LiveSettings::ShowHostName, 0},
      {"Beeper", &LiveSettings::Beeper, 1},
      {"VirtualPrivateRooms", &LiveSettings::VirtualPrivateRooms, 0},
      {"NoFilterIMG", &LiveSettings::NoFilterIMG, 1},
      {"NoFilterFONT", &LiveSettings::NoFilterFONT, 1},
  };
  for (const ClickCase& c : clicks) {
    w.Click(c.box);
    EXPECT_EQ(int(l.*c.setting), c.after) << c.box;
  }
  // The filter box runs through its three values in order: 1 checked, 2
  // greyed (the second filter mode), back to 0.
  for (int expected : {1, 2, 0}) {
    w.Click("FilterAllHTML");
    EXPECT_EQ(int(l.FilterAllHTML), expected);
  }
  // The third choice is the default, so both clicks are real changes of the selection.
  w.Click("LogOption0");
  EXPECT_EQ(l.LogOption, LogChoice::kAllTransactions);
  w.Click("LogOption1");
  EXPECT_EQ(l.LogOption, LogChoice::kUserCountsOnly);

  w.Choose("SHUTDOWN");
  EXPECT_TRUE(l.SHUTDOWN);
  EXPECT_TRUE(w.Get<QAction>("SHUTDOWN").isChecked());
  // The menu item is a toggle: choosing it a second time takes the mark away again, in the window
  // and in the live settings.
  w.Choose("SHUTDOWN");
  EXPECT_FALSE(l.SHUTDOWN);
}

TEST(MainFormBinding, ShutdownMarkTurnsNewConnectionsAway) {
  Window w;
  w.Choose("SHUTDOWN");
  // 77 stands for the handle of an incoming connection. The fake sockets note the handles that
  // were turned away, so the test can tell that this very one was refused.
  OnConnectionRequest(w.st, 77);
  EXPECT_EQ(w.ts.sockets.rejected, std::vector<intptr_t>{77});
}

TEST(MainFormBinding, NumberBoxesFollowAtOnceAndLeavingOneWarns) {
  Window w;
  struct Case {
    const char* why;
    std::string typed;
    int maxMessages;
  };
  const Case cases[] = {
      {"typing 40 changes MaxMessages at once", "40", 40},
      {"typed key by key: 4 counts, the x is refused", "4x", 4},
      {"an empty box changes nothing", "", 4},
      {"at most four characters can be typed", "12345", 1234},
  };
  // The cases share one window and build on each other: the 4 expected for the empty box is what
  // the case before it left behind.
  for (const Case& c : cases) {
    // Keys arrive singly, and the setting follows each accepted one. Typing 12345 gives 1, 12, 123
    // and 1234; the fifth key meets the limit of four, so 1234 stays.
    w.Type("xMaxMessages", c.typed);
    EXPECT_EQ(w.st.MaxMessages, c.maxMessages) << c.why;
  }
  w.Type("xIdleLimit", "9999");
  EXPECT_EQ(w.Text("xIdleLimit"), "999");
  EXPECT_EQ(w.st.IdleLimit, 999);
  // MaxMessages is 1234 by now while the table still has its 25 slots. The two differ until a
  // restart, so the setting does not tell how large the table is.
  EXPECT_EQ(w.st.ForumMessages.Slots(), 25) << "the table keeps its size until a restart";

  // Moving on to another control warns, changed or not; another window
  // (such as the notice itself) taking the focus does not.
  QFocusEvent toAnother(QEvent::FocusOut, Qt::TabFocusReason);
  // The focus events are sent by hand, as the reason they carry is what is tested. Two go to the
  // same box, and the single notice expected below must come from the first.
  QCoreApplication::sendEvent(&w.Box("xMaxMessages"), &toAnother);
  QFocusEvent toNotice(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QCoreApplication::sendEvent(&w.Box("xMaxMessages"), &toNotice);
  EXPECT_EQ(w.NoticeTexts(), std::vector<std::string>{kMaxMessagesNotice});
}

TEST(MainFormBinding, LongerValueFromTheFileIsShownWhole) {
  // The box limits typing, not what the settings put into it: 3600 seconds
  // stays readable, can be shortened, and no longer lengthened.
  Window w;
  w.st.live.xIdleLimit = "3600";
  // The text and the number are set separately, because showing a text in the window does not
  // change the number behind it.
  w.st.IdleLimit = 3600;
  w.host.SettingsChanged();
  QLineEdit& box = w.Box("xIdleLimit");
  EXPECT_EQ(w.Text("xIdleLimit"), "3600");
  // Puts the cursor at the end with nothing selected. With a selection the typed key would replace
  // text, and the refusal of a longer value would go untested.
  box.end(false);
  Window::KeyIn(box, '5');
  EXPECT_EQ(w.Text("xIdleLimit"), "3600");
  // From 3600 to 360, which is exactly the limit of three characters: shortening works and counts
  // at once, and the next key is refused again.
  Window::Backspace(box);
  EXPECT_EQ(w.Text("xIdleLimit"), "360");
  EXPECT_EQ(w.st.IdleLimit, 360);
  Window::KeyIn(box, '5');
  EXPECT_EQ(w.Text("xIdleLimit"), "360");
}

// The engine's side of the binding. Values written to the live settings must appear in the
// controls, but the controls must not treat that as typing and run the code that an edit runs.
TEST(MainFormBinding, EngineChangesShowWithoutFeedingBack) {
  Window w;
  LiveSettings& l = w.st.live;
  l.PortNumber = "9000";
  l.xMaxMessages = "30";  // while MaxMessages stays what the engine set
  l.ForumsList.push_back("Lounge");
  l.LoginFieldsList.push_back("Email");
  l.LogOption = LogChoice::kUserCountsOnly;
  l.FilterAllHTML = CheckState::kGreyed;
  l.ShowHostName = CheckState::kUnchecked;
  l.SHUTDOWN = true;
  // Assigning to the live settings moves no widget. The host passes this call on to the form's
  // ShowSettings(), which refreshes the controls.
  w.host.SettingsChanged();
  EXPECT_EQ(w.Text("PortNumber"), "9000");
  EXPECT_EQ(w.Text("xMaxMessages"), "30");
  // Typed by the operator, 30 would have set MaxMessages to 30. It stays 25, which shows that
  // filling the box did not take that path.
  EXPECT_EQ(w.st.MaxMessages, 25) << "showing a value does not feed it back";
  EXPECT_EQ(w.Items("ForumsList"), (std::vector<std::string>{"Main Forum", "Lounge"}));
  EXPECT_EQ(w.Items("LoginFieldsList"), (std::vector<std::string>{"UserName", "Email"}));
  EXPECT_TRUE(w.Get<QRadioButton>("LogOption1").isChecked());
  EXPECT_FALSE(w.Get<QRadioButton>("LogOption2").isChecked());
  EXPECT_EQ(w.Get<QCheckBox>("FilterAllHTML").checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(w.Get<QCheckBox>("ShowHostName").checkState(), Qt::Unchecked);
  EXPECT_TRUE(w.Get<QAction>("SHUTDOWN").isChecked());
}

TEST(MainFormBinding, LoadSettingsShowsWhatItLoaded) {
  ScopedWorkDir dir;
  // The file has its oddities on purpose: a blank before the 0 of ShowHostName, and lists that
  // start at #001. Main Forum and UserName are not in it, yet they stay as entry 0 in front of
  // what is loaded.
  dir.Write("Palaverix.INI", {"[Palaverix]", "LogSettings=1", "PortNumber=8123", "MaxMessages=40",
                              "HTMLPath=/srv/templates\\", "ShowHostName= 0", "IdleLimit=300",
                              "ChatBox=1", "FilterAllHTML=1", "[Forums]", "Forum#001=Lounge",
                              "Forum#002=Help Desk", "[LoginFields]", "LoginField#001=Email"});
  Window w;
  // The test does not call SettingsChanged() itself; the window has to follow because loading
  // reports the change to the host.
  LoadSettings(w.st);
  EXPECT_EQ(w.Text("PortNumber"), "8123");
  EXPECT_EQ(w.Text("xMaxMessages"), "40");
  EXPECT_EQ(w.Text("xIdleLimit"), "300");
  EXPECT_EQ(w.Text("HeaderDir"), "/srv/templates\\");
  EXPECT_TRUE(w.Get<QRadioButton>("LogOption1").isChecked());
  EXPECT_EQ(w.Get<QCheckBox>("ShowHostName").checkState(), Qt::Unchecked);
  EXPECT_EQ(w.Get<QCheckBox>("UseChatBox").checkState(), Qt::Checked);
  EXPECT_EQ(w.Get<QCheckBox>("FilterAllHTML").checkState(), Qt::Checked);
  EXPECT_EQ(w.Items("ForumsList"), (std::vector<std::string>{"Main Forum", "Lounge", "Help Desk"}));
  EXPECT_EQ(w.Items("LoginFieldsList"), (std::vector<std::string>{"UserName", "Email"}));
  EXPECT_EQ(w.st.MaxMessages, 40);
  EXPECT_EQ(w.st.IdleLimit, 300);
}

TEST(MainFormBinding, UseChatBoxSwitchesTheMessageInput) {
  Window w;
  // The markup is compared as a whole, so a changed attribute or a different size fails the test
  // as well.
  const std::string area = "<TEXTAREA name=Message cols=40 rows=2 wrap=virtual maxlength=2000></textarea>";
  const std::string line = "<INPUT NAME=\"Message\" SIZE=\"28\" MAXLENGTH=\"2000\" VALUE=\"\">";
  ASSERT_EQ(w.st.ChatBoxInput, line);
  w.Click("UseChatBox");
  EXPECT_EQ(w.st.ChatBoxInput, area);
  w.Click("UseChatBox");
  EXPECT_EQ(w.st.ChatBoxInput, line);
}

TEST(MainFormBinding, StatisticsLabelsLogAndLightFollowTheEngine) {
  Window w;
  // The time is moved on at the test server's host and then copied to the window's host, as the
  // fixture does at its start, so that both agree on it.
  w.ts.host.Advance(5);
  w.host.now = w.ts.host.now;
  UpdateStatistics(w.st);
  // With no connection counted the label is empty rather than 0. PeakVisitorCount keeps its X,
  // because this update does not set it.
  EXPECT_EQ(w.Get<QLabel>("TotalConnectionCounter").text().toStdString(), "");
  EXPECT_EQ(w.Get<QLabel>("AvgResponseCounter").text().toStdString(), "0.100");
  EXPECT_EQ(w.Get<QLabel>("ConnectionsPer").text().toStdString(), ".00");
  EXPECT_EQ(w.Get<QLabel>("PeakVisitorCount").text().toStdString(), "X");

  // Written straight into the state; the labels and the log box follow when the host is told that
  // the statistics changed.
  w.st.labels.PeakBandwidthUsed = "1,234.50";
  w.st.DebugStatus = "Error in KillConnection!\r\n";
  w.host.StatisticsChanged();
  EXPECT_EQ(w.Get<QLabel>("PeakBandwidthUsed").text().toStdString(), "1,234.50");
  // The comparison takes the 24 characters of the message and leaves out the line end, which the
  // text box may hold in another form.
  EXPECT_EQ(w.Get<QPlainTextEdit>("DebugStatus").toPlainText().toStdString().substr(0, 24),
            "Error in KillConnection!");

  QWidget& light = w.Get<QWidget>("UpdateLight");
  const std::pair<Light, QColor> colours[] = {{Light::Yellow, QColor(255, 255, 0)},
                                              {Light::LightRed, QColor(255, 128, 128)},
                                              {Light::Green, QColor(0, 192, 0)}};
  // The host records the light and passes it to the form. The colour is read from the widget's
  // fillColor property, so nothing needs to be painted.
  for (const auto& [l, colour] : colours) {
    w.host.SetLight(l);
    EXPECT_EQ(light.property("fillColor").value<QColor>(), colour);
  }
}

// ---- Forum Configuration ----------------------------------------------

TEST(ForumCommands, AddForum) {
  Window w;
  w.Click("Command2");
  EXPECT_EQ(w.st.live.ForumsList.size(), 1u) << "an empty box adds nothing";

  for (const char* name : {"Lounge", "Main Forum"}) {  // names may repeat
    w.Type("NewForum", name);
    w.Click("Command2");
    EXPECT_EQ(w.Text("NewForum"), "");
  }
  EXPECT_EQ(w.st.live.ForumsList, (std::vector<std::string>{"Main Forum", "Lounge", "Main Forum"}));
  EXPECT_EQ(w.Items("ForumsList"), w.st.live.ForumsList);
  EXPECT_TRUE(w.host.notices.empty()) << "no restart is needed, so no notice asks for one";
  // The option's value is the forum's place in the list, counted from Main Forum as 0, so Lounge
  // gets 1.
  EXPECT_NE(w.st.ForumSelectForm.find("<OPTION VALUE=1>Lounge"), std::string::npos) << "at once";

  // Renaming takes the new name from the same box that adding uses and acts on the selected row.
  // The forum keeps its place, so its option value stays 1.
  w.Select("ForumsList", 1);
  w.Type("NewForum", "Parlour");
  w.Click("RenameForum");
  EXPECT_EQ(w.Items("ForumsList"), (std::vector<std::string>{"Main Forum", "Parlour", "Main Forum"}));
  EXPECT_EQ(w.Text("NewForum"), "");
  EXPECT_NE(w.st.ForumSelectForm.find("<OPTION VALUE=1>Parlour"), std::string::npos);
}

TEST(ForumCommands, AddForumToAFullListAddsNothingAndSaysWhy) {
  Window w;
  // MaxForums is the highest forum number, and Main Forum is number 0, so a limit of 100 allows
  // 101 forums. The name uses the size before the addition: entry 100 becomes "Forum 100", which
  // the last check looks for.
  while (w.st.live.ForumsList.size() < size_t(w.st.MaxForums) + 1) {
    w.Type("NewForum", "Forum " + std::to_string(w.st.live.ForumsList.size()));
    w.Click("Command2");
  }
  ASSERT_EQ(w.Items("ForumsList").size(), 101u);
  // Drops whatever came up while the list was filled, so that the count below covers just the
  // refused addition.
  w.host.notices.clear();
  w.Type("NewForum", "One Too Many");
  w.Click("Command2");
  EXPECT_EQ(w.st.live.ForumsList.size(), 101u);
  EXPECT_EQ(w.Items("ForumsList").size(), 101u);
  ASSERT_EQ(w.host.notices.size(), 1u);
  EXPECT_NE(w.host.notices[0].text.find("full"), std::string::npos) << w.host.notices[0].text;
  EXPECT_NE(w.host.notices[0].text.find("101"), std::string::npos) << w.host.notices[0].text;
  // After a restart every forum still has its table entries.
  w.Choose("RESTART");
  // The table must have an entry for forum 100 too, so its size is 101, not 100.
  EXPECT_EQ(w.st.ForumMax.size(), 101u);
  EXPECT_NE(w.st.ForumSelectForm.find("<OPTION VALUE=100>Forum 100"), std::string::npos);
}

TEST(ForumCommands, DeleteForumProtectsMainForum) {
  struct Case {
    const char* why;
    int selected;
    std::vector<std::string> after;
    bool protectedNotice;
  };
  const Case cases[] = {
      {"forum 0 is Main Forum", 0, {"Main Forum", "Lounge", "Main Forum"}, true},
      {"an entry merely named Main Forum is protected too", 2, {"Main Forum", "Lounge", "Main Forum"}, true},
      {"nothing selected: nothing happens", -1, {"Main Forum", "Lounge", "Main Forum"}, false},
      {"another forum goes, without a message", 1, {"Main Forum", "Main Forum"}, false},
  };
  for (const Case& c : cases) {
    Window w;
    w.st.live.ForumsList = {"Main Forum", "Lounge", "Main Forum"};
    // The list was set behind the window's back; this gives the widget its three rows, so that
    // there is something to select.
    w.host.SettingsChanged();
    // Row -1 leaves the list without a current row, which is how the case with nothing selected is
    // set up.
    w.Select("ForumsList", c.selected);
    w.Click("Command1");
    EXPECT_EQ(w.st.live.ForumsList, c.after) << c.why;
    EXPECT_EQ(w.Items("ForumsList"), c.after) << c.why;
    if (c.protectedNotice) {
      ASSERT_EQ(w.host.notices.size(), 1u) << c.why;
      EXPECT_EQ(w.host.notices[0].text, "Sorry!  You cannot delete the Main Forum");
      EXPECT_EQ(w.host.notices[0].title, "No no no...");
      EXPECT_TRUE(w.host.notices[0].exclamation);
    } else {
      EXPECT_TRUE(w.host.notices.empty()) << c.why;
    }
  }
}

// Maximum and password are kept in tables indexed by forum number, apart from the list of names. A
// deletion must move them along with the names, or Help Desk would take over the values of Games.
TEST(ForumCommands, DeletingForumTwoOfFourMovesTheLaterForumWithItsValues) {
  Window w;
  w.st.live.ForumsList = {"Main Forum", "Lounge", "Games", "Help Desk"};
  w.host.SettingsChanged();
  w.st.ForumMax[2] = 7;
  w.st.ForumPasswords[2] = "two";
  w.st.ForumMax[3] = 9;
  w.st.ForumPasswords[3] = "three";
  w.Select("ForumsList", 2);
  w.Click("Command1");
  EXPECT_EQ(w.Items("ForumsList"), (std::vector<std::string>{"Main Forum", "Lounge", "Help Desk"}));
  // The deletion leaves nothing selected, so the next Select is a real change and fills the boxes
  // with the values of the forum that moved up.
  EXPECT_EQ(w.Selected("ForumsList"), -1);
  w.Select("ForumsList", 2);  // the former forum 3
  EXPECT_EQ(w.Text("MaxParticipants"), "9");
  EXPECT_EQ(w.Text("ForumPassword"), "three");
  // Place 3 is free again and must be back at the defaults, or a forum added later would inherit 9
  // and "three".
  EXPECT_EQ(w.st.ForumMax[3], 20);
  EXPECT_EQ(w.st.ForumPasswords[3], "");
}

TEST(ForumCommands, SelectingAForumShowsItsTemplatesAndSettings) {
  Window w;
  // Forum i lands at index i, since Main Forum holds 0. The test picks 12 to see a number of two
  // digits in the template names.
  for (int i = 1; i <= 12; ++i) w.st.live.ForumsList.push_back("Forum " + std::to_string(i));
  w.host.SettingsChanged();
  w.st.ForumPasswords[12] = "door";
  w.Select("ForumsList", 12);
  EXPECT_EQ(w.Get<QLabel>("HeaderLabel").text().toStdString(), "HEAD12.HTM");
  EXPECT_EQ(w.Get<QLabel>("FooterLabel").text().toStdString(), "FOOT12.HTM");
  EXPECT_EQ(w.Text("MaxParticipants"), "20");
  EXPECT_EQ(w.Text("ForumPassword"), "door");
  // Clearing the selection leaves what is shown.
  w.Get<QListWidget>("ForumsList").clearSelection();
  EXPECT_EQ(w.Get<QLabel>("HeaderLabel").text().toStdString(), "HEAD12.HTM");
}

// The maximum is the leading number of the box, and anything below 1 is stored as 1. The box is
// rewritten in those cases; "7x" stores 7 and stays as typed.
TEST(ForumCommands, ChangeStoresMaximumAndPassword) {
  struct Case {
    const char* why;
    std::string max, password;
    int stored;
    std::string shown;
  };
  const Case cases[] = {
      {"an empty maximum stores 1 and shows it", "", "pw", 1, "1"},
      {"0 stores 1", "0", "pw", 1, "1"},
      {"no leading number reads 0, so 1", "ab", "pw", 1, "1"},
      {"a plain number", "35", "", 35, "35"},
      {"the leading number of the box", "7x", "a b ", 7, "7x"},
  };
  for (const Case& c : cases) {
    Window w;
    w.st.live.ForumsList = {"Main Forum", "Lounge"};
    w.host.SettingsChanged();
    // An old password stands first, so the case with an empty one shows that it is really cleared
    // and not just left alone.
    w.st.ForumPasswords[1] = "old";
    w.Select("ForumsList", 1);
    w.Type("MaxParticipants", c.max);
    w.Type("ForumPassword", c.password);
    w.Click("Command3");
    EXPECT_EQ(w.st.ForumMax[1], c.stored) << c.why;
    EXPECT_EQ(w.Text("MaxParticipants"), c.shown) << c.why;
    EXPECT_EQ(w.st.ForumPasswords[1], c.password) << c.why << ": stored exactly as typed";
    // Main Forum keeps its default of 20: the button changes the selected forum and no other.
    EXPECT_EQ(w.st.ForumMax[0], 20) << c.why;
  }
}

TEST(ForumCommands, ChangeWithNoForumSelectedDoesNothing) {
  Window w;
  w.Type("MaxParticipants", "5");
  w.Type("ForumPassword", "x");
  w.Click("Command3");
  // Both tables are compared whole, all 101 entries, so that a value stored under a wrong number
  // would be noticed too.
  EXPECT_EQ(w.st.ForumMax, std::vector<int>(101, 20));
  EXPECT_EQ(w.st.ForumPasswords, std::vector<std::string>(101));
  EXPECT_EQ(w.Text("MaxParticipants"), "5");
  EXPECT_TRUE(w.host.notices.empty());
}

// A visitor logs in on socket `index` and asks to enter forum 1 without a
// password; returns the forum his record holds afterwards.
std::string EnterForumOne(Window& w, int index, const std::string& name) {
  // Plays a browser on one fake socket: connects it, puts in a complete request whose
  // Content-Length matches the body, and tells the engine that data has arrived. The answer is
  // then in the socket's sent text.
  auto post = [&](const std::string& path, const std::string& body) {
    w.ts.Connect(index);
    w.ts.sockets.elements[size_t(index)].incoming =
        "POST " + path + " HTTP/1.0\r\nUser-Agent: Test\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    OnDataArrival(w.st, index, w.ts.http);
  };
  post("/USERLOGIN.X", "UserName=" + name);
  int slot = 0;
  // User slots count from 1, so 0 can mean not found. A slot matches when it has an ID and the
  // visitor's name; the ID is needed for the next request.
  for (int s = 1; s <= w.st.UserSlotCount && slot == 0; ++s) {
    if (!w.st.UserTable.at(kUniqueId, s).empty() && w.st.UserTable.at(kUserName, s) == name) slot = s;
  }
  // A text that no forum number can equal, so a failed login is not taken for a refused entry,
  // which reads "-1".
  if (slot == 0) return "no login";
  post("/FORUM.X", "Message=X0001&UniqueID=" + w.st.UserTable.at(kUniqueId, slot) + "&ForumPassword=");
  return w.st.UserTable.at(kForum, slot);
}

TEST(ForumCommands, AnEmptiedPasswordTakesEffectAtOnceForALogin) {
  Window w;
  w.st.live.ForumsList = {"Main Forum", "Lounge"};
  w.host.SettingsChanged();
  w.Select("ForumsList", 1);
  w.Type("ForumPassword", "secret");
  w.Click("Command3");
  EXPECT_EQ(EnterForumOne(w, 1, "ann"), "-1") << "refused while the password stands";
  w.Type("ForumPassword", "");
  w.Click("Command3");
  // A second visitor on a socket of his own, so that nothing left over from the refused one plays
  // a part.
  EXPECT_EQ(EnterForumOne(w, 2, "bob"), "1") << "no restart needed";
}

TEST(ForumCommands, UseChatBoxSwitchesTheNextChatPagesInput) {
  Window w;
  w.st.live.ForumsList = {"Main Forum", "Lounge"};
  const std::string area = "<TEXTAREA name=Message cols=40 rows=2 wrap=virtual maxlength=2000></textarea>";
  const std::string line = "<INPUT NAME=\"Message\" SIZE=\"28\" MAXLENGTH=\"2000\" VALUE=\"\">";
  // Clicked before the visitor enters, because the input field is chosen when his page is built.
  w.Click("UseChatBox");
  ASSERT_EQ(EnterForumOne(w, 1, "ann"), "1");
  EXPECT_NE(w.ts.sockets.elements[1].sent.find(area), std::string::npos);
  w.Click("UseChatBox");
  ASSERT_EQ(EnterForumOne(w, 2, "bob"), "1");
  // Both are checked: the text area is gone and the single line is there. Absence alone would also
  // hold for a page without an input.
  EXPECT_EQ(w.ts.sockets.elements[2].sent.find(area), std::string::npos);
  EXPECT_NE(w.ts.sockets.elements[2].sent.find(line), std::string::npos);
}

// ---- Forum Detail -------------------------------------------------------

TEST(ForumDetail, EveryTabChangeRefillsTheListAndEmptiesTheBox) {
  Window w;
  // The list on this tab is filled by a tab change, not when the window opens.
  EXPECT_TRUE(w.Items("PostForumsList").empty());
  QTabWidget& tabs = w.Get<QTabWidget>("SSTab1");
  w.Type("NewForum", "Lounge");
  w.Click("Command2");  // in the list at once, in the tables after a restart
  tabs.setCurrentIndex(4);
  EXPECT_EQ(w.Items("PostForumsList"), (std::vector<std::string>{"Main Forum", "Lounge"}));
  EXPECT_EQ(w.Selected("PostForumsList"), -1);
  w.Select("PostForumsList", 0);
  EXPECT_FALSE(Activity(w).empty());

  // The selection in the configuration list works although another tab is in front; the forum is
  // deleted while the detail list still shows it.
  w.Select("ForumsList", 1);
  w.Click("Command1");
  // Leaves tab 4 before coming back to it, since choosing the tab already in front is no change.
  // The refill is expected on the way to tab 5 as well.
  for (int tab : {5, 4}) {
    tabs.setCurrentIndex(tab);
    EXPECT_EQ(w.Items("PostForumsList"), std::vector<std::string>{"Main Forum"}) << tab;
    EXPECT_EQ(w.Selected("PostForumsList"), -1) << tab;
    EXPECT_EQ(Activity(w), "") << tab;
  }
}

TEST(ForumDetail, MessagesShowNewestFirst) {
  Window w;
  const std::string welcome = w.st.LanguageText[kLangWelcome];
  w.st.live.ForumsList = {"Main Forum", "Lounge"};
  // The change of tab fills the list straight from the live settings, so no SettingsChanged() is
  // needed after the forums were set.
  w.Get<QTabWidget>("SSTab1").setCurrentIndex(4);
  w.Select("PostForumsList", 1);
  EXPECT_EQ(Activity(w), "Administrator - " + welcome + "\n") << "only the welcome message";

  AddForumMessage(w.st, 0, 1, "ann", "hello", "", 0);
  AddForumMessage(w.st, 0, 1, "<B>bob</B>", "hi <I>all</I>", "ADMIN", 0);
  EXPECT_EQ(Activity(w), "Administrator - " + welcome + "\n") << "a snapshot until the next click";
  // Choosing the row that is already current changes nothing, so the test goes to forum 0 and back
  // to have the text built again.
  w.Select("PostForumsList", 0);
  w.Select("PostForumsList", 1);
  // The welcome message has slot 1, ann's 2 and bob's 3, and they are listed from 3 down. The
  // expected text takes ann's name from the table, because the stored form may differ from the one
  // passed in.
  EXPECT_EQ(Activity(w), "<B>bob</B> - hi <I>all</I>\n" + w.st.ForumMessages.at(kSender, 2, 1) +
                             " - hello\nAdministrator - " + welcome + "\n");
}

TEST(ForumDetail, PostAsOperator) {
  Window w;
  w.st.live.ForumsList = {"Main Forum", "Lounge"};
  w.Get<QTabWidget>("SSTab1").setCurrentIndex(4);
  w.Select("PostForumsList", 1);
  const std::string before = Activity(w);
  // The name for the post comes from this box, and the check on the sender shows that an edit to
  // it counts for the next message.
  w.Type("AdminUserName", "Operator");
  w.Type("AdminMessage", "Closing at <B>ten</B>");
  w.Click("AdminPostButton");
  const MessageTable& m = w.st.ForumMessages;
  // The count is kept as text and includes the welcome message, so one post makes it "2".
  EXPECT_EQ(m.Count(1), "2");
  EXPECT_EQ(m.at(kSequence, 2, 1), "2");
  EXPECT_EQ(m.at(kSender, 2, 1), "Operator");
  EXPECT_EQ(m.at(kMessageText, 2, 1), "Closing at <B>ten</B>") << "stored as typed";
  EXPECT_EQ(m.at(kSenderId, 2, 1), "");
  EXPECT_EQ(m.at(kRecipients, 2, 1), "ADMIN");
  // Posting leaves the message in its box and does not refresh the activity text, which stays a
  // snapshot from the last selection.
  EXPECT_EQ(w.Text("AdminMessage"), "Closing at <B>ten</B>");
  EXPECT_EQ(Activity(w), before);
  EXPECT_EQ(m.Count(0), "1") << "other forums untouched";
}

TEST(ForumDetail, PostWithNoForumSelectedStoresNothing) {
  Window w;
  w.Get<QTabWidget>("SSTab1").setCurrentIndex(4);
  w.Type("AdminMessage", "anyone?");
  w.Click("AdminPostButton");
  // Goes through all forums from 0 to MaxForums: with none selected, the message must not end up
  // under some default number either. "1" is the welcome message.
  for (int f = 0; f <= w.st.MaxForums; ++f) ASSERT_EQ(w.st.ForumMessages.Count(f), "1") << f;
  // The attempt leaves an entry in the log, and the click returns normally.
  EXPECT_NE(w.st.DebugStatus.find("Error in AddForumMessage! "), std::string::npos);
}

// ---- Login Fields -------------------------------------------------------

TEST(LoginFieldCommands, AddAndDelete) {
  struct Step {
    const char* why;
    enum { Add, Delete } command;
    std::string typedOrEmpty;  // Add: what the box holds
    int selected;              // Delete: the entry chosen, -1 none
    std::vector<std::string> after;
    const char* notice;  // nullptr: none
  };
  const Step steps[] = {
      {"the box's own text is a name like any other", Step::Add, "Type New Field Name", -1,
       {"UserName", "Type New Field Name"}, kFieldNotice},
      {"an empty box adds an empty entry", Step::Add, "", -1,
       {"UserName", "Type New Field Name", ""}, kFieldNotice},
      {"a name", Step::Add, "Email", -1, {"UserName", "Type New Field Name", "", "Email"}, kFieldNotice},
      {"UserName cannot be deleted", Step::Delete, "", 0,
       {"UserName", "Type New Field Name", "", "Email"}, "You cannot delete the UserName Login Field!"},
      {"nothing selected: nothing happens", Step::Delete, "", -1,
       {"UserName", "Type New Field Name", "", "Email"}, nullptr},
      {"another field goes", Step::Delete, "", 1, {"UserName", "", "Email"}, kFieldNotice},
  };
  // One window for the whole list of steps: what a step expects includes the fields that earlier
  // steps added.
  Window w;
  for (const Step& s : steps) {
    w.host.notices.clear();
    if (s.command == Step::Add) {
      // Types only when the box holds something else. The first step thus adds the text the box
      // came with, untouched, and the second presses the button on the box that the first one
      // emptied.
      if (s.typedOrEmpty != w.Text("NewField")) w.Type("NewField", s.typedOrEmpty);
      w.Click("Command5");
      EXPECT_EQ(w.Text("NewField"), "") << s.why;
    } else {
      w.Select("LoginFieldsList", s.selected);
      w.Click("Command4");
    }
    EXPECT_EQ(w.st.live.LoginFieldsList, s.after) << s.why;
    EXPECT_EQ(w.Items("LoginFieldsList"), s.after) << s.why;
    // Compares the whole list of notices, so a second message, or one where none is due, fails as
    // well.
    EXPECT_EQ(w.NoticeTexts(), s.notice ? std::vector<std::string>{s.notice} : std::vector<std::string>{})
        << s.why;
  }
  EXPECT_EQ(w.st.LoginFieldNames.size(), 2u) << "the tables wait for the restart";
}

// ---- The menu -----------------------------------------------------------

TEST(MenuCommands, SaveSettingsWritesTheWindowsState) {
  // Declared before the window, so the scratch directory is in place while the window lives and is
  // removed after it.
  ScopedWorkDir dir;
  Window w;
  w.Type("NewForum", "Lounge");
  w.Click("Command2");
  w.Select("ForumsList", 1);
  w.Type("MaxParticipants", "30");
  w.Type("ForumPassword", "pw");
  w.Click("Command3");
  w.Type("NewField", "Email");
  w.Click("Command5");
  w.Click("LogOption1");
  // The changes above are already in the live settings, but they reach the file when the operator
  // chooses to save.
  EXPECT_FALSE(dir.Exists("Palaverix.INI")) << "nothing is saved unasked";
  w.Choose("SETTINGS");
  const std::string ini = dir.Read("Palaverix.INI");
  // Forums and fields are numbered by their place in the list with three digits, and the maximum
  // is padded too: 30 is written as 030.
  for (const char* line : {"LogSettings=1\r\n", "Forum#001=Lounge\r\n", "ForumMax#001=030\r\n",
                           "ForumPassword#001=pw\r\n", "LoginField#001=Email\r\n"}) {
    EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;
  }
}

// "Reload &Word List" reads Palaverix.WORDS again while the server runs;
// the operator's own posts meet none of its rules.
TEST(MenuCommands, ReloadWordListReadsTheFileAgain) {
  ScopedWorkDir dir;
  Window w;
  EXPECT_EQ(w.st.Words.Rules(), 0u);
  // One plain word and one pattern marked by "re:". The pattern b[a4]d accepts bad and b4d, which
  // the match below relies on.
  dir.Write("Palaverix.WORDS", {"spam", "re:b[a4]d"});
  w.Choose("RELOADWORDS");
  EXPECT_EQ(w.st.Words.Rules(), 2u);
  EXPECT_TRUE(w.st.Words.Matches("so b4d"));
  EXPECT_EQ(w.form->statusBar()->currentMessage().toStdString(), "Palaverix.WORDS: 2 rules");

  w.st.live.ForumsList = {"Main Forum", "Lounge"};
  w.Get<QTabWidget>("SSTab1").setCurrentIndex(4);
  w.Select("PostForumsList", 1);
  w.Type("AdminMessage", "no spam here");
  for (int i = 0; i < 3; ++i) w.Click("AdminPostButton");
  // The welcome message and three posts make 4: neither the listed word nor the repetition held
  // the operator's message back.
  EXPECT_EQ(w.st.ForumMessages.Count(1), "4") << "three of the same, with a word of the list";
}

TEST(MenuCommands, ExitAndClosingEndAtOnceWithoutSaving) {
  ScopedWorkDir dir;
  Window w;
  w.Type("NewForum", "Lounge");
  w.Click("Command2");
  // Ending the program is merely recorded by the fixture, so the window is still there and its
  // closing can be tried next; that adds a second 0 to the list.
  w.Choose("EXIT");
  EXPECT_EQ(w.quits, std::vector<int>{0});
  w.form->show();
  w.form->close();
  EXPECT_EQ(w.quits, (std::vector<int>{0, 0}));
  EXPECT_FALSE(dir.Exists("Palaverix.INI"));
}

TEST(MenuCommands, RestartRebuildsTheTablesFromTheWindow) {
  Window w;
  w.Type("NewForum", "Lounge");
  w.Click("Command2");
  w.Type("NewField", "Email");
  w.Click("Command5");
  // Typed without a backslash at the end. The restart adds it, and the box must then show the
  // completed path.
  w.Type("HeaderDir", PALAVERIX_TEMPLATES);
  // Gives the restart something to drop: with the welcome message the forum holds two until then,
  // and one afterwards.
  AddForumMessage(w.st, 0, 0, "ann", "before", "", 0);
  w.st.TotalConnections = 12;
  const uint64_t generation = w.st.Generation;

  // Runs the real restart on the fake sockets by way of the form's callback. The tables are built
  // again from the live settings, while totals such as TotalConnections carry on.
  w.Choose("RESTART");
  EXPECT_EQ(w.restarts, 1);
  EXPECT_GT(w.st.Generation, generation);
  EXPECT_EQ(w.st.ForumMessages.Count(0), "1") << "messages are dropped";
  EXPECT_NE(w.st.ForumSelectForm.find("<OPTION VALUE=1>Lounge"), std::string::npos);
  EXPECT_EQ(w.st.LoginFieldNames[1], "Email");
  EXPECT_EQ(w.st.TotalConnections, 12) << "counters stay";
  EXPECT_EQ(w.Text("HeaderDir"), std::string(PALAVERIX_TEMPLATES) + "\\")
      << "the window shows what initialisation made of it";
  // Element 0 is the listener; it must be open again once the restart is over.
  EXPECT_EQ(w.ts.sockets.elements[0].state, kListening);
  EXPECT_TRUE(w.quits.empty());
}

TEST(MenuCommands, RestartChosenAgainWhileOneRunsIsNotASecondRestart) {
  Window w;
  bool sawRestarting = false, sawItemDisabled = false;
  // The restart lets events run while the listener closes: the operator
  // chooses the item again meanwhile.
  w.host.onLetEventsRun = [&] {
    // The flags keep a true once seen, as the hook may run more than once during a restart and a
    // later call must not wipe out what an earlier one saw.
    sawRestarting = sawRestarting || w.form->Restarting();
    sawItemDisabled = sawItemDisabled || !w.Get<QAction>("RESTART").isEnabled();
    w.Choose("RESTART");
  };
  w.Choose("RESTART");
  // Taken away before the next restart, which should run undisturbed; the hook would choose the
  // item again in the middle of it.
  w.host.onLetEventsRun = nullptr;
  EXPECT_EQ(w.restarts, 1);
  EXPECT_TRUE(sawRestarting);
  EXPECT_TRUE(sawItemDisabled);
  // Mark and menu item must both be back to normal, or the operator could not restart a second
  // time.
  EXPECT_FALSE(w.form->Restarting());
  EXPECT_TRUE(w.Get<QAction>("RESTART").isEnabled());
  w.Choose("RESTART");
  EXPECT_EQ(w.restarts, 2) << "once done, the item works again";
}

TEST(MenuCommands, AFailedRestartEndsTheProgramAfterANotice) {
  Window w;
  // Makes the fake listener refuse to open, so the restart fails after the old server has been
  // taken down.
  w.ts.sockets.listenFails = true;
  w.Choose("RESTART");
  ASSERT_EQ(w.host.notices.size(), 1u);
  EXPECT_NE(w.host.notices[0].text.find("Address in use"), std::string::npos);
  // The program is asked to end with code 1, unlike the 0 of a normal exit, so whoever started it
  // can tell the failure apart.
  EXPECT_EQ(w.quits, std::vector<int>{1});
  EXPECT_FALSE(w.form->Restarting());
}

}  // namespace
}  // namespace pvx
