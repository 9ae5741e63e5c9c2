/*
 * Starts, restarts and winds down the engine on its socket array, and writes to standard output
 * where it listens. The listening line goes out after start-up has come back, so a program reading
 * the output can take it as word that the port is open. Winding down stops new connections, then
 * runs the event loop until the taken ones are closed or the time is up.
 */
#include "qt/qt_server.h"

#include <QHostAddress>
#include <QHostInfo>
#include <cstdio>

#include "chat/start_up.h"
#include "net/pool_state.h"
#include "core/initialize.h"
#include "qt/socket_array.h"
#include "base/text.h"

namespace pvx {

namespace {

void AnnounceListening(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

QtServer::QtServer(Host& host, std::string commandLine)
    : sockets_(std::make_unique<SocketArray>(events_)), st_(host, *sockets_) {
  st_.CommandLine = std::move(commandLine);
}

QtServer::~QtServer() { timer_.Stop(); }

void QtServer::SetInheritedListener(int descriptor) { sockets_->SetInheritedListener(descriptor); }

void QtServer::Start() {
  try {
    StartUp(st_);
  } catch (const ListenError&) {
    // A mismatch between the inherited socket and the settings replaces the start-up's own
    // message; other listen errors go on as they came.
    if (!sockets_->InheritedMismatch().empty()) throw ListenError(sockets_->InheritedMismatch());
    throw;
  }
  timer_.Start();
  AnnounceListening(ListeningLine());
}

void QtServer::Restart() {
  // A restart chosen while one is under way returns before it listens.
  const bool nested = st_.Restarting;
  RestartServer(st_);
  if (!nested) AnnounceListening(ListeningLine());
}

void QtServer::FinishTakenRequests(int limitMs) {
  // The millisecond count wraps at 32 bits, but the unsigned difference stays right across the
  // wrap: from 4294967290 to 10 is 16 ms.
  const uint32_t start = st_.host->TickMs();
  sockets_->Close(0);
  if (st_.WaitHooks.answerAll) st_.WaitHooks.answerAll(st_);
  const auto busy = [this] {
    if (sockets_->State(0) != kClosed || !st_.WaitingRequests.empty()) return true;
    for (int i = 1, n = SocketElements(st_); i <= n; ++i) {
      if (sockets_->State(i) != kClosed) return true;
    }
    return false;
  };
  // Every point that lets events run may close sockets and change the
  // pool: `busy` reads them afresh each time.
  while (busy() && st_.host->TickMs() - start < uint32_t(limitMs)) st_.host->WaitForEvents();
}

std::string QtServer::ListeningLine() const {
  std::string host = TrimSpaces(st_.live.BindAddress);
  QHostAddress bound;
  if (!host.empty() && bound.setAddress(QString::fromStdString(host))) {
    host = bound.toString().toStdString();
    // Brackets keep the address's colons apart from the port's, as in [::1]:8002.
    if (bound.protocol() == QAbstractSocket::IPv6Protocol) host = "[" + host + "]";
    // "0.0.0.0" and "::" are every address too.
    if (bound.isEqual(QHostAddress::AnyIPv4) || bound.isEqual(QHostAddress::AnyIPv6)) host.clear();
  }
  if (host.empty()) host = QHostInfo::localHostName().toStdString();
  if (host.empty()) host = "localhost";
  std::string line = "Palaverix ";
  line.append(st_.ServerVersion).append(" listening on http://").append(host).append(":");
  line.append(std::to_string(sockets_->ListeningPort())).append("/palaverix/");
  return line;
}

}  // namespace pvx
