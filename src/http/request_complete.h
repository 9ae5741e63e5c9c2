// When the text arriving on a connection is a complete HTTP request, and
// what happens to it then: the HTTP side of the socket pool.
#pragma once

#include <any>
#include <string>
#include <string_view>

#include "net/pool.h"
#include "chat/state.h"

namespace pvx {

// The request is complete when it holds more than three characters and
// either starts with "GET" and has its first line end, or carries a
// positive Content-Length (the five characters from the second one after
// its colon, in any letter case) and at least that many characters after
// its first blank line. The test is found incrementally: a client sending
// a byte at a time costs no more than its length. A complete request goes
// to ProcessRequest.
//
// Whether the peer has sent all of its request is judged apart, on the
// full Content-Length and on a header block ended by CR LF CR LF or by two
// bare line feeds, so that its connection can be closed without draining.
//
// The pool hands it only its own part of the tables: the receiver keeps
// the whole State, which must outlive it, for the handlers.
class HttpReceiver final : public RequestReceiver {
 public:
  explicit HttpReceiver(State& st) : st_(st) {}
  bool RequestComplete(const std::string& text, std::any& context) const override;
  bool RequestWhole(const std::string& request, std::any& context) const override;
  bool LateDataWhole(const std::string& request, std::string_view late,
                     std::any& context) const override;
  void OnRequest(PoolState& pool, int index) const override;

 private:
  State& st_;
};

}  // namespace pvx
