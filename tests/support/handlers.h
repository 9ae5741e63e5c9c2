// The chat's handlers as request dispatch runs them on serving socket
// `index` of a test's server: the request read from the socket as it
// stands (its text, where it came from, the body given), the answer sent
// by dispatch.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "chat/login.h"
#include "chat/request.h"
#include "chat/request_handler.h"
#include "chat/state.h"
#include "http/dispatch.h"
#include "net/remote_host.h"

namespace pvx::test {

// The request on `index` with `body`, read as dispatch reads it.
inline Request RequestOn(State& st, int index, std::string body = {}) {
  Request request;
  request.from = ReadRequestFrom(st, index);
  if (index >= 0 && size_t(index) < st.SocketBuffer.size()) request.text = st.SocketBuffer[size_t(index)];
  request.body = std::move(body);
  return request;
}

// POST "/USERLOGIN.X" with `body`.
inline void UserLoginRequest(State& st, const std::string& body, int index) {
  SendAnswer(st, index, UserLogin(st, RequestOn(st, index, body)));
}

// A chat page's body (filtered; `arrived` as it arrived, when there is one).
inline void RequestHandler(State& st, const std::string& body, int index, std::string_view arrived = {}) {
  const Request request = RequestOn(st, index, body);
  SendAnswer(st, index, pvx::RequestHandler(st, body, request, arrived));
}

// A switch's refusal answered; the body it composed, for RequestHandler.
inline std::string AnswerSwitch(State& st, const SwitchResult& result, int index) {
  SendAnswer(st, index, pvx::AnswerSwitch(st, result, RequestOn(st, index)));
  return result.body;
}

}  // namespace pvx::test
