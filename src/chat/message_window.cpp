#include "chat/message_window.h"

#include <exception>
#include <string>

#include "chat/messages.h"
#include "chat/participants.h"
#include "server/text.h"

namespace pvx {

namespace {

constexpr std::string_view kPrivateMark = "<FONT SIZE=1><I>-Private-</I></FONT><BR>";
constexpr std::string_view kAdmin = "ADMIN";

void AppendRow(std::string& rows, const std::string& sender, std::string_view mark,
               const std::string& text) {
  rows.append("<TR><TD WIDTH=175>").append(sender).append("</TD><TD>");
  rows.append(mark).append(text).append("</TD></TR>");
}

}  // namespace

std::string IgnoreCode(const State& st, int slot) { return "XX" + st.UserTable.PublicId(slot); }

std::string AssembleMessageWindow(State& st, int forum, int slot, const std::string& body) {
  try {
    const MessageTable& m = st.ForumMessages;
    std::string& lastSeen = st.UserTable.at(kLastSeen, slot);
    double shownBefore = ReadNumber(lastSeen);
    const int count = ReadInt(m.at(1, 1, forum));
    lastSeen = m.at(2, count, forum);
    if (st.live.ShowAllMessages == 1) shownBefore = 0;

    const bool privateRooms = st.live.VirtualPrivateRooms == 1;
    const std::string& publicId = st.UserTable.PublicId(slot);
    const std::string ownCode = publicId.empty() ? std::string() : PrivateCode(st, slot);

    std::string rows;
    bool any = false;
    for (int n = count; n >= 1; --n) {
      if (ReadNumber(m.at(2, n, forum)) <= shownBefore) continue;
      const std::string& sender = m.at(3, n, forum);
      const std::string& text = m.at(4, n, forum);
      if (!privateRooms) {
        AppendRow(rows, sender, "", text);
        any = true;
        continue;
      }
      if (Contains(body, "XX" + m.at(5, n, forum) + "=YES")) continue;
      const std::string& recipients = m.at(6, n, forum);
      // The operator's messages reach everyone in the forum, unmarked.
      const bool toMe = recipients != kAdmin && !ownCode.empty() && Contains(recipients, ownCode);
      if (!recipients.empty() && recipients != kAdmin && !toMe) continue;
      AppendRow(rows, sender, toMe ? kPrivateMark : "", text);
      any = true;
    }
    if (!any) {
      rows.append("<TR><TD></TD><TD><CENTER><FONT SIZE=+2><I>").append(st.LanguageText[5]);
      rows.append("</I></FONT></CENTER></TD></TR>");
    }
    rows.append("</TABLE>");
    rows.append(CreateForumUsersList(st, forum, body));
    return rows;
  } catch (const std::exception& e) {
    AppendDiagnostic(st, "Error in AssembleMessageWindow!", e.what(), st.CommandLine);
    return {};
  }
}

}  // namespace pvx
