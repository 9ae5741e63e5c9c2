// The transaction log and the visitor log.
#pragma once

#include "server/state.h"

namespace pvx {

inline constexpr const char* kFullLogName = "PalaverixFull.LOG";
inline constexpr const char* kUsersLogName = "PalaverixUsers.LOG";

// Appends one line to its log: LogType 1 a transaction line (only while
// every transaction is logged), 2 a visitor's log-off line. Each log is kept
// open between lines (State::TransactionLog, State::VisitorLog) and opened
// again, creating it, when it was deleted or moved meanwhile.
void ProcessLog(State& st, int Forum_ID, int CurrentUser, int Index,
                int LogType);

// Closes the logs that the logging choice no longer writes, so that the
// server holds no file it does not use; called when the choice changes.
void CloseUnusedLogs(State& st);

}  // namespace pvx
