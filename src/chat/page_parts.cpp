/*
 * Keeps the last participants list and message rows stored for each forum, and decides at every
 * use whether they still hold by comparing them with what the tables say now. A caller that gets
 * null builds the part anew and hands it over with StoreList or StoreRows. ReadListKey and
 * ListMatches must walk the same slots in the same order, since one records what the other checks.
 * A part that no longer matches stays stored until it is replaced or Clear runs.
 */
#include "chat/page_parts.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "base/short_text.h"
#include "core/state.h"
#include "base/text.h"

namespace pvx {

namespace {

// The language texts a participant's cell holds.
constexpr int kCellTexts[] = {kLangIgnore, kLangIdle, kLangSeconds};

// The stored form of the moment past which a visitor is idle too long.
std::string IdleCutoff(const DateTime& now, int idleLimit) {
  // With a limit of 600 seconds at 12:10:00 the cutoff is 12:00:00, and a last request at exactly
  // 12:00:00 does not sort before it. ListClock works out the same cutoff, so key and table agree
  // on who is idle.
  return StoreDateTime(FromCivilSeconds(CivilSeconds(now) - idleLimit));
}

using short_text::Before;
using short_text::Same;

template <typename T>
const T* At(const std::vector<std::unique_ptr<T>>& v, int forum) {
  // Null also for a forum within the vector that has had no part stored.
  return forum >= 0 && size_t(forum) < v.size() ? v[size_t(forum)].get() : nullptr;
}

template <typename T>
void Put(std::vector<std::unique_ptr<T>>& v, int forum, T part) {
  if (forum < 0) return;
  // Storing forum 3 first leaves null entries for 0 to 2. Growing moves only the owning pointers,
  // so other forums' parts stay where they are.
  if (size_t(forum) >= v.size()) v.resize(size_t(forum) + 1);
  // Destroys the forum's previous part, which ends any pointer to it obtained earlier.
  v[size_t(forum)] = std::make_unique<T>(std::move(part));
}

}  // namespace

// Slots count from 1, so a bound of 0 scans nothing.
int ParticipantsScanBound(const CoreState& st) { return std::max(0, st.UserTable.LastVisitorSlot(st.UserSlotCount)); }

SharedPageParts::ListKey SharedPageParts::ReadListKey(const CoreState& st, int forum) {
  ListKey key;
  key.generation = st.Generation;
  key.now = st.host->Now();
  key.idleLimit = st.IdleLimit;
  key.bound = ParticipantsScanBound(st);
  key.lastLoginField = st.LastLoginField;
  key.fieldNames = st.LoginFieldNames;
  for (const int t : kCellTexts) key.texts.push_back(st.LanguageText[size_t(t)]);
  const std::string cutoff = IdleCutoff(key.now, key.idleLimit);
  const std::string forumText = std::to_string(forum);
  const Visitors& v = st.UserTable;
  for (int i = v.NextIdleOrIn(1, key.bound, cutoff, forumText); i > 0;
       i = v.NextIdleOrIn(i + 1, key.bound, cutoff, forumText)) {
    ListKey::Slot s;
    s.slot = i;
    s.uniqueId = v.at(kUniqueId, i);
    s.publicId = v.PublicId(i);
    s.name = v.at(kUserName, i);
    s.loginTime = v.at(kLoginTime, i);
    s.lastRequest = v.at(kLastRequest, i);
    s.forum = v.at(kForum, i);
    // Field k lands at details[k - 1], the offset ListMatches undoes.
    for (int k = 1; k <= st.LastLoginField; ++k) s.details.push_back(v.at(LoginFieldColumn(k), i));
    key.listed.push_back(std::move(s));
  }
  return key;
}

// As ReadListKey and a comparison, without building the key: it runs for
// every page. Of a slot's UniqueID only whether it is empty matters to the
// table, and of its forum nothing more than that the scan finds the slot
// (a slot the scan finds that is not idle past the limit is in the forum).
bool SharedPageParts::ListMatches(const CoreState& st, int forum, const ListKey& key) const {
  // The cells show idle seconds, so a table holds only for the clock value it was built at.
  if (key.generation != st.Generation || !(key.now == st.host->Now()) || key.idleLimit != st.IdleLimit ||
      key.lastLoginField != st.LastLoginField || key.bound != ParticipantsScanBound(st) ||
      key.fieldNames != st.LoginFieldNames) {
    return false;
  }
  for (size_t t = 0; t < std::size(kCellTexts); ++t) {
    if (key.texts[t] != st.LanguageText[size_t(kCellTexts[t])]) return false;
  }
  const std::string cutoff = IdleCutoff(key.now, key.idleLimit);
  const std::string forumText = std::to_string(forum);
  const Visitors& v = st.UserTable;
  // The columns are indexed directly up to key.bound below, so the bound must lie within the
  // slots.
  if (key.bound > v.Slots()) return false;
  const std::span<const std::string> ids = v.Column(kUniqueId), names = v.Column(kUserName),
                                     logins = v.Column(kLoginTime), requests = v.Column(kLastRequest),
                                     forums = v.Column(kForum);
  const std::span<const std::string> publicIds = v.PublicIds();
  // The slots Visitors::NextIdleOrIn finds, in one pass.
  size_t k = 0;
  for (int i = 1; i <= key.bound; ++i) {
    const size_t at = size_t(i);
    const std::string& request = requests[at];
    // String order is time order only between texts of equal length, so a request of another
    // length, such as an empty one, is passed over.
    if (request.size() != cutoff.size() || !(Before(request, cutoff) || Same(forums[at], forumText))) continue;
    if (k >= key.listed.size()) return false;
    const ListKey::Slot& s = key.listed[k++];
    // If the key lists slots 2 and 5 and a visitor has since entered slot 3, slot 3 is compared
    // with the entry for 5 and fails here.
    if (s.slot != i || !Same(request, s.lastRequest) || !Same(publicIds[at], s.publicId) ||
        !Same(logins[at], s.loginTime) || ids[at].empty() != s.uniqueId.empty() || !Same(names[at], s.name)) {
      return false;
    }
    for (size_t d = 0; d < s.details.size(); ++d) {
      if (v.at(LoginFieldColumn(int(d) + 1), i) != s.details[d]) return false;
    }
  }
  // Fewer slots found than listed means somebody left: with three listed and the last one gone, k
  // stops at 2.
  return k == key.listed.size();
}

const SharedPageParts::List* SharedPageParts::MatchingList(const CoreState& st, int forum) const {
  const List* list = At(lists_, forum);
  return list && ListMatches(st, forum, list->key) ? list : nullptr;
}

void SharedPageParts::StoreList(int forum, List list) { Put(lists_, forum, std::move(list)); }

const SharedPageParts::List* SharedPageParts::StoredList(int forum) const { return At(lists_, forum); }

const SharedPageParts::Rows* SharedPageParts::MatchingRows(const CoreState& st, int forum) const {
  const Rows* rows = At(rows_, forum);
  if (!rows) return nullptr;
  const MessageTable& m = st.ForumMessages;
  const size_t count = rows->senders.size();
  // Checked first, so that the loops below read only messages 1..count.
  if (ReadInt(m.at(kMessageCount, 1, forum)) != int(count)) return nullptr;
  if (rows->withTimes != (st.live.ShowMessageTimes == CheckState::kChecked)) return nullptr;
  // Rows built without times have an empty `times`, which the loop condition keeps from being
  // indexed.
  for (size_t n = 1; rows->withTimes && n <= count; ++n) {
    if (m.at(kStoredAt, int(n), forum) != rows->times[n - 1]) return nullptr;
  }
  // Full texts are compared, so messages that DeleteForum moved onto this index are noticed
  // without any report.
  for (size_t n = 1; n <= count; ++n) {
    if (m.at(kSender, int(n), forum) != rows->senders[n - 1] || m.at(kMessageText, int(n), forum) != rows->texts[n - 1]) {
      return nullptr;
    }
  }
  return rows;
}

void SharedPageParts::StoreRows(int forum, Rows rows) { Put(rows_, forum, std::move(rows)); }

void SharedPageParts::Clear() {
  // Text already handed out through its shared_ptr survives this; List and Rows pointers do not.
  lists_.clear();
  rows_.clear();
}

}  // namespace pvx
