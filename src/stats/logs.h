// The transaction log and the visitor log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "rules/post_rules.h"
#include "stats/stats_state.h"

namespace pvx {

inline constexpr const char* kFullLogName = "PalaverixFull.LOG";
inline constexpr const char* kUsersLogName = "PalaverixUsers.LOG";

// The date-time of every log line.
inline constexpr std::string_view kLogDatePattern = "ddd dd mmm yyyy hh:nn:ss";

// One line of a log: fields in double quotes, separated by single commas,
// ended by CR LF. So that every line reads back as its fields, a double
// quote inside a field is doubled (as CSV readers expect) and every control
// character becomes a space; everything else is written as it is.
class LogLine {
 public:
  LogLine& Field(std::string_view text) {
    if (!line_.empty()) line_.push_back(',');
    line_.push_back(Quote);
    for (const char c : text) {
      if (c == Quote) {
        line_.append(2, Quote);
      } else if ((static_cast<unsigned char>(c) < 32) || c == 127) {
        line_.push_back(' ');
      } else {
        line_.push_back(c);
      }
    }
    line_.push_back(Quote);
    return *this;
  }
  std::string Done() const { return line_ + std::string(CrLf); }

 private:
  std::string line_;
};

// The line ProcessLog writes.
enum class LogKind : int {
  kTransaction = 1,  // to the transaction log, when LogOption selects it
  kLogOff = 2,       // to the visitor log, whatever LogOption says
};

// Appends one line about the visitor of slot `CurrentUser` in forum
// `Forum_ID`; a transaction line describes the connection of serving socket
// `Index`, which a log-off line does not read. A log-off line's seconds are
// those his last request lies beyond `limit`, the limit that logged him off
// (IdleLimit when it is negative; 0 for the operator's log-off), and never
// fewer than 0.
// Each log is kept open between lines (StatsState::TransactionLog,
// StatsState::VisitorLog) and opened again, creating it, when it was deleted or
// moved meanwhile.
void ProcessLog(StatsState& st, int Forum_ID, int CurrentUser, int Index,
                LogKind LogType, int64_t limit = -1);
// The same for a request read already: `peer` is its socket's own peer
// value, `address` the visitor's address (net/remote_host.h RequestFrom).
void ProcessLog(StatsState& st, int Forum_ID, int CurrentUser, const std::string& peer,
                const std::string& address, LogKind LogType, int64_t limit = -1);

// Appends to the transaction log, when LogOption selects it, the line of a
// visitor's message that the rules refused: the date-time, "REFUSED", the
// rule ("TOO FAST", "REPEAT", "RELOAD", "WORD" or "LINKS"), the visitor's
// address (the third field of a transaction line), the forum and his name.
// Any failure writes nothing.
void LogRefusal(StatsState& st, int Forum_ID, int CurrentUser, int Index, Refusal kind);
// The same with the visitor's address as the request read it.
void LogRefusal(StatsState& st, int Forum_ID, int CurrentUser, const std::string& address, Refusal kind);

// Lines not written are told at most this often.
inline constexpr uint32_t kLogFailuresEveryMs = 60000;

// Appends `line` to the log `file` held open in `log`; a line that cannot
// be written is counted (StatsState::LogFailed) and dropped.
bool AppendLogLine(StatsState& st, AppendFile& log, const char* file, std::string_view line);
// For the sweep: when lines were dropped since the last telling, and that
// lies a minute back (or none came before), one line in the diagnostic log
// and to the host says how many, which file and why.
void TellLogFailures(StatsState& st);
// The figure for the console: empty while every line was written.
std::string LogFailuresText(const StatsState& st);

// Closes the logs that the logging choice no longer writes, so that the
// server holds no file it does not use; called when the choice changes.
void CloseUnusedLogs(StatsState& st);

}  // namespace pvx
