#include "chat/switch_forums.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>

#include "chat/chat_page.h"
#include "chat/participants.h"
#include "core/diagnostics.h"
#include "base/datetime.h"
#include "base/form_fields.h"
#include "base/text.h"

namespace pvx {

namespace {

// A field by the reading rule, where a value of length 0 or less counts
// as missing (empty).
std::string SwitchField(std::string_view body, std::string_view name) {
  std::string value;
  if (ReadFormField(body, name, value) != FieldStatus::kFound) value.clear();
  return value;
}

// The body that makes the forum request handler complete an entry into
// `forum` for the visitor `uniqueId`.
std::string EntryBody(const std::string& uniqueId, int forum) {
  std::string body = "UniqueID=";
  body.append(uniqueId).append("&Message=X").append(ZeroPad(forum, 4)).append("&").append(CrLf);
  return body;
}

// A refresh of the visitor's own forum with every stored message, for a
// visitor who is already in it: no entry, so no password is asked again.
std::string ReplayBody(const std::string& uniqueId) {
  std::string body = "UniqueID=";
  body.append(uniqueId).append("&Message=&").append(CrLf);
  return body;
}

// The count of forum deletions a switch form was made under: the number
// after a ":" of its forum number, 0 without one.
uint64_t SwitchDeletions(std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) return 0;
  const std::string_view count = value.substr(colon + 1);
  uint64_t n = 0;
  for (const char c : count) {
    if (c < '0' || c > '9' || n > UINT64_MAX / 10 - 1) return UINT64_MAX;
    n = n * 10 + uint64_t(c - '0');
  }
  return count.empty() ? UINT64_MAX : n;
}

}  // namespace

// Runs on the UI thread, from request dispatch; lets no events run.
SwitchResult SwitchForums(State& st, const std::string& body) {
  SwitchResult result;
  try {
    const std::string uniqueId = SwitchField(body, "UniqueID");
    result.uniqueId = uniqueId;
    const std::string newForum = SwitchField(body, "NewForum");
    const int target = ReadInt(newForum);

    int slot = st.UserTable.Find(uniqueId, st.UserSlotCount);

    if (newForum == "LOGOUT") {
      // He is gone: his name is free at once, and a request from one of his
      // old pages is told that he left.
      if (slot > 0) {
        const int64_t now = CivilSeconds(st.host->Now());
        int64_t last = now;
        ParseStoredDateTime(st.UserTable.at(kLastRequest, slot), last);
        if (!LogOffIdleVisitor(st, slot, now, std::max<int64_t>(0, now - last), GoneWhy::kLeft)) {
          st.UserTable.at(kForum, slot).clear();
        }
      }
      result.body = "LOGOUT";
      return result;
    }
    if (uniqueId.empty()) return result;
    if (slot < 0) {
      result.refusal = SwitchResult::Refusal::kUnknownVisitor;
      return result;
    }
    // A page made before a forum was deleted names forums by their numbers
    // of then: its visitor gets his own forum's page again, with the forums
    // as they are now. (No forum chosen in the list means the Main Forum,
    // which stays.)
    if (!newForum.empty() && SwitchDeletions(newForum) != st.ForumDeletions) {
      result.body = ReplayBody(uniqueId);
      return result;
    }
    if (target < 0 || target > int(st.live.ForumsList.size()) - 1) {
      result.refusal = SwitchResult::Refusal::kNoSuchForum;
      return result;
    }

    std::string& forumField = st.UserTable.at(kForum, slot);
    const bool inTarget = !forumField.empty() && forumField != "-1" && ReadInt(forumField) == target;
    if (ReadNumber(st.ForumStatus.at(size_t(target))[kParticipants]) + 1 > double(st.ForumMax.at(size_t(target)))) {
      // A full forum takes nobody in; the visitor who is in it already
      // re-reads it without entering again.
      if (!inTarget) return result;
      st.UserTable.at(kLastSeen, slot).assign(1, '0');
      result.body = ReplayBody(uniqueId);
      return result;
    }

    if (!st.ForumPasswords.at(size_t(target)).empty()) {
      // Admitted once, the visitor may re-read his own forum; another
      // protected forum is entered only from the forum-choice page, where
      // its password is typed.
      if (!inTarget) {
        result.refusal = SwitchResult::Refusal::kPasswordProtected;
        return result;
      }
      // By count: GCC 12 takes `= "0"` on a table cell for an overlapping copy.
      st.UserTable.at(kLastSeen, slot).assign(1, '0');
      result.body = ReplayBody(uniqueId);
      return result;
    }

    // The entry counts him in the target forum; the forum he leaves counts
    // him no more from now on.
    LeaveForumCount(st, slot);
    forumField = "-1";
    st.UserTable.at(kLastSeen, slot).assign(1, '0');
    result.body = EntryBody(uniqueId, target);
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kSwitchForums, e.what());
  }
  return result;
}

}  // namespace pvx
