#include "http/dispatch.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "chat/filter.h"
#include "chat/moderation.h"
#include "http/get_pages.h"
#include "http/post_handlers.h"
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

}  // namespace

void ProcessRequest(State& st, int index) {
  if (index < 1 || size_t(index) >= st.SocketBuffer.size()) return;
  HandlerGuard guard(st, index);
  NoteRequestAddress(st, index);
  int step = 0;
  std::string method;
  try {
    if (!LetEventsRun(st)) return;
    step = 3;
    if (size_t(index) >= st.SocketBuffer.size()) return;
    const std::string request = st.SocketBuffer[size_t(index)];
    if (request.empty()) return;  // closed while events ran
    // A banned address gets the page that says so, whatever it asked.
    if (AddressBanned(st, VisitorAddress(st, index))) {
      ++st.Requests.banned;
      SendTheData(st, BannedPage(st), index);
      return;
    }
    if (request.size() < 4) {
      method = "GET";
    } else {
      const size_t space = request.find(' ');
      if (space == std::string::npos) throw DispatchError(kInvalidCallError);
      method = request.substr(0, space);
    }

    step = 4;
    const size_t blank = request.find("\r\n\r\n");
    // The body as it arrived stays for the forum password, which the
    // filter's tag stage and a typed "&" must not change.
    const std::string arrived = blank == std::string::npos ? std::string() : request.substr(blank + 4);
    step = 44;
    const uint64_t generation = st.Generation;
    const std::string body = RemoveUnwantedCharacters(
        st, arrived, FilterModeOf(st.live.FilterAllHTML), st.live.NoFilterIMG != CheckState::kUnchecked,
        st.live.NoFilterFONT != CheckState::kUnchecked);
    // The filter lets events run: a restart meanwhile closed this connection.
    if (st.Generation != generation) return;

    if (method == "GET") {
      step = 5;
      if (std::string head, script; LiveScriptResponse(st, request, head, script)) {
        ++st.Requests.script;
        SendResponse(st, std::move(head), std::move(script), index);
        return;
      }
      ++st.Requests.page;
      SendTheData(st, ProcessGetRequest(st, request), index);
      return;
    }
    if (method != "POST") {
      ++st.Requests.other;
      return;
    }

    step = 51;
    RequestLine line;
    if (!SplitRequestLine(request, line)) throw DispatchError(kInvalidCallError);
    const std::string path = AsciiUpper(line.target);
    if (path == "/USERLOGIN.X") {
      step = 52;
      ++st.Requests.login;
      UserLoginRequest(st, body, index);
    } else if (path == "/SWITCHFORUM.X") {
      step = 53;
      ++st.Requests.change;
      SwitchForumRequest(st, body, index);
    } else if (path == "/FORUM.X") {
      ++st.Requests.forum;
      RequestHandler(st, body, index, arrived);
    } else if (path == "/PALAVERIX/WAIT") {
      ++st.Requests.wait;
      WaitRequest(st, body, index);
    } else {
      ++st.Requests.other;
    }
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kProcessRequest, e.what(), {step, method});
    KillConnection(st, index);
  }
}

}  // namespace pvx
