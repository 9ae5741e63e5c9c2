// What a chat procedure answers its request with. The procedures decide
// and build the page; the request handlers on top (http/post_handlers.h)
// send it or close the connection, in one place.
#pragma once

#include <string>
#include <utility>

namespace pvx {

struct Answer {
  enum class Kind {
    kNone,   // no answer: the connection stays until the sweep cuts it
    kPage,   // `page` is the response
    kClose,  // the connection is closed unanswered
  };
  Kind kind = Kind::kNone;
  std::string page;

  static Answer Page(std::string page) { return {Kind::kPage, std::move(page)}; }
  static Answer Close() { return {Kind::kClose, {}}; }
};

}  // namespace pvx
