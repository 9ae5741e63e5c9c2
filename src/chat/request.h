// A request as dispatch read it, once: where it came from, what it asks
// and its body. The chat's handlers take it and return an Answer; they
// never look at the socket themselves.
#pragma once

#include <string>

#include "net/remote_host.h"

namespace pvx {

struct Request {
  RequestFrom from;       // socket, connection number, peer and addresses
  std::string text;       // the request as it arrived (its header block: the browser)
  std::string method;     // "GET", "POST", ...
  std::string path;       // upper-cased; a POST's only
  std::string body;       // through the filter
  std::string arrived;    // the body as it arrived, before the filter
};

}  // namespace pvx
