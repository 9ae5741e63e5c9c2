// The console and the window over one server: what the operator changes in
// the browser shows in the window's controls at once, and what he changes
// in the window shows on the console's next page.
#include <QCheckBox>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console.h"
#include "form_fixture.h"
#include "support/cheap_hash.h"
#include "support/console_browser.h"

namespace pvx {
namespace {

using test::Between;
using test::Window;

// Held in clear because the browser signs in with it; the server gets it as CheapHash(kPassword)
// in Both.
constexpr const char* kPassword = "pass phrase";

using test::CheapHash;

// A signed-in operator's browser.
struct Browser : test::ConsoleBrowser {
  explicit Browser(Console& console) : ConsoleBrowser(console, kPassword) {}
};

// Window and console work on one State. The window must stay declared first: members are built in
// order, and the console is given w.st, which has to exist by then.
struct Both {
  Window w;
  Console console{w.st, [] {}};
  // Writing to st.live does not move the widgets. SettingsChanged() makes the window show the two
  // forums; without it the window's list would lack row 1, which a test selects.
  Both() {
    w.st.live.ForumsList = {"Main Forum", "Lounge"};
    w.st.live.OperatorPassword = CheapHash(kPassword);
    w.host.SettingsChanged();
  }
};

TEST(ConsoleAndWindow, AChangeInTheConsoleShowsInTheWindowsControlAtOnce) {
  struct Case {
    const char* why;
    const char* path;
    // The two marks are posted as 0 and then 1 under one name, and the case expects a ticked
    // control, so the later value has to win.
    const char* fields;
    std::function<bool(Window&)> shown;
  };
  const Case cases[] = {
      {"a check box", "/operator/settings", "ShowAllMessages=0&ShowAllMessages=1",
       [](Window& w) { return w.Get<QCheckBox>("ShowAllMessages").isChecked(); }},
      {"a text box", "/operator/settings", "IdleLimit=77", [](Window& w) { return w.Text("xIdleLimit") == "77"; }},
      {"the shutdown mark", "/operator/settings", "SHUTDOWN=0&SHUTDOWN=1",
       [](Window& w) { return w.Get<QAction>("SHUTDOWN").isChecked(); }},
      {"a forum added", "/operator/forums/add", "name=Cellar",
       [](Window& w) { return w.Items("ForumsList") == std::vector<std::string>{"Main Forum", "Lounge", "Cellar"}; }},
      {"the selected forum's capacity", "/operator/forums/change", "forum=1&capacity=9&password=",
       [](Window& w) { return w.Text("MaxParticipants") == "9"; }},
  };
  for (const Case& c : cases) {
    Both both;
    Browser browser(both.console);
    // Needed by the capacity case, whose box shows the values of the selected forum; it does no
    // harm to the others.
    both.w.Select("ForumsList", 1);
    // Without this a case could pass on a value that stood there from the start.
    ASSERT_FALSE(c.shown(both.w)) << c.why << ": not shown before";
    EXPECT_EQ(browser.Post(c.path, c.fields).status, 200) << c.why;
    EXPECT_TRUE(c.shown(both.w)) << c.why;
  }
}

TEST(ConsoleAndWindow, AChangeInTheWindowShowsOnTheConsolesNextPage) {
  Both both;
  Browser browser(both.console);
  // Fetches the page anew on each call, so the second comparison sees what the server holds after
  // the typing.
  const auto idleBox = [&] { return Between(browser.Get("/operator/settings"), "name=\"IdleLimit\" value=\"", '"'); };
  ASSERT_EQ(idleBox(), "120");
  both.w.Type("xIdleLimit", "45");
  EXPECT_EQ(idleBox(), "45");

  const auto beeperTicked = [&] {
    const std::string page = browser.Get("/operator/settings");
    // Takes the rest of the tag after value="1" and looks for "checked" there, so the test relies
    // on that order of attributes.
    return Between(page, "name=\"Beeper\" value=\"1\"", '>').find("checked") != std::string::npos;
  };
  ASSERT_FALSE(beeperTicked());
  both.w.Get<QCheckBox>("Beeper").click();
  EXPECT_TRUE(beeperTicked());

  both.w.Box("NewForum").setText("Attic");
  both.w.Click("Command2");
  EXPECT_NE(browser.Get("/operator/forums").find("Attic"), std::string::npos);
}

}  // namespace
}  // namespace pvx
