// The operator's password checked off the engine's thread: an Argon2id
// check takes a tenth of a second and 64 MiB, which on the engine's thread
// would stall every chat page meanwhile. One check runs at a time, on a
// thread of its own (a QThreadPool of one thread); the others wait their
// turn. The verdict comes back to the engine's thread, from its event
// loop. The checking thread sees only the copies it was given, never a
// table of the engine.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <functional>
#include <string>

#include "qt/thread_owner.h"

namespace pvx {

class PasswordChecks : public QObject {
 public:
  PasswordChecks();
  // Waits for the check under way; a verdict not yet given is dropped.
  ~PasswordChecks() override;
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  // On the engine's thread: checks `password` against `hash`
  // (OperatorPasswordMatches) and calls `done` with the verdict on this
  // thread, from the event loop, never before Check returns.
  void Check(const std::string& hash, const std::string& password, std::function<void(bool)> done);

 private:
  QThreadPool pool_;
  ThreadOwner owner_;
};

}  // namespace pvx
