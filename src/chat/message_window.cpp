#include "chat/message_window.h"

#include <algorithm>
#include <exception>
#include <string>

#include "chat/messages.h"
#include "chat/participants.h"
#include "chat/sanitize.h"
#include "server/diagnostics.h"
#include "server/text.h"

namespace pvx {

namespace {

constexpr std::string_view kPrivateMark = "<FONT SIZE=1><I>-Private-</I></FONT><BR>";
constexpr std::string_view kAdmin = "ADMIN";
constexpr std::string_view kBoxPrefix = "XX";
constexpr std::string_view kTicked = "=YES";

bool SortedHolds(const std::vector<std::string_view>& sorted, std::string_view id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

void SortUnique(std::vector<std::string_view>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

void AppendRow(std::string& rows, const std::string& sender, std::string_view mark,
               const std::string& text) {
  rows.append("<TR><TD WIDTH=175>");
  AppendShownText(rows, sender);
  rows.append("</TD><TD>").append(mark);
  AppendShownText(rows, text);
  rows.append("</TD></TR>");
}

}  // namespace

std::string IgnoreCode(const State& st, int slot) { return std::string(kBoxPrefix) + st.UserTable.PublicId(slot); }

// Every "XX" counts, overlapping ones too ("XXX" holds two), as a plain
// search would find them.
IgnoreBoxes::IgnoreBoxes(std::string_view body) : body_(body) {
  for (size_t q = body.find(kBoxPrefix); q != std::string_view::npos; q = body.find(kBoxPrefix, q + 1)) {
    const size_t id = q + kBoxPrefix.size();
    if (body.compare(id, kTicked.size(), kTicked) == 0) emptyTicked_ = true;
    if (id + kUniqueIdLength > body.size()) continue;
    const std::string_view code = body.substr(id, kUniqueIdLength);
    named_.push_back(code);
    if (body.compare(id + kUniqueIdLength, kTicked.size(), kTicked) == 0) ticked_.push_back(code);
  }
  SortUnique(named_);
  SortUnique(ticked_);
}

bool IgnoreBoxes::Names(std::string_view publicId) const {
  if (publicId.size() == kUniqueIdLength) return SortedHolds(named_, publicId);
  return Contains(body_, std::string(kBoxPrefix).append(publicId));
}

bool IgnoreBoxes::Ticked(std::string_view publicId) const {
  if (publicId.empty()) return emptyTicked_;
  if (publicId.size() == kUniqueIdLength) return SortedHolds(ticked_, publicId);
  return Contains(body_, std::string(kBoxPrefix).append(publicId).append(kTicked));
}

std::string AssembleMessageWindow(State& st, int forum, int slot, const std::string& body) {
  try {
    const MessageTable& m = st.ForumMessages;
    std::string& lastSeen = st.UserTable.at(kLastSeen, slot);
    double shownBefore = ReadNumber(lastSeen);
    const int count = ReadInt(m.at(kMessageCount, 1, forum));
    lastSeen = m.at(kSequence, count, forum);
    if (st.live.ShowAllMessages == CheckState::kChecked) shownBefore = 0;

    const bool privateRooms = st.live.VirtualPrivateRooms == CheckState::kChecked;
    const std::string& publicId = st.UserTable.PublicId(slot);
    const std::string ownCode = publicId.empty() ? std::string() : PrivateCode(st, slot);

    const IgnoreBoxes boxes(body);
    std::string rows;
    bool any = false;
    for (int n = count; n >= 1; --n) {
      if (ReadNumber(m.at(kSequence, n, forum)) <= shownBefore) continue;
      const std::string& sender = m.at(kSender, n, forum);
      const std::string& text = m.at(kMessageText, n, forum);
      if (!privateRooms) {
        AppendRow(rows, sender, "", text);
        any = true;
        continue;
      }
      if (boxes.Ticked(m.at(kSenderId, n, forum))) continue;
      const std::string& recipients = m.at(kRecipients, n, forum);
      // The operator's messages reach everyone in the forum, unmarked.
      const bool toMe = recipients != kAdmin && !ownCode.empty() && Contains(recipients, ownCode);
      if (!recipients.empty() && recipients != kAdmin && !toMe) continue;
      AppendRow(rows, sender, toMe ? kPrivateMark : "", text);
      any = true;
    }
    if (!any) {
      rows.append("<TR><TD></TD><TD><CENTER><FONT SIZE=+2><I>").append(st.LanguageText[kLangNoNewMessages]);
      rows.append("</I></FONT></CENTER></TD></TR>");
    }
    rows.append("</TABLE>");
    AppendForumUsersList(st, forum, body, rows);
    return rows;
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kAssembleMessageWindow, e.what());
    return {};
  }
}

}  // namespace pvx
