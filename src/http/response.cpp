#include "http/response.h"

#include <exception>
#include <utility>

#include "net/pool.h"
#include "server/datetime.h"
#include "server/diagnostics.h"
#include "server/text.h"

namespace pvx {

std::string BuildResponse(State& st, const std::string& page) {
  std::string response;
  response.reserve(st.ResponseHeader.size() + 96 + page.size());
  response += st.ResponseHeader;
  response += "Date: ";
  response += FormatDateTime(st.host->Now(), "ddd dd mmm yyyy hh:nn:ss");
  response += st.GmtSuffix;
  response += CrLf;
  response += "Content-Length: ";
  response += std::to_string(page.size());
  response += CrLf;
  response += CrLf;
  response += page;
  return response;
}

void SendTheData(State& st, const std::string& page, int index) {
  try {
    std::string response = BuildResponse(st, page);
    if (st.TCPIP->State(index) == kConnected) st.TCPIP->Send(index, std::move(response));
    st.TotalBytesSent += double(page.size());
    st.IntervalBytesSent += int64_t(page.size());
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kSendTheData, e.what());
    KillConnection(st, index);
  }
  LetEventsRun(st);
}

}  // namespace pvx
