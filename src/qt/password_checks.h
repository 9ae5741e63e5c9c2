// The operator's password checked off the engine's thread: an Argon2id
// check takes a tenth of a second and 64 MiB, which on the engine's thread
// would stall every chat page meanwhile. One check runs at a time, on a
// thread of its own; the others wait their turn. The verdicts come back to
// the engine's thread through a queue that a socket notifier there reads,
// from its event loop. The checking thread sees only the copies it was
// given, never a table of the engine; the two threads meet only under
// `mutex_`.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "qt/mutex.h"
#include "qt/thread_owner.h"

class QSocketNotifier;

namespace pvx {

class PasswordChecks : public QObject {
 public:
  // Starts the checking thread.
  PasswordChecks();
  // Waits for the check under way; a verdict not yet given is dropped.
  ~PasswordChecks() override;
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  // On the engine's thread: checks `password` against `hash`
  // (OperatorPasswordMatches) and calls `done` with the verdict on this
  // thread, from the event loop, never before Check returns.
  void Check(const std::string& hash, const std::string& password, std::function<void(bool)> done) EXCLUDES(mutex_);

 private:
  struct Job {
    std::string hash, password;
    std::function<void(bool)> done;
  };
  struct Verdict {
    std::function<void(bool)> done;
    bool matched = false;
  };
  void Run() EXCLUDES(mutex_);
  // On the engine's thread: gives the verdicts that came.
  void Deliver() EXCLUDES(mutex_);

  Mutex mutex_;
  std::deque<Job> jobs_ GUARDED_BY(mutex_);
  std::deque<Verdict> verdicts_ GUARDED_BY(mutex_);
  bool stop_ GUARDED_BY(mutex_) = false;
  int jobsWake_ = -1;      // eventfd: a job came, or stop
  int verdictsWake_ = -1;  // eventfd: a verdict came
  QSocketNotifier* notifier_ = nullptr;
  ThreadOwner owner_;
  std::thread thread_;
};

}  // namespace pvx
