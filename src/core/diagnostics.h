// The diagnostic log DebugStatus: the blocks that procedures append when
// they trap an error. Every heading and layout lives in diagnostics.cpp,
// so the log's texts stand in one place.
#pragma once

#include <string_view>

#include "core/state.h"

namespace pvx {

// The texts of the errors that procedures raise, after the runtime errors
// they stand for: they follow "Error=" in the blocks and reach the
// operator's notices.
inline constexpr const char* kInvalidCallError = "Invalid procedure call or argument";
inline constexpr const char* kTypeMismatchError = "Type mismatch";
inline constexpr const char* kSubscriptError = "Subscript out of range";
inline constexpr const char* kOverflowError = "Overflow";
inline constexpr const char* kPathAccessError = "Path/File access error";
inline constexpr const char* kBadPropertyError = "Invalid property value";

// The procedure that trapped the error; each has its own block.
enum class Trap : int {
  kKillConnection,
  kClearSockets,
  kSendTheData,
  kSendComplete,  // TCPIPSendComplete
  kProcessRequest,
  kProcessGetRequest,
  kRequestHandler,
  kUserLogin,
  kSwitchForums,
  kAddForumMessage,
  kFindPrivateCodes,
  kRemoveUnwantedCharacters,
  kAssembleMessageWindow,
  kAssmblefullpage,
  kCreateForumUsersList,
  kIndexCountTimer,
  kUpdateStatistics,  // one line per failed statistics step
};

// What a block shows beside the error text; each trap reads only what its
// block carries.
struct DiagnosticFacts {
  DiagnosticFacts() = default;
  DiagnosticFacts(int stepReached, std::string_view text = {}, int user = 0)
      : step(stepReached), detail(text), currentUser(user) {}

  int step = 0;  // the step the procedure had reached
  // "Command=" of request dispatch (its method), "TempString=" of the
  // filter (the text as far as it was worked), "Name=" of the
  // participants list (the name being shown).
  std::string_view detail;
  int currentUser = 0;  // "CurrentUser=" of the forum request handler
};

// Appends the block of `where` for `error` (the error's message text) to
// the end of DebugStatus. Blocks in the common layout carry the program's
// command line after "Command=" and ResponseHeader after "Header=".
void AppendDiagnostic(CoreState& st, Trap where, std::string_view error, const DiagnosticFacts& facts = {});

}  // namespace pvx
