/*
 * Implements the longer parts of the fakes: moving time, running deferred work, building a ready
 * State and posting forms. A post travels from Browsers::Post through Connect and OnDataArrival
 * into the engine, and its answer is read back from what the socket recorded as sent.
 */
#include "support/fakes.h"

#include <regex>

#include "net/pool.h"
#include "base/datetime.h"
#include "core/language.h"
#include "core/initialize.h"
#include "core/settings_file.h"

namespace pvx::test {

void FakeHost::Advance(int seconds) {
  now = FromCivilSeconds(CivilSeconds(now) + seconds);
  // Wall clock and tick move together, so ages measured by either agree; the unsigned tick wraps
  // past its 32-bit limit.
  tick += uint32_t(seconds) * 1000u;
}

void FakeHost::RunDeferred() {
  while (!deferred.empty()) {
    // The list is moved out first because a running function may defer another, which would
    // otherwise change the vector being walked. Such additions run in the next round.
    auto batch = std::move(deferred);
    deferred.clear();
    for (auto& fn : batch) fn();
  }
}

std::string FakeSocketLayer::SentPage(int i) const {
  const std::string& s = elements.at(i).sent;
  const size_t blank = s.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : s.substr(blank + 4);
}

TestServer::TestServer(FakeHost& engineHost, SocketLayer& engineSockets, const Capacities& sizes)
    : st(engineHost, engineSockets) {
  st.SocketCount = sizes.sockets;
  st.MaxForums = sizes.forums;
  st.MaxUsersPerForum = sizes.usersPerForum;
  st.MaxMessages = sizes.messages;
  st.live.xMaxMessages = std::to_string(sizes.messages);
  for (int i = 1; i <= kLanguageEntries; ++i) st.LanguageText[size_t(i)] = std::string(BuiltInText(i));
  // One entry more than MaxForums, so that the index MaxForums itself is valid.
  st.ForumMax.assign(size_t(st.MaxForums) + 1, 0);
  st.ForumPasswords.assign(size_t(st.MaxForums) + 1, std::string());
  // No template files: the header directory names a place that has none.
  st.live.HeaderDir = "/nonexistent-palaverix-templates\\";
  BuildChatBoxInput(st);
  InitializeServer(st);
  sockets.Create(st.SocketCount);
  std::string error;
  sockets.Listen(&error);
  st.ServerStartTime = host.now;
  st.IntervalStart = host.now;
}

void TestServer::Seat(int slot, const std::string& id, const std::string& pub, const std::string& name) {
  st.UserTable.at(kUniqueId, slot) = id;
  st.UserTable.PublicId(slot) = pub;
  st.UserTable.at(kUserName, slot) = name;
  st.UserTable.at(kLastRequest, slot) = StoreDateTime(host.now);
  st.UserTable.at(kLoginTime, slot) = StoreDateTime(host.now);
  st.UserTable.at(kForum, slot) = "1";
  st.UserTable.at(kLastSeen, slot) = "1";
}

// Resets what the server holds for the socket and starts its age at the current tick. The
// element's `sent` text and counters are kept.
void TestServer::Connect(int i) {
  sockets.elements.at(i).state = kConnected;
  st.SocketBuffer.at(size_t(i)).clear();
  st.SocketDispatched.at(size_t(i)) = false;
  st.SocketContext.at(size_t(i)).reset();
  st.SocketStartTime.at(size_t(i)) = host.tick;
}

std::string Browsers::Post(const std::string& path, const std::string& body) {
  // Starts at socket 1, since 0 is the listener, and takes a fresh one each time; with the default
  // 50 sockets a 51st post throws in Connect.
  const int i = ++next;
  Connect(i);
  sockets.elements[size_t(i)].incoming = "POST " + path + " HTTP/1.1\r\nUser-Agent: Test\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body;
  OnDataArrival(st, i, http);
  return sockets.SentPage(i);
}

std::string Browsers::Capture(const std::string& page, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(page, m, std::regex(pattern)) ? m[1].str() : "";
}

}  // namespace pvx::test
