// The operator's console on a listener of its own (OperatorAddress= and
// OperatorPort=, opened only when OperatorPassword= is set), apart from
// the visitors' socket pool: a plain QTcpServer on the engine's thread.
// Each connection carries one request, read whole (at most
// kMaxConsoleRequest bytes, within kConsoleRequestSeconds), and gets one
// HTTP/1.0 answer, after which it is closed. Who is read, who waits and
// who is cut is the door's rule (qt/console_door.h); the password of a
// sign-in is checked on a thread of its own (qt/password_checks.h).
#pragma once

#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <string>
#include <unordered_map>

#include "console/console.h"
#include "qt/console_door.h"
#include "qt/password_checks.h"
#include "qt/thread_owner.h"
#include "chat/state.h"

class QTcpSocket;

namespace pvx {

// A connection that has not sent its whole request by then is cut; one
// whose answer is not taken by then too.
inline constexpr int kConsoleRequestSeconds = 10;
// The door holds at most kConsolePlaces + kConsoleWaiting connections
// open; they come out of the descriptors kept in reserve
// (qt/descriptor_budget.h).
// How often the door looks for slow connections while some wait.
inline constexpr int kConsoleCutPeriodMs = 250;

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
  // A listening socket handed to the program for the console (-1: none),
  // set before Open: Open then listens on it when OperatorAddress= and
  // OperatorPort= name where it is bound, and refuses it otherwise.
  void SetInheritedListener(int descriptor) {
    owner_.Check();
    inherited_ = descriptor;
  }
  bool IsListening() const { return server_.isListening(); }
  int Port() const { return server_.serverPort(); }
  // "Palaverix <version> operator's console on http://ADDRESS:PORT/operator/".
  std::string ConsoleLine() const;

  Console& console() { return console_; }

 private:
  void OnNewConnection();
  void OnReadyRead(QTcpSocket* socket);
  void Answer(QTcpSocket* socket, const std::string& response);
  // A connection has gone: its place goes to one that waits.
  void Gone(QTcpSocket* socket);
  // Does what the door asked for, and keeps its timer running while
  // connections wait.
  void Apply(const ConsoleDoor::Moves& moves);

  State& st_;
  Console console_;
  // Made after the console, so that it is gone first: a verdict not given
  // by then is dropped with it.
  PasswordChecks checks_;
  ConsoleDoor door_;
  // The open connections: what each has sent so far, and whether its
  // answer is out. Made before the server, whose children the
  // connections are, so that it outlives them.
  struct Pending {
    std::string bytes;
    bool answered = false;
  };
  std::unordered_map<QTcpSocket*, Pending> pending_;
  QTimer cutTimer_;
  bool closing_ = false;
  int inherited_ = -1;
  QTcpServer server_;
  ThreadOwner owner_;
};

}  // namespace pvx
