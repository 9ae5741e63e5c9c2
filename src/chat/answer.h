// What a handler answers its request with. The handlers decide and build
// the page; request dispatch (http/dispatch.h) sends it, closes the
// connection or leaves it held, in one place.
#pragma once

#include <string>
#include <utility>

#include "core/socket_layer.h"

namespace pvx {

struct Answer {
  enum class Kind {
    kNone,   // no answer: the connection stays until the sweep cuts it
    kPage,   // the response: `page` (or `pieces`), behind its head
    kClose,  // the connection is closed unanswered
    kHold,   // the request waits, held outside the pool (http/waits.h)
  };
  Kind kind = Kind::kNone;
  std::string page;
  // When not empty, the page is these pieces, sent as they are, never
  // joined; `page` is then empty.
  Pieces pieces;
  // Header lines for the head built in front of the page, each ending in
  // CR LF.
  std::string lines;
  // A head built whole, sent as it is in place of the one built here.
  std::string head;

  static Answer Page(std::string page, std::string lines = {}) {
    Answer a;
    a.kind = Kind::kPage;
    a.page = std::move(page);
    a.lines = std::move(lines);
    return a;
  }
  static Answer PagePieces(Pieces pieces, std::string lines = {}) {
    Answer a;
    a.kind = Kind::kPage;
    a.pieces = std::move(pieces);
    a.lines = std::move(lines);
    return a;
  }
  static Answer Response(std::string head, std::string page) {
    Answer a;
    a.kind = Kind::kPage;
    a.head = std::move(head);
    a.page = std::move(page);
    return a;
  }
  static Answer Close() {
    Answer a;
    a.kind = Kind::kClose;
    return a;
  }
  static Answer Hold() {
    Answer a;
    a.kind = Kind::kHold;
    return a;
  }
};

}  // namespace pvx
