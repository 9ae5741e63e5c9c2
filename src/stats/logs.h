// The transaction log and the visitor log.
#pragma once

#include "server/state.h"

namespace pvx {

inline constexpr const char* kFullLogName = "PalaverixFull.LOG";
inline constexpr const char* kUsersLogName = "PalaverixUsers.LOG";

// The line ProcessLog writes.
enum class LogKind : int {
  kTransaction = 1,  // to the transaction log, when LogOption selects it
  kLogOff = 2,       // to the visitor log, whatever LogOption says
};

// Appends one line about the visitor of slot `CurrentUser` in forum
// `Forum_ID`; a transaction line describes the connection of serving socket
// `Index`, which a log-off line does not read.
// Each log is kept open between lines (State::TransactionLog,
// State::VisitorLog) and opened again, creating it, when it was deleted or
// moved meanwhile.
void ProcessLog(State& st, int Forum_ID, int CurrentUser, int Index,
                LogKind LogType);

// Appends to the transaction log, when LogOption selects it, the line of a
// visitor's message that the rules refused: the date-time, "REFUSED", the
// rule ("TOO FAST", "REPEAT", "RELOAD", "WORD" or "LINKS"), the visitor's
// address (the third field of a transaction line), the forum and his name.
// Any failure writes nothing.
void LogRefusal(State& st, int Forum_ID, int CurrentUser, int Index, Refusal kind);

// Closes the logs that the logging choice no longer writes, so that the
// server holds no file it does not use; called when the choice changes.
void CloseUnusedLogs(State& st);

}  // namespace pvx
