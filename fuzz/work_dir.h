// A private working directory for a fuzz target: the files the engine
// writes (logs, settings) land there, not where the fuzzer was started.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline std::string workDir;

// Makes the directory (under $TMPDIR, else /dev/shm or /tmp) for target
// `name` and removes it when the process ends; aborts when it cannot.
inline void MakeWorkDir(const char* name) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp")) +
      "/palaverix-fuzz-" + name + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::fprintf(stderr, "fuzz_%s: mkdtemp failed\n", name);
    std::abort();
  }
  workDir = pattern;
  std::atexit([] {
    std::error_code ec;
    if (!workDir.empty()) std::filesystem::remove_all(workDir, ec);
  });
}

// Runs the engine in the private working directory and comes back after,
// so that paths given on the command line keep their meaning.
class InWorkDir {
 public:
  InWorkDir() : back_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (back_ < 0 || ::chdir(workDir.c_str()) != 0) {
      std::fprintf(stderr, "fuzz: cannot enter the working directory\n");
      std::abort();
    }
  }
  ~InWorkDir() {
    if (::fchdir(back_) != 0) std::abort();
    ::close(back_);
  }
  InWorkDir(const InWorkDir&) = delete;
  InWorkDir& operator=(const InWorkDir&) = delete;

 private:
  int back_;
};

}  // namespace fuzz
