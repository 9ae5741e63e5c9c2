// A signed-in operator's browser on a console answered in the test's own
// thread: it signs in with `password` and keeps the session's cookie and
// form token for every request after.
#pragma once

#include <stdexcept>
#include <string>

#include "console/console.h"
#include "support/console_answer.h"

namespace pvx::test {

// The text after the first `before` in `text` up to `end`; empty when
// `before` is not there.
inline std::string Between(const std::string& text, const std::string& before, char end) {
  const size_t at = text.find(before);
  if (at == std::string::npos) return {};
  const size_t from = at + before.size();
  return text.substr(from, text.find(end, from) - from);
}

class ConsoleBrowser {
 public:
  ConsoleBrowser(Console& console, const std::string& password) : console_(console) {
    const ConsoleResponse form = Send("GET", "/operator/", {});
    const ConsoleResponse answer = Send("POST", "/operator/signin", "csrf=" + Csrf(form.body) + "&password=" + password,
                                        std::string(kSignInCookie) + "=" + Cookie(form, kSignInCookie));
    cookie_ = std::string(kSessionCookie) + "=" + Cookie(answer, kSessionCookie);
    csrf_ = Csrf(Get("/operator/"));
    if (csrf_.empty()) throw std::runtime_error("not signed in");
  }
  std::string Get(const std::string& path) { return Send("GET", path, {}, cookie_).body; }
  ConsoleResponse Post(const std::string& path, const std::string& fields) {
    return Send("POST", path, fields + "&csrf=" + csrf_, cookie_);
  }

 private:
  ConsoleResponse Send(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& cookie = {}) {
    ConsoleRequest r;
    r.method = method;
    r.path = path;
    r.body = body;
    r.cookie = cookie;
    r.peer = "127.0.0.1";
    return AnswerOf(console_, r);
  }
  static std::string Cookie(const ConsoleResponse& r, const std::string& name) {
    for (const std::string& c : r.setCookies) {
      if (c.rfind(name + "=", 0) == 0) return c.substr(name.size() + 1, c.find(';') - name.size() - 1);
    }
    return {};
  }
  static std::string Csrf(const std::string& page) { return Between(page, "name=\"csrf\" value=\"", '"'); }

  Console& console_;
  std::string cookie_;
  std::string csrf_;
};

}  // namespace pvx::test
