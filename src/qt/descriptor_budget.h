// The descriptors the socket layer may hold for connections: the process's
// limit less those open when the server began to listen and a reserve, so
// that the files, pipes and sockets the rest of the program opens never
// fail for want of one. The layer takes one before it accepts a connection
// (or, where the system accepted already, right after) and gives it back
// when it closes the connection's descriptor. Any thread.
#pragma once

#include "base/status.h"

namespace pvx {

// Descriptors always left for the rest of the program.
inline constexpr int kDescriptorReserve = 64;

// Raises the soft limit on open descriptors to the hard limit; ok when it
// stands there already.
Status RaiseDescriptorLimit();

class DescriptorBudget {
 public:
  // Counts the descriptors open now as the program's own.
  static void Start();
  // Takes one for a connection; false (nothing taken) when the reserve
  // would be reached.
  static bool Take();
  // Counts one already taken by the system.
  static void TakeAnyway();
  static void Give();
  // Whether Take would succeed now.
  static bool Room();
  static int Held();
};

}  // namespace pvx
