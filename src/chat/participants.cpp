#include "chat/participants.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "chat/filter.h"
#include "chat/message_window.h"
#include "chat/sanitize.h"
#include "base/datetime.h"
#include "core/diagnostics.h"
#include "chat/page_parts.h"
#include "base/text.h"
#include "stats/logs.h"

namespace pvx {

namespace {

constexpr std::string_view kTableTop =
    "<TABLE BORDER=1 WIDTH=575><CAPTION ALIGN=CENTER><FONT SIZE=-1><I>Forum Participants</I>"
    "</FONT></CAPTION><TR>";
constexpr std::string_view kFiller = "<TD WIDTH=200><TD>";
// A cell's ignore box is named by the participant's ignore code: "XX" and
// his public identifier. Its label holds the box, the language's "Ignore
// User" and the participant's name, which thus name the box.
constexpr std::string_view kCellStart = "<TD WIDTH=200><LABEL><INPUT TYPE=\"CheckBox\" NAME=\"XX";
constexpr std::string_view kCellBox = "\" VALUE=\"YES\"";
constexpr std::string_view kBoxTicked = " CHECKED><FONT SIZE=1><I>";
constexpr std::string_view kBoxPlain = "><FONT SIZE=1><I>";
constexpr std::string_view kListTop = "<SELECT NAME=PRIVATELIST SIZE=1><OPTION VALUE=";
constexpr std::string_view kOption = "<OPTION VALUE=Q";
// Room for a typical cell and recipient option, so that a page's table
// grows without being copied again and again.
constexpr size_t kCellBytes = 224;
constexpr size_t kOptionBytes = 48;
constexpr int kCellsPerRow = 3;
constexpr size_t kStoredDateLength = 8;  // "yyyymmdd", the start of the stored form
constexpr size_t kShortName = 21;  // names shorter than this are shown as stored
constexpr size_t kShownName = 20;
constexpr size_t kLongestReference = 8;  // a character reference cut within this is moved
constexpr int kMostRoom = 1000;          // participants a table reserves room for at most
constexpr size_t kListTopBytes = 64;

// The name as the recipient list shows it: long names filtered, cut and
// made safe; short ones as stored. The stored name was decoded once, at
// login, and is never decoded again. A cut never splits a character
// reference ("&lt;" of a "<" the visitor typed): it goes before it.
std::string DisplayName(State& st, const std::string& name) {
  if (name.size() < kShortName) return name;
  std::string shown = RemoveUnwantedTags(st, name, FilterMode::kFirstBrackets);
  if (shown.size() > kShownName) {
    const size_t amp = shown.rfind('&', kShownName - 1);
    const size_t semicolon = amp == std::string::npos ? amp : shown.find(';', amp);
    const bool split = amp != std::string::npos && kShownName - amp < kLongestReference && semicolon != std::string::npos &&
                       semicolon >= kShownName && semicolon - amp < kLongestReference;
    shown.resize(split ? amp : kShownName);
  }
  return SanitizeVisitorText(shown);
}

// The login details a listed participant's cell shows: optional login
// fields 1..LastLoginField of his slot.
std::vector<std::string> LoginDetails(const State& st, int slot) {
  std::vector<std::string> details;
  for (int k = 1; k <= st.LastLoginField; ++k) details.push_back(st.UserTable.at(LoginFieldColumn(k), slot));
  return details;
}

// The points where working out the forms of `name` lets events run: the
// filter of a long name, then the filter of the cell, which is given the
// display name (empty exactly when `option`, the form it shows in the
// recipient list, is). For a name whose forms were remembered, so that
// remembering saves the work and nothing else. False after a restart.
bool LetEventsRunAsNameIsWorkedOut(State& st, size_t nameSize, std::string_view option) {
  if (nameSize >= kShortName && !LetEventsRun(st)) return false;
  return LetEventsRunAsFilterDoes(st, option);
}

// The clock as one list reads it: now, the cutoff of the idle limit and
// today's date, worked out again only when the host's clock has moved.
class ListClock {
 public:
  explicit ListClock(const State& st) : st_(st) { Read(); }
  // Reads the host's clock again (after events ran).
  void Read();
  int64_t Now() const { return now_; }
  // The stored form sorts as time does: a last request of the stored
  // form's length that sorts before this lies more than IdleLimit back.
  const std::string& Cutoff() const { return cutoff_; }
  // The seconds since `lastRequest` (stored form); nothing when it cannot
  // be read.
  std::optional<int64_t> IdleSince(const std::string& lastRequest) const;

 private:
  const State& st_;
  DateTime at_{};
  int64_t now_ = 0;
  std::string cutoff_, today_;
  int nowOfDay_ = 0;
};

void ListClock::Read() {
  const DateTime t = st_.host->Now();
  if (t == at_ && !cutoff_.empty()) return;
  at_ = t;
  now_ = CivilSeconds(t);
  cutoff_ = StoreDateTime(FromCivilSeconds(now_ - st_.IdleLimit));
  today_ = StoreDateTime(t).substr(0, kStoredDateLength);
  nowOfDay_ = (t.hour * 60 + t.minute) * 60 + t.second;
}

std::optional<int64_t> ListClock::IdleSince(const std::string& lastRequest) const {
  // A request of today needs no calendar.
  if (lastRequest.compare(0, today_.size(), today_) == 0) {
    const int ofDay = StoredTimeOfDay(lastRequest);
    if (ofDay >= 0) return nowOfDay_ - ofDay;
  }
  int64_t at = 0;
  if (!ParseStoredDateTime(lastRequest, at)) return std::nullopt;
  return now_ - at;
}

// What a list that fails reports: the last step reached and the shown
// name of the last participant listed.
struct Progress {
  int step = 0;
  std::string shownName;
};

// One participants table on its way into `table`, and the forum's
// recipient list. The steps that let events run return false when a
// restart rebuilt the tables meanwhile: the table is then dropped.
class UsersList {
 public:
  // `boxes`, when given, gets where each listed participant's box would
  // take its tick; `timedOut`, when given, whether anyone was timed out.
  UsersList(State& st, int forum, const std::string& body, std::string& table, Progress& progress,
            std::vector<SharedPageParts::Box>* boxes = nullptr, bool* timedOut = nullptr);
  UsersList(const UsersList&) = delete;
  UsersList& operator=(const UsersList&) = delete;

  // Every slot up to the scan bound: idle visitors timed out, the forum's
  // participants listed.
  bool Scan();
  // Stores the recipient list, fills the last row and closes the table.
  void Finish();

 private:
  bool TimeOut(int slot);
  bool List(int slot);
  bool AppendName(int slot);
  void AppendNameForms(std::string_view option, std::string_view cell);
  void CountCell();

  State& st_;
  const int forum_;
  const std::string forumText_;
  std::string& table_;
  Progress& progress_;
  const uint64_t generation_;
  const IgnoreBoxes boxes_;
  std::vector<SharedPageParts::Box>* tickAt_;
  bool* timedOut_;
  std::string list_;
  int cells_ = 0;
  // The fixed parts of each cell, joined once.
  std::string boxTicked_, boxPlain_, idleHead_, idleTail_;
  ListClock clock_;
};

UsersList::UsersList(State& st, int forum, const std::string& body, std::string& table, Progress& progress,
                     std::vector<SharedPageParts::Box>* boxes, bool* timedOut)
    : st_(st),
      forum_(forum),
      forumText_(std::to_string(forum)),
      table_(table),
      progress_(progress),
      generation_(st.Generation),
      boxes_(body),
      tickAt_(boxes),
      timedOut_(timedOut),
      clock_(st) {
  const auto& text = st.LanguageText;
  const bool known = forum >= 0 && size_t(forum) < st.ForumMax.size();
  const size_t room = size_t(std::clamp(known ? st.ForumMax[size_t(forum)] : 0, 0, kMostRoom)) + 1;
  table_.reserve(table_.size() + kTableTop.size() + room * kCellBytes);
  table_.append(kTableTop);
  list_.reserve(kListTopBytes + room * kOptionBytes);
  list_.append(kListTop).append(1, Quote).append(1, Quote).append(">Everyone");
  boxTicked_ = std::string(kCellBox).append(kBoxTicked).append(text[kLangIgnore]).append("</I></FONT><BR>");
  boxPlain_ = std::string(kCellBox).append(kBoxPlain).append(text[kLangIgnore]).append("</I></FONT><BR>");
  idleHead_ = text[kLangIdle] + ": ";
  idleTail_ = " " + text[kLangSeconds] + "</TD>";
}

bool UsersList::Scan() {
  progress_.step = 1;
  const int bound = ParticipantsScanBound(st_);
  const Visitors& visitors = st_.UserTable;
  // The stored form sorts as time does: a visitor idle too long is one
  // whose last request sorts before the cutoff. Most slots are settled by
  // that and the forum field: free ones, and visitors of other forums who
  // are not timed out, are passed over.
  for (int i = visitors.NextIdleOrIn(1, bound, clock_.Cutoff(), forumText_); i > 0;
       i = visitors.NextIdleOrIn(i + 1, bound, clock_.Cutoff(), forumText_)) {
    progress_.step = 2;
    const bool timedOut = visitors.at(kLastRequest, i) < clock_.Cutoff();
    // A login still waiting at its yield has no times yet: passed over.
    if (visitors.at(kUniqueId, i).empty() || visitors.at(kLoginTime, i).empty()) continue;
    if (!(timedOut ? TimeOut(i) : List(i))) return false;
  }
  return true;
}

// The notice cell, then the visitor logged off. A slot whose times cannot
// be read is passed over.
bool UsersList::TimeOut(int slot) {
  int64_t lastRequest = 0, loginTime = 0;
  if (!ParseStoredDateTime(st_.UserTable.at(kLastRequest, slot), lastRequest) ||
      !ParseStoredDateTime(st_.UserTable.at(kLoginTime, slot), loginTime)) {
    return true;
  }
  progress_.step = 3;
  const auto& text = st_.LanguageText;
  const size_t noticeStart = table_.size();
  table_.append("<TD><STRONG>");
  AppendShownText(table_, st_.UserTable.at(kUserName, slot));
  table_.append("</STRONG><BR>");
  table_.append(text[kLangHasTimedOut]).append("<BR>(").append(text[kLangIdleLength]).append(" ");
  table_.append(FormatPattern(st_.IdleLimit, "###")).append(" ").append(text[kLangSeconds]).append(")</TD>");
  progress_.step = 4;
  if (!LogOffIdleVisitor(st_, slot, clock_.Now())) {
    table_.resize(noticeStart);
    return true;
  }
  if (timedOut_) *timedOut_ = true;
  if (st_.Generation != generation_) return false;
  progress_.step = 5;
  CountCell();
  return true;
}

// The participant's cell and his recipient-list entry. Events run once
// here and in the name's filters; a participant whose slot changed
// meanwhile is left out.
bool UsersList::List(int slot) {
  const Visitors& visitors = st_.UserTable;
  const std::optional<int64_t> idle = clock_.IdleSince(visitors.at(kLastRequest, slot));
  if (!idle) return true;

  progress_.step = 6;
  const size_t cellStart = table_.size();
  const std::string publicId = visitors.PublicId(slot);
  table_.append(kCellStart).append(publicId).append(boxes_.Names(publicId) ? boxTicked_ : boxPlain_);
  if (tickAt_) tickAt_->push_back({cellStart + kCellStart.size() + publicId.size() + kCellBox.size(), publicId});
  const std::string uniqueId = visitors.at(kUniqueId, slot);

  progress_.step = 7;
  if (!LetEventsRun(st_)) return false;
  // Freed or taken by another visitor meanwhile: his cell is dropped.
  if (visitors.at(kUniqueId, slot) != uniqueId || visitors.PublicId(slot) != publicId ||
      visitors.at(kForum, slot) != forumText_) {
    table_.resize(cellStart);
    if (tickAt_) tickAt_->pop_back();
    clock_.Read();
    return true;
  }
  const std::vector<std::string> details = LoginDetails(st_, slot);

  progress_.step = 8;
  list_.append(kOption).append(publicId).append(">");
  if (!AppendName(slot)) return false;

  progress_.step = 9;
  for (size_t k = 1; k <= details.size(); ++k) {
    table_.append(st_.LoginFieldNames.at(k)).append(":");
    AppendShownText(table_, details[k - 1]);
    table_.append("<BR>");
  }
  table_.append(idleHead_).append(GroupedInteger(*idle)).append(idleTail_);
  CountCell();
  clock_.Read();
  return true;
}

// The name in the recipient-list entry begun before, and in the cell. A
// name shown before is taken as the user table remembers it.
bool UsersList::AppendName(int slot) {
  const std::string& stored = st_.UserTable.at(kUserName, slot);
  if (const auto shown = st_.UserTable.ShownNameOf(slot, stored)) {
    const size_t nameSize = stored.size();
    AppendNameForms(shown->option, shown->cell);
    return LetEventsRunAsNameIsWorkedOut(st_, nameSize, progress_.shownName);
  }

  const std::string name = stored;
  const std::string display = DisplayName(st_, name);
  if (st_.Generation != generation_) return false;
  const std::string option = ShownText(display);
  progress_.shownName = option;
  const std::string filtered = RemoveUnwantedTags(st_, display, FilterMode::kFirstBrackets);
  if (st_.Generation != generation_) return false;
  const std::string cell = ShownText(TrimSpaces(SanitizeVisitorText(filtered)));
  AppendNameForms(option, cell);
  st_.UserTable.RememberShownName(slot, name, option, cell);
  return true;
}

void UsersList::AppendNameForms(std::string_view option, std::string_view cell) {
  progress_.shownName = option;
  list_.append(option);
  table_.append(cell).append("</LABEL><BR>");
}

void UsersList::CountCell() {
  if (++cells_ == kCellsPerRow) {
    cells_ = 0;
    table_.append("</TR><TR>");
  }
}

void UsersList::Finish() {
  progress_.step = 10;
  list_.append("</SELECT>");
  st_.ForumStatus.at(size_t(forum_))[kRecipientList] = std::move(list_);

  progress_.step = 11;
  while (cells_ < kCellsPerRow) {
    table_.append(kFiller);
    ++cells_;
  }
  table_.append("</TR></TABLE>");
}

}  // namespace

bool BuildSharedUsersTable(State& st, int forum, std::string& table, std::vector<SharedPageParts::Box>& boxes,
                           bool& timedOut) {
  table.clear();
  boxes.clear();
  timedOut = false;
  Progress progress;
  static const std::string kNoBody;
  try {
    UsersList list(st, forum, kNoBody, table, progress, &boxes, &timedOut);
    if (!list.Scan()) {
      table.clear();
      boxes.clear();
      return false;
    }
    list.Finish();
    return true;
  } catch (const std::exception& error) {
    AppendDiagnostic(st, Trap::kCreateForumUsersList, error.what(), {progress.step, progress.shownName});
    table.clear();
    boxes.clear();
    return false;
  }
}

bool RemembersShownNames(const State& st, const std::vector<SharedPageParts::ListKey::Slot>& listed) {
  for (const auto& s : listed) {
    if (s.uniqueId.empty() || s.loginTime.empty()) continue;
    if (!st.UserTable.ShownNameOf(s.slot, s.name)) return false;
  }
  return true;
}

void LeaveForumCount(State& st, int slot) {
  const std::string& forumText = st.UserTable.at(kForum, slot);
  if (forumText.empty()) return;
  const int forum = ReadInt(forumText);
  if (forum < 0 || forum >= int(st.live.ForumsList.size()) || size_t(forum) >= st.ForumStatus.size()) return;
  std::string& count = st.ForumStatus[size_t(forum)][kParticipants];
  const int n = ReadInt(count);
  if (n > 0) count = std::to_string(n - 1);
}

int ForumOf(const State& st, int slot) {
  const std::string& forumText = st.UserTable.at(kForum, slot);
  return forumText.empty() ? -1 : ReadInt(forumText);
}

bool LogOffIdleVisitor(State& st, int slot, int64_t now, int64_t idle, GoneWhy why) {
  int64_t loginTime = 0;
  if (!ParseStoredDateTime(st.UserTable.at(kLoginTime, slot), loginTime)) return false;
  st.TotalVisitorSeconds += now - loginTime - (idle < 0 ? int64_t(st.IdleLimit) : idle);
  --st.CurrentVisitors;
  // The line's seconds count from the limit that applied; the operator's
  // log-off has none.
  const int64_t limit = why == GoneWhy::kLoggedOff ? 0 : idle;
  if (st.live.LogOption != LogChoice::kNoLogs) ProcessLog(st, ForumOf(st, slot), slot, 0, LogKind::kLogOff, limit);
  LeaveForumCount(st, slot);
  st.Former.Note(st.UserTable.at(kUniqueId, slot), why, st.host->TickMs());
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
  Progress progress;
  try {
    UsersList list(st, forum, body, table, progress);
    if (!list.Scan()) return table.resize(start);
    list.Finish();
  } catch (const std::exception& error) {
    AppendDiagnostic(st, Trap::kCreateForumUsersList, error.what(), {progress.step, progress.shownName});
    table.resize(start);
  }
}

}  // namespace pvx
