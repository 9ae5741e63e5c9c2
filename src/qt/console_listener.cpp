/*
 * Accepts the console's connections, gathers one request from each, hands it to the console and
 * writes the answer. A new socket gets an entry in pending_ and is announced to the door; Apply
 * then closes or reads whatever sockets the door names. When a socket object is destroyed, Gone
 * drops its entry and tells the door, which may give the place to another. The door knows a socket
 * only by its pointer taken as a number, so pending_ is what tells whether that pointer may still
 * be used.
 */
#include "qt/console_listener.h"

#include <unistd.h>

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>
#include <cstring>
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
    : st_(st),
      console_(st, std::move(restart), {},
               [this](const std::string& hash, const std::string& password, std::function<void(bool)> done) {
                 // checks_ is declared after console_ and is not built yet at this point: the
                 // callback may be stored by the console's constructor but not called from it.
                 checks_.Check(hash, password, std::move(done));
               }) {
  connect(&server_, &QTcpServer::newConnection, this, [this] { OnNewConnection(); });
  cutTimer_.setInterval(kConsoleCutPeriodMs);
  connect(&cutTimer_, &QTimer::timeout, this, [this] {
    ConsoleDoor::Moves moves;
    door_.Cut(st_.host->TickMs(), moves);
    Apply(moves);
  });
}

ConsoleListener::~ConsoleListener() {
  owner_.Check();
  // The connections go with the server: none takes another's place.
  closing_ = true;
  server_.close();
}

bool ConsoleListener::Open(std::string& error) {
  owner_.Check();
  if (st_.live.OperatorPassword.empty()) return true;
  const std::string portText = TrimSpaces(st_.live.OperatorPort);
  // Only digits pass: "-1" is refused here, before ReadInt sees it.
  if (!IsWholeNumber(portText) || portText.find_first_not_of("0123456789") != std::string::npos) {
    error = "Invalid port number";
    return false;
  }
  const std::string address = TrimSpaces(st_.live.OperatorAddress);
  if (inherited_ < 0) {
    const Status status = ListenOn(server_, address, ReadInt(portText));
    if (!status.ok()) error = status.Text();
    return status.ok();
  }
  error = InheritedMismatch(inherited_, "OperatorAddress", address, "OperatorPort", ReadInt(portText));
  if (!error.empty()) return false;
  const int shared = ShareInherited(inherited_);
  if (shared >= 0 && server_.setSocketDescriptor(shared)) return true;
  // The reason is taken before close, which may change errno. Once setSocketDescriptor has
  // succeeded the server owns the descriptor; until then it has to be closed here.
  error = shared < 0 ? std::strerror(errno) : server_.errorString().toStdString();
  if (shared >= 0) ::close(shared);
  return false;
}

std::string ConsoleListener::ConsoleLine() const {
  QHostAddress address = server_.serverAddress();
  std::string host = PeerText(address);
  // An IPv6 host needs brackets in a URL, as in [::1]. The colon is looked for too, since PeerText
  // writes a mapped address as plain IPv4.
  if (address.protocol() == QAbstractSocket::IPv6Protocol && host.find(':') != std::string::npos) {
    host = "[" + host + "]";
  }
  return "Palaverix " + st_.ServerVersion + " operator's console on http://" + host + ":" +
         std::to_string(Port()) + "/operator/";
}

// On the engine's thread, from the event loop.
void ConsoleListener::OnNewConnection() {
  owner_.Check();
  // One signal may stand for several connections, so the queue is emptied.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    // The entry has to be there before Apply below, which ignores sockets it does not find.
    pending_[socket] = Pending{};
    // What a waiting connection sends stays in its socket, no more than
    // a request may hold.
    socket->setReadBufferSize(qint64(kMaxConsoleRequest) + 1);
    // By the time destroyed is emitted the socket part of the object is gone, so Gone uses the
    // pointer as a key and nothing more.
    connect(socket, &QObject::destroyed, this, [this, socket] { Gone(socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Slow and idle connections are cut, whatever they are doing.
    QTimer::singleShot(kConsoleRequestSeconds * 1000, socket, [socket] {
      socket->abort();
      socket->deleteLater();
    });
    const std::string peer = PeerText(socket->peerAddress());
    // The proxy list is asked first: a loopback address named there counts as a proxy and is not
    // held to the share.
    const DoorPeer kind = AddressInList(st_.live.OperatorTrustedProxy, peer) ? DoorPeer::kProxy
                          : peer == "127.0.0.1" || peer == "::1"            ? DoorPeer::kLoopback
                                                                             : DoorPeer::kAny;
    ConsoleDoor::Moves moves;
    door_.Arrive(ConsoleDoor::Id(socket), peer, kind, st_.host->TickMs(), moves);
    Apply(moves);
  }
}

void ConsoleListener::Gone(QTcpSocket* socket) {
  pending_.erase(socket);
  // The server deletes its sockets while this object is being torn down; the entry still goes, but
  // no waiting socket is read in its place.
  if (closing_) return;
  ConsoleDoor::Moves moves;
  door_.Leave(ConsoleDoor::Id(socket), st_.host->TickMs(), moves);
  Apply(moves);
}

void ConsoleListener::Apply(const ConsoleDoor::Moves& moves) {
  // The door has already forgotten these. Their entries stay until the socket is destroyed, and
  // the Leave that follows then finds nothing to do.
  for (const ConsoleDoor::Id id : moves.close) {
    const auto it = pending_.find(reinterpret_cast<QTcpSocket*>(id));
    if (it == pending_.end()) continue;
    it->first->abort();
    it->first->deleteLater();
  }
  for (const ConsoleDoor::Id id : moves.read) {
    // Looked up before use: answering an earlier one in this list may let events run, and this
    // socket may be deleted meanwhile.
    QTcpSocket* socket = reinterpret_cast<QTcpSocket*>(id);
    // What it sent while it waited.
    if (pending_.count(socket) != 0 && socket->bytesAvailable() > 0) OnReadyRead(socket);
  }
  // Cut does nothing while none wait, so the timer runs only when some do.
  if (door_.AnyWaiting() && !cutTimer_.isActive()) cutTimer_.start();
  if (!door_.AnyWaiting() && cutTimer_.isActive()) cutTimer_.stop();
}

// On the engine's thread, from the event loop.
void ConsoleListener::OnReadyRead(QTcpSocket* socket) {
  owner_.Check();
  const auto it = pending_.find(socket);
  // While a connection waits, its bytes are left in the socket; Apply calls here again once it has
  // a place.
  if (it == pending_.end() || !door_.Reading(ConsoleDoor::Id(socket))) return;
  Pending* arrived = &it->second;
  // Read even after the answer, so that anything sent beyond the one request is drained and
  // dropped.
  const QByteArray bytes = socket->readAll();
  if (arrived->answered) return;
  // A little past the limit is enough to know it was passed.
  const size_t room = kMaxConsoleRequest + 1 - std::min(arrived->bytes.size(), kMaxConsoleRequest + 1);
  arrived->bytes.append(bytes.constData(), std::min(size_t(bytes.size()), room));
  ConsoleRequest request;
  const RequestRead read = ReadConsoleRequest(arrived->bytes, request);
  if (read == RequestRead::kIncomplete) return;
  // Refused requests count as whole too: the door no longer cuts them, and their error answer has
  // time to go out.
  door_.Whole(ConsoleDoor::Id(socket));
  switch (read) {
    case RequestRead::kIncomplete: return;
    case RequestRead::kBad: Answer(socket, ErrorAnswer(400, "Bad request")); return;
    case RequestRead::kTooLarge: Answer(socket, ErrorAnswer(413, "Request too large")); return;
    case RequestRead::kNoLength: Answer(socket, ErrorAnswer(411, "Length required")); return;
    case RequestRead::kComplete: break;
  }
  // Set before Handle, so that a readyRead arriving while events run does not handle the request
  // twice. After Handle, arrived may point to an erased entry and must not be used.
  arrived->answered = true;
  arrived->bytes.clear();
  request.peer = PeerText(socket->peerAddress());
  request.fromTrustedProxy = AddressInList(st_.live.OperatorTrustedProxy, request.peer);
  // A command may let events run, and a sign-in answers once its check is
  // done: the connection may be gone by then.
  const QPointer<QTcpSocket> still(socket);
  console_.Handle(request, [this, still](const ConsoleResponse& response) {
    if (still) Answer(still, response.Text());
  });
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
