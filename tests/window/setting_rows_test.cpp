// Every settings key's row is the one check of every door: a value not of
// the key's form, in the settings file, in --check-settings' reading of
// it, in the console's Settings form and in the window's controls, is told
// in the row's words and never takes effect. And a key is one row: a row
// added in a test is read, checked, saved, offered in the console's form
// and given a control in the window.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/settings_keys.h"
#include "base/text.h"
#include "chat/operator_commands.h"
#include "console/console.h"
#include "core/settings_file.h"
#include "form_fixture.h"
#include "support/cheap_hash.h"
#include "support/console_browser.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

using test::ScopedWorkDir;
using test::Between;
using test::Window;

constexpr const char* kPassword = "pass phrase";

// A signed-in operator's browser.
struct Browser : test::ConsoleBrowser {
  explicit Browser(Console& console) : ConsoleBrowser(console, kPassword) {}
};

struct Both {
  Window w;
  Console console{w.st, [] {}};
  Both() {
    w.st.live.OperatorPassword = test::CheapHash(kPassword);
    w.host.SettingsChanged();
  }
};

// Values that are not of the key's form, short enough for its box.
std::vector<std::string> BadValues(const SettingsKey& key) {
  std::vector<std::string> bad;
  const auto fits = [&key](const std::string& v) { return key.boxLimit == 0 || v.size() <= size_t(key.boxLimit); };
  switch (key.form) {
    case ValueForm::kText: break;  // any one line is a text
    case ValueForm::kPort: bad = {"99999", "80a", "0"}; break;
    case ValueForm::kNumber:
    case ValueForm::kNumberOrNone:
      bad = {"abc", "-1", "1 2"};
      if (key.form == ValueForm::kNumber) bad.push_back("");
      if (fits(std::to_string(key.most + 1LL))) bad.push_back(std::to_string(key.most + 1LL));
      if (key.least > 0) bad.push_back(std::to_string(key.least - 1));
      break;
    case ValueForm::kSecondsOrNone: bad = {"1s", "-1"}; break;
    case ValueForm::kCheckBox: bad = {"2", "yes"}; break;
    case ValueForm::kThreeState: bad = {"3", "on"}; break;
    case ValueForm::kLogChoice: bad = {"3", "-1"}; break;
    case ValueForm::kAddress: bad = {"chat.example"}; break;
    case ValueForm::kAddresses: bad = {"127.0.0.1, proxy"}; break;
    case ValueForm::kGmtOffset: bad = {"banana", "+0160", "0100"}; break;
    case ValueForm::kDirectory: bad = {"missing-dir\\"}; break;
  }
  std::vector<std::string> fitting;
  for (const std::string& v : bad) {
    if (fits(v)) fitting.push_back(v);
  }
  return fitting;
}

// Every setting's text, for "nothing changed".
std::map<std::string, std::string> Texts(const State& st) {
  std::map<std::string, std::string> texts;
  for (const SettingsKey& key : SettingsKeys()) {
    if (!key.numbered()) texts[std::string(key.name)] = SettingText(st, key);
  }
  return texts;
}

TEST(SettingRows, ABadValueInTheFileIsToldByLineAndKeepsTheDefault) {
  int tried = 0;
  for (const SettingsKey& key : SettingsKeys()) {
    if (key.numbered() || !key.inFile) continue;
    for (const std::string& bad : BadValues(key)) {
      SCOPED_TRACE(std::string(key.name) + bad);
      ScopedWorkDir dir;
      dir.WriteText(kSettingsFileName, std::string(key.name) + bad + "\r\n");
      test::TestServer ts{test::TestServer::Capacities{.sockets = 4, .forums = 3, .usersPerForum = 4, .messages = 5}};
      const test::FakeHost& host = ts.host;
      LoadSettings(ts.st);

      const std::string problem = SettingProblem(key, bad);
      ASSERT_NE(problem, "");
      const std::vector<std::string> told{"Palaverix.INI line 1: " + std::string(key.name) +
                                          (key.secret ? "(hidden)" : bad) + ": " + problem};
      EXPECT_EQ(host.warnings, told);
      EXPECT_TRUE(host.notices.empty()) << "a warning by line, no notice to confirm";
      std::vector<std::string> checked;
      ASSERT_TRUE(CheckSettingsFile(checked).ok());
      EXPECT_EQ(checked, host.warnings) << "--check-settings tells the same";
      // A value whose default would do what the operator did not mean is
      // kept for the start to refuse.
      EXPECT_EQ(SettingText(ts.st, key), key.startRefuses ? bad : std::string(DefaultText(key)));
      ++tried;
    }
  }
  EXPECT_GT(tried, 40);
}

TEST(SettingRows, ABadValueInTheConsoleOrTheWindowIsRefusedInTheRowsWords) {
  ScopedWorkDir dir;
  Both both;
  Browser browser(both.console);
  State& st = both.w.st;
  int tried = 0;
  for (const SettingsKey& key : SettingsKeys()) {
    if (!key.onForm()) continue;
    const std::string field(FormName(key));
    for (const std::string& bad : BadValues(key)) {
      SCOPED_TRACE(field + "=" + bad);
      const std::string problem = SettingProblem(key, bad);
      ASSERT_NE(problem, "");
      const std::string told = field + ": " + problem;
      const std::map<std::string, std::string> before = Texts(st);

      // The console: 400, the row's words, nothing changed (not even the
      // good value sent with it).
      const ConsoleResponse r = browser.Post("/operator/settings", field + "=" + bad + "&AdminUserName=Someone");
      EXPECT_EQ(r.status, 400);
      EXPECT_NE(r.body.find("<p class=\"refused\" role=\"alert\">Nothing was changed: " + HtmlEscape(told) + ".</p>"),
                std::string::npos);
      EXPECT_EQ(Texts(st), before);

      // The window: a box given the value (typed or pasted) changes
      // nothing and shows why; a check box or the log option's buttons
      // cannot hold it, and the model they set refuses it the same way.
      auto* box = both.w.form->findChild<QLineEdit*>(QString::fromLatin1(*key.control ? key.control : field.c_str()));
      if (box != nullptr) {
        box->setText(QString::fromLatin1(bad.c_str()));
        EXPECT_EQ(Texts(st), before);
        const QLabel& label = both.w.Get<QLabel>("SettingProblem");
        EXPECT_EQ(label.text().toStdString(), told);
        EXPECT_FALSE(label.isHidden());
        EXPECT_EQ(box->toolTip().toStdString(), told);
        box->setText(QString::fromLatin1(before.at(std::string(key.name)).c_str()));
        EXPECT_TRUE(label.isHidden()) << "the saying goes once the value is right";
      } else {
        std::string why;
        EXPECT_FALSE(SetLiveSetting(st, field, bad, &why));
        EXPECT_EQ(why, problem);
        EXPECT_EQ(Texts(st), before);
      }
      ++tried;
    }
  }
  EXPECT_GT(tried, 20);

  // A line break would start a key of its own in the saved file.
  const ConsoleResponse r = browser.Post("/operator/settings", "LocalServerName=a%0D%0AIdleLimit%3D1");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("LocalServerName: not one line"), std::string::npos);
  EXPECT_EQ(st.live.LocalServer, "");
  // What passes goes through, from either door.
  EXPECT_EQ(browser.Post("/operator/settings", "IdleLimit=45&GMTAdjust=%2B0100").status, 200);
  EXPECT_EQ(st.IdleLimit, 45);
  EXPECT_EQ(both.w.Text("GMTAdjust"), "+0100");
  both.w.Box("PortNumber").setText("8123");
  EXPECT_EQ(st.live.PortNumber, "8123");
}

// The cases, by name: each refused by the console, each read from
// the file as its default.
TEST(SettingRows, TheValuesThatBrokeTheChatAreRefused) {
  ScopedWorkDir dir;
  Both both;
  Browser browser(both.console);
  std::filesystem::create_directory(dir.Path("empty"));
  for (const char* fields :
       {"IdleLimit=abc", "PortNumber=99999", "GMTAdjust=banana", "HTMLPath=nowhere", "HTMLPath=empty"}) {
    SCOPED_TRACE(fields);
    EXPECT_EQ(browser.Post("/operator/settings", fields).status, 400);
  }
  EXPECT_EQ(both.w.st.IdleLimit, 120);
  EXPECT_EQ(both.w.st.live.PortNumber, "8001");
  EXPECT_EQ(both.w.st.live.GMTAdjust, "-0600");

  dir.WriteText(kSettingsFileName, "IdleLimit=ten\r\n");
  test::FakeHost host;
  test::TestServer ts{host};
  LoadSettings(ts.st);
  EXPECT_EQ(ts.st.IdleLimit, 120) << "never 0, which would time every visitor out at once";
  EXPECT_EQ(host.warnings, std::vector<std::string>{"Palaverix.INI line 1: IdleLimit=ten: not a whole number from 0 to 32767"});
}

// A key is one row: nothing else is written for this one, and every door
// has it.
TEST(SettingRows, AKeyAddedAsOneRowIsReadCheckedSavedAndShown) {
  ScopedWorkDir dir;
  const ScopedSettingsKey row({.name = "TestExtraSeconds=", .form = ValueForm::kNumber, .least = 1, .most = 99,
                               .fallback = "7", .place = Place::kOptions, .caption = "Extra seconds",
                               .saved = Saved::kInFileOrChanged});
  {
    test::FakeHost host;
    test::TestServer ts{host};
    EXPECT_EQ(SettingValue(ts.st.live, "TestExtraSeconds="), "7") << "the row's default";
    dir.WriteText(kSettingsFileName, "TestExtraSeconds=abc\r\nTestExtraSecond=3\r\n");
    LoadSettings(ts.st);
    EXPECT_EQ(SettingValue(ts.st.live, "TestExtraSeconds="), "7");
    EXPECT_EQ(host.warnings,
              (std::vector<std::string>{
                  "Palaverix.INI line 1: TestExtraSeconds=abc: not a whole number from 1 to 99",
                  "Palaverix.INI line 2: TestExtraSecond=3: no such key; did you mean TestExtraSeconds="}));
    ASSERT_TRUE(SaveSettings(ts.st));
    EXPECT_NE(dir.Read(kSettingsFileName).find("\r\nTestExtraSeconds=7\r\n[Forums]\r\n"), std::string::npos)
        << "written back where the file had it";
  }
  dir.WriteText(kSettingsFileName, "TestExtraSeconds=12\r\n");
  Both both;
  LoadSettings(both.w.st);
  EXPECT_EQ(SettingValue(both.w.st.live, "TestExtraSeconds="), "12");
  both.w.st.live.OperatorPassword = test::CheapHash(kPassword);

  Browser browser(both.console);
  EXPECT_NE(browser.Get("/operator/settings").find("Extra seconds <input name=\"TestExtraSeconds\" value=\"12\">"),
            std::string::npos);
  EXPECT_EQ(browser.Post("/operator/settings", "TestExtraSeconds=500").status, 400);
  EXPECT_EQ(browser.Post("/operator/settings", "TestExtraSeconds=30").status, 200);
  EXPECT_EQ(SettingValue(both.w.st.live, "TestExtraSeconds="), "30");

  QLineEdit& box = both.w.Box("TestExtraSeconds");
  EXPECT_EQ(box.text().toStdString(), "30") << "a control made for the row, showing the console's change";
  box.setText("0");
  EXPECT_EQ(both.w.Get<QLabel>("SettingProblem").text().toStdString(),
            "TestExtraSeconds: not a whole number from 1 to 99");
  box.setText("15");
  EXPECT_EQ(SettingValue(both.w.st.live, "TestExtraSeconds="), "15");
  ASSERT_TRUE(SaveSettings(both.w.st));
  EXPECT_NE(dir.Read(kSettingsFileName).find("\r\nTestExtraSeconds=15\r\n"), std::string::npos);
}

}  // namespace
}  // namespace pvx
