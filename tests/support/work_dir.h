// A scratch working directory for the server's files: made fresh and empty
// under the temporary directory, made the working directory of the file
// access (base/files.h) for the scope, and removed with all it holds at
// its end. The process's current directory is left alone, so a file that
// the server reaches past the file access lands elsewhere and the test sees
// it missing.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"

namespace pvx::test {

class ScopedWorkDir {
 public:
  ScopedWorkDir() : previous_(WorkDirName()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "palaverix-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    Enter();
  }
  // Makes the existing directory `dir` the working directory for the
  // scope; it is left in place at the end.
  explicit ScopedWorkDir(const std::string& dir) : previous_(WorkDirName()), dir_(dir), owned_(false) { Enter(); }
  ~ScopedWorkDir() {
    if (previous_.empty() || !SetWorkDir(previous_).ok()) ResetWorkDir();
    std::error_code ec;
    if (owned_) std::filesystem::remove_all(dir_, ec);
  }
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

  const std::string& dir() const { return dir_; }
  // The path of file `name` of the directory.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes a file of the directory, each line ending in CR LF.
  void Write(const std::string& name, const std::vector<std::string>& lines) const {
    std::ofstream out(Path(name), std::ios::binary);
    for (const std::string& line : lines) out << line << "\r\n";
  }
  // Writes a file of the directory byte for byte.
  void WriteText(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  // A file's bytes; empty when there is none.
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  void Remove(const std::string& name) const { std::filesystem::remove(Path(name)); }

 private:
  void Enter() const {
    if (!SetWorkDir(dir_).ok()) throw std::runtime_error("cannot use " + dir_ + " as the working directory");
  }

  std::string previous_, dir_;
  bool owned_ = true;
};

// A test that runs in a scratch working directory of its own.
class InFreshDirectory : public ::testing::Test {
 protected:
  void SetUp() override { workDir_ = std::make_unique<ScopedWorkDir>(); }
  void TearDown() override { workDir_.reset(); }

  const ScopedWorkDir& WorkDir() const { return *workDir_; }
  std::string Path(const std::string& name) const { return workDir_->Path(name); }

 private:
  std::unique_ptr<ScopedWorkDir> workDir_;
};

}  // namespace pvx::test
