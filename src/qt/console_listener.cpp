#include "qt/console_listener.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <utility>

#include "console/pages.h"
#include "console/request.h"
#include "net/remote_host.h"
#include "qt/listen_on.h"
#include "base/text.h"

namespace pvx {

namespace {

// The peer as the socket layer writes one: IPv4 also when mapped into IPv6.
std::string PeerText(const QHostAddress& address) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  if (isV4) return QHostAddress(v4).toString().toStdString();
  return address.toString().toStdString();
}

std::string ErrorAnswer(int status, const char* title) {
  ConsoleResponse response;
  response.status = status;
  response.body = ConsolePage(title, {}, {}, "<p><a href=\"/operator/\">The console</a></p>\n");
  return response.Text();
}

}  // namespace

ConsoleListener::ConsoleListener(State& st, std::function<void()> restart)
    : st_(st), console_(st, std::move(restart)) {
  connect(&server_, &QTcpServer::newConnection, this, [this] { OnNewConnection(); });
}

ConsoleListener::~ConsoleListener() {
  owner_.Check();
  server_.close();
}

bool ConsoleListener::Open(std::string& error) {
  owner_.Check();
  if (st_.live.OperatorPassword.empty()) return true;
  const std::string portText = TrimSpaces(st_.live.OperatorPort);
  if (!IsWholeNumber(portText) || portText.find_first_not_of("0123456789") != std::string::npos) {
    error = "Invalid port number";
    return false;
  }
  return ListenOn(server_, TrimSpaces(st_.live.OperatorAddress), ReadInt(portText), &error);
}

std::string ConsoleListener::ConsoleLine() const {
  QHostAddress address = server_.serverAddress();
  std::string host = PeerText(address);
  if (address.protocol() == QAbstractSocket::IPv6Protocol && host.find(':') != std::string::npos) {
    host = "[" + host + "]";
  }
  return "Palaverix " + st_.ServerVersion + " operator's console on http://" + host + ":" +
         std::to_string(Port()) + "/operator/";
}

// On the engine's thread, from the event loop.
void ConsoleListener::OnNewConnection() {
  owner_.Check();
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    if (pending_.size() >= size_t(kMaxConsoleConnections)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    pending_[socket] = Pending{};
    connect(socket, &QObject::destroyed, this, [this, socket] { pending_.erase(socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Slow and idle connections are cut, whatever they are doing.
    QTimer::singleShot(kConsoleRequestSeconds * 1000, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
  }
}

// On the engine's thread, from the event loop.
void ConsoleListener::OnReadyRead(QTcpSocket* socket) {
  owner_.Check();
  const auto it = pending_.find(socket);
  if (it == pending_.end()) return;
  Pending* arrived = &it->second;
  const QByteArray bytes = socket->readAll();
  if (arrived->answered) return;
  // A little past the limit is enough to know it was passed.
  const size_t room = kMaxConsoleRequest + 1 - std::min(arrived->bytes.size(), kMaxConsoleRequest + 1);
  arrived->bytes.append(bytes.constData(), std::min(size_t(bytes.size()), room));
  ConsoleRequest request;
  switch (ReadConsoleRequest(arrived->bytes, request)) {
    case RequestRead::kIncomplete: return;
    case RequestRead::kBad: Answer(socket, ErrorAnswer(400, "Bad request")); return;
    case RequestRead::kTooLarge: Answer(socket, ErrorAnswer(413, "Request too large")); return;
    case RequestRead::kNoLength: Answer(socket, ErrorAnswer(411, "Length required")); return;
    case RequestRead::kComplete: break;
  }
  arrived->answered = true;
  arrived->bytes.clear();
  request.peer = PeerText(socket->peerAddress());
  request.fromTrustedProxy = IsTrustedProxy(st_, request.peer);
  // A command may let events run: the connection may be gone afterwards.
  const QPointer<QTcpSocket> still(socket);
  const std::string answer = console_.Handle(request).Text();
  if (still) Answer(socket, answer);
}

void ConsoleListener::Answer(QTcpSocket* socket, const std::string& response) {
  const auto it = pending_.find(socket);
  if (it != pending_.end()) it->second.answered = true;
  socket->write(response.data(), qint64(response.size()));
  // Closes once the answer is written; the timer still cuts a peer that
  // does not take it.
  socket->disconnectFromHost();
}

}  // namespace pvx
