#include "http/response.h"

#include <exception>
#include <utility>

#include "net/pool.h"
#include "server/datetime.h"
#include "server/diagnostics.h"
#include "server/page_keys.h"
#include "server/text.h"

namespace pvx {

std::string ResponseHead(State& st, size_t pageBytes) {
  std::string response;
  response.reserve(st.ResponseHeader.size() + 96);
  response += st.ResponseHeader;
  if (const std::string policy = ContentSecurityPolicy(st); !policy.empty()) {
    response += "Content-Security-Policy: ";
    response += policy;
    response += CrLf;
  }
  response += "Date: ";
  response += FormatDateTime(st.host->Now(), "ddd dd mmm yyyy hh:nn:ss");
  response += st.GmtSuffix;
  response += CrLf;
  response += "Content-Length: ";
  response += std::to_string(pageBytes);
  response += CrLf;
  response += CrLf;
  return response;
}

void SendTheData(State& st, std::string page, int index) {
  try {
    const size_t bytes = page.size();
    std::string head = ResponseHead(st, bytes);
    if (st.TCPIP->State(index) == kConnected) st.TCPIP->SendBoth(index, std::move(head), std::move(page));
    st.TotalBytesSent += double(bytes);
    st.IntervalBytesSent += int64_t(bytes);
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kSendTheData, e.what());
    KillConnection(st, index);
  }
  LetEventsRun(st);
}

}  // namespace pvx
