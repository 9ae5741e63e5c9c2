// The templates at start and at a restart: a directory that cannot serve
// the pages is refused at start; a restart that cannot read them keeps the
// pages read before, and tells the operator.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "chat/state.h"
#include "core/initialize.h"
#include "support/fakes.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

namespace fs = std::filesystem;

class Templates : public test::InFreshDirectory {
 protected:
  void SetUp() override {
    InFreshDirectory::SetUp();
    Fresh();
  }
  // The templates read from a directory that holds them.
  void Fresh() {
    fs::remove_all(Path("tpl"));
    fs::create_directory(Path("tpl"));
    WorkDir().WriteText("tpl/LOGIN.HTM", "<p>Log in</p>");
    WorkDir().WriteText("tpl/HEAD0.htm", "<h1>&&&&</h1>");
    ts.st.live.HeaderDir = "tpl\\";
    InitializeCore(ts.st);
    ASSERT_EQ(ts.st.LoginPage, "<p>Log in</p>");
    ASSERT_EQ(ts.st.ForumTemplates[0][kForumHeader], "<h1>Main Forum</h1>");
    ts.host.notices.clear();
  }
  // A file that is there but cannot be read, whoever the test runs as:
  // reading this process's memory from its first byte fails.
  void Unreadable(const std::string& name) {
    fs::remove(Path("tpl/" + name));
    fs::create_symlink("/proc/self/mem", Path("tpl/" + name));
  }

  test::TestServer ts;
};

TEST_F(Templates, ARestartThatCannotReadThemKeepsThoseReadBefore) {
  struct Case {
    const char* why;
    const char* unreadable;  // the file made unreadable, or nullptr: LOGIN.HTM removed
    const char* told;        // in the notice
  } cases[] = {
      {"the login page cannot be read", "LOGIN.HTM", "Error 75 - Path/File access error"},
      {"a forum's header cannot be read", "HEAD0.htm", "Error 75 - Path/File access error"},
      {"the login page is gone", nullptr, "'tpl/' holds no LOGIN.HTM, the login page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Fresh();
    if (c.unreadable != nullptr) {
      Unreadable(c.unreadable);
    } else {
      fs::remove(Path("tpl/LOGIN.HTM"));
    }
    InitializeCore(ts.st);
    EXPECT_EQ(ts.st.LoginPage, "<p>Log in</p>");
    EXPECT_EQ(ts.st.ForumTemplates[0][kForumHeader], "<h1>Main Forum</h1>");
    ASSERT_EQ(ts.host.notices.size(), 1u);
    EXPECT_NE(ts.host.notices[0].text.find(c.told), std::string::npos) << ts.host.notices[0].text;
    EXPECT_NE(ts.host.notices[0].text.find("the templates read before are kept"), std::string::npos);
  }
}

TEST_F(Templates, AtStartAnUnreadableOneEndsTheStartAndADirectoryWithoutThemIsRefused) {
  Unreadable("LOGIN.HTM");
  test::TestServer fresh;
  fresh.st.TemplatesRead = false;
  fresh.st.live.HeaderDir = "tpl\\";
  EXPECT_THROW(InitializeCore(fresh.st), FatalError);

  fs::remove(Path("tpl/LOGIN.HTM"));
  for (const char* dir : {"tpl\\", "missing\\"}) {
    SCOPED_TRACE(dir);
    fresh.st.live.HeaderDir = dir;
    EXPECT_THROW(CheckTemplateDirectory(fresh.st), TemplatesError);
  }
  WorkDir().WriteText("tpl/login.htm", "<p>Log in</p>");
  fresh.st.live.HeaderDir = "tpl";
  EXPECT_NO_THROW(CheckTemplateDirectory(fresh.st)) << "the login page in any letter case, the final \\ added";
}

}  // namespace
}  // namespace pvx
