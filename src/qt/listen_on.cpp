#include "qt/listen_on.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpServer>
#include <cerrno>

namespace pvx {

namespace {

// What a socket of a listening group is bound to.
struct GroupAddress {
  sockaddr_storage address{};
  socklen_t size = 0;
  int v6only = 0;
};

bool AddressOf(int descriptor, GroupAddress* out) {
  out->size = sizeof out->address;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&out->address), &out->size) != 0) return false;
  out->v6only = 0;
  if (out->address.ss_family == AF_INET6) {
    socklen_t size = sizeof out->v6only;
    if (::getsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &out->v6only, &size) != 0) return false;
  }
  return true;
}

// A socket of the group bound to `where`, listening when `listen`; -1 with
// errno set on failure.
int BindShared(const GroupAddress& where, bool listen) {
  const int fd = ::socket(where.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  const bool ok =
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 &&
      (where.address.ss_family != AF_INET6 ||
       ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &where.v6only, sizeof where.v6only) == 0) &&
      ::bind(fd, reinterpret_cast<const sockaddr*>(&where.address), where.size) == 0 &&
      (!listen || ::listen(fd, 1024) == 0);
  if (ok) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

}  // namespace

Status ListenOn(QTcpServer& listener, const std::string& address, int port) {
  const std::string what = "listen on " + (address.empty() ? std::string("every address") : address) + " port " +
                           std::to_string(port);
  QHostAddress host(QHostAddress::Any);
  if (!address.empty() && !host.setAddress(QString::fromStdString(address))) {
    return Status::Refused(what, "Not an IP address");
  }
  if (port < 0 || port > 65535) return Status::Refused(what, "Invalid port number");
  if (!listener.listen(host, quint16(port))) return Status::Refused(what, listener.errorString().toStdString());
  return {};
}

Status OpenListeningGroup(const std::string& address, int port, int& descriptor) {
  descriptor = -1;
  GroupAddress where;
  {
    // Qt binds and listens as on one thread: the same address family for
    // every address (IPv6 taking IPv4 too where the host has it), the same
    // refusals in the same words. A plain socket may not bind where any
    // socket listens, with SO_REUSEPORT or without: this one finds the
    // port of another palaverix as taken, while the group's own sockets
    // could join it.
    QTcpServer probe;
    if (Status probed = ListenOn(probe, address, port); !probed.ok()) return probed;
    if (!AddressOf(int(probe.socketDescriptor()), &where)) return Status::Failed("getsockname", errno);
    probe.close();
  }
  descriptor = BindShared(where, false);
  if (descriptor >= 0) return {};
  const int error = errno;
  // Taken in the moment between the probe and the group: the words Qt
  // gives for it.
  if (error == EADDRINUSE) return Status{"bind", error, "The bound address is already in use"};
  return Status::Failed("bind", error);
}

int ListenBeside(int descriptor) {
  GroupAddress where;
  if (!AddressOf(descriptor, &where)) return -1;
  return BindShared(where, true);
}

int BoundPort(int descriptor) {
  GroupAddress where;
  if (!AddressOf(descriptor, &where)) return 0;
  if (where.address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(where.address).sin_port);
  if (where.address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(where.address).sin6_port);
  return 0;
}

std::string InheritedMismatch(int descriptor, const std::string& addressKey, const std::string& address,
                              const std::string& portKey, int port) {
  GroupAddress where;
  if (!AddressOf(descriptor, &where)) {
    return "the socket passed by systemd for " + portKey + "=" + std::to_string(port) +
           " cannot be read: " + std::strerror(errno);
  }
  const QHostAddress bound(reinterpret_cast<const sockaddr*>(&where.address));
  const bool boundEverywhere = bound.isEqual(QHostAddress::AnyIPv4) || bound.isEqual(QHostAddress::AnyIPv6);
  QHostAddress wanted(QHostAddress::Any);
  const bool readable = address.empty() || wanted.setAddress(QString::fromStdString(address));
  const bool wantedEverywhere =
      readable && (address.empty() || wanted.isEqual(QHostAddress::AnyIPv4) || wanted.isEqual(QHostAddress::AnyIPv6));
  const bool addressDiffers =
      !readable || wantedEverywhere != boundEverywhere ||
      (!wantedEverywhere && !wanted.isEqual(bound, QHostAddress::ConvertV4MappedToIPv4));
  const int boundPort = BoundPort(descriptor);
  const bool portDiffers = boundPort != port;
  if (!addressDiffers && !portDiffers) return {};
  std::string differs;
  if (addressDiffers) differs = addressKey + "=" + address;
  if (portDiffers) differs += (differs.empty() ? "" : " and ") + portKey + "=" + std::to_string(port);
  std::string socket = boundEverywhere ? std::string("every address") : bound.toString().toStdString();
  socket += ", port " + std::to_string(boundPort);
  return differs + (addressDiffers && portDiffers ? " do" : " does") + " not match the socket passed by systemd (" +
         socket + ")";
}

int ShareInherited(int inherited) {
  const int flags = ::fcntl(inherited, F_GETFL);
  if (flags < 0 || ::fcntl(inherited, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  return ::fcntl(inherited, F_DUPFD_CLOEXEC, 0);
}

}  // namespace pvx
