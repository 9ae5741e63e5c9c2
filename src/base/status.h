// The outcome of the program's own calls to the system, on its files and
// descriptors: ok, or what failed, its cause as text and the errno. The
// helpers that make such calls (base/files.h, the listening sockets, the
// descriptor limit) return one and tell no one; their caller tells it (a
// notice, a warning, the log, standard error), or says where it drops one
// why there is nothing to tell.
#pragma once

#include <string>

namespace pvx {

struct Status {
  // The call that failed and what it was made on ("rename Palaverix.INI");
  // empty when it succeeded.
  std::string what;
  // Its errno: ENOENT, there is no such file; 0 when it succeeded, or
  // when the cause is no errno's (an address that is no IP address).
  int error = 0;
  // The cause as text: the system's description of `error`, or the words
  // of whatever else refused.
  std::string cause;

  bool ok() const { return error == 0 && cause.empty(); }
  // The cause, for messages.
  const std::string& Text() const { return cause; }
  // "what: cause", for a message that tells no more than this.
  std::string Told() const;

  // The failure of `what` with errno `error` (EIO when it is 0); read
  // errno before building `what`, which may change it.
  static Status Failed(std::string what, int error);
  // The failure of `what` for a cause that is no errno's.
  static Status Refused(std::string what, std::string cause);
};

}  // namespace pvx
