/*
 * Talks to the console in hand-written HTTP/1.1: Get and Post compose a request, Exchange carries
 * it, and the response comes back as one text from which cookies and tokens are cut by searching.
 * The constructor signs in and keeps the session cookie, which the later calls send along.
 * SetSetting and Submit first fetch a page for its CSRF token, then post with it. A failed sign-in
 * leaves the session empty, so ok() must be checked before the other calls mean anything.
 */
#include "support/console_client.h"

#include <chrono>
#include <thread>

namespace pvx::test {

std::string CookieSet(const std::string& response, const std::string& name) {
  const std::string marker = "Set-Cookie: " + name + "=";
  const size_t at = response.find(marker);
  if (at == std::string::npos) return {};
  const size_t from = at + marker.size();
  // Without a ";" the search gives npos, and the oversized length makes substr take the rest of
  // the response.
  return response.substr(from, response.find(';', from) - from);
}

std::string CsrfIn(const std::string& page) {
  const std::string marker = "name=\"csrf\" value=\"";
  const size_t at = page.find(marker);
  // Takes a fixed 64 characters and does not look for the closing quote.
  return at == std::string::npos ? std::string() : page.substr(at + marker.size(), 64);
}

ConsoleClient::ConsoleClient(const LiveServer& server, int consolePort, const std::string& password)
    : port_(consolePort) {
  bool listening = false;
  // At most 300 waits of 20 ms, about 6 seconds; the port is not tried before the line is there.
  for (int i = 0; i < 300 && !listening; ++i) {
    listening = server.Output().find("operator's console on http://127.0.0.1:") != std::string::npos;
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!listening) {
    error_ = "no console line: " + server.Output();
    return;
  }
  const std::string form = Get("/operator/", "");
  // The cookie set along with the form goes back together with that form's token.
  const std::string signIn = CookieSet(form, "pvx_signin");
  const std::string answer = Post("/operator/signin", "csrf=" + CsrfIn(BodyOf(form)) + "&password=" + FormEncode(password),
                                  "pvx_signin=" + signIn);
  session_ = CookieSet(answer, "pvx_session");
  // The start of the answer, status line included, is enough to tell why no session came.
  if (session_.empty()) error_ = "the sign-in was refused: " + answer.substr(0, 300);
}

std::string ConsoleClient::SetSetting(const std::string& key, const std::string& value) {
  const std::string cookie = "pvx_session=" + session_;
  const std::string form = BodyOf(Get("/operator/settings", cookie));
  return BodyOf(Post("/operator/settings", "csrf=" + CsrfIn(form) + "&" + key + "=" + FormEncode(value), cookie));
}

std::string ConsoleClient::Submit(const std::string& page, const std::string& path, const std::string& fields) {
  const std::string cookie = "pvx_session=" + session_;
  const std::string form = BodyOf(Get(page, cookie));
  // `fields` goes out as it stands, unlike the value in SetSetting, which is encoded there.
  return Post(path, "csrf=" + CsrfIn(form) + "&" + fields, cookie);
}

std::string ConsoleClient::Get(const std::string& path, const std::string& cookie) const {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  return Exchange(port_, request + "\r\n");
}

std::string ConsoleClient::Post(const std::string& path, const std::string& body, const std::string& cookie) const {
  return Exchange(port_, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
}

}  // namespace pvx::test
