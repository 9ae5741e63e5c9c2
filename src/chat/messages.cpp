/*
 * Keeps each forum's message history and works out whom a message addresses privately. Slots 1 up
 * to the count hold the messages, oldest first; slot 0 holds no message but lends its kSequence
 * cell to the number of a deleted newest one. Storing into a full history and deleting both shift
 * rows so that no gap is left, and both end in NoteForumChanged. Deleting by visitor name first
 * turns the name into public identifiers, then takes the matching messages out one by one through
 * DeleteForumMessage.
 */
#include "chat/messages.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "chat/change_sink.h"
#include "net/remote_host.h"
#include "core/diagnostics.h"
#include "base/text.h"

namespace pvx {

namespace {

constexpr int64_t kLastSequenceNumber = 999999999;

// Gives the sender as the chat page shows him. For "ADMIN", or while ShowHostName is not ticked,
// that is the bare name, returned before currentUser is used to read the user table.
std::string SenderText(const State& st, const std::string& address, const std::string& name,
                       const std::string& xPrivate, int currentUser) {
  if (xPrivate == "ADMIN" || st.live.ShowHostName != CheckState::kChecked) return name;
  std::string text = "<STRONG>";
  text.append(name).append("<BR><FONT SIZE=1>");
  for (int j = 1; j <= st.LastLoginField; ++j) {
    text.append(st.LoginFieldNames.at(size_t(j))).append(":");
    text.append(st.UserTable.at(LoginFieldColumn(j), currentUser)).append("<BR>");
  }
  text.append("</FONT></STRONG><br><Font Size=-2>(").append(address);
  text.append(")</font>");
  return text;
}

}  // namespace

void NoteForumChanged(State& st, int forum) {
  if (st.Changes) st.Changes->ForumChanged(st, forum);
}

std::string PrivateCode(const State& st, int slot) { return "Q" + st.UserTable.PublicId(slot); }

void AddForumMessage(State& st, int Index, int Forum_ID, const std::string& UserName,
                     const std::string& Message, const std::string& XPrivate,
                     int CurrentUser) {
  AddForumMessage(st, RemoteHostText(st, Index), Forum_ID, UserName, Message, XPrivate, CurrentUser);
}

void AddForumMessage(State& st, const std::string& Address, int Forum_ID, const std::string& UserName,
                     const std::string& Message, const std::string& XPrivate,
                     int CurrentUser) {
  try {
    MessageTable& m = st.ForumMessages;
    const int count = ReadInt(m.Count(Forum_ID));
    // A deleted newest message leaves its number in slot 0 (see
    // DeleteForumMessage): the next one goes on from the higher of the two.
    const double newest = std::max(ReadNumber(m.at(kSequence, count, Forum_ID)), ReadNumber(m.at(kSequence, 0, Forum_ID)));
    // Example: the newest stored message is 41 and slot 0 holds 42 from a deleted one, so the new
    // message becomes 43.
    int64_t sequence = RoundEven(newest) + 1;
    if (sequence > kLastSequenceNumber) sequence = 1;
    // Everything that can fail is worked out before the history changes.
    const std::string sender = SenderText(st, Address, UserName, XPrivate, CurrentUser);
    // The operator has no public identifier, so his messages carry an empty sender id.
    const std::string senderId = CurrentUser == 0 ? std::string() : st.UserTable.PublicId(CurrentUser);

    const int limit = std::min(st.MaxMessages, m.Slots());
    int slot = count;
    int newCount = count;
    if (count < limit) {
      slot = newCount = count + 1;
      m.at(kSequence, slot, Forum_ID);  // in the table, or the error comes before any change
    } else {
      // Full history: each row moves down one, which overwrites the oldest, and the top slot takes
      // the new message. With three rows, 2 goes to 1, 3 to 2, and the new one into 3. A count
      // above the limit stays as it is.
      for (int i = 1; i < count; ++i) {
        for (int field = kSequence; field <= kStoredAt; ++field) {
          m.at(field, i, Forum_ID) = std::move(m.at(field, i + 1, Forum_ID));
        }
      }
    }

    m.Count(Forum_ID) = std::to_string(newCount);
    // The new message now carries the numbering on. Left behind after the wrap to 1, an old
    // 999999999 here would win the comparison above and give each later message the number 1.
    m.at(kSequence, 0, Forum_ID).clear();
    m.at(kSequence, slot, Forum_ID) = std::to_string(sequence);
    m.at(kSender, slot, Forum_ID) = sender;
    m.at(kMessageText, slot, Forum_ID) = Message;
    m.at(kSenderId, slot, Forum_ID) = senderId;
    m.at(kRecipients, slot, Forum_ID) = XPrivate;
    m.at(kStoredAt, slot, Forum_ID) = std::to_string(st.host->UnixSeconds());
    ++st.MessagesStored;
    NoteForumChanged(st, Forum_ID);
    // The waiting "Listen"s of the forum look at it once this event is done.
    if (st.WaitHooks.forumChanged) {
      State* s = &st;
      const int forum = Forum_ID;
      // The hook is tested again inside, as it may have been unset by the time the deferred call
      // runs. The state is captured by pointer and must still exist then.
      st.host->Defer([s, forum] {
        if (s->WaitHooks.forumChanged) s->WaitHooks.forumChanged(*s, forum);
      });
    }
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kAddForumMessage, e.what());
  }
}

bool DeleteForumMessage(State& st, int forum, int64_t number, DeletedMessage* deleted) {
  MessageTable& m = st.ForumMessages;
  if (!m.Holds(kMessageCount, 1, forum)) return false;
  const int count = std::min(ReadInt(m.Count(forum)), m.Slots());
  int at = 0;
  for (int n = 1; n <= count && at == 0; ++n) {
    if (!m.at(kSequence, n, forum).empty() && ReadNumber(m.at(kSequence, n, forum)) == double(number)) at = n;
  }
  if (at == 0) return false;
  // Copied out before the shift below overwrites the row.
  if (deleted) *deleted = {forum, number, m.at(kSender, at, forum), m.at(kMessageText, at, forum)};
  // Must come before the row is cleared. With 5, 6 and 7 stored, deleting 7 puts 7 into slot 0,
  // and the next message becomes 8.
  if (at == count) m.at(kSequence, 0, forum) = m.at(kSequence, at, forum);
  // Deleting row 2 of 4 moves 3 to 2 and 4 to 3, then clears row 4. For the newest row the loop
  // does nothing and the clearing alone removes it.
  for (int i = at; i < count; ++i) {
    for (int field = kSequence; field <= kStoredAt; ++field) {
      m.at(field, i, forum) = std::move(m.at(field, i + 1, forum));
    }
  }
  for (int field = kSequence; field <= kStoredAt; ++field) m.at(field, count, forum).clear();
  m.Count(forum) = std::to_string(count - 1);
  NoteForumChanged(st, forum);
  return true;
}

std::vector<DeletedMessage> DeleteMessagesOf(State& st, const std::string& name) {
  std::vector<std::string> ids;
  const int last = st.UserTable.LastVisitorSlot(st.UserSlotCount);
  for (int slot = 1; slot <= last; ++slot) {
    if (st.UserTable.at(kUniqueId, slot).empty() || st.UserTable.at(kUserName, slot) != name) continue;
    // An empty identifier must not get into the list: it would match the operator's messages,
    // which are stored with an empty sender id.
    if (!st.UserTable.PublicId(slot).empty()) ids.push_back(st.UserTable.PublicId(slot));
  }
  std::vector<DeletedMessage> taken;
  MessageTable& m = st.ForumMessages;
  for (int forum = 0; forum <= m.Forums() && !ids.empty(); ++forum) {
    // Numbers are gathered before anything is deleted, because each deletion shifts the later rows
    // and would make slot positions stale, while sequence numbers stay with their messages.
    std::vector<int64_t> numbers;
    const int count = std::min(ReadInt(m.Count(forum)), m.Slots());
    for (int n = 1; n <= count; ++n) {
      if (std::find(ids.begin(), ids.end(), m.at(kSenderId, n, forum)) != ids.end()) {
        numbers.push_back(int64_t(RoundEven(ReadNumber(m.at(kSequence, n, forum)))));
      }
    }
    // Oldest first, so that slot 0 ends with the highest number when the newest goes too: taking 6
    // and 7 out of 5, 6, 7 leaves 7 there.
    for (const int64_t number : numbers) {
      DeletedMessage d;
      if (DeleteForumMessage(st, forum, number, &d)) taken.push_back(std::move(d));
    }
  }
  return taken;
}

// The codes present in the body are gathered once: every eight characters
// after a "Q". Each slot then costs a look through that small sorted set.
std::string FindPrivateCodes(State& st, const std::string& BHead) {
  std::string result;
  try {
    const std::string_view body = BHead;
    std::vector<uint64_t> candidates;
    std::vector<size_t> marks;  // every "Q", for identifiers of another length
    // The search goes on one character after each "Q", not after a whole code, so a "Q" inside an
    // identifier is tried as a start as well.
    for (size_t q = body.find('Q'); q != std::string_view::npos; q = body.find('Q', q + 1)) {
      marks.push_back(q);
      if (q + 1 + kUniqueIdLength <= body.size()) candidates.push_back(EightBytesAt(body.data() + q + 1));
    }
    if (marks.empty()) return result;
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    const int last = st.UserTable.LastVisitorSlot(st.UserSlotCount);
    const auto ids = st.UserTable.PublicIds();
    const auto uniqueIds = st.UserTable.Column(kUniqueId);
    for (int slot = 1; slot <= last; ++slot) {
      const std::string& id = ids[size_t(slot)];
      bool found = false;
      // Both sides are packed by EightBytesAt, so equal integers mean equal identifiers. One of
      // another length is compared as text at each mark.
      if (id.size() == kUniqueIdLength) {
        if (candidates.empty()) continue;
        found = std::binary_search(candidates.begin(), candidates.end(), EightBytesAt(id.data()));
      } else if (!id.empty()) {  // no public identifier, no code
        for (size_t q : marks) {
          if (q + 1 + id.size() <= body.size() && body.compare(q + 1, id.size(), id) == 0) {
            found = true;
            break;
          }
        }
      }
      // Each slot adds its code at most once, however often the body repeats it.
      if (found && !uniqueIds[size_t(slot)].empty()) result.append("Q").append(id);
    }
  } catch (const std::exception& e) {
    // Codes found before the failure are still returned.
    AppendDiagnostic(st, Trap::kFindPrivateCodes, e.what());
  }
  return result;
}

}  // namespace pvx
