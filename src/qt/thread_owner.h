// Which thread an object's methods must run on, checked at every call: the
// socket arrays and the I/O threads' commands belong to the engine's
// thread, an I/O thread's own work to that thread. A call from any other
// is a programming error, and the check ends the program at once, naming
// the method and both threads, instead of letting it race.
//
// The check is one read of the calling thread's id and a compare, so it
// stays on in every build, the release build included.
#pragma once

#include <thread>

namespace pvx {

class ThreadOwner {
 public:
  // Owned by the thread that makes it.
  ThreadOwner() : owner_(std::this_thread::get_id()) {}
  ThreadOwner(const ThreadOwner&) = delete;
  ThreadOwner& operator=(const ThreadOwner&) = delete;

  // From now on owned by the calling thread: a thread that starts its own
  // loop takes over what it was made with. Only before any check of the
  // new owner, and only on that thread.
  void TakeOver() { owner_ = std::this_thread::get_id(); }

  // Returns when called on the owning thread; otherwise writes the calling
  // method (the arguments' defaults name it) to standard error and aborts.
  void Check(const char* method = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
             int line = __builtin_LINE()) const {
    if (std::this_thread::get_id() != owner_) [[unlikely]] Fail(method, file, line);
  }

 private:
  [[noreturn]] void Fail(const char* method, const char* file, int line) const;

  std::thread::id owner_;
};

}  // namespace pvx
