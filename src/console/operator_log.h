// PalaverixOperator.LOG in the working directory: one line for every
// action taken in the operator's console, in the form of the other logs
// (stats/logs.h), and its last lines for the console's Log page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "chat/state.h"

namespace pvx {

inline constexpr const char* kOperatorLogName = "PalaverixOperator.LOG";
inline constexpr size_t kOperatorLogShown = 200;

// Appends the line: the date-time, the operator's address, what was done,
// to whom (a forum, a visitor, an address, a setting; may be empty) and a
// detail. `log` is kept open between lines. A failure writes nothing and
// disturbs nothing. No caller passes a password or its hash.
void LogOperatorAction(State& st, AppendFile& log, std::string_view address, std::string_view action,
                       std::string_view whom, std::string_view detail = {});

// The last `count` lines of the log, oldest first, each read back into its
// fields; empty when there is no log.
std::vector<std::vector<std::string>> LastOperatorLogLines(size_t count = kOperatorLogShown);

// One line of a log in the form LogLine writes, read back into its fields.
std::vector<std::string> ReadLogFields(std::string_view line);

}  // namespace pvx
