/*
 * Reports a call from the wrong thread, then ends the program.
 */
#include "qt/thread_owner.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace pvx {

void ThreadOwner::Fail(const char* method, const char* file, int line) const {
  std::ostringstream text;
  text << "Palaverix: " << method << " (" << file << ":" << line << ") called on thread "
       << std::this_thread::get_id() << ", but it belongs to thread " << owner_ << "\n";
  std::fputs(text.str().c_str(), stderr);
  // abort need not flush stdio buffers, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace pvx
