// The writer's thread of the store: the engine's thread hands it changes
// (values that own what they carry) and never waits on the disk; the
// writer takes them in batches, at most kBatchChanges changes or what came
// within kBatchMs of the first, and applies each batch in one transaction.
// What failed comes back as a text for the engine's thread to tell.
//
// Which thread owns what: Push, TakeFailure and Finish belong to the
// thread that made the writer (the engine's), checked at every call; the
// StoreFile belongs to the writer's thread from Start to Finish. They meet
// only in the queue and the failure under the one mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "qt/mutex.h"
#include "qt/thread_owner.h"
#include "store/store_file.h"

namespace pvx {

class StoreWriter {
 public:
  static constexpr int kBatchMs = 50;
  static constexpr size_t kBatchChanges = 500;

  StoreWriter() = default;
  ~StoreWriter() { Finish(); }
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Starts the thread, which takes `file` (open) over.
  void Start(StoreFile file);
  bool Started() const { return thread_.joinable(); }
  // Queues `changes` (taking them) for the next batch.
  void Push(std::vector<StoreChange>& changes) EXCLUDES(mutex_);
  // The cause of the first batch that failed since the last call, and how
  // many batches failed; empty when none did.
  std::string TakeFailure(int* batches = nullptr) EXCLUDES(mutex_);
  // Writes what is queued, ends the thread and waits for it.
  void Finish() EXCLUDES(mutex_);
  // Batches written, for tests.
  uint64_t Written() EXCLUDES(mutex_);

 private:
  void Run(StoreFile* file) EXCLUDES(mutex_);

  ThreadOwner owner_;
  Mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<StoreChange> queue_ GUARDED_BY(mutex_);
  bool finishing_ GUARDED_BY(mutex_) = false;
  std::string failure_ GUARDED_BY(mutex_);
  int failures_ GUARDED_BY(mutex_) = 0;
  uint64_t written_ GUARDED_BY(mutex_) = 0;
  StoreFile file_;  // the writer thread's, from Start to Finish
  std::thread thread_;
};

}  // namespace pvx
