#include "http/response.h"

#include <exception>
#include <utility>

#include "net/pool.h"
#include "server/datetime.h"
#include "server/diagnostics.h"
#include "server/page_keys.h"
#include "server/text.h"

namespace pvx {

std::string DateLine(State& st) {
  std::string line = "Date: ";
  line += FormatDateTime(st.host->Now(), "ddd dd mmm yyyy hh:nn:ss");
  line += st.GmtSuffix;
  line += CrLf;
  return line;
}

std::string ResponseHead(State& st, size_t pageBytes, std::string_view extraLines) {
  std::string response;
  response.reserve(st.ResponseHeader.size() + 256);
  response += st.ResponseHeader;
  if (const std::string policy = ContentSecurityPolicy(st); !policy.empty()) {
    response += "Content-Security-Policy: ";
    response += policy;
    response += CrLf;
  }
  response += extraLines;
  response += DateLine(st);
  response += "Content-Length: ";
  response += std::to_string(pageBytes);
  response += CrLf;
  response += CrLf;
  return response;
}

void SendTheData(State& st, std::string page, int index, std::string_view extraLines) {
  std::string head;
  try {
    head = ResponseHead(st, page.size(), extraLines);
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kSendTheData, e.what());
    KillConnection(st, index);
    LetEventsRun(st);
    return;
  }
  SendResponse(st, std::move(head), std::move(page), index);
}

void SendThePieces(State& st, Pieces page, int index, std::string_view extraLines) {
  const size_t bytes = PiecesSize(page);
  try {
    std::string head = ResponseHead(st, bytes, extraLines);
    if (st.TCPIP->State(index) == kConnected) {
      page.insert(page.begin(), Piece(std::move(head)));
      st.TCPIP->SendPieces(index, std::move(page));
    }
    st.TotalBytesSent += double(bytes);
    st.IntervalBytesSent += int64_t(bytes);
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kSendTheData, e.what());
    KillConnection(st, index);
  }
  LetEventsRun(st);
}

void SendResponse(State& st, std::string head, std::string page, int index) {
  try {
    const size_t bytes = page.size();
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
