/*
 * Builds the rows of a forum's message window and the participants table below them, as one string
 * or as pieces that point into text shared between pages. A request body is first parsed into
 * IgnoreBoxes, a view of the visitor's position and rights is read from the tables, and each
 * message newer than that position is then judged hidden, plain or private for him. The shared
 * rows carry no private marks, so one stored text serves differing visitors and the marks go
 * between its pieces. Building a full window moves the visitor's last-seen number, so a second
 * build shows only what came after the first, unless all messages are to be shown.
 */
#include "chat/message_window.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "chat/messages.h"
#include "chat/participants.h"
#include "chat/sanitize.h"
#include "core/diagnostics.h"
#include "base/text.h"

namespace pvx {

namespace {

// Also serves as a key: AppendSharedRow compares a mark with this text to decide whether the
// shared piece will do.
constexpr std::string_view kPrivateMark = "<FONT SIZE=1><I>-Private-</I></FONT><BR>";
constexpr std::string_view kAdmin = "ADMIN";
constexpr std::string_view kBoxPrefix = "XX";
constexpr std::string_view kTicked = "=YES";

// `sorted` must be in ascending order, which SortUnique sees to; a binary search over unsorted
// codes would miss some.
bool SortedHolds(const std::vector<std::string_view>& sorted, std::string_view id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

void SortUnique(std::vector<std::string_view>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Where the rows show times: after the sender, when the message was
// stored, in UTC (the page's script shows it in the visitor's own zone).
void AppendStoredTime(std::string& out, bool times, const std::string& storedAt) {
  // A message stored without a time gets no time element, even where times are on.
  if (!times || storedAt.empty()) return;
  const DateTime t = FromCivilSeconds(RoundEven(ReadNumber(storedAt)));
  char iso[40];
  char shown[16];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::snprintf(shown, sizeof shown, "%02d:%02d", t.hour, t.minute);
  out.append("<BR><SMALL><TIME DATETIME=\"").append(iso).append("\">").append(shown).append(" UTC</TIME></SMALL>");
}

// A greyed box counts as off: only the checked state shows times.
bool ShowsTimes(const State& st) { return st.live.ShowMessageTimes == CheckState::kChecked; }

// `mark` goes in as markup, while sender and text pass through AppendShownText. SharedRows writes
// the same row layout, so a change to one has to be made in the other, or the two forms of the
// page differ.
void AppendRow(std::string& rows, const std::string& sender, std::string_view mark,
               const std::string& text, bool times, const std::string& storedAt) {
  rows.append("<TR><TD WIDTH=175>");
  AppendShownText(rows, sender);
  AppendStoredTime(rows, times, storedAt);
  rows.append("</TD><TD>").append(mark);
  AppendShownText(rows, text);
  rows.append("</TD></TR>");
}

// The leading space is needed, since the tick is put inside a tag, directly at the box's offset.
constexpr std::string_view kTick = " CHECKED";

// The pieces of the fixed texts a page may put between shared ones. Made
// once and never freed: pages holding them may be in flight on other
// threads when the program ends.
const std::shared_ptr<const std::string>& MarkPiece() {
  static const auto* piece = new std::shared_ptr<const std::string>(std::make_shared<const std::string>(kPrivateMark));
  return *piece;
}
const std::shared_ptr<const std::string>& TickPiece() {
  static const auto* piece = new std::shared_ptr<const std::string>(std::make_shared<const std::string>(kTick));
  return *piece;
}

// `size` bytes of `text` from `from` at the end of `out`, joined to the last
// piece where they follow it.
void AppendRange(Pieces& out, const std::shared_ptr<const std::string>& text, size_t from, size_t size) {
  // An empty range adds no piece, so two ticks at neighbouring places or a mark at a row's edge
  // leave nothing hollow in the list.
  if (size == 0) return;
  Piece piece(text, from, size);
  // Unmarked rows that follow each other in the shared text thus become one piece: with messages
  // 9, 8 and 7 all plain, the page holds a single range over the three rows.
  if (!out.empty() && out.back().Precedes(piece)) {
    out.back().Extend(size);
  } else {
    out.push_back(std::move(piece));
  }
}

// The rows of every stored message of `forum`, newest first, as the forum's
// pages share them.
const SharedPageParts::Rows& SharedRows(State& st, int forum, int count) {
  if (const SharedPageParts::Rows* rows = st.PageParts.MatchingRows(st, forum)) return *rows;
  const MessageTable& m = st.ForumMessages;
  SharedPageParts::Rows rows;
  std::string text;
  // A negative count is taken as no messages. The arrays are indexed by message number less one,
  // although the text runs from the newest message down.
  const size_t n0 = size_t(std::max(count, 0));
  rows.senders.resize(n0);
  rows.texts.resize(n0);
  rows.rows.resize(n0);
  rows.withTimes = ShowsTimes(st);
  if (rows.withTimes) rows.times.resize(n0);
  for (int n = count; n >= 1; --n) {
    const std::string& sender = m.at(kSender, n, forum);
    const std::string& message = m.at(kMessageText, n, forum);
    SharedPageParts::Rows::Row& row = rows.rows[size_t(n) - 1];
    row.start = text.size();
    text.append("<TR><TD WIDTH=175>");
    AppendShownText(text, sender);
    if (rows.withTimes) {
      rows.times[size_t(n) - 1] = m.at(kStoredAt, n, forum);
      AppendStoredTime(text, true, rows.times[size_t(n) - 1]);
    }
    text.append("</TD><TD>");
    // The place where a private mark would go, just before the message text. For the first row,
    // with a sender shown in 3 characters and no time, it is 18 + 3 + 9 = 30; a text of 2
    // characters then ends the row at 30 + 2 + 10 = 42, where the next one starts.
    row.mark = text.size();
    AppendShownText(text, message);
    text.append("</TD></TR>");
    row.end = text.size();
    rows.senders[size_t(n) - 1] = sender;
    rows.texts[size_t(n) - 1] = message;
  }
  // The text is complete before it is shared: pieces refer to it by offset, so it must not change
  // afterwards.
  rows.text = std::make_shared<const std::string>(std::move(text));
  st.PageParts.StoreRows(forum, std::move(rows));
  // The local rows were moved into the store, so the reference handed out has to come from there.
  return *st.PageParts.MatchingRows(st, forum);
}

// `mark` empty: unmarked; the shared "-Private-" mark or another text.
void AppendSharedRow(Pieces& out, const SharedPageParts::Rows& rows, int n, std::string_view mark) {
  const SharedPageParts::Rows::Row& row = rows.rows[size_t(n) - 1];
  // An unmarked row is one range from start to end, which lets AppendRange join it to the row
  // before.
  if (mark.empty()) return AppendRange(out, rows.text, row.start, row.end - row.start);
  AppendRange(out, rows.text, row.start, row.mark - row.start);
  if (mark == kPrivateMark) out.emplace_back(MarkPiece());
  else out.emplace_back(std::string(mark));
  AppendRange(out, rows.text, row.mark, row.end - row.mark);
}

// The participants table with the boxes `body` names ticked: the shared
// table in pieces around the ticks, or, with many ticks, a copy of it.
void AppendTicked(Pieces& out, const std::shared_ptr<const std::string>& table,
                  const std::vector<SharedPageParts::Box>& boxes, const std::string& body) {
  // Offsets into the table where a tick belongs. Both ways of cutting below walk them front to
  // back, so `boxes` has to be in the order of the table.
  std::vector<size_t> ticks;
  if (body.find(kBoxPrefix) != std::string::npos) {
    const IgnoreBoxes named(body);
    for (const SharedPageParts::Box& box : boxes) {
      if (named.Names(box.publicId)) ticks.push_back(box.offset);
    }
  }
  // Up to 16 ticks the page takes at most 33 pieces, 17 ranges and 16 ticks; from 17 ticks on, one
  // private copy replaces them.
  constexpr size_t kMostTickPieces = 16;
  if (ticks.size() > kMostTickPieces) {
    std::string copy;
    copy.reserve(table->size() + ticks.size() * kTick.size());
    size_t from = 0;
    for (const size_t at : ticks) {
      // With ticks at 10 and 30 this copies bytes 0 to 9, a tick, bytes 10 to 29, a tick, and the
      // rest after the loop.
      copy.append(*table, from, at - from).append(kTick);
      from = at;
    }
    copy.append(*table, from);
    out.emplace_back(std::move(copy));
    return;
  }
  size_t from = 0;
  for (const size_t at : ticks) {
    AppendRange(out, table, from, at - from);
    out.emplace_back(TickPiece());
    from = at;
  }
  AppendRange(out, table, from, table->size() - from);
}

// The participants table as AppendForumUsersList appends it, in pieces:
// the forum's shared table where it still matches the tables, else built
// anew (and shared when the build allows).
void AppendUsersPieces(State& st, int forum, const std::string& body, Pieces& out) {
  if (const SharedPageParts::List* list = st.PageParts.MatchingList(st, forum)) {
    std::string& stored = st.ForumStatus.at(size_t(forum))[kRecipientList];
    // The recipient list belongs to the table and is kept with it, so reusing the table puts back
    // the list that goes with it. It is written only where it differs.
    if (stored != *list->recipients) stored = *list->recipients;
    AppendTicked(out, list->table, list->boxes, body);
    return;
  }
  // Read before the build, so that the comparison after it notices when the tables changed
  // meanwhile.
  SharedPageParts::ListKey before = SharedPageParts::ReadListKey(st, forum);
  std::string table;
  std::vector<SharedPageParts::Box> boxes;
  bool timedOut = false;
  if (!BuildSharedUsersTable(st, forum, table, boxes, timedOut)) return;
  auto shared = std::make_shared<const std::string>(std::move(table));
  // Must come before `shared` and `boxes` are moved into the stored list. This page gets its table
  // even when the checks below keep it from being shared.
  AppendTicked(out, shared, boxes, body);
  if (timedOut || !RemembersShownNames(st, before.listed) || !st.PageParts.ListMatches(st, forum, before)) return;
  SharedPageParts::List list;
  list.key = std::move(before);
  list.table = std::move(shared);
  list.recipients = std::make_shared<const std::string>(st.ForumStatus.at(size_t(forum))[kRecipientList]);
  list.boxes = std::move(boxes);
  st.PageParts.StoreList(forum, std::move(list));
}

}  // namespace

std::string IgnoreCode(const State& st, int slot) { return std::string(kBoxPrefix) + st.UserTable.PublicId(slot); }

// Every "XX" counts, overlapping ones too ("XXX" holds two), as a plain
// search would find them.
IgnoreBoxes::IgnoreBoxes(std::string_view body) : body_(body) {
  // `named_` and `ticked_` hold views into the caller's text, so that text must outlive this
  // object. The offset after a found prefix is at most the body's size, which compare still
  // accepts.
  for (size_t q = body.find(kBoxPrefix); q != std::string_view::npos; q = body.find(kBoxPrefix, q + 1)) {
    const size_t id = q + kBoxPrefix.size();
    // Catches a box with no identifier, "XX=YES". In "XXX=YES" the second "XX" is the one that
    // matches.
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
  // The sorted list holds codes of exactly this length; an identifier of another length needs the
  // plain search.
  if (publicId.size() == kUniqueIdLength) return SortedHolds(named_, publicId);
  return Contains(body_, std::string(kBoxPrefix).append(publicId));
}

// Asks for "=YES" directly after the code, where Names is content with the code alone.
bool IgnoreBoxes::Ticked(std::string_view publicId) const {
  if (publicId.empty()) return emptyTicked_;
  if (publicId.size() == kUniqueIdLength) return SortedHolds(ticked_, publicId);
  return Contains(body_, std::string(kBoxPrefix).append(publicId).append(kTicked));
}

namespace {

// What one visitor's message window is built from; taking it marks the
// forum's newest message as seen by him.
struct WindowView {
  int count = 0;             // the forum's stored messages
  double shownBefore = 0;    // messages up to this sequence number are left out
  // When false, SeenBy shows every message plain and does not consult the ignore boxes.
  bool privateRooms = false;
  std::string ownCode;       // his private code, empty without a public identifier
  std::string ownId;         // his public identifier
};

// How visitor `view` sees message `n` of `forum`.
enum class Seen { kHidden, kPlain, kToMe, kFromMe };

// The order of the tests decides: a ticked sender is hidden whatever the message is, the
// operator's or the visitor's own included, and a private message that names its sender among the
// recipients counts as sent to him.
Seen SeenBy(const MessageTable& m, int n, int forum, const WindowView& view, const IgnoreBoxes& boxes) {
  if (!view.privateRooms) return Seen::kPlain;
  const std::string& senderId = m.at(kSenderId, n, forum);
  if (boxes.Ticked(senderId)) return Seen::kHidden;
  const std::string& recipients = m.at(kRecipients, n, forum);
  // The operator's messages reach everyone in the forum, unmarked.
  if (recipients.empty() || recipients == kAdmin) return Seen::kPlain;
  // The test for an empty code is needed, since an empty string is found in any text and would
  // open every private message.
  if (!view.ownCode.empty() && Contains(recipients, view.ownCode)) return Seen::kToMe;
  // The sender sees her own private message, marked with its recipients.
  if (!view.ownId.empty() && senderId == view.ownId) return Seen::kFromMe;
  return Seen::kHidden;
}

// The mark of a private message on its sender's page: whom it went to,
// by the names they have now.
std::string OwnPrivateMark(const State& st, const std::string& recipients) {
  std::string names;
  const auto ids = st.UserTable.PublicIds();
  // Each recipient is a "Q" and an identifier. In "QabcdefghQ12345678" the first is read at 0, `q`
  // moves on to 8, and the search resumes at 9; without that skip a "Q" inside an identifier would
  // be taken for the start of another.
  for (size_t q = recipients.find('Q'); q != std::string::npos; q = recipients.find('Q', q + 1)) {
    const std::string_view id = std::string_view(recipients).substr(q + 1, kUniqueIdLength);
    // A code cut short at the end of the list is dropped.
    if (id.size() != kUniqueIdLength) break;
    for (size_t slot = 1; slot < ids.size(); ++slot) {
      // Slots above the configured count are passed over, and a recipient whose identifier no slot
      // holds adds no name.
      if (ids[slot] != id || slot > size_t(st.UserSlotCount)) continue;
      if (!names.empty()) names.append(", ");
      AppendShownText(names, st.UserTable.at(kUserName, int(slot)));
      break;
    }
    q += kUniqueIdLength;
  }
  // With no recipient left to name, the mark falls back to the plain one.
  if (names.empty()) return std::string(kPrivateMark);
  return "<FONT SIZE=1><I>-Private to " + names + "-</I></FONT><BR>";
}

// An empty result means unmarked, which AppendSharedRow relies on to keep the row in one range.
std::string MarkOf(const State& st, Seen seen, const std::string& recipients) {
  switch (seen) {
    case Seen::kToMe:
      return std::string(kPrivateMark);
    case Seen::kFromMe:
      return OwnPrivateMark(st, recipients);
    default:
      return {};
  }
}

WindowView SeeWindow(State& st, int forum, int slot) {
  const MessageTable& m = st.ForumMessages;
  WindowView view;
  // A reference to the table's cell, so the old number has to be read before the new one is
  // written. With "7" stored and 9 the newest, `shownBefore` is 7, the cell becomes "9", and
  // messages 8 and 9 are shown.
  std::string& lastSeen = st.UserTable.at(kLastSeen, slot);
  view.shownBefore = ReadNumber(lastSeen);
  view.count = ReadInt(m.at(kMessageCount, 1, forum));
  lastSeen = m.at(kSequence, view.count, forum);
  // Overrides only what this window leaves out; the last-seen number has moved all the same.
  if (st.live.ShowAllMessages == CheckState::kChecked) view.shownBefore = 0;
  view.privateRooms = st.live.VirtualPrivateRooms == CheckState::kChecked;
  if (!st.UserTable.PublicId(slot).empty()) view.ownCode = PrivateCode(st, slot);
  view.ownId = st.UserTable.PublicId(slot);
  return view;
}

}  // namespace

// Returns an empty string, after a diagnostic, when anything throws.
std::string AssembleMessageWindow(State& st, int forum, int slot, const std::string& body) {
  try {
    const MessageTable& m = st.ForumMessages;
    const WindowView view = SeeWindow(st, forum, slot);
    const int count = view.count;
    const double shownBefore = view.shownBefore;

    const IgnoreBoxes boxes(body);
    const bool times = ShowsTimes(st);
    std::string rows;
    bool any = false;
    for (int n = count; n >= 1; --n) {
      if (ReadNumber(m.at(kSequence, n, forum)) <= shownBefore) continue;
      const Seen seen = SeenBy(m, n, forum, view, boxes);
      if (seen == Seen::kHidden) continue;
      AppendRow(rows, m.at(kSender, n, forum), MarkOf(st, seen, m.at(kRecipients, n, forum)),
                m.at(kMessageText, n, forum), times, m.at(kStoredAt, n, forum));
      any = true;
    }
    // `any` counts messages shown, not stored: a visitor whose new messages are all hidden gets
    // this line too, and learns nothing of them.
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

// The counterpart of AssembleMessageWindow in pieces. Visibility and marks come from the same
// helpers, but the loop and the closing markup are repeated here and have to be kept in step.
Pieces MessageWindowPieces(State& st, int forum, int slot, const std::string& body) {
  try {
    const MessageTable& m = st.ForumMessages;
    const WindowView view = SeeWindow(st, forum, slot);
    const int count = view.count;
    const double shownBefore = view.shownBefore;

    const IgnoreBoxes boxes(body);
    const SharedPageParts::Rows& rows = SharedRows(st, forum, count);
    Pieces out;
    bool any = false;
    for (int n = count; n >= 1; --n) {
      if (ReadNumber(m.at(kSequence, n, forum)) <= shownBefore) continue;
      const Seen seen = SeenBy(m, n, forum, view, boxes);
      if (seen == Seen::kHidden) continue;
      AppendSharedRow(out, rows, n, MarkOf(st, seen, m.at(kRecipients, n, forum)));
      any = true;
    }
    std::string end;
    if (!any) {
      end.append("<TR><TD></TD><TD><CENTER><FONT SIZE=+2><I>").append(st.LanguageText[kLangNoNewMessages]);
      end.append("</I></FONT></CENTER></TD></TR>");
    }
    end.append("</TABLE>");
    out.emplace_back(std::move(end));
    AppendUsersPieces(st, forum, body, out);
    return out;
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kAssembleMessageWindow, e.what());
    return {};
  }
}

// Appends to `out` just the rows newer than both `after` and the visitor's last-seen number,
// without the closing markup or the participants table. Unlike the full windows it ignores
// ShowAllMessages and lets exceptions reach the caller.
bool NewMessageRows(State& st, int forum, int slot, const std::string& body, double after, Pieces& out,
                    double& newest) {
  const MessageTable& m = st.ForumMessages;
  WindowView view;
  std::string& lastSeen = st.UserTable.at(kLastSeen, slot);
  // The larger of the two wins: with `after` 5 and 7 stored, rows start at 8, so nothing a full
  // window has shown is sent twice.
  view.shownBefore = std::max(after, ReadNumber(lastSeen));
  view.count = ReadInt(m.at(kMessageCount, 1, forum));
  view.privateRooms = st.live.VirtualPrivateRooms == CheckState::kChecked;
  if (!st.UserTable.PublicId(slot).empty()) view.ownCode = PrivateCode(st, slot);
  view.ownId = st.UserTable.PublicId(slot);
  // Set before the rows are looked at, so the caller has a usable number when the result is false.
  newest = view.shownBefore;
  const IgnoreBoxes boxes(body);
  const SharedPageParts::Rows& rows = SharedRows(st, forum, view.count);
  bool any = false;
  for (int n = view.count; n >= 1; --n) {
    if (ReadNumber(m.at(kSequence, n, forum)) <= view.shownBefore) continue;
    const Seen seen = SeenBy(m, n, forum, view, boxes);
    if (seen == Seen::kHidden) continue;
    AppendSharedRow(out, rows, n, MarkOf(st, seen, m.at(kRecipients, n, forum)));
    any = true;
  }
  // Nothing visible leaves the last-seen number as it was, so hidden messages are examined again
  // on the next call.
  if (!any) return false;
  // Moves to the newest stored message, even when that one was hidden: with 8 shown and 9 hidden,
  // both the cell and `newest` become 9.
  lastSeen = m.at(kSequence, view.count, forum);
  newest = ReadNumber(lastSeen);
  return true;
}

// The participants table alone, with the boxes `body` names ticked; empty when the table could not
// be built.
Pieces ParticipantsPieces(State& st, int forum, const std::string& body) {
  Pieces out;
  AppendUsersPieces(st, forum, body, out);
  return out;
}

}  // namespace pvx
