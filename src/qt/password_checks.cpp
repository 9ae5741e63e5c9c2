#include "qt/password_checks.h"

#include <sodium.h>

#include <QMetaObject>
#include <memory>
#include <utility>

#include "base/secrets.h"

namespace pvx {

PasswordChecks::PasswordChecks() { pool_.setMaxThreadCount(1); }

PasswordChecks::~PasswordChecks() {
  owner_.Check();
  pool_.clear();
  pool_.waitForDone();
  // The verdicts posted meanwhile go with this object, uncalled.
}

void PasswordChecks::Check(const std::string& hash, const std::string& password, std::function<void(bool)> done) {
  owner_.Check();
  struct Job {
    std::string hash, password;
    std::function<void(bool)> done;
    ~Job() { sodium_memzero(password.data(), password.size()); }
  };
  auto job = std::make_shared<Job>(Job{hash, password, std::move(done)});
  pool_.start([this, job] {
    const bool matched = OperatorPasswordMatches(job->hash, job->password);
    QMetaObject::invokeMethod(
        this, [done = std::move(job->done), matched] { done(matched); }, Qt::QueuedConnection);
  });
}

}  // namespace pvx
