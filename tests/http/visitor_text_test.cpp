// What visitors type, as browsers post it, through dispatch: messages and
// names come back to the other visitors as they were typed, values used as
// codes (the forum password above all) are compared as typed, and the lines
// of the multi-line chat box show as lines.
#include <gtest/gtest.h>

#include <string>

#include "net/pool.h"
#include "core/initialize.h"
#include "support/fakes.h"
#include "support/handlers.h"
#include "support/html_tokens.h"
#include "support/live_server.h"

namespace pvx {
namespace {

using test::FormEncode;

struct Browsers : test::Browsers {
  // Logs `name` in (typed as given) and returns the new UniqueID.
  std::string Login(const std::string& name) {
    return Capture(Post("/USERLOGIN.X", "UserName=" + FormEncode(name)), "UniqueID\" VALUE=\"(\\w{8})\"");
  }
  std::string Enter(const std::string& id, int forum, const std::string& typedPassword = "") {
    return Post("/Forum.X", "Message=X000" + std::to_string(forum) + "&UniqueID=" + id +
                                "&ForumPassword=" + FormEncode(typedPassword));
  }
  // A second apart, as people type: past the shortest gap between two
  // messages of one visitor.
  std::string Say(const std::string& id, const std::string& typed) {
    host.Advance(1);
    return Post("/Forum.X", "UniqueID=" + id + "&Message=" + FormEncode(typed) + "&PRIVATELIST=");
  }
  std::string Newest(int forum) {
    const int n = std::stoi(st.ForumMessages.Count(forum));
    return st.ForumMessages.at(kMessageText, n, forum);
  }
};

// Ann's message as the filter leaves it, stored and in Bob's page.
TEST(VisitorText, MessagesComeBackAsTyped) {
  struct Case {
    const char* reason;
    std::string typed, shown;
  } cases[] = {
      {"comparisons", "if a<b and b>c", "if a&lt;b and b&gt;c"},
      {"shifts", "x << y", "x &lt;< y"},
      {"an element that is not allowed", "use <blink> sparingly", "use &lt;blink&gt; sparingly"},
      {"script as words", "<script>...</script> is how not to greet",
       "&lt;script&gt;...&lt;/script&gt; is how not to greet"},
      {"a handler shows with its tag", "<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"allowed formatting works", "<b>bold</b> and <font color=red>red</font>",
       "<b>bold</b> and <font color=red>red</font>"},
      {"an element left open is closed", "<i>tilted", "<i>tilted</i>"},
      {"quotes", "say \"hi\" and 'bye'", "say \"hi\" and 'bye'"},
  };
  for (const Case& c : cases) {
    Browsers b;
    const std::string ann = b.Login("Ann"), bob = b.Login("Bob");
    b.Enter(ann, 0);
    b.Enter(bob, 0);
    b.Say(ann, "first");  // the first post after entering only announces her
    b.Say(ann, c.typed);
    EXPECT_EQ(b.Newest(0), c.shown) << c.reason;
    const std::string page = b.Say(bob, "");
    EXPECT_NE(page.find("<TD>" + c.shown + "</TD></TR>"), std::string::npos) << c.reason << "\n" << page;
    EXPECT_EQ(b.st.DebugStatus, "") << c.reason;
  }
}

// Names and login details are stored as shown too; a name with markup
// cannot break the pages it appears in.
TEST(VisitorText, NamesAndLoginDetailsAreStoredAsShown) {
  Browsers b;
  b.st.live.LoginFieldsList = {"UserName", "Town"};
  InitializeServer(b.st);
  const std::string body = "UserName=" + FormEncode("a<b> & co") + "&Town=" + FormEncode("<script>x</script>");
  b.Post("/USERLOGIN.X", body);
  EXPECT_EQ(b.st.UserTable.at(kUserName, 1), "a<b> </b>") << "cut at the typed &, then made safe";
  EXPECT_EQ(b.st.UserTable.at(LoginFieldColumn(1), 1), "&lt;script&gt;x&lt;/script&gt;");
  const std::string evil = "<img src=x onerror=alert(1)>Mal";
  b.Login(evil);
  EXPECT_EQ(b.st.UserTable.at(kUserName, 2), "&lt;img src=x onerror=alert(1)&gt;Mal");
}

// A character below 32 in place of a space in a tag, typed (escaped as a
// browser sends it) or sent as it is, in each field that other visitors'
// pages show, in every filter mode: Bob's pages hold no event handler and
// no style attribute.
TEST(VisitorText, ControlCharactersInTagsOpenNoHandler) {
  const std::vector<std::string> forms = {
      "<img src=x{C}onerror=alert(1)>",
      "<img src=x alt=y{C}onerror=alert(1)>",
      "<img src=x{C}/onerror=alert(1)>",
      "<a href=/{C}onclick=alert(1)>x</a>",
      "<font color=red{C}onmouseover=alert(1)>x</font>",
      "<br clear=all{C}onclick=alert(1)>",
      "<a href=/ title=t{C}style=position:fixed;inset:0>x</a>",
  };
  // As a form body carries it: a browser's escapes (stored as the filter
  // makes them, code + 16), and bytes sent unescaped.
  const std::vector<std::string> controls = {"%01", "%0B", "%09", "%0D%0A", "\x01", "\x0B", "\x1F"};
  const struct {
    const char* name;
    CheckState filter, img, font;
  } modes[] = {
      {"no tag filter", CheckState::kUnchecked, CheckState::kUnchecked, CheckState::kUnchecked},
      {"tags removed, IMG kept", CheckState::kChecked, CheckState::kChecked, CheckState::kUnchecked},
      {"tags removed, FONT kept", CheckState::kChecked, CheckState::kUnchecked, CheckState::kChecked},
      {"first brackets removed", CheckState::kGreyed, CheckState::kUnchecked, CheckState::kUnchecked},
  };
  for (const auto& mode : modes) {
    for (const std::string& control : controls) {
      SCOPED_TRACE(std::string(mode.name) + ", the character sent as " + testing::PrintToString(control));
      Browsers b;
      b.st.live.LoginFieldsList = {"UserName", "Town"};
      b.st.live.ShowHostName = CheckState::kChecked;
      InitializeServer(b.st);
      b.st.live.FilterAllHTML = mode.filter;
      b.st.live.NoFilterIMG = mode.img;
      b.st.live.NoFilterFONT = mode.font;
      const std::string bob = b.Login("Bob");
      b.Enter(bob, 0);
      std::vector<std::string> pages;
      for (size_t k = 0; k < forms.size(); ++k) {
        const size_t at = forms[k].find("{C}");
        const std::string sent = FormEncode(forms[k].substr(0, at)) + control + FormEncode(forms[k].substr(at + 3));
        const std::string name = "M" + std::to_string(k) + FormEncode(" ") + sent;
        pages.push_back(b.Post("/USERLOGIN.X", "UserName=" + name + "&Town=" + sent));
        const std::string id = Browsers::Capture(pages.back(), "UniqueID\" VALUE=\"(\\w{8})\"");
        ASSERT_EQ(id.size(), 8u) << pages.back();
        b.Enter(id, 0);
        b.Say(id, "hello");
        b.host.Advance(1);
        b.Post("/Forum.X", "UniqueID=" + id + "&Message=" + sent + "&PRIVATELIST=");
      }
      EXPECT_EQ(b.st.Refused.Total(), 0) << "no message was refused";
      pages.push_back(b.Say(bob, ""));
      for (const std::string& page : pages) {
        for (const test::HtmlToken& token : test::HtmlTokens(page)) {
          for (const auto& attr : token.attrs) {
            EXPECT_FALSE(attr.first.starts_with("on") || attr.first == "style") << Describe(token);
          }
        }
      }
    }
  }
}

// The forum password is compared as typed, with nothing taken out of it:
// the right one admits, and only the right one.
TEST(VisitorText, ForumPasswordsAreComparedAsTyped) {
  struct Case {
    const char* reason;
    std::string password;
    std::vector<std::string> wrong;
  } cases[] = {
      {"angle brackets", "a<b>c", {"abc", "ac", "a&lt;b&gt;c", "a<b>", "A<B>C"}},
      {"a character reference", "a&lt;b", {"a<b", "a", "a&lt;", "a&amp;lt;b"}},
      {"double quotes", "say \"hi\"", {"say hi", "say &quot;hi&quot;", "say \"hi"}},
      {"single quotes and a back quote", "it's `x`", {"its x", "it's x"}},
      {"a tag name", "<script>", {"", "script", "&lt;script&gt;"}},
      {"plus, percent and ampersand", "1+1=2 & 100%", {"1 1=2 & 100%", "1+1=2 "}},
  };
  for (int filter : {0, 1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.reason) + ", FilterAllHTML " + std::to_string(filter));
      Browsers b;
      b.st.live.ForumsList = {"Main Forum", "Locked"};
      b.st.live.FilterAllHTML = CheckState(filter);
      b.st.ForumPasswords[1] = c.password;
      for (const std::string& typed : c.wrong) {
        const std::string id = b.Login("Guest " + std::to_string(b.next));
        EXPECT_NE(b.Enter(id, 1, typed).find("password protected"), std::string::npos) << "typed: " << typed;
      }
      const std::string id = b.Login("Member");
      const std::string page = b.Enter(id, 1, c.password);
      EXPECT_NE(page.find("NAME=\"NewForum\" VALUE=\"001\""), std::string::npos) << page;
      EXPECT_EQ(b.st.DebugStatus, "");
    }
  }
}

// With the multi-line chat box, a typed line end (CR LF, escaped by the
// browser) is stored as the filter makes it and shown as a line break.
TEST(VisitorText, LinesOfTheChatBoxShowAsLines) {
  Browsers b;
  b.st.live.UseChatBox = CheckState::kChecked;
  const std::string ann = b.Login("Ann"), bob = b.Login("Bob\tBrown");
  b.Enter(ann, 0);
  b.Enter(bob, 0);
  b.Say(ann, "first");
  b.Say(ann, "one\r\ntwo\r\n\r\nfour\nfive\x01six");
  EXPECT_EQ(b.Newest(0), "one\x1D\x1Atwo\x1D\x1A\x1D\x1A" "four\x1A" "five\x11six") << "stored as filtered";
  const std::string page = b.Say(bob, "");
  EXPECT_NE(page.find("<TD>one<BR>two<BR><BR>four<BR>five six</TD>"), std::string::npos) << page;
  EXPECT_NE(page.find("<FONT SIZE=+2>Bob Brown</FONT>"), std::string::npos) << "the name in the page";
  EXPECT_EQ(page.find('\x1D'), std::string::npos);
  EXPECT_EQ(page.find('\x1A'), std::string::npos);
  EXPECT_EQ(page.find('\x19'), std::string::npos);
  EXPECT_EQ(b.st.UserTable.at(kUserName, 2), "Bob\x19" "Brown") << "stored as the filter makes it (9 + 16)";
}

}  // namespace
}  // namespace pvx
