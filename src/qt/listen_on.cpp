#include "qt/listen_on.h"

#include <QHostAddress>
#include <QTcpServer>

namespace pvx {

bool ListenOn(QTcpServer& listener, const std::string& address, int port, std::string* error) {
  QHostAddress host(QHostAddress::Any);
  if (!address.empty() && !host.setAddress(QString::fromStdString(address))) {
    if (error) *error = "Not an IP address";
    return false;
  }
  if (port < 0 || port > 65535) {
    if (error) *error = "Invalid port number";
    return false;
  }
  if (!listener.listen(host, quint16(port))) {
    if (error) *error = listener.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace pvx
