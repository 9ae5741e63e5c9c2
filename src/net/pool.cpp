#include "net/pool.h"

#include <exception>
#include <stdexcept>
#include <random>

#include "http/dispatch.h"
#include "server/text.h"

namespace pvx {

namespace {

constexpr uint32_t kStaleMs = kConnectionLifeMs;

bool Serving(const State& st, int index) {
  return index >= 1 && index <= st.SocketCount && st.TCPIP &&
         index <= st.TCPIP->Count() && size_t(index) < st.SocketBuffer.size();
}

// A socket can take a new connection when it is closed and no handler of
// its previous connection is still running.
bool Free(const State& st, int index) {
  return st.TCPIP->State(index) == kClosed &&
         (size_t(index) >= st.SocketHandlers.size() || st.SocketHandlers[size_t(index)] == 0);
}

int RandomStartIndex(const State& st) {
  static std::minstd_rand generator{std::random_device{}()};
  const double rnd = std::uniform_real_distribution<double>(0.0, 1.0)(generator);
  const int64_t i = RoundEven(rnd * double(st.SocketCount - 2) + 1);
  return i < 1 ? 1 : i > st.SocketCount ? st.SocketCount : int(i);
}

// One pass over the pool from a pseudo-random start; 0 when no socket is
// free. Broken sockets met on the way are closed for the next pass.
int FindFreeSocket(State& st) {
  int i = RandomStartIndex(st);
  for (int seen = 0; seen < st.SocketCount; ++seen) {
    if (Serving(st, i)) {
      const int state = st.TCPIP->State(i);
      if (state == kError || state == kClosing) KillConnection(st, i);
      else if (Free(st, i)) return i;
    }
    if (++i > st.SocketCount) i = 1;
  }
  return 0;
}

void AcceptOn(State& st, int index, intptr_t requestId) {
  st.TCPIP->Accept(index, requestId);
  st.SocketBuffer[size_t(index)].clear();
  st.SocketDispatched[size_t(index)] = false;
  st.SocketScans[size_t(index)] = SocketScan{};
  st.SocketStartTime[size_t(index)] = st.host->TickMs();
  ++st.IntervalConnections;
  ++st.TotalConnections;
}

// Case-insensitive search for a lower-case needle from `from`; npos when
// absent.
size_t FindNoCase(std::string_view text, std::string_view lowerNeedle, size_t from) {
  if (lowerNeedle.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + lowerNeedle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < lowerNeedle.size()) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != lowerNeedle[k]) break;
      ++k;
    }
    if (k == lowerNeedle.size()) return i;
  }
  return std::string_view::npos;
}

constexpr std::string_view kLengthHeader = "content-length:";
constexpr std::string_view kBlankLine = "\r\n\r\n";

// The completeness test over the whole buffer, found incrementally: the
// first "content-length:" and the first blank line are looked for only in
// what arrived since the last test (and the few characters before it that
// could start one), so a client sending a byte at a time costs no more
// than its length.
bool RequestComplete(const std::string& b, SocketScan& scan) {
  if (b.size() <= 3) return false;
  // A GET goes as soon as its request line is in.
  if (b.compare(0, 3, "GET") == 0) return b.find('\n') != std::string::npos;
  const size_t from = scan.scanned;
  scan.scanned = b.size();
  if (scan.lengthAt == std::string::npos) {
    const size_t back = std::min(from, kLengthHeader.size() - 1);
    scan.lengthAt = FindNoCase(b, kLengthHeader, from - back);
  }
  if (scan.blankAt == std::string::npos) {
    const size_t back = std::min(from, kBlankLine.size() - 1);
    scan.blankAt = b.find(kBlankLine, from - back);
  }
  if (scan.lengthAt == std::string::npos || scan.blankAt == std::string::npos) return false;
  // Five characters from the second one after the colon.
  const size_t at = std::min(b.size(), scan.lengthAt + kLengthHeader.size() + 1);
  const double length = ReadLeadingDecimal(TrimSpaces(std::string_view(b).substr(at, 5)));
  if (!(length > 0)) return false;
  return double(b.size() - (scan.blankAt + kBlankLine.size())) >= length;
}

// Whether the peer has sent the whole of its request: the header block has
// ended, and the body is as long as Content-Length says (read in full here,
// whatever the dispatch test above made of it). An unreadable length never
// makes a request whole.
bool RequestWhole(std::string_view text) {
  const size_t crlf = text.find(kBlankLine);
  const size_t lf = text.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return false;
  const bool crlfFirst = lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf);
  const size_t headEnd = crlfFirst ? crlf + kBlankLine.size() : lf + 2;
  const std::string_view head = text.substr(0, headEnd);
  const size_t at = FindNoCase(head, "\ncontent-length:", 0);
  if (at == std::string_view::npos) return true;
  size_t i = at + 1 + kLengthHeader.size();
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  uint64_t length = 0;
  size_t digits = 0;
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9' && digits < 19; ++i, ++digits) {
    length = length * 10 + uint64_t(head[i] - '0');
  }
  if (digits == 0 || (i < head.size() && head[i] != '\r' && head[i] != '\n')) return false;
  return text.size() - headEnd >= length;
}

void MarkIfWhole(State& st, int index, std::string_view text) {
  SocketScan& scan = st.SocketScans[size_t(index)];
  if (!RequestWhole(text)) return;
  scan.whole = true;
  scan.late.clear();
  st.TCPIP->MarkRequestWhole(index);
}

}  // namespace

void OnConnectionRequest(State& st, intptr_t requestId) {
  st.host->SetLight(Light::LightRed);
  if (st.live.SHUTDOWN) {
    st.TCPIP->Reject(requestId);
  } else if (!st.WaitingRequests.empty()) {
    // Earlier requests go first.
    st.WaitingRequests.push_back(requestId);
    AcceptWaitingRequests(st);
  } else {
    try {
      const int index = FindFreeSocket(st);
      if (index > 0) {
        AcceptOn(st, index, requestId);
      } else {
        st.WaitingRequests.push_back(requestId);
        st.TCPIP->PauseAccepting(true);
      }
    } catch (const std::exception&) {
      st.TCPIP->Reject(requestId);
    }
  }
  st.host->SetLight(Light::Green);
}

void AcceptWaitingRequests(State& st) {
  while (!st.WaitingRequests.empty()) {
    if (st.live.SHUTDOWN) {
      st.TCPIP->Reject(st.WaitingRequests.front());
      st.WaitingRequests.pop_front();
      continue;
    }
    const int index = FindFreeSocket(st);
    if (index == 0) {
      st.TCPIP->PauseAccepting(true);
      return;
    }
    const intptr_t id = st.WaitingRequests.front();
    st.WaitingRequests.pop_front();
    AcceptOn(st, index, id);
  }
  st.TCPIP->PauseAccepting(false);
}

void OnDataArrival(State& st, int index) {
  if (!Serving(st, index)) return;
  try {
    std::string data = st.TCPIP->Receive(index);
    std::string& buffer = st.SocketBuffer[size_t(index)];
    SocketScan& scan = st.SocketScans[size_t(index)];
    // One request per connection: what follows a dispatched request is
    // not part of it, and only tells whether the peer is done sending.
    if (st.SocketDispatched[size_t(index)]) {
      if (!scan.whole && buffer.size() + scan.late.size() + data.size() <= kMaxRequestBytes) {
        scan.late += data;
        MarkIfWhole(st, index, buffer + scan.late);
      }
      return;
    }
    if (buffer.size() + data.size() > kMaxRequestBytes) {
      KillConnection(st, index);
      return;
    }
    buffer += data;
    if (!RequestComplete(buffer, scan)) return;
    st.SocketDispatched[size_t(index)] = true;
    MarkIfWhole(st, index, buffer);
  } catch (const std::exception&) {
    KillConnection(st, index);
    return;
  }
  ProcessRequest(st, index);
}

void OnPeerClose(State& st, int index) {
  if (Serving(st, index)) KillConnection(st, index);
}

void KillConnection(State& st, int index) {
  if (index == 0) return;
  try {
    if (!Serving(st, index)) throw std::out_of_range("Subscript out of range");
    st.SocketBuffer[size_t(index)].clear();
    st.SocketDispatched[size_t(index)] = false;
    st.SocketScans[size_t(index)] = SocketScan{};
    st.TCPIP->Close(index);
    if (!st.WaitingRequests.empty() && st.host) {
      st.host->Defer([&st] { AcceptWaitingRequests(st); });
    }
  } catch (const std::exception& e) {
    AppendDiagnostic(st, "Error in KillConnection!", e.what(), st.CommandLine);
  }
}

void ClearSockets(State& st) {
  try {
    const uint32_t now = st.host->TickMs();
    for (int i = 1; i <= st.SocketCount; ++i) {
      if (!Serving(st, i)) throw std::out_of_range("Subscript out of range");
      switch (st.TCPIP->State(i)) {
        case kListening:
        case kConnecting:
        case kConnected:
          if (TickSpan(st.SocketStartTime[size_t(i)], now) > kStaleMs) KillConnection(st, i);
          break;
        case kClosing:
        case kError:
          KillConnection(st, i);
          break;
        default:
          break;
      }
    }
  } catch (const std::exception& e) {
    AppendDiagnostic(st, "Error in ClearSockets! ", e.what(), st.CommandLine);
  }
  if (!st.WaitingRequests.empty()) AcceptWaitingRequests(st);
}

}  // namespace pvx
