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

void ProcessLog(State& st, int Forum_ID, int CurrentUser, int Index,
                int LogType);

}  // namespace pvx
