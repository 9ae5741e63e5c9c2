/*
 * Turns a trapped error into a block of text at the end of DebugStatus. AppendDiagnostic first
 * asks CommonHeading whether the trap has the shared layout; if so, CommonBlock writes the block
 * and the call ends, otherwise a switch writes the trap's own lines. Text is only appended here,
 * so the blocks stand in the order of the calls.
 */
#include "core/diagnostics.h"

#include <string>

#include "base/text.h"

namespace pvx {

namespace {

constexpr std::string_view kRule = "-------------------";  // 19 hyphens

// The common block: heading, error, command, response header, rule.
void CommonBlock(CoreState& st, std::string_view heading, std::string_view error, std::string_view command) {
  std::string& d = st.DebugStatus;
  d.append(heading).append(CrLf);
  d.append("-----Error=").append(error).append(CrLf);
  d.append("Command=").append(command).append(CrLf);
  // ResponseHeader as InitializeCore builds it already ends in CR LF, so the one added here leaves
  // an empty line before the rule.
  d.append("Header=").append(st.ResponseHeader).append(CrLf);
  d.append(kRule).append(CrLf);
}

// The heading of a trap whose block has the common layout; empty for the
// others.
std::string_view CommonHeading(Trap where) {
  switch (where) {
    case Trap::kKillConnection: return "Error in KillConnection!";
    case Trap::kClearSockets: return "Error in ClearSockets! ";
    case Trap::kSendTheData: return "Error in SendTheData!";
    case Trap::kProcessGetRequest: return "Error in ProcessGetRequest!";
    case Trap::kSwitchForums: return "Error in SwitchForums! ";
    case Trap::kAddForumMessage: return "Error in AddForumMessage! ";
    case Trap::kFindPrivateCodes: return "Error in FindPrivateCodes!";
    case Trap::kAssembleMessageWindow: return "Error in AssembleMessageWindow!";
    case Trap::kAssmblefullpage: return "Error in Assmblefullpage! ";
    // The empty view sends AppendDiagnostic on to its own switch.
    default: return {};
  }
}

}  // namespace

void AppendDiagnostic(CoreState& st, Trap where, std::string_view error, const DiagnosticFacts& facts) {
  // A trap that CommonHeading names never reaches the switch below, so a case for it there would
  // have no effect.
  if (const std::string_view heading = CommonHeading(where); !heading.empty()) {
    CommonBlock(st, heading, error, st.CommandLine);
    return;
  }
  std::string& d = st.DebugStatus;
  const std::string step = std::to_string(facts.step);
  switch (where) {
    case Trap::kProcessRequest:
      // The layout is the common one, but the heading carries the step and the command comes from
      // `facts`, not from st.CommandLine, so CommonHeading cannot serve this trap. Step 12 ends
      // the heading with "Line# 12".
      CommonBlock(st, "Error in Process Request! Error Code Line# " + step, error, facts.detail);
      break;
    case Trap::kRequestHandler:
      d.append("Error in RequestHandler! Error Code Line# ").append(step).append(CrLf);
      d.append("Error=").append(error).append(CrLf);
      d.append("CurrentUser=").append(std::to_string(facts.currentUser)).append(CrLf);
      d.append(kRule).append(CrLf);
      break;
    case Trap::kUserLogin:
      d.append("Error in UserLogin!-----Error=").append(error).append(CrLf);
      d.append("e=").append(step).append(CrLf);
      d.append(kRule).append(CrLf);
      break;
    case Trap::kRemoveUnwantedCharacters:
      d.append("Error in RemoveUnwantedCharacters!-----Error=").append(error).append(CrLf);
      d.append("TempString=").append(facts.detail).append(CrLf);
      d.append("Error Line e= ").append(step).append(CrLf);
      d.append(kRule).append(CrLf);
      break;
    case Trap::kCreateForumUsersList:
      d.append("Error in CreateForumUsersList! -Error=").append(error).append(CrLf);
      d.append("e=").append(step).append("Name=").append(facts.detail).append(CrLf);
      d.append(kRule).append(CrLf);
      break;
    case Trap::kIndexCountTimer:
      d.append("Error in IndexCountTimer-").append(error).append(CrLf);
      d.append("e= ").append(step).append(CrLf);
      d.append("----------").append(CrLf);
      break;
    case Trap::kSendComplete:
      d.append("Error in TCPIPSendComplete-").append(error).append(CrLf);
      d.append("-------").append(CrLf);
      break;
    case Trap::kUpdateStatistics:
      // This block is a single line: it leaves out `error`, and no rule closes it.
      d.append("Update Error! ").append(step).append(CrLf);
      break;
    default:
      break;
  }
}

}  // namespace pvx
