// A host and a socket layer for tests: time moves when the test says, and
// sockets are records of what the engine did to them.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "http/request_complete.h"
#include "core/host.h"
#include "core/socket_layer.h"
#include "chat/state.h"

namespace pvx::test {

class FakeHost : public Host {
 public:
  DateTime now{2026, 12, 20, 10, 0, 0};
  uint32_t tick = 1000;
  // Runs at every LetEventsRun, so a test can change tables "meanwhile".
  std::function<void()> onLetEventsRun;
  std::vector<std::function<void()>> deferred;
  struct NoticeRecord { std::string text, title; bool exclamation; };
  std::vector<NoticeRecord> notices;
  std::vector<std::string> warnings;
  int beeps = 0;
  std::vector<Light> lights;

  DateTime Now() override { return now; }
  uint32_t TickMs() override { return tick; }
  // The engine's processor time, as a test sets it; -1: not known.
  int64_t cpuNs = -1;
  int64_t EngineCpuNs() override { return cpuNs; }
  void LetEventsRun() override {
    if (onLetEventsRun) onLetEventsRun();
  }
  void Defer(std::function<void()> fn) override { deferred.push_back(std::move(fn)); }
  void Notice(const std::string& text, const std::string& title, bool exclamation) override {
    notices.push_back({text, title, exclamation});
  }
  void Warning(const std::string& line) override { warnings.push_back(line); }
  void Beep() override { ++beeps; }
  void SetLight(Light l) override { lights.push_back(l); }

  void Advance(int seconds);  // moves `now` and `tick`
  void RunDeferred();
};

class FakeSocketLayer : public SocketLayer {
 public:
  struct Element {
    int state = kClosed;
    int port = 0;
    std::string incoming;  // what Receive hands out next
    std::string sent;      // everything Send queued
    int sends = 0;
    int closes = 0;
    bool whole = false;    // marked as having sent its whole request
    std::string remote = "127.0.0.1";
  };
  std::vector<Element> elements;
  std::vector<intptr_t> rejected;
  bool paused = false;
  bool listenFails = false;
  std::string localAddress = "127.0.0.1";

  void Create(int count) override { elements.assign(count + 1, Element{}); }
  int Count() const override { return int(elements.size()) - 1; }
  int State(int i) const override { return elements.at(i).state; }
  void SetLocalPort(int i, int port) override { elements.at(i).port = port; }
  int LocalPort(int i) const override { return elements.at(i).port; }
  bool Listen(std::string* error) override {
    if (listenFails) { if (error) *error = "Address in use"; return false; }
    elements.at(0).state = kListening;
    return true;
  }
  void Accept(int i, intptr_t) override {
    elements.at(i).state = kConnected;
    elements.at(i).whole = false;
  }
  void Reject(intptr_t id) override { rejected.push_back(id); }
  void PauseAccepting(bool p) override { paused = p; }
  bool shortOfDescriptors = false;
  bool ShortOfDescriptors() const override { return shortOfDescriptors; }
  std::string Receive(int i) override { return std::exchange(elements.at(i).incoming, {}); }
  void SendPieces(int i, Pieces pieces) override {
    elements.at(i).sent += Joined(pieces);
    ++elements.at(i).sends;
  }
  void Close(int i) override {
    elements.at(i).state = kClosed;
    ++elements.at(i).closes;
  }
  void MarkRequestWhole(int i) override { elements.at(i).whole = true; }
  std::string RemoteHost(int i) const override { return elements.at(i).remote; }
  std::string DefaultValue(int i) const override { return elements.at(i).remote; }
  std::string LocalAddress(int) const override { return localAddress; }

  // The page part of what socket i was sent (after the blank line).
  std::string SentPage(int i) const;

  // Peer addresses of connection requests by request id; empty when not
  // given.
  std::map<intptr_t, std::string> requestPeers;
  std::string RequestPeer(intptr_t id) const override {
    const auto it = requestPeers.find(id);
    return it == requestPeers.end() ? std::string() : it->second;
  }
};

// A State wired to a FakeHost and FakeSocketLayer, initialised with the
// defaults and no template files (the working directory is not touched
// unless a test loads files itself).
struct TestServer {
  // What the tables are sized for; the defaults are those of start-up.
  struct Capacities {
    int sockets = 50, forums = 100, usersPerForum = 100, messages = 25;
  };

  FakeHost host;
  FakeSocketLayer sockets;
  State st;
  HttpReceiver http{st};  // what the pool hands complete requests to
  TestServer() : TestServer(host, sockets, Capacities{}) {}
  explicit TestServer(const Capacities& sizes) : TestServer(host, sockets, sizes) {}
  // The same with `engineHost`, or `engineSockets`, as the server's host or
  // socket layer in place of `host` or `sockets` (which the server then
  // leaves alone); it must outlive the server.
  explicit TestServer(FakeHost& engineHost) : TestServer(engineHost, sockets, Capacities{}) {}
  explicit TestServer(SocketLayer& engineSockets) : TestServer(host, engineSockets, Capacities{}) {}
  // Connects serving socket i with a request text, as the pool would.
  void Connect(int i);
  // Seats visitor `name` (UniqueID `id`, public ID `pub`) in UserTable slot
  // `slot`: logged in now, in forum 1, having seen its message 1.
  void Seat(int slot, const std::string& id, const std::string& pub, const std::string& name);

 private:
  TestServer(FakeHost& engineHost, SocketLayer& engineSockets, const Capacities& sizes);
};

// Browsers posting forms through dispatch, each post on a socket of its own.
struct Browsers : TestServer {
  int next = 0;
  // Posts `body` to `path` as a form; returns the page answered.
  std::string Post(const std::string& path, const std::string& body);
  // The first group of `pattern` in `page`; empty when it is not there.
  static std::string Capture(const std::string& page, const std::string& pattern);
};

}  // namespace pvx::test
