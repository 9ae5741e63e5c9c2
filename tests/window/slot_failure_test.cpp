// A window command that fails with an exception: the operator is told in a
// notice, nothing leaves the slot into Qt's code, and the window works on.
#include <QAbstractButton>
#include <QAction>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "form_fixture.h"

namespace pvx {
namespace {

// A host whose views fail while it is armed, as a failing command would.
struct FailingHost : test::FormHost {
  bool armed = false;
  void SettingsChanged() override {
    if (armed) throw std::runtime_error("a view failed");
    FormHost::SettingsChanged();
  }
};

TEST(WindowSlots, AnExceptionInACommandIsToldAndTheWindowWorksOn) {
  test::EnsureApplication();
  const test::ScopedWorkDir dir;
  struct Case {
    const char* what;
    std::function<void(MainForm&)> act;
  };
  const Case cases[] = {
      {"a button", [](MainForm& f) { f.findChild<QAbstractButton*>("Command2")->click(); }},
      {"a check box", [](MainForm& f) { f.findChild<QAbstractButton*>("ShowAllMessages")->click(); }},
      {"a menu item", [](MainForm& f) { f.findChild<QAction*>("SHUTDOWN")->trigger(); }},
      {"a text box", [](MainForm& f) { f.findChild<QLineEdit*>("xIdleLimit")->setText("77"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingHost host;
    test::TestServer ts{host};
    MainForm form(ts.st, [] {}, [](int) {});
    host.form = &form;
    form.findChild<QLineEdit*>("NewForum")->setText("Cellar");
    host.armed = true;
    EXPECT_NO_THROW(c.act(form));
    bool told = false;
    for (const auto& n : host.notices) told = told || n.text == "The command failed (a view failed); the server runs on.";
    EXPECT_TRUE(told);

    host.armed = false;
    form.findChild<QLineEdit*>("NewForum")->setText("Attic");
    form.findChild<QAbstractButton*>("Command2")->click();
    EXPECT_EQ(ts.st.live.ForumsList.back(), "Attic") << "the window works on";
    host.form = nullptr;
  }
}

}  // namespace
}  // namespace pvx
