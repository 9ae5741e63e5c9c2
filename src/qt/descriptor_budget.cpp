/*
 * Keeps a process-wide count of connection descriptors in atomics and compares it with what the
 * limit leaves. Start measures the program's own share; after that each Take that succeeded, and
 * each TakeAnyway, needs one Give.
 */
#include "qt/descriptor_budget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>

namespace pvx {

namespace {

std::atomic<int> held{0};
std::atomic<int> own{0};      // open when the budget started
std::atomic<int> limit{1024};
std::atomic<unsigned> takes{0};

int OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  int n = 0;
  while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
  ::closedir(dir);
  // Names starting with a dot are skipped above.
  return n - 1;  // the directory's own
}

// The limit is read again now and then, since it can be changed from
// outside while the program runs.
void ReadLimit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return;
  limit = l.rlim_cur == RLIM_INFINITY || l.rlim_cur > (1u << 30) ? (1 << 30) : int(l.rlim_cur);
}

// With a limit of 1024 and 40 of its own, 1024 - 40 - 64 = 920 connections fit.
int Cap() { return limit.load() - own.load() - kDescriptorReserve; }

}  // namespace

Status RaiseDescriptorLimit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return Status::Failed("getrlimit RLIMIT_NOFILE", errno);
  if (l.rlim_cur >= l.rlim_max) return {};
  l.rlim_cur = l.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &l) != 0) return Status::Failed("setrlimit RLIMIT_NOFILE", errno);
  return {};
}

void DescriptorBudget::Start() {
  // Connections already held are not the program's own: 50 open with 10 held give 40.
  own = OpenDescriptors() - held.load();
  ReadLimit();
}

bool DescriptorBudget::Take() {
  if (takes.fetch_add(1, std::memory_order_relaxed) % 256 == 0) ReadLimit();
  // Adding before comparing keeps two threads from both getting the last one.
  if (held.fetch_add(1) + 1 <= Cap()) return true;
  held.fetch_sub(1);
  ReadLimit();
  return false;
}

void DescriptorBudget::TakeAnyway() {
  if (takes.fetch_add(1, std::memory_order_relaxed) % 256 == 0) ReadLimit();
  held.fetch_add(1);
}

void DescriptorBudget::Give() { held.fetch_sub(1); }

bool DescriptorBudget::Room() {
  ReadLimit();
  return held.load() < Cap();
}

int DescriptorBudget::Held() { return held.load(); }

}  // namespace pvx
