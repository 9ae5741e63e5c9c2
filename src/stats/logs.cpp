/*
 * Builds the lines of the transaction and visitor logs and appends them to files that stay open.
 * The calls that take a socket index turn it into a peer value and an address, then hand over to
 * the overload that takes those as text; that one composes the whole line before AppendLogLine
 * writes it. An exception on the way ends in the catch of the public call, so the caller never
 * learns of it. A failed append is counted in st.LogFailed instead, which TellLogFailures and
 * LogFailuresText report later.
 */
#include "stats/logs.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/remote_host.h"
#include "base/datetime.h"
#include "core/diagnostics.h"
#include "base/text.h"

namespace pvx {

namespace {

// What the lines tell of the connection of serving socket `Index`.
RequestFrom SocketFrom(StatsState& st, int Index) {
  // Count() itself is still a valid index, and so is 0, the listener. The exception ends in the
  // calling log function, so a bad index costs the line and nothing else.
  if (Index < 0 || Index > st.TCPIP->Count()) {
    throw std::out_of_range("Socket index out of range");
  }
  RequestFrom from;
  from.index = Index;
  from.peer = st.TCPIP->DefaultValue(Index);
  from.address = RemoteHostText(st, Index);
  return from;
}

// Takes peer and address as text and touches no socket, so the line can be composed after the
// connection has gone.
std::string TransactionLine(StatsState& st, int Forum_ID, const std::string& peer, const std::string& address,
                            const std::string& UserName) {
  return LogLine()
      .Field(FormatDateTime(st.host->Now(), kLogDatePattern))
      .Field(peer)
      .Field(address)
      .Field(SignedField(Forum_ID))
      .Field(UserName)
      .Done();
}

// Reads the last request, login time and browser from the visitor's slot, so it must run before
// the slot is freed. With IdleLimit 120 and a last request 150 seconds ago, a negative limit gives
// 150 - 120 = 30, a limit of 0 gives 150, and a limit of 200 gives -50, which is raised to 0.
std::string LogOffLine(StatsState& st, int Forum_ID, int CurrentUser, const std::string& UserName, int64_t limit) {
  // Taken once, so that the date field and the idle seconds speak of the same moment.
  const DateTime now = st.host->Now();
  int64_t lastRequest = 0;
  // Without a readable last request there are no seconds to state; the exception makes ProcessLog
  // drop the whole line.
  if (!ParseStoredDateTime(st.UserTable.at(kLastRequest, CurrentUser), lastRequest)) {
    throw std::invalid_argument(kTypeMismatchError);
  }
  const int64_t overIdle =
      std::max<int64_t>(0, CivilSeconds(now) - lastRequest - (limit < 0 ? int64_t(st.IdleLimit) : limit));
  return LogLine()
      .Field(FormatDateTime(now, kLogDatePattern))
      .Field("LOGOFF")
      .Field(SignedField(Forum_ID))
      .Field(UserName)
      .Field(FormatPattern(double(overIdle), "############"))
      .Field(st.UserTable.at(kLoginTime, CurrentUser))
      .Field(st.UserTable.at(kBrowser, CurrentUser))
      .Done();
}

// kNone is no refusal and has no name: it leaves the switch and throws, so LogRefusal writes
// nothing for it. A new Refusal kind needs a case here, or its lines are dropped the same way.
std::string_view RuleName(Refusal kind) {
  switch (kind) {
    case Refusal::kTooFast: return "TOO FAST";
    case Refusal::kRepeat: return "REPEAT";
    case Refusal::kReload: return "RELOAD";
    case Refusal::kWord: return "WORD";
    case Refusal::kLinks: return "LINKS";
    case Refusal::kTooLong: return "TOO LONG";
    case Refusal::kMuted: return "MUTED";
    case Refusal::kNone: break;
  }
  throw std::invalid_argument(kInvalidCallError);
}

}  // namespace

void LogRefusal(StatsState& st, int Forum_ID, int CurrentUser, int Index, Refusal kind) {
  try {
    // Tested before SocketFrom, so that no address is worked out for a line that will not be
    // written. The overload tests again because it is also called directly.
    if (st.live.LogOption != LogChoice::kAllTransactions) return;
    LogRefusal(st, Forum_ID, CurrentUser, SocketFrom(st, Index).address, kind);
  } catch (const std::exception&) {
    // Logging never disturbs the server: the line is simply not written.
  }
}

void LogRefusal(StatsState& st, int Forum_ID, int CurrentUser, const std::string& address, Refusal kind) {
  try {
    if (st.live.LogOption != LogChoice::kAllTransactions) return;
    const std::string line = LogLine()
                                 .Field(FormatDateTime(st.host->Now(), kLogDatePattern))
                                 .Field("REFUSED")
                                 .Field(RuleName(kind))
                                 .Field(address)
                                 .Field(SignedField(Forum_ID))
                                 .Field(st.UserTable.at(kUserName, CurrentUser))
                                 .Done();
    AppendLogLine(st, st.TransactionLog, kFullLogName, line);
  } catch (const std::exception&) {
    // Logging never disturbs the server: the line is simply not written.
  }
}

// Called on the UI thread from request handling and the participants list;
// lets no events run. Any failure writes nothing.
void ProcessLog(StatsState& st, int Forum_ID, int CurrentUser, int Index, LogKind LogType, int64_t limit) {
  try {
    // Only a transaction resolves the socket. A log-off gets empty texts, so an Index out of range
    // cannot cost it its line.
    const RequestFrom from = LogType == LogKind::kTransaction ? SocketFrom(st, Index) : RequestFrom{};
    ProcessLog(st, Forum_ID, CurrentUser, from.peer, from.address, LogType, limit);
  } catch (const std::exception&) {
    // Logging never disturbs the server: the line is simply not written.
  }
}

void ProcessLog(StatsState& st, int Forum_ID, int CurrentUser, const std::string& peer,
                const std::string& address, LogKind LogType, int64_t limit) {
  try {
    // Read for both kinds of line before anything is written: a slot outside the table throws here
    // and leaves both logs untouched.
    const std::string UserName = st.UserTable.at(kUserName, CurrentUser);
    if (LogType == LogKind::kTransaction) {
      if (st.live.LogOption != LogChoice::kAllTransactions) return;
      AppendLogLine(st, st.TransactionLog, kFullLogName, TransactionLine(st, Forum_ID, peer, address, UserName));
    } else if (LogType == LogKind::kLogOff) {
      AppendLogLine(st, st.VisitorLog, kUsersLogName, LogOffLine(st, Forum_ID, CurrentUser, UserName, limit));
    }
  } catch (const std::exception&) {
    // Logging never disturbs the server: the line is simply not written.
  }
}

bool AppendLogLine(StatsState& st, AppendFile& log, const char* file, std::string_view line) {
  // The callers above ignore the result; the counts below are what keeps a lost line from going
  // unnoticed. Only the latest reason is kept.
  if (log.Append(file, line)) return true;
  LogFailures& failed = st.LogFailed;
  ++failed.total;
  ++failed.untold;
  failed.last = std::string(file) + ": " + log.LastError().Text();
  return false;
}

// The first failure is told at once, because `told` is still false. If 3 lines were lost then and
// 2 more ten seconds later, the 2 wait until a minute has passed and are told as 2 since the last
// notice, 5 in all.
void TellLogFailures(StatsState& st) {
  LogFailures& failed = st.LogFailed;
  const uint32_t now = st.host->TickMs();
  if (failed.untold == 0 || (failed.told && now - failed.toldAtMs < kLogFailuresEveryMs)) return;
  const std::string line = "Log lines not written: " + std::to_string(failed.untold) + " since the last notice, " +
                           std::to_string(failed.total) + " in all; the last: " + failed.last;
  st.DebugStatus.append(line).append(CrLf);
  st.host->Warning(line);
  // Only the untold count starts again; the total stays for later notices and for LogFailuresText.
  failed.untold = 0;
  failed.told = true;
  failed.toldAtMs = now;
}

std::string LogFailuresText(const StatsState& st) {
  if (st.LogFailed.total == 0) return {};
  return std::to_string(st.LogFailed.total) + " (the last: " + st.LogFailed.last + ")";
}

// The two tests differ because transaction lines need kAllTransactions, while the visitor log
// stays open under every choice but kNoLogs.
void CloseUnusedLogs(StatsState& st) {
  if (st.live.LogOption != LogChoice::kAllTransactions) st.TransactionLog.Close();
  if (st.live.LogOption == LogChoice::kNoLogs) st.VisitorLog.Close();
}

}  // namespace pvx
