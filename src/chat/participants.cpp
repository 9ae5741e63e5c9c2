#include "chat/participants.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "chat/filter.h"
#include "chat/message_window.h"
#include "chat/sanitize.h"
#include "server/datetime.h"
#include "server/diagnostics.h"
#include "server/text.h"
#include "stats/logs.h"

namespace pvx {

namespace {

constexpr std::string_view kTableTop =
    "<TABLE BORDER=1 WIDTH=575><CAPTION ALIGN=CENTER><FONT SIZE=-1><I>Forum Participants</I>"
    "</FONT></CAPTION><TR>";
constexpr std::string_view kFiller = "<TD WIDTH=200><TD>";
// A cell's ignore box is named by the participant's ignore code: "XX" and
// his public identifier.
constexpr std::string_view kCellStart = "<TD WIDTH=200><INPUT TYPE=\"CheckBox\" NAME=\"XX";
constexpr std::string_view kCellBox = "\" VALUE=\"YES\"";
constexpr std::string_view kBoxTicked = " CHECKED><FONT SIZE=1><I>";
constexpr std::string_view kBoxPlain = "><FONT SIZE=1><I>";
constexpr std::string_view kOption = "<OPTION VALUE=Q";
// Room for a typical cell and recipient option, so that a page's table
// grows without being copied again and again.
constexpr size_t kCellBytes = 224;
constexpr size_t kOptionBytes = 48;
constexpr size_t kShortName = 21;  // names shorter than this are shown as stored
constexpr size_t kShownName = 20;

// The slots the scan examines: the capacities of the listed forums and of
// the entry after the last (where the tables have one), never past the
// user table.
int ScanBound(const State& st) {
  const size_t forums = std::min(st.live.ForumsList.size() + 1, st.ForumMax.size());
  int64_t sum = 0;
  for (size_t f = 0; f < forums; ++f) sum += st.ForumMax[f];
  return int(std::clamp<int64_t>(sum, 0, std::min(st.UserSlotCount, st.UserTable.Slots())));
}

// The name as the recipient list shows it: long names filtered, cut and
// made safe; short ones as stored. A cut never splits a character
// reference ("&lt;" of a "<" the visitor typed): it goes before it.
std::string DisplayName(State& st, const std::string& name) {
  if (name.size() < kShortName) return name;
  std::string shown = RemoveUnwantedCharacters(st, name, FilterMode::kFirstBrackets);
  if (shown.size() > kShownName) {
    const size_t amp = shown.rfind('&', kShownName - 1);
    const size_t semicolon = amp == std::string::npos ? amp : shown.find(';', amp);
    const bool split = amp != std::string::npos && kShownName - amp < 8 && semicolon != std::string::npos &&
                       semicolon >= kShownName && semicolon - amp < 8;
    shown.resize(split ? amp : kShownName);
  }
  return SanitizeVisitorText(shown);
}

// The login details a listed participant's cell shows, read from his slot
// at once.
struct Participant {
  std::vector<std::string> loginValues;  // optional login fields 1..LastLoginField
};

Participant ReadParticipant(const State& st, int slot) {
  Participant p;
  for (int k = 1; k <= st.LastLoginField; ++k) p.loginValues.push_back(st.UserTable.at(kLastSeen + k, slot));
  return p;
}

// a < b for texts of one length, as the stored date-time form has: two
// eight-byte comparisons in place of a call, in the scan over every slot.
bool SortsBefore(const std::string& a, const std::string& b) {
  const size_t n = a.size();
  if (n != b.size() || n < 8 || n > 16) return a < b;
  auto word = [](const char* p) {
    const uint64_t w = EightBytesAt(p);
    // The first character the most significant.
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(w);
    return w;
  };
  const uint64_t a0 = word(a.data()), b0 = word(b.data());
  if (a0 != b0) return a0 < b0;
  return word(a.data() + n - 8) < word(b.data() + n - 8);
}

// The slot's record of how it was shown, begun again for `publicId` when
// it was made for someone else. Valid until events run.
State::ShownParticipant& ShownFor(State& st, int slot, const std::string& publicId) {
  if (st.ShownParticipants.size() <= size_t(slot)) st.ShownParticipants.resize(size_t(slot) + 1);
  State::ShownParticipant& shown = st.ShownParticipants[size_t(slot)];
  if (!SameText(shown.publicId, publicId)) {
    shown = State::ShownParticipant{};
    shown.publicId = publicId;
  }
  return shown;
}

void AppendOption(std::string& list, const std::string& publicId, std::string_view shownName) {
  list.append(kOption).append(publicId).append(">").append(shownName);
}

// Appends the participant's recipient-list entry and the name part of his
// cell. The name filter lets events run; a name shown before is taken from
// the slot's record, and events run at the same points, so that only the
// work is saved. False when a restart happened meanwhile.
bool AppendName(State& st, int slot, const std::string& publicId, std::string& shownName,
                std::string& list, std::string& table) {
  const uint64_t generation = st.Generation;
  size_t nameSize = 0;
  {
    const std::string& stored = st.UserTable.at(kUserName, slot);
    const State::ShownParticipant& shown = ShownFor(st, slot, publicId);
    if (shown.named && SameText(shown.name, stored)) {
      const std::string& option = shown.plain ? shown.name : shown.shown;
      const std::string& cell = shown.plain ? shown.name : shown.cell;
      shownName = option;
      AppendOption(list, publicId, option);
      table.append(cell).append(std::string_view("<BR>"));
      nameSize = stored.size();
    } else {
      nameSize = std::string::npos;
    }
  }
  if (nameSize != std::string::npos) {
    if (nameSize >= kShortName && !LetEventsRun(st)) return false;
    return shownName.empty() || LetEventsRun(st);
  }

  const std::string name = st.UserTable.at(kUserName, slot);
  const std::string display = DisplayName(st, name);
  if (st.Generation != generation) return false;
  shownName = ShownText(display);
  AppendOption(list, publicId, shownName);
  const std::string filtered = RemoveUnwantedCharacters(st, display, FilterMode::kFirstBrackets);
  if (st.Generation != generation) return false;
  const std::string cell = ShownText(TrimSpaces(SanitizeVisitorText(filtered)));
  table.append(cell).append(std::string_view("<BR>"));
  // A name the filter turned down is looked at again each time, as its
  // diagnostics say.
  if (display != kInvalidCharacters && filtered != kInvalidCharacters) {
    State::ShownParticipant& shown = ShownFor(st, slot, publicId);
    shown.named = true;
    shown.name = name;
    shown.plain = shownName == name && cell == name;
    shown.shown = shown.plain ? std::string() : shownName;
    shown.cell = shown.plain ? std::string() : cell;
  }
  return true;
}

// What a list left unfinished had added goes again.
void Unwind(std::string& table, size_t start) { table.resize(start); }

void CountCell(std::string& table, int& cells) {
  if (++cells == 3) {
    cells = 0;
    table.append(std::string_view("</TR><TR>"));
  }
}

}  // namespace

void LeaveForumCount(State& st, int slot) {
  const std::string& forumText = st.UserTable.at(kForum, slot);
  if (forumText.empty()) return;
  const int forum = ReadInt(forumText);
  if (forum < 0 || forum >= int(st.live.ForumsList.size()) || size_t(forum) >= st.ForumStatus.size()) return;
  std::string& count = st.ForumStatus[size_t(forum)][0];
  const int n = ReadInt(count);
  if (n > 0) count = std::to_string(n - 1);
}

bool LogOffIdleVisitor(State& st, int slot, int logForum, int64_t now) {
  int64_t loginTime = 0;
  if (!ParseStoredDateTime(st.UserTable.at(kLoginTime, slot), loginTime)) return false;
  st.TotalVisitorSeconds += now - loginTime - st.IdleLimit;
  --st.CurrentVisitors;
  if (st.live.LogOption != LogChoice::kNoLogs) ProcessLog(st, logForum, slot, 0, LogKind::kLogOff);
  LeaveForumCount(st, slot);
  st.UserTable.Free(slot);
  return true;
}

// Runs on the UI thread, for every chat page. Lets events run once per
// listed participant (and the name filter lets them run too); after each
// such point the tables are checked again.
std::string CreateForumUsersList(State& st, int forum, const std::string& body) {
  std::string table;
  AppendForumUsersList(st, forum, body, table);
  return table;
}

void AppendForumUsersList(State& st, int forum, const std::string& body, std::string& table) {
  const size_t start = table.size();
  int e = 0;
  std::string shownName;
  try {
    const uint64_t generation = st.Generation;
    const auto& text = st.LanguageText;
    const bool known = forum >= 0 && size_t(forum) < st.ForumMax.size();
    const size_t room = size_t(std::clamp(known ? st.ForumMax[size_t(forum)] : 0, 0, 1000)) + 1;
    table.reserve(start + kTableTop.size() + room * kCellBytes);
    table.append(kTableTop);
    std::string list = "<SELECT NAME=PRIVATELIST SIZE=1><OPTION VALUE=";
    list.reserve(64 + room * kOptionBytes);
    list.append(1, Quote).append(1, Quote).append(">Everyone");
    int cells = 0;
    const std::string forumText = std::to_string(forum);
    const IgnoreBoxes boxes(body);
    // The fixed parts of each cell, joined once.
    const std::string boxTicked = std::string(kCellBox).append(kBoxTicked).append(text[28]).append("</I></FONT><BR>");
    const std::string boxPlain = std::string(kCellBox).append(kBoxPlain).append(text[28]).append("</I></FONT><BR>");
    const std::string idleHead = text[10] + ": ";
    const std::string idleTail = " " + text[8] + "</TD>";

    e = 1;
    const int bound = ScanBound(st);
    // The stored form sorts as time does, so a visitor idle too long is one
    // whose last request sorts before the cutoff: no slot's time needs to
    // be worked out unless it is listed or timed out.
    int64_t now = 0;
    std::string cutoff, today;
    int nowOfDay = 0;
    DateTime clockAt{};
    auto clockNow = [&] {
      const DateTime t = st.host->Now();
      if (t == clockAt && !cutoff.empty()) return;
      clockAt = t;
      now = CivilSeconds(t);
      cutoff = StoreDateTime(FromCivilSeconds(now - st.IdleLimit));
      today = StoreDateTime(t).substr(0, 8);
      nowOfDay = (t.hour * 60 + t.minute) * 60 + t.second;
    };
    clockNow();
    // The bound lies within the table, whose size only a restart changes.
    const std::string* lastRequests = st.UserTable.Column(kLastRequest);
    const std::string* forums = st.UserTable.Column(kForum);
    for (int i = 1; i <= bound; ++i) {
      e = 2;
      // Most slots are settled by one or two fields: free ones have no last
      // request, and a visitor of another forum who is not timed out is
      // passed over.
      const std::string& lastText = lastRequests[i];
      if (lastText.size() != cutoff.size()) continue;
      const bool timedOut = SortsBefore(lastText, cutoff);
      if (!timedOut && !SameText(forums[i], forumText)) continue;
      // A login still waiting at its yield has no times yet: passed over.
      if (st.UserTable.at(kUniqueId, i).empty() || st.UserTable.at(kLoginTime, i).empty()) continue;
      int64_t lastRequest = 0, loginTime = 0;

      if (timedOut) {
        if (!ParseStoredDateTime(lastText, lastRequest) ||
            !ParseStoredDateTime(st.UserTable.at(kLoginTime, i), loginTime)) {
          continue;
        }
        e = 3;
        const size_t noticeStart = table.size();
        table.append("<TD><STRONG>");
        AppendShownText(table, st.UserTable.at(kUserName, i));
        table.append("</STRONG><BR>");
        table.append(text[6]).append("<BR>(").append(text[7]).append(" ");
        table.append(FormatPattern(st.IdleLimit, "###")).append(" ").append(text[8]).append(")</TD>");
        e = 4;
        if (!LogOffIdleVisitor(st, i, forum, now)) {
          table.resize(noticeStart);
          continue;
        }
        if (st.Generation != generation) return Unwind(table, start);
        e = 5;
        CountCell(table, cells);
        continue;
      }

      int64_t idle = 0;
      const int ofDay = lastText.compare(0, today.size(), today) == 0 ? StoredTimeOfDay(lastText) : -1;
      if (ofDay >= 0) {
        idle = nowOfDay - ofDay;
      } else {
        if (!ParseStoredDateTime(lastText, lastRequest)) continue;
        idle = now - lastRequest;
      }

      e = 6;
      const size_t cellStart = table.size();
      const std::string publicId = st.UserTable.PublicId(i);
      table.append(kCellStart).append(publicId).append(boxes.Names(publicId) ? boxTicked : boxPlain);
      const std::string uniqueId = st.UserTable.at(kUniqueId, i);

      e = 7;
      if (!LetEventsRun(st)) return Unwind(table, start);
      // Freed or taken by another visitor meanwhile: his cell is dropped.
      if (!SameText(st.UserTable.at(kUniqueId, i), uniqueId) ||
          !SameText(st.UserTable.PublicId(i), publicId) ||
          !SameText(st.UserTable.at(kForum, i), forumText)) {
        table.resize(cellStart);
        clockNow();
        continue;
      }
      const Participant p = ReadParticipant(st, i);

      e = 8;
      if (!AppendName(st, i, publicId, shownName, list, table)) return Unwind(table, start);

      e = 9;
      for (int k = 1; k <= int(p.loginValues.size()); ++k) {
        table.append(st.LoginFieldNames.at(size_t(k))).append(":");
        AppendShownText(table, p.loginValues[size_t(k - 1)]);
        table.append("<BR>");
      }
      table.append(idleHead).append(GroupedInteger(idle)).append(idleTail);
      CountCell(table, cells);
      clockNow();
    }

    e = 10;
    list.append("</SELECT>");
    st.ForumStatus.at(size_t(forum))[4] = list;

    e = 11;
    while (cells < 3) {
      table.append(kFiller);
      ++cells;
    }
    table.append("</TR></TABLE>");
  } catch (const std::exception& error) {
    AppendDiagnostic(st, Trap::kCreateForumUsersList, error.what(), {e, shownName});
    return Unwind(table, start);
  }
}

}  // namespace pvx
