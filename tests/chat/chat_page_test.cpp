// The full chat page.
#include "chat/chat_page.h"

#include <gtest/gtest.h>

#include <string>

#include "core/initialize.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

// The page for visitor "Bob" (slot 2) in forum `forum`, piece by piece.
std::string ExpectedPage(const TestServer& ts, int forum, const std::string& address,
                         const std::string& head, const std::string& foot, bool protectedForum) {
  // Must equal the UniqueID the test stores for slot 2, because the page takes it from the user
  // table.
  const std::string id = "Ab3dE5gH";
  const std::string hiddenId = "<INPUT TYPE=\"HIDDEN\" NAME=\"UniqueID\" VALUE=\"" + id + "\">";
  std::string p;
  p += head;
  p += "<FORM METHOD=\"POST\" ACTION=\"" + address + "/Forum.X\">\r\n";
  p += hiddenId + "\r\n";
  p += "<HR><CENTER><I>Press the Chat/Listen Button to refresh messages or post a new message</I>";
  p += "</CENTER><TABLE WIDTH=575 Border=1 CELLPADING=0><TR><TD WIDTH=175><FONT SIZE=+2>Bob</FONT></TD>"
       "<TD WIDTH=400><LABEL>Message:<INPUT NAME=\"Message\" SIZE=\"28\" MAXLENGTH=\"2000\" VALUE=\"\"></LABEL>";
  p += "<INPUT TYPE=\"SUBMIT\" SIZE=\"20\" VALUE=\"Chat\">";
  p += "<INPUT TYPE=\"SUBMIT\" SIZE=\"20\" VALUE=\"Listen\"></TD></TR>";
  p += "<TR><TD ALIGN=RIGHT COLSPAN=2><LABEL>Send Private Message To: <SELECT recipients></LABEL></TD></TR>";
  p += "<TR><TD COLSPAN=2 HEIGHT=15></TD></TR>";
  // The messages get a table body of their own, marked as a live region, so that a screen reader
  // announces changes there and not in the input rows above.
  p += "</TBODY><TBODY ARIA-LIVE=polite TABINDEX=0>";
  p += "[window]";
  p += "<P><HR><P></FORM>\r\n";
  // ForumSelectForm is stored as a form still open. The page adds the visitor's UniqueID and then
  // the closing tag, so the same stored text serves different visitors.
  p += "<TABLE width=100%><TR><TD>" + ts.st.ForumSelectForm + hiddenId + "</FORM></TD>";
  p += "<TD ALIGN=LEFT><FORM METHOD=\"POST\" ACTION=\"" + address + "/SwitchForum.X\">";
  p += hiddenId;
  // The forum number is written with three digits, so 7 becomes "007". This helper knows just the
  // two forums the cases use, 7 and 0, and a case with another number needs a change here.
  p += "<INPUT TYPE=\"HIDDEN\" NAME=\"NewForum\" VALUE=\"" + std::string(forum == 7 ? "007" : "000") +
       "\">";
  // A protected forum asks for its password again on re-entry, so its form has the field, but
  // without a value. The forum's real password must not reach the page.
  if (protectedForum) p += "<INPUT TYPE=HIDDEN NAME=ForumPassword VALUE=>";
  p += "<INPUT TYPE=SUBMIT VALUE=\"Show Previous Messages\"></FORM></TD>";
  p += "<TD ALIGN=LEFT><FORM METHOD=\"POST\" ACTION=\"" + address + "/SwitchForum.X\">";
  p += hiddenId;
  // Leaving goes through the same SwitchForum.X address as a change of forum, with the word LOGOUT
  // in place of a number. This form has the password field whether or not the forum is protected.
  p += "<INPUT TYPE=\"HIDDEN\" NAME=\"NewForum\" VALUE=\"LOGOUT\">";
  p += "<INPUT TYPE=HIDDEN NAME=ForumPassword VALUE=>";
  p += "<INPUT TYPE=SUBMIT VALUE=\"Leave Chat Forum\"></FORM></TD></TR></TABLE>";
  p += foot;
  return p;
}

TEST(Assmblefullpage, PieceByPiece) {
  struct Case {
    const char* reason;
    int forum;
    std::string localServer, port, password, head, foot, address;
  } cases[] = {
      {"no address set: host-relative links; no templates", 0, "", "8001", "", "", "", ""},
      {"an address set: capital HTTP:// links; the three-digit forum number", 7, "chat.example.org",
       " 8001 ", "", "<H1>Lounge</H1>", "<I>foot</I>", "HTTP://chat.example.org:8001"},
      {"a protected forum: both password fields are there, empty", 7, "", "8001", "s3cret", "h", "f", ""},
  };
  // A fresh server for each case keeps passwords and templates of one forum from showing up in the
  // next case. The port " 8001 " in the second case has blanks around it, and the expected address
  // shows them removed.
  for (const Case& c : cases) {
    TestServer ts;
    ts.st.live.LocalServer = c.localServer;
    ts.st.live.PortNumber = c.port;
    ts.st.UserTable.at(kUniqueId, 2) = "Ab3dE5gH";
    ts.st.UserTable.at(kUserName, 2) = "Bob";
    ts.st.ForumPasswords[size_t(c.forum)] = c.password;
    ts.st.ForumTemplates[size_t(c.forum)][kForumHeader] = c.head;
    ts.st.ForumTemplates[size_t(c.forum)][kForumFooter] = c.foot;
    ts.st.ForumStatus[size_t(c.forum)][kRecipientList] = "<SELECT recipients>";
    const std::string page = Assmblefullpage(ts.st, c.forum, 2, "[window]");
    EXPECT_EQ(page, ExpectedPage(ts, c.forum, c.address, c.head, c.foot, !c.password.empty())) << c.reason;
    // The check needs a password that is not empty, since find("") gives 0 for any page and the
    // comparison with npos would fail.
    if (!c.password.empty()) {
      EXPECT_EQ(page.find(c.password), std::string::npos) << c.reason;
    }
  }
}

TEST(Assmblefullpage, CarriesTheChatBoxTheSettingsChose) {
  TestServer ts;
  ts.st.ChatBoxInput = "<TEXTAREA name=Message cols=40 rows=2 wrap=virtual></textarea>";
  const std::string page = Assmblefullpage(ts.st, 0, 1, "");
  // The expected text runs from the label to the start of the next input, so it also proves that
  // the configured box replaces the default one and does not stand beside it.
  EXPECT_NE(page.find("<LABEL>Message:<TEXTAREA name=Message cols=40 rows=2 wrap=virtual></textarea></LABEL><INPUT"),
            std::string::npos);
}

// The line about a refused message stands above the messages, outside the
// body of the table that is the live region of the messages; the box holds
// the text again.
TEST(Assmblefullpage, ARefusalsLineStandsBeforeTheMessagesRegion) {
  TestServer ts;
  ts.st.ForumStatus[0][kRecipientList] = "<SELECT recipients>";
  // The notice has two parts: the line to show, and the refused text that goes back into the box.
  // The text comes back escaped, "a<b" as "a&lt;b", so that it cannot end the attribute or open a
  // tag.
  const std::string page = Assmblefullpage(ts.st, 0, 1, "[window]", PostNotice{"Too soon.", "a<b"});
  EXPECT_NE(page.find("<LABEL>Message:<INPUT NAME=\"Message\" SIZE=\"28\" MAXLENGTH=\"2000\" VALUE=\"a&lt;b\">"
                      "</LABEL>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<TR><TD COLSPAN=2 HEIGHT=15></TD></TR><TR><TD COLSPAN=2 ROLE=alert><STRONG>Too soon.</STRONG>"
                      "</TD></TR></TBODY><TBODY ARIA-LIVE=polite TABINDEX=0>[window]"),
            std::string::npos)
      << page;
}

TEST(Assmblefullpage, FailureGivesEmptyText) {
  TestServer ts;
  // Forum 101 and slot 10001 lie outside the tables. The page builder answers with an empty string
  // and no exception, and leaves its trace in DebugStatus.
  EXPECT_EQ(Assmblefullpage(ts.st, 101, 1, "w"), "");
  EXPECT_EQ(Assmblefullpage(ts.st, 0, 10001, "w"), "");
  // rfind with position 0 can match at the very start alone, which makes this a "starts with"
  // test. What follows "Error=" is left open.
  EXPECT_EQ(ts.st.DebugStatus.rfind("Error in Assmblefullpage! \r\n-----Error=", 0), 0u);
}

}  // namespace
}  // namespace pvx
