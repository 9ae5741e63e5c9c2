// The operator's console on a listener of its own (OperatorAddress= and
// OperatorPort=, opened only when OperatorPassword= is set), apart from
// the visitors' socket pool: a plain QTcpServer on the engine's thread.
// Each connection carries one request, read whole (at most
// kMaxConsoleRequest bytes, within kConsoleRequestSeconds), and gets one
// HTTP/1.0 answer, after which it is closed.
#pragma once

#include <QObject>
#include <QTcpServer>
#include <functional>
#include <string>
#include <unordered_map>

#include "console/console.h"
#include "qt/thread_owner.h"
#include "chat/state.h"

class QTcpSocket;

namespace pvx {

// A connection that has not sent its whole request by then is cut; one
// whose answer is not taken by then too.
inline constexpr int kConsoleRequestSeconds = 10;
// Connections open at once; one more is closed as soon as it comes. They
// come out of the descriptors kept in reserve (qt/descriptor_budget.h).
inline constexpr int kMaxConsoleConnections = 8;

class ConsoleListener : public QObject {
 public:
  // `st` must outlive the listener; `restart` as for Console.
  ConsoleListener(State& st, std::function<void()> restart);
  ~ConsoleListener() override;
  ConsoleListener(const ConsoleListener&) = delete;
  ConsoleListener& operator=(const ConsoleListener&) = delete;

  // Listens on OperatorAddress:OperatorPort when an operator password is
  // set; without one it stays closed and returns true. False, with
  // `error` set, when it cannot listen.
  bool Open(std::string& error);
  bool IsListening() const { return server_.isListening(); }
  int Port() const { return server_.serverPort(); }
  // "Palaverix <version> operator's console on http://ADDRESS:PORT/operator/".
  std::string ConsoleLine() const;

  Console& console() { return console_; }

 private:
  void OnNewConnection();
  void OnReadyRead(QTcpSocket* socket);
  void Answer(QTcpSocket* socket, const std::string& response);

  State& st_;
  Console console_;
  // The open connections: what each has sent so far, and whether its
  // answer is out. Made before the server, whose children the
  // connections are, so that it outlives them.
  struct Pending {
    std::string bytes;
    bool answered = false;
  };
  std::unordered_map<const QObject*, Pending> pending_;
  QTcpServer server_;
  ThreadOwner owner_;
};

}  // namespace pvx
