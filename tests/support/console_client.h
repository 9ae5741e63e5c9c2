// The operator's console of a LiveServer, signed in as its operator: for a
// test that changes a setting while the server runs, as an operator does.
#pragma once

#include <string>

#include "support/live_server.h"

namespace pvx::test {

// The value of cookie `name` that `response` sets; empty when it sets none.
std::string CookieSet(const std::string& response, const std::string& name);
// The CSRF token of the first form of `page`; empty when it has none.
std::string CsrfIn(const std::string& page);

class ConsoleClient {
 public:
  // Waits a bounded while for the console's line on the server's standard
  // output, then signs in on `consolePort` with `password`; ok() tells
  // whether that worked, and error() what went wrong.
  ConsoleClient(const LiveServer& server, int consolePort, const std::string& password);

  bool ok() const { return !session_.empty(); }
  const std::string& error() const { return error_; }
  // Sets the window's setting `key` (such as "IdleLimit") to `value` through
  // the console's settings form; the body of the page that answers.
  std::string SetSetting(const std::string& key, const std::string& value);
  // Posts the form fields `fields` (already encoded, "a=1&b=2") to `path`
  // with the token of the page `page`; the whole response.
  std::string Submit(const std::string& page, const std::string& path, const std::string& fields);
  // The body of page `path` as the signed-in operator reads it.
  std::string Page(const std::string& path) const { return BodyOf(Get(path, "pvx_session=" + session_)); }

 private:
  std::string Get(const std::string& path, const std::string& cookie) const;
  std::string Post(const std::string& path, const std::string& body, const std::string& cookie) const;

  int port_;
  std::string session_;
  std::string error_;
};

}  // namespace pvx::test
