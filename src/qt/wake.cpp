/*
 * Wakes a waiting thread through an eventfd's counter, to which each signal adds one.
 */
#include "qt/wake.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace pvx {

int MakeWake(int flags) {
  const int fd = ::eventfd(0, EFD_CLOEXEC | flags);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

void Signal(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void TakeWakes(int fd) {
  uint64_t count = 0;
  // EAGAIN, meaning that nothing was raised, ends the loop as a successful read does.
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace pvx
