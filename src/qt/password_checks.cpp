/*
 * Checks operator passwords one after another on a second thread and brings each verdict back to
 * the thread that made the object. Check queues a job and signals jobsWake_; Run takes the jobs in
 * order and signals verdictsWake_, whose notifier calls Deliver. The queues and the stop flag are
 * shared under the mutex, which is released before a check or an answer runs.
 */
#include "qt/password_checks.h"

#include <sodium.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/secrets.h"
#include "qt/wake.h"

namespace pvx {

PasswordChecks::PasswordChecks() : jobsWake_(MakeWake(0)), verdictsWake_(MakeWake(EFD_NONBLOCK)) {
  notifier_ = new QSocketNotifier(qintptr(verdictsWake_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Deliver(); });
  thread_ = std::thread([this] { Run(); });
}

PasswordChecks::~PasswordChecks() {
  owner_.Check();
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  // The flag is set before the signal, so that Run finds it on waking; the thread is joined before
  // the descriptors it uses are closed.
  Signal(jobsWake_);
  thread_.join();
  notifier_->setEnabled(false);
  ::close(jobsWake_);
  ::close(verdictsWake_);
}

void PasswordChecks::Check(const std::string& hash, const std::string& password, std::function<void(bool)> done) {
  owner_.Check();
  {
    MutexLock lock(mutex_);
    jobs_.push_back(Job{hash, password, std::move(done)});
  }
  Signal(jobsWake_);
}

// On the checking thread.
void PasswordChecks::Run() {
  for (;;) {
    TakeWakes(jobsWake_);
    for (;;) {
      Job job;
      {
        MutexLock lock(mutex_);
        if (stop_) return;
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      const bool matched = OperatorPasswordMatches(job.hash, job.password);
      sodium_memzero(job.password.data(), job.password.size());
      {
        MutexLock lock(mutex_);
        verdicts_.push_back(Verdict{std::move(job.done), matched});
      }
      Signal(verdictsWake_);
    }
  }
}

void PasswordChecks::Deliver() {
  owner_.Check();
  TakeWakes(verdictsWake_);
  std::deque<Verdict> came;
  {
    // Swapped out under the lock and answered without it: an answer that calls Check takes the
    // same mutex.
    MutexLock lock(mutex_);
    came.swap(verdicts_);
  }
  // A verdict's answer may let events run; the rest are given after it.
  for (Verdict& v : came) v.done(v.matched);
}

}  // namespace pvx
