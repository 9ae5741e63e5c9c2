/*
 * Builds failed Status values and their message text.
 */
#include "base/status.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace pvx {

std::string Status::Told() const { return what + ": " + cause; }

Status Status::Failed(std::string what, int error) {
  // strerror(0) would describe success.
  if (error == 0) error = EIO;
  return Status{std::move(what), error, std::strerror(error)};
}

Status Status::Refused(std::string what, std::string cause) {
  // With error 0, an empty cause would make ok() true.
  return Status{std::move(what), 0, std::move(cause)};
}

}  // namespace pvx
