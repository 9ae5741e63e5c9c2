/*
 * Composes the header of a response and hands it, with the page, to a serving socket. SendTheData
 * and SendThePieces derive the header from the page's size, while SendResponse takes one already
 * built. The sending itself goes through SendGuarded, which skips a socket no longer connected and
 * turns an exception into a diagnostic and a killed connection. Events run before a send returns,
 * so the socket may have changed hands by then.
 */
#include "http/response.h"

#include <exception>
#include <utility>

#include "net/pool.h"
#include "base/datetime.h"
#include "core/diagnostics.h"
#include "core/page_keys.h"
#include "base/text.h"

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
  // This second CR LF is the blank line that ends the header: a 5-byte page gives "Content-Length:
  // 5", CR LF, CR LF.
  response += CrLf;
  return response;
}

void SendTheData(State& st, std::string page, int index, std::string_view extraLines) {
  std::string head;
  try {
    // Runs outside SendGuarded, so a failure here needs its own catch with the same steps.
    head = ResponseHead(st, page.size(), extraLines);
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kSendTheData, e.what());
    KillConnection(st, index);
    LetEventsRun(st);
    return;
  }
  SendResponse(st, std::move(head), std::move(page), index);
}

namespace {

// Hands a page of `bytes` to a socket that is still connected with `send`,
// counts it as sent, and lets events run; a failure is noted and ends the
// connection.
template <class Send>
void SendGuarded(State& st, int index, size_t bytes, Send send) {
  try {
    if (st.TCPIP->State(index) == kConnected) send();
    // Skipped when send throws, so a failed page is not counted.
    st.TotalBytesSent += double(bytes);
    st.IntervalBytesSent += int64_t(bytes);
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kSendTheData, e.what());
    KillConnection(st, index);
  }
  LetEventsRun(st);
}

}  // namespace

void SendThePieces(State& st, Pieces page, int index, std::string_view extraLines) {
  // Measured before the header is inserted, because Content-Length and the counters cover the page
  // alone.
  const size_t bytes = PiecesSize(page);
  SendGuarded(st, index, bytes, [&] {
    page.insert(page.begin(), Piece(ResponseHead(st, bytes, extraLines)));
    st.TCPIP->SendPieces(index, std::move(page));
  });
}

void SendResponse(State& st, std::string head, std::string page, int index) {
  // Read before the lambda moves the page away.
  const size_t bytes = page.size();
  SendGuarded(st, index, bytes, [&] {
    Pieces pieces;
    if (!head.empty()) pieces.emplace_back(std::move(head));
    if (!page.empty()) pieces.emplace_back(std::move(page));
    st.TCPIP->SendPieces(index, std::move(pieces));
  });
}

}  // namespace pvx
