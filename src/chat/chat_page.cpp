#include "chat/chat_page.h"

#include <exception>
#include <string>

#include "chat/sanitize.h"
#include "core/diagnostics.h"
#include "core/links.h"
#include "core/settings_file.h"
#include "base/text.h"

namespace pvx {

namespace {

// The password fields of the switch forms, written without the password:
// the switch does not read them, and anyone who can read the page could.
constexpr std::string_view kNoPasswordField = "<INPUT TYPE=HIDDEN NAME=ForumPassword VALUE=>";

std::string FormStart(const State& st, std::string_view path) {
  std::string form = "<FORM METHOD=";
  form.append(1, Quote).append("POST").append(1, Quote).append(" ACTION=");
  form.append(1, Quote).append(SiteLink(st, "HTTP://", path)).append(1, Quote).append(">");
  return form;
}

// The row above the messages that says why the visitor's message was not
// stored; a live region, so that a screen reader reads it out.
void AppendNoticeRow(std::string& page, std::string_view line) {
  page.append("<TR><TD COLSPAN=2 ROLE=alert><STRONG>").append(line).append("</STRONG></TD></TR>");
}

std::string SubmitButton(std::string_view caption) {
  std::string button = "<INPUT TYPE=";
  button.append(1, Quote).append("SUBMIT").append(1, Quote).append(" SIZE=");
  button.append(1, Quote).append("20").append(1, Quote).append(" VALUE=");
  button.append(1, Quote).append(caption).append(1, Quote).append(">");
  return button;
}

}  // namespace

// Both arguments go in as they are, without escaping, so a caller must not pass a double quote: it
// would end the attribute early. The callers here pass identifiers, forum numbers and fixed words.
std::string HiddenInput(std::string_view name, std::string_view value) {
  std::string input = "<INPUT TYPE=";
  input.append(1, Quote).append("HIDDEN").append(1, Quote).append(" NAME=");
  input.append(1, Quote).append(name).append(1, Quote).append(" VALUE=");
  input.append(1, Quote).append(value).append(1, Quote).append(">");
  return input;
}


// The forum's password never goes into the page; its fields stand where
// the password would, empty.
std::string EscapedForBox(std::string_view typed, bool multiLine) {
  std::string out;
  out.reserve(typed.size() + 16);
  for (size_t i = 0; i < typed.size(); ++i) {
    const auto c = static_cast<unsigned char>(typed[i]);
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      // The form decoder moves codes below 32 up by 16, so a typed CR (13) arrives as 29 and an LF
      // (10) as 26. The pair is one line end: its second half is skipped here, or each break would
      // double.
      case kFilteredCr:
        if (i + 1 < typed.size() && static_cast<unsigned char>(typed[i + 1]) == kFilteredLf) ++i;
        out.push_back(multiLine ? '\n' : ' ');
        break;
      case kFilteredLf: out.push_back(multiLine ? '\n' : ' '); break;
      // Bytes from 128 up pass unchanged, which keeps multi-byte characters whole; other control
      // characters, a raw tab or line feed included, become one space each.
      default: out.push_back(c < 32 || c == 127 ? ' ' : char(c)); break;
    }
  }
  // A TEXTAREA drops a line feed right after its start tag.
  if (multiLine && !out.empty() && out.front() == '\n') out.insert(out.begin(), '\n');
  // A multi-line text that starts with one line end thus leaves with two line feeds, and the
  // browser shows one.
  return out;
}

namespace {

// Pieces 1 to 8 of the page up to the recipient list, and pieces 11 to
// 23, from the end of the chat form on.
void AppendPageTop(const State& st, int forum, int slot, const PostNotice& notice, std::string& page) {
  const auto& templates = st.ForumTemplates.at(size_t(forum));
  const std::string& uniqueId = st.UserTable.at(kUniqueId, slot);
  const std::string& name = st.UserTable.at(kUserName, slot);
  const auto& text = st.LanguageText;
  page.append(templates[kForumHeader]);
  page.append(FormStart(st, "/Forum.X")).append(CrLf);
  page.append(HiddenInput("UniqueID", uniqueId)).append(CrLf);
  page.append("<HR>").append("<CENTER><I>").append(text[kLangPressChat]).append("</I>");
  page.append("</CENTER><TABLE WIDTH=575 Border=1 CELLPADING=0><TR><TD WIDTH=175><FONT SIZE=+2>");
  AppendShownText(page, name);
  // The message box and the recipient list each inside the label that
  // names it.
  page.append("</FONT></TD><TD WIDTH=400><LABEL>").append(text[kLangMessage]);
  if (notice.typed.empty()) {
    page.append(st.ChatBoxInput);
  } else {
    const bool multiLine = st.live.UseChatBox == CheckState::kChecked;
    page.append(ChatBoxHolding(st, EscapedForBox(notice.typed, multiLine)));
  }
  page.append("</LABEL>");
  page.append(SubmitButton(text[kLangChatButton]));
  page.append(SubmitButton(text[kLangListenButton])).append("</TD></TR>");
  page.append("<TR><TD ALIGN=RIGHT COLSPAN=2><LABEL>Send Private Message To: ");
}

// The messages that follow stand in a body of the table of their own, a
// polite live region: a screen reader reads out the rows that arrive there,
// and never the message box, the recipient list or the notice row. It
// takes the focus, so that the keys scroll it where the styles let it
// scroll.
void AppendPageMiddle(const PostNotice& notice, std::string& page) {
  page.append("</LABEL></TD></TR>");
  page.append("<TR><TD COLSPAN=2 HEIGHT=15></TD></TR>");
  if (!notice.line.empty()) AppendNoticeRow(page, notice.line);
  page.append("</TBODY><TBODY ARIA-LIVE=polite TABINDEX=0>");
}

void AppendPageBottom(const State& st, int forum, int slot, std::string& page) {
  const auto& templates = st.ForumTemplates.at(size_t(forum));
  const std::string& uniqueId = st.UserTable.at(kUniqueId, slot);
  page.append("<P><HR><P></FORM>").append(CrLf);
  page.append("<TABLE width=100%><TR><TD>").append(st.ForumSelectForm);
  page.append(HiddenInput("UniqueID", uniqueId)).append("</FORM></TD>");
  page.append("<TD ALIGN=LEFT>").append(FormStart(st, "/SwitchForum.X"));
  page.append(HiddenInput("UniqueID", uniqueId));
  std::string own = ZeroPad(forum, 3);
  if (st.ForumDeletions != 0) own.append(":").append(std::to_string(st.ForumDeletions));
  page.append(HiddenInput("NewForum", own));
  if (!st.ForumPasswords.at(size_t(forum)).empty()) page.append(kNoPasswordField);
  page.append("<INPUT TYPE=SUBMIT VALUE=").append(1, Quote).append("Show Previous Messages");
  page.append(1, Quote).append("></FORM></TD>");
  page.append("<TD ALIGN=LEFT>").append(FormStart(st, "/SwitchForum.X"));
  page.append(HiddenInput("UniqueID", uniqueId));
  page.append(HiddenInput("NewForum", "LOGOUT"));
  page.append(kNoPasswordField);
  page.append("<INPUT TYPE=SUBMIT VALUE=").append(1, Quote).append("Leave Chat Forum");
  page.append(1, Quote).append("></FORM></TD></TR></TABLE>");
  page.append(templates[kForumFooter]);
}

}  // namespace

std::string Assmblefullpage(State& st, int forum, int slot, const std::string& window,
                            const PostNotice& notice) {
  try {
    const auto& templates = st.ForumTemplates.at(size_t(forum));
    const std::string& recipients = st.ForumStatus.at(size_t(forum)).at(kRecipientList);
    std::string page;
    page.reserve(templates[kForumHeader].size() + window.size() + templates[kForumFooter].size() + recipients.size() +
                 st.ForumSelectForm.size() + st.ChatBoxInput.size() + 2048);
    AppendPageTop(st, forum, slot, notice, page);
    page.append(recipients);
    AppendPageMiddle(notice, page);
    page.append(window);
    AppendPageBottom(st, forum, slot, page);
    return page;
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kAssmblefullpage, e.what());
    return {};
  }
}

// Joined together, the pieces give the same text as Assmblefullpage for the same window.
Pieces ChatPagePieces(State& st, int forum, int slot, const Pieces& window, const PostNotice& notice) {
  try {
    const std::string& recipients = st.ForumStatus.at(size_t(forum)).at(kRecipientList);
    std::string top, middle, bottom;
    top.reserve(st.ForumTemplates.at(size_t(forum))[kForumHeader].size() + st.ChatBoxInput.size() + 1024);
    AppendPageTop(st, forum, slot, notice, top);
    AppendPageMiddle(notice, middle);
    AppendPageBottom(st, forum, slot, bottom);
    Pieces page;
    page.reserve(window.size() + 4);
    // The list the forum's pages share, where it is the one stored.
    const SharedPageParts::List* shared = st.PageParts.StoredList(forum);
    // The shared list is used only while its text equals the forum's current one. A differing or
    // absent list falls back to copying the current text into the top piece, so the page reads the
    // same either way.
    if (shared && *shared->recipients == recipients) {
      page.emplace_back(std::move(top));
      page.emplace_back(shared->recipients);
      page.emplace_back(std::move(middle));
    } else {
      top.append(recipients).append(middle);
      page.emplace_back(std::move(top));
    }
    page.insert(page.end(), window.begin(), window.end());
    page.emplace_back(std::move(bottom));
    return page;
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kAssmblefullpage, e.what());
    return {};
  }
}

}  // namespace pvx
