// Replacing a file: its temporaries have a form of their own, and the sweep
// after a replace removes those and nothing else of the directory.
#include "base/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "support/work_dir.h"

namespace pvx {
namespace {

namespace fs = std::filesystem;
using test::ScopedWorkDir;

std::set<std::string> Entries(const ScopedWorkDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.dir())) names.insert(entry.path().filename().string());
  return names;
}

TEST(Files, OnlyTheReplacesOwnTemporariesAreSwept) {
  struct Case {
    const char* name;
    bool swept;
  };
  const Case cases[] = {
      {".pvx-Palaverix.INI.Ab12Cd.tmp", true},   // left by a replace cut short
      {".pvx-Palaverix.INI.zzzzzz.tmp", true},
      {"Palaverix.INI.backup", false},           // the operator's, in the form temporaries once had
      {"Palaverix.INI.Ab12Cd", false},
      {"Palaverix.INI.old", false},
      {".Palaverix.INI.swp", false},
      {".pvx-Palaverix.INI.Ab12Cde.tmp", false},  // seven letters
      {".pvx-Palaverix.INI.Ab-2Cd.tmp", false},
      {".pvx-Palaverix.INI.Ab12Cd.tmp.orig", false},
      {".pvx-Palaverix.BAN.Ab12Cd.tmp", false},   // another file's
      {"pvx-Palaverix.INI.Ab12Cd.tmp", false},
  };
  const ScopedWorkDir dir;
  for (const Case& c : cases) dir.WriteText(c.name, "kept");
  for (int save = 1; save <= 10; ++save) {
    ASSERT_TRUE(ReplaceFile("Palaverix.INI", "save " + std::to_string(save)).ok());
  }
  EXPECT_EQ(dir.Read("Palaverix.INI"), "save 10");
  const std::set<std::string> left = Entries(dir);
  for (const Case& c : cases) {
    EXPECT_EQ(left.count(c.name) == 0, c.swept) << c.name;
    EXPECT_EQ(IsTemporaryOf(c.name, "Palaverix.INI"), c.swept) << c.name;
    if (!c.swept) {
      EXPECT_EQ(dir.Read(c.name), "kept") << c.name;
    }
  }
  EXPECT_EQ(left.size(), 1 + std::size(cases) - 2) << "no temporary of the ten saves is left";
}

TEST(Files, AReplaceInAnotherDirectorySweepsThere) {
  const ScopedWorkDir dir;
  ASSERT_TRUE(MakeDirectories("sub").ok());
  dir.WriteText("sub/.pvx-Palaverix.BAN.AAAAAA.tmp", "left");
  dir.WriteText("sub/Palaverix.BAN.backup", "kept");
  ASSERT_TRUE(ReplaceFile("sub/Palaverix.BAN", "new").ok());
  EXPECT_FALSE(dir.Exists("sub/.pvx-Palaverix.BAN.AAAAAA.tmp"));
  EXPECT_EQ(dir.Read("sub/Palaverix.BAN.backup"), "kept");
  EXPECT_EQ(dir.Read("sub/Palaverix.BAN"), "new");
}

TEST(Files, RenameNoReplaceNeverOverwrites) {
  const ScopedWorkDir dir;
  dir.WriteText("a", "A");
  dir.WriteText("b", "B");
  EXPECT_EQ(RenameNoReplace("a", "b").error, EEXIST);
  EXPECT_EQ(dir.Read("b"), "B");
  ASSERT_TRUE(RenameNoReplace("a", "c").ok());
  EXPECT_FALSE(dir.Exists("a"));
  EXPECT_EQ(dir.Read("c"), "A");
}

// A failure names the step that failed and its file, with the errno and
// the system's words for it, so that its caller can tell it whole.
TEST(Files, AFailureNamesItsStepAndFile) {
  const ScopedWorkDir dir;
  dir.WriteText("a", "A");
  dir.WriteText("b", "B");
  ASSERT_TRUE(MakeDirectories("DIR").ok());
  std::string bytes;
  AppendFile log;
  log.Append("DIR", "line\r\n");
  struct Case {
    Status status;
    const char* what;  // how it begins
    int error;
    const char* why;
  } cases[] = {
      {ReadFile("missing", bytes), "open missing", ENOENT, "no such file"},
      {ReadFile("DIR", bytes), "read DIR", EISDIR, "a directory opens, and its read fails"},
      {RenameNoReplace("a", "b"), "rename a to b", EEXIST, "the new name is taken"},
      {ReplaceFile("DIR", "x"), "rename .pvx-DIR.", EISDIR, "the temporary is written, its rename fails"},
      {MakeDirectories("a/sub"), "mkdir a/sub", ENOTDIR, "a file where a directory should be"},
      {log.LastError(), "open DIR", EISDIR, "the log's append"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.status.ok()) << c.why;
    EXPECT_EQ(c.status.what.rfind(c.what, 0), 0u) << c.why << ": " << c.status.what;
    EXPECT_EQ(c.status.error, c.error) << c.why;
    EXPECT_EQ(c.status.Text(), std::strerror(c.error)) << c.why;
  }
  EXPECT_EQ(cases[2].status.Told(), "rename a to b: " + std::string(std::strerror(EEXIST)));
  EXPECT_TRUE(ReadFile("a", bytes).ok());
  EXPECT_TRUE(ReadFile("a", bytes).what.empty());
}

TEST(Files, AnAppendThatFailsSaysWhyAndTheNextOneTriesAgain) {
  const ScopedWorkDir dir;
  AppendFile log;
  ASSERT_TRUE(MakeDirectories("LOG").ok());  // a directory where the file should be
  EXPECT_FALSE(log.Append("LOG", "line\r\n"));
  EXPECT_EQ(log.LastError().error, EISDIR);
  fs::remove(dir.Path("LOG"));
  EXPECT_TRUE(log.Append("LOG", "line\r\n"));
  EXPECT_TRUE(log.LastError().ok());
  EXPECT_EQ(dir.Read("LOG"), "line\r\n");
}

// A line that fits only in part (here the file size limit, as a full disk
// would) leaves nothing of itself: the lines after it stand whole.
TEST(Files, AnAppendThatFitsOnlyInPartTakesItsStartBack) {
  const ScopedWorkDir dir;
  AppendFile log;
  ASSERT_TRUE(log.Append("LOG", "first line\r\n"));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit low = saved;
  low.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  const bool appended = log.Append("LOG", "a second line, too long\r\n");
  const int error = log.LastError().error;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ::signal(SIGXFSZ, previous);
  EXPECT_FALSE(appended);
  EXPECT_EQ(error, EFBIG);
  EXPECT_TRUE(log.Append("LOG", "third line\r\n"));
  EXPECT_EQ(dir.Read("LOG"), "first line\r\nthird line\r\n");
}

}  // namespace
}  // namespace pvx
