// An I/O thread whose set-up fails (the process out of descriptors) says
// why and leaves no descriptor behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "qt/io_thread.h"

namespace pvx {
namespace {

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    fds.insert(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

// The lowest free descriptor numbers, `count` of them.
std::vector<int> LowestFree(int count) {
  std::vector<int> fds;
  for (int k = 0; k < count; ++k) fds.push_back(::dup(2));
  for (const int fd : fds) ::close(fd);
  return fds;
}

TEST(IoThreadSetUp, AFailedStepClosesWhatTheEarlierOnesOpened) {
  IoEventQueue queue;
  // The sanitizer checks an object's type with descriptors of its own the
  // first time it meets the type: it meets them here, while it has them.
  try {
    throw std::system_error(EMFILE, std::generic_category(), "a first one");
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EMFILE);
  }
  { IoThread first(0, queue); }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Room for one descriptor and for two: the thread's poll and its wake-up
  // descriptor each fail in turn (the thread needs both, then the thread).
  for (const int room : {0, 1}) {
    SCOPED_TRACE(room);
    const std::set<int> before = OpenDescriptors();
    rlimit low = saved;
    // The limit is one above the highest number that may be opened.
    low.rlim_cur = rlim_t(LowestFree(2)[size_t(room)]);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Looked at once the limit is back: the sanitizers' checks need
    // descriptors of their own.
    std::exception_ptr failure;
    try {
      IoThread thread(0, queue);
    } catch (...) {
      failure = std::current_exception();
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EMFILE) << e.what();
    }
    EXPECT_EQ(OpenDescriptors(), before) << "nothing left open";
  }
  // With room, it starts and stops as ever.
  const std::set<int> before = OpenDescriptors();
  { IoThread thread(0, queue); }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace pvx
