#include "store/store_writer.h"

#include <chrono>
#include <utility>

namespace pvx {

// The conditions are read with the mutex held, which the analysis cannot
// follow into a lambda.
#define PVX_UNCHECKED PVX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace {

// The writer's Mutex as the condition variable locks it: the lock the
// caller holds is released while it waits and held again after.
struct Relock {
  Mutex& mutex;
  void lock() PVX_UNCHECKED { mutex.Lock(); }
  void unlock() PVX_UNCHECKED { mutex.Unlock(); }
};

}  // namespace

void StoreWriter::Start(StoreFile file) {
  owner_.Check();
  file_ = std::move(file);
  thread_ = std::thread([this] { Run(&file_); });
}

void StoreWriter::Push(std::vector<StoreChange>& changes) {
  owner_.Check();
  if (changes.empty()) return;
  bool wake = false;
  {
    const MutexLock lock(mutex_);
    wake = queue_.empty();
    if (queue_.empty()) {
      queue_.swap(changes);
    } else {
      for (StoreChange& c : changes) queue_.push_back(std::move(c));
    }
  }
  changes.clear();
  if (wake) wake_.notify_one();
}

std::string StoreWriter::TakeFailure(int* batches) {
  owner_.Check();
  const MutexLock lock(mutex_);
  if (batches) *batches = failures_;
  failures_ = 0;
  return std::exchange(failure_, {});
}

uint64_t StoreWriter::Written() {
  const MutexLock lock(mutex_);
  return written_;
}

void StoreWriter::Finish() {
  owner_.Check();
  if (!thread_.joinable()) return;
  {
    const MutexLock lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_one();
  thread_.join();
  file_.Close();
}

void StoreWriter::Run(StoreFile* file) {
  using Clock = std::chrono::steady_clock;
  std::vector<StoreChange> batch;
  for (;;) {
    bool last = false;
    {
      const MutexLock lock(mutex_);
      Relock relock{mutex_};
      wake_.wait(relock, [this]() PVX_UNCHECKED { return finishing_ || !queue_.empty(); });
      // The batch is what comes within kBatchMs of its first change, or
      // kBatchChanges changes, whichever is first.
      const auto until = Clock::now() + std::chrono::milliseconds(kBatchMs);
      wake_.wait_until(relock, until,
                       [this]() PVX_UNCHECKED { return finishing_ || queue_.size() >= kBatchChanges; });
      last = finishing_;
      if (queue_.size() <= kBatchChanges) {
        batch.swap(queue_);
      } else {
        batch.assign(std::make_move_iterator(queue_.begin()),
                     std::make_move_iterator(queue_.begin() + ptrdiff_t(kBatchChanges)));
        queue_.erase(queue_.begin(), queue_.begin() + ptrdiff_t(kBatchChanges));
        last = false;
      }
    }
    if (!batch.empty()) {
      std::string error;
      const bool ok = file->Apply(batch, error);
      batch.clear();
      const MutexLock lock(mutex_);
      if (ok) {
        ++written_;
      } else {
        if (failure_.empty()) failure_ = error;
        ++failures_;
      }
    }
    if (last) {
      const MutexLock lock(mutex_);
      if (queue_.empty()) return;
    }
  }
}

}  // namespace pvx
