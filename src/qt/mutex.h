// A mutex and its lock that Clang's thread-safety analysis understands:
// a field that a mutex guards is declared GUARDED_BY(that mutex), a
// function that needs it held REQUIRES(it), and a Clang build with
// -Wthread-safety (the CMake option PALAVERIX_THREAD_SAFETY, and the CTest
// test thread_safety) refuses code that touches such a field without the
// lock. With other compilers the annotations are empty.
#pragma once

#include <mutex>

#if defined(__clang__)
#define PVX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PVX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) PVX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY PVX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) PVX_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) PVX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) PVX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) PVX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PVX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace pvx {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` for as long as it lives.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace pvx
