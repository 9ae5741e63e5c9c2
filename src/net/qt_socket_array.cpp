/*
 * Carries numbered TCP connections on Qt sockets, with element 0 standing for the listener. The
 * listener hands events_ a bare descriptor, which must go on to Accept or Reject, since nothing
 * here closes it otherwise. After Accept, Qt's signals become calls on events_, and the element's
 * state and sending flag decide which of them count. Close cuts that tie before the index can
 * serve another connection.
 */
#include "net/qt_socket_array.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace pvx {

namespace {

// How long a closed connection may linger to drain the peer's last bytes.
constexpr int kLingerMs = 5000;

std::string AddressText(const QHostAddress& address) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  if (isV4) return QHostAddress(v4).toString().toStdString();
  return address.toString().toStdString();
}

}  // namespace

QtSocketArray::QtSocketArray(SocketEvents& events) : events_(events) {
  listener_.onIncoming = [this](qintptr descriptor) {
    events_.OnConnectionRequest(intptr_t(descriptor));
  };
  listener_.setListenBacklogSize(1024);
}

QtSocketArray::~QtSocketArray() {
  for (Element& e : elements_) {
    if (e.socket) {
      // Cut first, so that a disconnected signal raised by abort cannot call events_ during
      // destruction.
      e.socket->disconnect(this);
      e.socket->abort();
    }
  }
}

QtSocketArray::Element* QtSocketArray::At(int index) {
  if (index < 0 || index >= int(elements_.size())) return nullptr;
  return &elements_[size_t(index)];
}

const QtSocketArray::Element* QtSocketArray::At(int index) const {
  return const_cast<QtSocketArray*>(this)->At(index);
}

void QtSocketArray::Create(int count) {
  const int listenerPort = elements_.empty() ? 0 : elements_[0].port;
  // Closed before the table is overwritten, which would lose the pointers to open sockets; only
  // the listener's port outlives the reset.
  for (int i = 1; i < int(elements_.size()); ++i) Close(i);
  elements_.assign(size_t(count + 1), Element{});
  elements_[0].port = listenerPort;
}

int QtSocketArray::State(int index) const {
  if (index == 0) return listener_.isListening() ? kListening : kClosed;
  const Element* e = At(index);
  return e ? e->state : kError;
}

void QtSocketArray::SetLocalPort(int index, int port) {
  if (Element* e = At(index)) e->port = port;
}

int QtSocketArray::LocalPort(int index) const {
  const Element* e = At(index);
  return e ? e->port : 0;
}

bool QtSocketArray::Listen(std::string* error) {
  if (listener_.isListening()) return true;
  const int port = elements_.empty() ? 0 : elements_[0].port;
  if (port < 0 || port > 65535 || !listener_.listen(QHostAddress::Any, quint16(port))) {
    if (error) {
      *error = port < 0 || port > 65535 ? "Invalid port number"
                                        : listener_.errorString().toStdString();
    }
    return false;
  }
  // A fresh listen starts out accepting, so a pause still in force is applied again.
  if (paused_) listener_.pauseAccepting();
  return true;
}

void QtSocketArray::Accept(int index, intptr_t requestId) {
  Element* e = At(index);
  if (index == 0 || !e || e->state != kClosed) {
    Reject(requestId);
    return;
  }
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(qintptr(requestId))) {
    // A socket that failed to take the descriptor does not own it, so the descriptor is closed by
    // hand.
    delete socket;
    ::close(int(requestId));
    e->state = kError;
    return;
  }
  e->socket = socket;
  e->state = kConnected;
  e->sending = false;
  connect(socket, &QTcpSocket::readyRead, this, [this, index] { events_.OnDataArrival(index); });
  // bytesWritten can come several times for one response; only the call that finds nothing left to
  // write completes it. The flag falls before the event, as the handler may close this element.
  connect(socket, &QTcpSocket::bytesWritten, this, [this, index, socket] {
    Element* el = At(index);
    if (!el || el->socket != socket || !el->sending || socket->bytesToWrite() > 0) return;
    el->sending = false;
    events_.OnSendComplete(index);
  });
  // One ending can raise readChannelFinished, RemoteHostClosedError and disconnected. The first
  // moves the state from kConnected to kClosing, so the others return early and OnPeerClose runs
  // once.
  auto peerClosed = [this, index, socket] {
    Element* el = At(index);
    if (!el || el->socket != socket || el->state != kConnected) return;
    el->state = kClosing;
    events_.OnPeerClose(index);
  };
  connect(socket, &QTcpSocket::readChannelFinished, this, peerClosed);
  connect(socket, &QTcpSocket::disconnected, this, peerClosed);
  connect(socket, &QAbstractSocket::errorOccurred, this,
          [this, index, socket, peerClosed](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError) {
              peerClosed();
              return;
            }
            Element* el = At(index);
            if (el && el->socket == socket && el->state == kConnected) el->state = kError;
          });
  // Data may have come with the connection already.
  if (socket->bytesAvailable() > 0) {
    // Delivered from the event loop, after Accept has returned; by then the index may hold another
    // socket, hence the comparison.
    QTimer::singleShot(0, this, [this, index, socket] {
      Element* el = At(index);
      if (el && el->socket == socket) events_.OnDataArrival(index);
    });
  }
}

void QtSocketArray::Reject(intptr_t requestId) { ::close(int(requestId)); }

void QtSocketArray::PauseAccepting(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) listener_.pauseAccepting();
  else listener_.resumeAccepting();
}

std::string QtSocketArray::Receive(int index) {
  Element* e = At(index);
  if (!e || !e->socket) return {};
  const QByteArray data = e->socket->readAll();
  return std::string(data.constData(), size_t(data.size()));
}

void QtSocketArray::Send(int index, const std::string& text) {
  Element* e = At(index);
  if (!e || !e->socket) return;
  e->sending = true;
  if (e->socket->write(text.data(), qint64(text.size())) < 0) {
    e->sending = false;
    e->state = kError;
    return;
  }
  // Writing no bytes raises no bytesWritten, so completion is posted by hand, once the caller has
  // returned.
  if (text.empty()) {
    QTimer::singleShot(0, this, [this, index, socket = e->socket] {
      Element* el = At(index);
      if (!el || el->socket != socket || !el->sending) return;
      el->sending = false;
      events_.OnSendComplete(index);
    });
  }
}

void QtSocketArray::Close(int index) {
  if (index == 0) {
    listener_.close();
    return;
  }
  Element* e = At(index);
  if (!e) return;
  e->state = kClosed;
  e->sending = false;
  QTcpSocket* socket = std::exchange(e->socket, nullptr);
  if (!socket) return;
  // Nothing the old socket still does may be taken for the index's next connection.
  socket->disconnect(this);
  if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0) {
    Linger(socket);
  } else {
    // Unsent bytes are dropped here. Deletion waits, because Close may be running inside one of
    // this socket's own signals.
    socket->abort();
    socket->deleteLater();
  }
}

// Ends the sending side but keeps reading: closing with unread bytes can make TCP reset the
// connection and cost the peer the end of the response. The element has let go of the socket,
// which now deletes itself.
void QtSocketArray::Linger(QTcpSocket* socket) {
  ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
  auto finish = [socket] {
    // Disconnected first, since abort may raise disconnected and run this again.
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
  };
  connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
  connect(socket, &QTcpSocket::readChannelFinished, socket, finish);
  connect(socket, &QTcpSocket::disconnected, socket, finish);
  connect(socket, &QAbstractSocket::errorOccurred, socket, finish);
  QTimer::singleShot(kLingerMs, socket, finish);
  // Bytes that arrived earlier raise no new readyRead, so they are discarded now.
  socket->readAll();
}

std::string QtSocketArray::RemoteHost(int index) const {
  const Element* e = At(index);
  if (!e || !e->socket) return {};
  return AddressText(e->socket->peerAddress());
}

std::string QtSocketArray::DefaultValue(int index) const { return RemoteHost(index); }

std::string QtSocketArray::LocalAddress(int index) const {
  const Element* e = At(index);
  if (!e || !e->socket) return "localhost";
  const QHostAddress local = e->socket->localAddress();
  bool isV4 = false;
  const quint32 v4 = local.toIPv4Address(&isV4);
  if (isV4) return QHostAddress(v4).toString().toStdString();
  QHostAddress plain = local;
  // The scope means nothing to other machines: fe80::1%eth0 becomes [fe80::1].
  plain.setScopeId(QString());
  return "[" + plain.toString().toStdString() + "]";
}

}  // namespace pvx
