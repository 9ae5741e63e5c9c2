/*
 * Checks the text AppendDiagnostic adds to the state's DebugStatus for each trap in a table. The
 * block is built from the trap, the error text, the facts passed by the caller and, for many
 * traps, the command line and response header held in the state. Each row gets a new State with
 * the same known values, so a difference in the result comes from the trap and its facts alone.
 */
#include "core/diagnostics.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fakes.h"

namespace pvx {
namespace {

// Every block as the diagnostic log shows it, byte for byte: the operator
// and the tests of each procedure read these texts.
TEST(AppendDiagnostic, EveryTrapWritesItsBlock) {
  // ResponseHeader already ends in CR LF and the block adds another, which makes the empty line
  // before the dashes.
  const std::string common = "-----Error=Boom\r\nCommand=-x\r\nHeader=HTTP/1.0 200 OK\r\n\r\n-------------------\r\n";
  struct Case {
    Trap where;
    DiagnosticFacts facts;
    std::string block;
  };
  const Case cases[] = {
      {Trap::kKillConnection, {}, "Error in KillConnection!\r\n" + common},
      {Trap::kClearSockets, {}, "Error in ClearSockets! \r\n" + common},
      {Trap::kSendTheData, {}, "Error in SendTheData!\r\n" + common},
      {Trap::kProcessGetRequest, {}, "Error in ProcessGetRequest!\r\n" + common},
      {Trap::kSwitchForums, {}, "Error in SwitchForums! \r\n" + common},
      {Trap::kAddForumMessage, {}, "Error in AddForumMessage! \r\n" + common},
      {Trap::kFindPrivateCodes, {}, "Error in FindPrivateCodes!\r\n" + common},
      {Trap::kAssembleMessageWindow, {}, "Error in AssembleMessageWindow!\r\n" + common},
      {Trap::kAssmblefullpage, {}, "Error in Assmblefullpage! \r\n" + common},
      // Dispatch shows the request's method where the others show the command line.
      {Trap::kProcessRequest, {44, "POST"},
       "Error in Process Request! Error Code Line# 44\r\n-----Error=Boom\r\nCommand=POST\r\n"
       "Header=HTTP/1.0 200 OK\r\n\r\n-------------------\r\n"},
      {Trap::kRequestHandler, {12, {}, 7},
       "Error in RequestHandler! Error Code Line# 12\r\nError=Boom\r\nCurrentUser=7\r\n-------------------\r\n"},
      {Trap::kUserLogin, {4}, "Error in UserLogin!-----Error=Boom\r\ne=4\r\n-------------------\r\n"},
      {Trap::kRemoveUnwantedCharacters, {11, "ab%4"},
       "Error in RemoveUnwantedCharacters!-----Error=Boom\r\nTempString=ab%4\r\nError Line e= 11\r\n"
       "-------------------\r\n"},
      {Trap::kCreateForumUsersList, {9, "Ann"},
       "Error in CreateForumUsersList! -Error=Boom\r\ne=9Name=Ann\r\n-------------------\r\n"},
      {Trap::kIndexCountTimer, {13}, "Error in IndexCountTimer-Boom\r\ne= 13\r\n----------\r\n"},
      {Trap::kSendComplete, {}, "Error in TCPIPSendComplete-Boom\r\n-------\r\n"},
      {Trap::kUpdateStatistics, {5}, "Update Error! 5\r\n"},
  };
  test::FakeHost host;
  test::FakeSocketLayer sockets;
  for (const Case& c : cases) {
    State st(host, sockets);
    st.CommandLine = "-x";
    st.ResponseHeader = "HTTP/1.0 200 OK\r\n";
    // Text already in the log must survive: the expected result is this line followed by the
    // block, so replacing the log instead of appending would fail.
    st.DebugStatus = "before\r\n";
    AppendDiagnostic(st, c.where, "Boom", c.facts);
    EXPECT_EQ(st.DebugStatus, "before\r\n" + c.block) << "trap " << int(c.where);
  }
}

}  // namespace
}  // namespace pvx
