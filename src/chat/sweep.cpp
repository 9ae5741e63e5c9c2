#include "chat/sweep.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "chat/filter.h"
#include "chat/moderation.h"
#include "chat/participants.h"
#include "chat/sanitize.h"
#include "net/pool.h"
#include "base/datetime.h"
#include "core/ban_file.h"
#include "core/diagnostics.h"
#include "base/text.h"
#include "stats/logs.h"
#include "stats/statistics.h"

namespace pvx {

namespace {

constexpr size_t kDebugStatusLimit = 1000;

constexpr std::string_view kUserListTop =
    "<TABLE BORDER=1 WIDTH=400><TR><TD COLSPAN=2><CENTER>User List</CENTER></TD></TR>"
    "<TR><TD WIDTH=200></TD><TD WIDTH=200></TD></TR>";

// The number of forums as the list shows it now.
int ForumCount(const State& st) { return int(st.live.ForumsList.size()); }

// The highest user slot that both the sizing value and the table allow.
int LastSlot(const State& st) { return std::min(st.UserSlotCount, st.UserTable.Slots()); }

// Logs off every visitor, in a forum or in none, whose last request lies
// more than IdleLimit seconds back, as a participants list would; his
// log-off line names the forum he was in (-1 for none). A visitor who has
// made no request since his login (he has entered no forum) is logged off
// so once it lies more than kEnterWithinSeconds back, so that logins that
// never enter cannot hold the table for the whole idle limit.
void TimeOutIdleVisitors(State& st) {
  const DateTime now = st.host->Now();
  const int64_t nowSeconds = CivilSeconds(now);
  // The stored form sorts as time does.
  const int64_t idle = std::min<int64_t>(st.IdleLimit, kEnterWithinSeconds);
  const std::string cutoff = StoreDateTime(FromCivilSeconds(nowSeconds - idle));
  const int last = LastSlot(st);
  for (int slot = 1; slot <= last; ++slot) {
    const std::string& lastRequest = st.UserTable.at(kLastRequest, slot);
    if (lastRequest.size() != cutoff.size() || !(lastRequest < cutoff)) continue;
    // A login still waiting at its yield has no times yet.
    if (st.UserTable.at(kUniqueId, slot).empty() || st.UserTable.at(kLoginTime, slot).empty()) continue;
    int64_t lastSeconds = 0;
    if (!ParseStoredDateTime(lastRequest, lastSeconds)) continue;
    const bool neverEntered =
        st.UserTable.at(kForum, slot) == "-1" && lastRequest == st.UserTable.at(kLoginTime, slot);
    if (nowSeconds - lastSeconds <= (neverEntered ? idle : st.IdleLimit)) continue;
    if (neverEntered) {
      LogOffIdleVisitor(st, slot, nowSeconds, idle, GoneWhy::kNeverEntered);
    } else {
      LogOffIdleVisitor(st, slot, nowSeconds);
    }
  }
}

}  // namespace

// Timer event of IndexCountTimer, every 5 seconds, on the UI thread. The
// statistics update and the name filter let events run; the sweep counts
// what it finds slot by slot, and drops the sweep when a restart rebuilt
// the tables meanwhile (the next tick counts the new tables).
void IndexCountTimer(State& st) {
  int e = 0;
  try {
    if (st.DebugStatus.size() > kDebugStatusLimit) st.DebugStatus.clear();

    e = 1;
    const uint64_t generation = st.Generation;
    // Counted by forum index: a change of the forum list meanwhile drops
    // the count, and the next tick counts the list as it is then.
    const uint64_t forumChanges = st.ForumChanges;
    std::vector<int> counts(size_t(ForumCount(st)), 0);
    std::vector<std::string> rows(counts.size());

    e = 2;
    SampleFigures(st, int(OnlineVisitors(st).size()), st.Refused);
    UpdateStatistics(st);
    if (st.Generation != generation || st.ForumChanges != forumChanges) return;
    TimeOutIdleVisitors(st);
    st.UnknownIds.ForgetOld(st.host->TickMs());
    st.Former.ForgetOld(st.host->TickMs());
    st.Listens.ForgetOld(st.host->TickMs());
    st.Posts.ForgetOld(st.host->TickMs());
    RetryBanFile(st);
    TellLogFailures(st);

    for (int slot = 0; slot <= LastSlot(st); ++slot) {
      e = 3;
      const std::string& forumText = st.UserTable.at(kForum, slot);
      if (forumText.empty()) continue;
      const int forum = ReadInt(forumText);
      if (forum < 0 || forum >= ForumCount(st)) continue;

      e = 5;
      const std::string name = st.UserTable.at(kUserName, slot);
      const std::string shown =
          SanitizeVisitorText(RemoveUnwantedTags(st, name, FilterMode::kRemoveTags));
      if (st.Generation != generation || st.ForumChanges != forumChanges) return;

      e = 6;
      if (size_t(forum) >= counts.size()) {  // the list grew meanwhile
        counts.resize(size_t(forum) + 1, 0);
        rows.resize(counts.size());
      }
      ++counts.at(size_t(forum));
      rows.at(size_t(forum)).append("<TR><TD>");
      AppendShownText(rows.at(size_t(forum)), shown);
      rows.at(size_t(forum)).append("</TD></TR>");
    }

    e = 7;
    // The list may have changed while names were filtered: the results
    // follow the list as it is now.
    const int forums = ForumCount(st);
    counts.resize(size_t(forums), 0);
    rows.resize(size_t(forums));
    st.UserListTable = kUserListTop;
    st.CurrentVisitors = 0;

    for (int f = 0; f < forums; ++f) {
      const int count = counts.at(size_t(f));
      const std::string countText = std::to_string(count);
      e = 8;
      std::array<std::string, 5>& status = st.ForumStatus.at(size_t(f));
      status.at(kParticipants) = countText;
      e = 9;
      if (ReadNumber(status.at(kPeakParticipants)) < double(count)) {
        e = 10;
        status.at(kPeakParticipants) = countText;
      }
      e = 11;
      st.UserListTable.append("<TR><TD>")
          .append(st.live.ForumsList.at(size_t(f)))
          .append("</TD><TD><TABLE BORDER=0 WIDTH=100%>")
          .append(rows.at(size_t(f)))
          .append("</TABLE></TD></TR>");
      st.CurrentVisitors += count;
    }

    e = 13;
    st.UserListTable.append("</TABLE>");

    ClearSockets(st);
    LetEventsRun(st);
  } catch (const std::exception& error) {
    AppendDiagnostic(st, Trap::kIndexCountTimer, error.what(), {e});
  }
}

}  // namespace pvx
