// The transaction log and the visitor log.
#pragma once

#include "server/state.h"

namespace pvx {

inline constexpr const char* kFullLogName = "PalaverixFull.LOG";
inline constexpr const char* kUsersLogName = "PalaverixUsers.LOG";

void ProcessLog(State& st, int Forum_ID, int CurrentUser, int Index,
                int LogType);

}  // namespace pvx
