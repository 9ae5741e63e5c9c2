#include "http/waits.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "base/form_fields.h"
#include "base/text.h"
#include "chat/message_window.h"
#include "chat/moderation.h"
#include "core/page_keys.h"
#include "chat/page_parts.h"
#include "chat/request_handler.h"
#include "http/dispatch.h"
#include "net/pool.h"

namespace pvx {

namespace {

constexpr std::string_view kAfterField = "After";

enum class WaitEnd { kNew, kNone, kReplaced, kOff };

std::string_view EndName(WaitEnd end) {
  switch (end) {
    case WaitEnd::kNew:
      return "new";
    case WaitEnd::kReplaced:
      return "replaced";
    case WaitEnd::kOff:
      return "off";
    case WaitEnd::kNone:
      break;
  }
  return "none";
}

void InstallHooks(State& st) {
  st.WaitHooks.forumChanged = &WakeForumWaits;
  st.WaitHooks.answerAll = &AnswerEveryWait;
}

std::string Field(std::string_view body, std::string_view name) {
  std::string value;
  if (ReadFormField(body, name, value) != FieldStatus::kFound) value.clear();
  return value;
}

// Takes visitor `uniqueId`'s wait out of the set.
std::optional<WaitingListen> Take(State& st, const std::string& uniqueId) {
  const auto it = st.Waits.byVisitor.find(uniqueId);
  if (it == st.Waits.byVisitor.end()) return std::nullopt;
  WaitingListen w = std::move(*it->second);
  st.Waits.held.erase(it->second);
  st.Waits.byVisitor.erase(it);
  return w;
}

// Whether the wait's connection is still there: held, or, once taken to
// be answered, the same connection.
bool Alive(const State& st, const WaitingListen& w) {
  return size_t(w.index) < st.SocketSerial.size() && st.SocketSerial[size_t(w.index)] == w.serial &&
         st.SocketWaiting[size_t(w.index)] != PoolState::kInPool && st.TCPIP->State(w.index) == kConnected;
}

// Whether the wait's visitor is still the one in its slot, in its forum.
bool StillThere(const State& st, const WaitingListen& w) {
  return w.slot >= 1 && w.slot <= st.UserSlotCount && st.UserTable.at(kUniqueId, w.slot) == w.uniqueId &&
         st.UserTable.at(kForum, w.slot) == std::to_string(w.forum);
}

uint64_t ParticipantsVersion(const State& st, int forum) {
  return size_t(forum) < st.Waits.version.size() ? st.Waits.version[size_t(forum)] : 0;
}

// Who is in each forum, as the participants table lists them; a forum
// whose list changed gets a new version.
void LookAtParticipants(State& st, const std::vector<char>& forums) {
  std::vector<std::string> now(forums.size());
  const int bound = ParticipantsScanBound(st);
  for (int slot = 1; slot <= bound; ++slot) {
    if (st.UserTable.at(kUniqueId, slot).empty()) continue;
    const std::string& field = st.UserTable.at(kForum, slot);
    if (field.empty()) continue;
    const int forum = ReadInt(field);
    if (forum < 0 || size_t(forum) >= forums.size() || !forums[size_t(forum)]) continue;
    now[size_t(forum)].append(st.UserTable.PublicId(slot)).append(1, '\x1f');
    now[size_t(forum)].append(st.UserTable.at(kUserName, slot)).append(1, '\x1e');
  }
  if (st.Waits.signature.size() < forums.size()) {
    st.Waits.signature.resize(forums.size());
    st.Waits.version.resize(forums.size(), 0);
  }
  for (size_t f = 0; f < forums.size(); ++f) {
    if (!forums[f]) continue;
    if (st.Waits.version[f] == 0 || st.Waits.signature[f] != now[f]) {
      st.Waits.signature[f] = std::move(now[f]);
      ++st.Waits.version[f];
    }
  }
}

void LookAtParticipants(State& st, int forum) {
  std::vector<char> forums(size_t(forum) + 1, 0);
  forums[size_t(forum)] = 1;
  LookAtParticipants(st, forums);
}

// The answer of wait `w`, taken out of the set already: `rows` (the new
// rows, maybe none), and the participants where they changed since it
// began. Lets events run; none when its connection went meanwhile.
Answer WaitAnswer(State& st, const WaitingListen& w, WaitEnd end, Pieces rows, double last) {
  if (Alive(st, w)) EndHolding(st, w.index);
  try {
    const uint64_t generation = st.Generation;
    Pieces participants;
    std::string recipients;
    if (end != WaitEnd::kOff && StillThere(st, w) && w.participants != ParticipantsVersion(st, w.forum)) {
      participants = ParticipantsPieces(st, w.forum, w.body);
      // Building the table let events run: the socket may have another
      // connection now, the tables another server.
      if (st.Generation != generation || !Alive(st, w)) return {};
      recipients = st.ForumStatus.at(size_t(w.forum))[kRecipientList];
      if (end == WaitEnd::kNone) end = WaitEnd::kNew;
    }
    Pieces page;
    std::string head = "<!DOCTYPE html><HTML><BODY><DIV ID=\"palaverix-wait\" DATA-STATE=\"";
    head.append(EndName(end)).append("\" DATA-LAST=\"").append(std::to_string(int64_t(last))).append("\"><TABLE>");
    page.emplace_back(std::move(head));
    for (Piece& p : rows) page.push_back(std::move(p));
    page.emplace_back(std::string("</TABLE>"));
    for (Piece& p : participants) page.push_back(std::move(p));
    std::string tail = recipients;
    tail.append("</DIV></BODY></HTML>");
    page.emplace_back(std::move(tail));
    return Answer::PagePieces(std::move(page));
  } catch (const std::exception&) {
    return Answer::Close();
  }
}

// Sends the answer of wait `w` (WaitAnswer).
void AnswerWait(State& st, const WaitingListen& w, WaitEnd end, Pieces rows, double last) {
  SendAnswer(st, w.index, WaitAnswer(st, w, end, std::move(rows), last));
}

// The request of wait `w`, as the chat page's handler takes it.
Request RequestOf(const WaitingListen& w) {
  Request request;
  request.from = w.from;
  request.body = w.body;
  return request;
}

// The wait's visitor is gone (timed out, removed, logged off or moved):
// the page a "Listen" gets now.
void AnswerGone(State& st, const WaitingListen& w) {
  if (!Alive(st, w)) return;
  EndHolding(st, w.index);
  SendAnswer(st, w.index, RequestHandler(st, w.body, RequestOf(w)));
}

// Answers wait `w` (in the set) with what is new for it, if anything;
// true when it was answered.
bool AnswerIfNew(State& st, const std::string& uniqueId) {
  const auto it = st.Waits.byVisitor.find(uniqueId);
  if (it == st.Waits.byVisitor.end()) return false;
  WaitingListen& held = *it->second;
  if (!Alive(st, held)) {
    Take(st, uniqueId);
    return true;
  }
  if (!StillThere(st, held)) {
    const WaitingListen w = *Take(st, uniqueId);
    AnswerGone(st, w);
    return true;
  }
  Pieces rows;
  double last = 0;
  const bool fresh = NewMessageRows(st, held.forum, held.slot, held.body, held.after, rows, last);
  if (!fresh && held.participants == ParticipantsVersion(st, held.forum)) return false;
  const WaitingListen w = *Take(st, uniqueId);
  AnswerWait(st, w, fresh ? WaitEnd::kNew : WaitEnd::kNone, std::move(rows), last);
  return true;
}

std::vector<std::string> VisitorsWaiting(const State& st, int forum) {
  std::vector<std::string> ids;
  for (const WaitingListen& w : st.Waits.held) {
    if (forum < 0 || w.forum == forum) ids.push_back(w.uniqueId);
  }
  return ids;
}

// Answers "nothing new" the wait of `uniqueId`, if it is still held.
void AnswerNothing(State& st, const std::string& uniqueId, WaitEnd end) {
  std::optional<WaitingListen> w = Take(st, uniqueId);
  if (!w || !Alive(st, *w)) return;
  const double last = w->after;
  AnswerWait(st, *w, end, {}, last);
}

}  // namespace

Answer WaitRequest(State& st, const Request& request) {
  InstallHooks(st);
  const std::string& body = request.body;
  const int index = request.from.index;
  const std::string uniqueId = Field(body, st.FormFieldNames.at(kUniqueIdFormField));
  if (uniqueId.empty() || !Field(body, st.FormFieldNames.at(kMessageFormField)).empty()) {
    // Waits post nothing.
    return Answer::Close();
  }
  const int slot = st.UserTable.Find(uniqueId, st.UserSlotCount);
  const std::string forumField = slot < 0 ? std::string() : st.UserTable.at(kForum, slot);
  int64_t lastRequest = 0;
  const bool known = slot >= 0 && !forumField.empty() && ReadInt(forumField) >= 0 &&
                     ParseStoredDateTime(st.UserTable.at(kLastRequest, slot), lastRequest) &&
                     CivilSeconds(st.host->Now()) - lastRequest <= st.IdleLimit;
  if (!known) {
    // Unknown, timed out, removed or in no forum: what a "Listen" gets.
    return RequestHandler(st, body, request);
  }
  // A wait counts as a request of its visitor: he stays in while his page
  // is open.
  st.UserTable.at(kLastRequest, slot) = StoreDateTime(st.host->Now());

  WaitingListen w;
  w.index = index;
  w.serial = request.from.serial;
  w.from = request.from;
  w.slot = slot;
  w.uniqueId = uniqueId;
  w.forum = ReadInt(forumField);
  w.body = body;
  w.after = ReadNumber(Field(body, kAfterField));
  w.since = st.host->TickMs();
  if (ParticipantsVersion(st, w.forum) == 0) LookAtParticipants(st, w.forum);
  w.participants = ParticipantsVersion(st, w.forum);

  // Something new already: answered at once.
  Pieces rows;
  double last = 0;
  if (NewMessageRows(st, w.forum, slot, body, w.after, rows, last)) {
    return WaitAnswer(st, w, WaitEnd::kNew, std::move(rows), last);
  }
  w.after = last;
  const size_t most = size_t(MaxWaitingListens(st));
  if (most == 0 || st.WaitRoom == 0) return WaitAnswer(st, w, WaitEnd::kOff, {}, last);
  // One wait per visitor: the page that asks now is the one that waits.
  if (st.Waits.byVisitor.count(uniqueId)) AnswerNothing(st, uniqueId, WaitEnd::kReplaced);
  // Answering let events run: this request's connection may be gone.
  if (!st.TCPIP || st.TCPIP->State(index) != kConnected || size_t(index) >= st.SocketSerial.size() ||
      st.SocketSerial[size_t(index)] != w.serial) {
    return {};
  }
  // Past the bound the oldest is answered; so is the oldest when the room
  // outside the pool is full.
  while (!st.Waits.held.empty() && st.Waits.held.size() >= most) {
    const std::string oldest = st.Waits.held.front().uniqueId;
    AnswerNothing(st, oldest, WaitEnd::kNone);
    if (st.SocketSerial.size() <= size_t(index) || st.SocketSerial[size_t(index)] != w.serial ||
        st.TCPIP->State(index) != kConnected) {
      return {};
    }
  }
  if (st.Waits.byVisitor.count(uniqueId) || !HoldOutsidePool(st, index)) {
    // Another page of his began to wait meanwhile, or there is no room.
    return WaitAnswer(st, w, WaitEnd::kNone, {}, last);
  }
  st.Waits.held.push_back(std::move(w));
  st.Waits.byVisitor[uniqueId] = std::prev(st.Waits.held.end());
  return Answer::Hold();
}

void WaitTick(State& st) {
  if (st.Waits.held.empty()) return;
  const uint32_t now = st.host->TickMs();
  const uint32_t limit = uint32_t(WaitSeconds(st)) * 1000;
  const std::string stamp = StoreDateTime(st.host->Now());
  std::vector<char> forums;
  std::vector<std::string> due, gone, dead;
  for (const WaitingListen& w : st.Waits.held) {
    if (!Alive(st, w)) {
      dead.push_back(w.uniqueId);
      continue;
    }
    if (!StillThere(st, w)) {
      gone.push_back(w.uniqueId);
      continue;
    }
    // He stays in while he waits.
    st.UserTable.at(kLastRequest, w.slot) = stamp;
    if (TickSpan(w.since, now) >= limit) due.push_back(w.uniqueId);
    if (forums.size() <= size_t(w.forum)) forums.resize(size_t(w.forum) + 1, 0);
    forums[size_t(w.forum)] = 1;
  }
  for (const std::string& id : dead) Take(st, id);
  for (const std::string& id : gone) {
    if (std::optional<WaitingListen> w = Take(st, id)) AnswerGone(st, *w);
  }
  for (const std::string& id : due) AnswerNothing(st, id, WaitEnd::kNone);
  if (st.Waits.held.empty()) return;
  LookAtParticipants(st, forums);
  for (size_t f = 0; f < forums.size(); ++f) {
    if (!forums[f]) continue;
    for (const std::string& id : VisitorsWaiting(st, int(f))) {
      const auto it = st.Waits.byVisitor.find(id);
      if (it != st.Waits.byVisitor.end() && it->second->participants != ParticipantsVersion(st, int(f))) {
        AnswerIfNew(st, id);
      }
    }
  }
}

void WakeForumWaits(State& st, int forum) {
  for (const std::string& id : VisitorsWaiting(st, forum)) AnswerIfNew(st, id);
}

void AnswerEveryWait(State& st) {
  for (const std::string& id : VisitorsWaiting(st, -1)) AnswerNothing(st, id, WaitEnd::kNone);
  st.Waits.held.clear();
  st.Waits.byVisitor.clear();
}

}  // namespace pvx
