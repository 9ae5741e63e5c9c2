#include "http/dispatch.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "chat/filter.h"
#include "chat/login.h"
#include "chat/moderation.h"
#include "chat/request.h"
#include "chat/request_handler.h"
#include "http/get_pages.h"
#include "http/waits.h"
#include "http/response.h"
#include "net/pool.h"
#include "core/diagnostics.h"
#include "core/limits.h"
#include "base/http_request.h"
#include "base/text.h"

namespace pvx {

namespace {

struct DispatchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Counts a handler as running on the socket for as long as it lives, so
// that the socket is not handed to a new connection meanwhile.
class HandlerGuard {
 public:
  HandlerGuard(State& st, int index)
      : st_(st), index_(index) {
    ++st_.SocketHandlers.at(size_t(index_));
  }
  ~HandlerGuard() {
    if (size_t(index_) < st_.SocketHandlers.size() && st_.SocketHandlers[size_t(index_)] > 0) {
      --st_.SocketHandlers[size_t(index_)];
    }
    if (!st_.WaitingRequests.empty()) {
      State& st = st_;
      st_.host->Defer([&st] { AcceptWaitingRequests(st); });
    }
  }
  HandlerGuard(const HandlerGuard&) = delete;
  HandlerGuard& operator=(const HandlerGuard&) = delete;

 private:
  State& st_;
  int index_;
};

// The answer to `request` from the handler of its method and path, which
// a POST's request line names. A handler may let events run.
Answer Route(State& st, Request& request, int& step) {
  if (request.method == "GET") {
    step = 5;
    if (std::string head, script; LiveScriptResponse(st, request.text, head, script)) {
      ++st.Requests.script;
      return Answer::Response(std::move(head), std::move(script));
    }
    ++st.Requests.page;
    return Answer::Page(ProcessGetRequest(st, request.text));
  }
  if (request.method != "POST") {
    ++st.Requests.other;
    return {};
  }
  step = 51;
  const std::string& text = request.text;
  RequestLine line;
  if (!SplitRequestLine(text, line)) throw DispatchError(kInvalidCallError);
  request.path = AsciiUpper(line.target);
  if (request.path == "/USERLOGIN.X") {
    step = 52;
    ++st.Requests.login;
    return UserLogin(st, request);
  }
  if (request.path == "/SWITCHFORUM.X") {
    step = 53;
    ++st.Requests.change;
    // Closed while the body went through the filter: nothing to answer.
    if (st.TCPIP->State(request.from.index) == kClosed) return {};
    return SwitchForumRequest(st, request);
  }
  if (request.path == "/FORUM.X") {
    ++st.Requests.forum;
    return RequestHandler(st, request.body, request, request.arrived);
  }
  if (request.path == "/PALAVERIX/WAIT") {
    ++st.Requests.wait;
    return WaitRequest(st, request);
  }
  ++st.Requests.other;
  return {};
}

}  // namespace

void SendAnswer(State& st, int index, Answer answer) {
  switch (answer.kind) {
    case Answer::Kind::kPage:
      break;
    case Answer::Kind::kClose:
      KillConnection(st, index);
      return;
    case Answer::Kind::kNone:
    case Answer::Kind::kHold:
      return;
  }
  if (!answer.head.empty()) {
    SendResponse(st, std::move(answer.head), std::move(answer.page), index);
  } else if (!answer.pieces.empty()) {
    SendThePieces(st, std::move(answer.pieces), index, answer.lines);
  } else {
    SendTheData(st, std::move(answer.page), index, answer.lines);
  }
}

void ProcessRequest(State& st, int index) {
  if (index < 1 || size_t(index) >= st.SocketBuffer.size()) return;
  HandlerGuard guard(st, index);
  Request request;
  // Where it came from is read before events run: the socket may close.
  request.from = ReadRequestFrom(st, index);
  int step = 0;
  try {
    if (!LetEventsRun(st)) return;
    step = 3;
    if (size_t(index) >= st.SocketBuffer.size()) return;
    request.text = st.SocketBuffer[size_t(index)];
    if (request.text.empty()) return;  // closed while events ran
    // A banned address gets the page that says so, whatever it asked.
    if (AddressBanned(st, request.from.address)) {
      ++st.Requests.banned;
      SendAnswer(st, index, Answer::Page(BannedPage(st)));
      return;
    }
    const std::string& text = request.text;
    if (text.size() < 4) {
      request.method = "GET";
    } else {
      const size_t space = text.find(' ');
      if (space == std::string::npos) throw DispatchError(kInvalidCallError);
      request.method = text.substr(0, space);
    }

    step = 4;
    const size_t blank = text.find("\r\n\r\n");
    // The body as it arrived stays for the forum password, which the
    // filter's tag stage and a typed "&" must not change.
    if (blank != std::string::npos) request.arrived = text.substr(blank + 4);
    step = 44;
    const uint64_t generation = st.Generation;
    request.body = RemoveUnwantedCharacters(
        st, request.arrived, FilterModeOf(st.live.FilterAllHTML), st.live.NoFilterIMG != CheckState::kUnchecked,
        st.live.NoFilterFONT != CheckState::kUnchecked);
    // The filter lets events run: a restart meanwhile closed this connection.
    if (st.Generation != generation) return;

    SendAnswer(st, index, Route(st, request, step));
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kProcessRequest, e.what(), {step, request.method});
    KillConnection(st, index);
  }
}

}  // namespace pvx
