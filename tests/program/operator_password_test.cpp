// palaverix --set-operator-password: the real binary, given the password on
// standard input or typed at a terminal, and the settings file before and
// after, byte for byte.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/secrets.h"
#include "support/program_run.h"

namespace pvx::test {
namespace {

namespace fs = std::filesystem;

// Runs the password command as a child process and judges it by exit code, output and the bytes
// left in a temporary directory's settings file. Tables of cases pair a starting file or an input
// with the wanted result, and FileWithHash compares a whole file except for the hash, which it
// verifies against the password instead. Later tests cover a missing file, ownership under root,
// and a pseudo-terminal on which the test waits for each prompt before typing. Refusals must leave
// the settings file as it was.
constexpr const char* kHashMark = "{HASH}";

// Whether `after` is `expected` with kHashMark standing for a hash of
// `password`.
::testing::AssertionResult FileWithHash(const std::string& after, const std::string& expected,
                                        const std::string& password) {
  // `expected` must contain the mark: without it, find gives npos, and the sum two lines down
  // wraps round to a small offset instead of failing.
  const size_t mark = expected.find(kHashMark);
  const std::string before = expected.substr(0, mark);
  const std::string behind = expected.substr(mark + std::strlen(kHashMark));
  // The size test comes first so that the text before and behind the mark cannot overlap in
  // `after`, and the subtraction cannot wrap. For "OperatorPassword={HASH}\r\n" the file needs at
  // least 17 + 2 = 19 bytes.
  if (after.size() < before.size() + behind.size() || after.compare(0, before.size(), before) != 0 ||
      after.compare(after.size() - behind.size(), behind.size(), behind) != 0) {
    return ::testing::AssertionFailure() << "the file is\n" << after << "\nnot\n" << expected;
  }
  // Whatever lies between the two fixed parts is taken as the hash, at any length. Stray bytes
  // there, such as a blank left from an old value, go to the password check along with it.
  const std::string hash = after.substr(before.size(), after.size() - before.size() - behind.size());
  if (!OperatorPasswordMatches(hash, password)) return ::testing::AssertionFailure() << "no hash of it: " << hash;
  return ::testing::AssertionSuccess();
}

struct FileCase {
  std::string before;
  std::string expected;  // kHashMark for the hash; empty: refused, the file unchanged
  const char* why;
};

TEST(SetOperatorPassword, ChangesOnlyTheOneKey) {
  // One line of 10300 semicolons and its CR LF, 10302 bytes in all, with no key and no section in
  // it.
  const std::string longFile = std::string(10300, ';') + "\r\n";
  // Line ends are part of what is compared. In the second row the old value goes together with its
  // two trailing blanks while the LF stays; in the third the replaced line keeps its CR LF though
  // the line above ends in LF; the empty file gets CR LF.
  const FileCase cases[] = {
      {"[Palaverix]\r\nPortNumber=8001\r\nOperatorPassword=\r\nOperatorPort=8002\r\n[Forums]\r\nForum#001=Lounge\r\n",
       "[Palaverix]\r\nPortNumber=8001\r\nOperatorPassword={HASH}\r\nOperatorPort=8002\r\n[Forums]\r\nForum#001=Lounge\r\n",
       "the empty value of the installed program's first file, in place"},
      {"OperatorPassword=$argon2id$old  \nIdleLimit=300\n", "OperatorPassword={HASH}\nIdleLimit=300\n",
       "an old hash, LF line ends"},
      {"PortNumber=8001\nOperatorPassword=first\r\nOperatorPassword=second\r\n",
       "PortNumber=8001\nOperatorPassword={HASH}\r\nOperatorPassword=second\r\n",
       "only the line the server reads: the first"},
      {"[Palaverix]\nPortNumber=8001\n[Forums]\nForum#001=Lounge\n",
       "[Palaverix]\nPortNumber=8001\nOperatorPassword={HASH}\n[Forums]\nForum#001=Lounge\n",
       "absent: added before the forums, in the file's line ends"},
      {"IdleLimit=300\r\nPortNumber=9000", "IdleLimit=300\r\nOperatorPassword={HASH}\r\nPortNumber=9000",
       "added before a last line without its line end, which stays unread"},
      {"", "OperatorPassword={HASH}\r\n", "an empty file"},
      {longFile, "", "the key would lie beyond what the server reads: refused"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    const std::string ini = dir.path + "/Palaverix.INI";
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the program starts. Binary mode writes the line ends as given.
    std::ofstream(ini, std::ios::binary) << c.before;
    const ProgramResult r =
        RunWithInput(dir.path, {"--set-operator-password", "--workdir", dir.path}, "open sesame\n");
    if (c.expected.empty()) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
      EXPECT_EQ(ReadWhole(ini), c.before);
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(FileWithHash(ReadWhole(ini), c.expected, "open sesame"));
      // Exactly 0600 is wanted, whatever mode the stream above created the file with under the
      // current umask.
      EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Looking for just a part of "open sesame" also catches output that repeats the password
    // incompletely.
    EXPECT_EQ(r.out.find("sesame"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("$argon2"), std::string::npos) << r.out;
    // Counts the directory's entries after success and refusal alike: the settings file is the one
    // allowed, so a leftover beside it makes two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1) << "no temporary left";
  }
}

struct InputCase {
  std::string input;
  const char* password;  // nullptr: refused
  const char* why;
};

TEST(SetOperatorPassword, TakesOneLineOfStandardInput) {
  const InputCase cases[] = {
      {"two words \r\n", "two words ", "CR LF ends the line; blanks are the password's"},
      {"first\nsecond\n", "first", "only the first line"},
      {"no line end", "no line end", "the end of input ends the line"},
      {"", nullptr, "no input"},
      {"\n", nullptr, "an empty line"},
      {std::string(5000, 'x') + "\n", nullptr, "longer than 4096 bytes"},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    const std::string ini = dir.path + "/Palaverix.INI";
    std::ofstream(ini, std::ios::binary) << "PortNumber=8001\r\n";
    // No --workdir this time: the settings file is still expected in dir.path, which the program
    // gets here only through the first argument of RunWithInput.
    const ProgramResult r = RunWithInput(dir.path, {"--set-operator-password"}, c.input);
    if (c.password == nullptr) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find("refused; nothing was changed"), std::string::npos) << r.err;
      EXPECT_EQ(ReadWhole(ini), "PortNumber=8001\r\n");
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      // The hash must match the password byte for byte: for "two words \r\n" a program that
      // trimmed the trailing blank would store a hash that fails here.
      EXPECT_TRUE(FileWithHash(ReadWhole(ini), std::string("PortNumber=8001\r\nOperatorPassword={HASH}\r\n"),
                               c.password));
    }
  }
}

// A missing file is made as the first start makes it (for a source build
// an empty one), then given the key; the directory's files stay the
// server's own settings file alone.
TEST(SetOperatorPassword, MakesAMissingFile) {
  TempDir dir;
  const ProgramResult r = RunWithInput(dir.path, {"--set-operator-password"}, "pw\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string ini = dir.path + "/Palaverix.INI";
#ifdef PALAVERIX_INSTALLED
  const std::string text = ReadWhole(ini);
  // The line ends on both sides make this match a whole line, not a part of a longer one.
  EXPECT_NE(text.find("\r\nLogSettings=2\r\n"), std::string::npos) << text;
  // The rest of an installed build's first file is not spelled out here, so the hash is cut out by
  // hand, from behind the equals sign up to the next CR.
  const size_t at = text.find("OperatorPassword=") + std::strlen("OperatorPassword=");
  EXPECT_TRUE(OperatorPasswordMatches(text.substr(at, text.find('\r', at) - at), "pw")) << text;
#else
  EXPECT_TRUE(FileWithHash(ReadWhole(ini), "OperatorPassword={HASH}\r\n", "pw"));
#endif
  EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// Run as root on a service's files, the changed file stays the service's
// user's, and a new one becomes the directory owner's: the service must
// still read it.
TEST(SetOperatorPassword, KeepsTheOwnerOfTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  // User and group numbers differ, so that swapping the two would be noticed below.
  constexpr uid_t kService = 61234;
  constexpr gid_t kServiceGroup = 61235;
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "a missing file" : "a file of the service's");
    TempDir dir;
    const std::string ini = dir.path + "/Palaverix.INI";
    if (missing) {
      // With no file yet, the directory is the one place the owner can be taken from. In the other
      // case just the file is given away and the directory stays root's, so an owner copied from
      // the directory would fail.
      ASSERT_EQ(::chown(dir.path.c_str(), kService, kServiceGroup), 0);
    } else {
      std::ofstream(ini, std::ios::binary) << "PortNumber=8001\r\n";
      ASSERT_EQ(::chown(ini.c_str(), kService, kServiceGroup), 0);
    }
    const ProgramResult r = RunWithInput(dir.path, {"--set-operator-password", "--workdir", dir.path}, "pw\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat info {};
    ASSERT_EQ(::stat(ini.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kService);
    EXPECT_EQ(info.st_gid, kServiceGroup);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

// At a terminal: asked twice, shown never; two that differ change nothing.
TEST(SetOperatorPassword, AtATerminalAsksTwiceWithoutEcho) {
  struct Case {
    const char* first;
    const char* second;
    bool stored;
    const char* why;
  } cases[] = {
      {"typed secret", "typed secret", true, "the same twice"},
      {"typed secret", "typed secreT", false, "two that differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    const std::string ini = dir.path + "/Palaverix.INI";
    std::ofstream(ini, std::ios::binary) << "PortNumber=8001\r\n";
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error, so prompts and
    // error messages all arrive through `terminal`.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    // In the child, execl returns only on failure; _exit then leaves without running the test
    // program's own exit handlers, and 127 matches neither expected status.
    if (pid == 0) {
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
      ::execl(PALAVERIX_BINARY, PALAVERIX_BINARY, "--set-operator-password", "--workdir", dir.path.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Everything the terminal shows, until the program ends; a line is
    // typed once its prompt is shown.
    std::string shown;
    int typed = 0;
    // One limit of 30 seconds shared by the reading loop and the wait for the exit after it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      char buffer[512];
      fd_set readable;
      // select overwrites the set, and on Linux the timeout too, so both are set up anew each
      // round. The 100 ms wait lets the loop look at the deadline even when nothing is shown.
      FD_ZERO(&readable);
      FD_SET(terminal, &readable);
      timeval wait{0, 100000};
      if (::select(terminal + 1, &readable, nullptr, nullptr, &wait) > 0) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        // Linux reports the closed other side as an error (-1, EIO) rather than as end of file
        // (0); both end the loop.
        if (n <= 0) break;  // the program has ended: the terminal is gone
        shown.append(buffer, size_t(n));
      }
      const std::string prompt = typed == 0 ? "password: " : "again: ";
      // The prompt has to be the very end of the output: with "password: " found last, its
      // position plus 10 equals the size. A prompt split over two reads just waits for the next
      // round, and raising `typed` switches to the other prompt, so none is answered twice.
      if (typed < 2 && shown.find(prompt) != std::string::npos &&
          shown.rfind(prompt) + prompt.size() == shown.size()) {
        const std::string line = std::string(typed == 0 ? c.first : c.second) + "\n";
        ASSERT_EQ(::write(terminal, line.data(), line.size()), ssize_t(line.size()));
        ++typed;
      }
    }
    // The terminal closes as the program ends; its exit may come a little later.
    pid_t ended = 0;
    // WNOHANG gives 0 while the child runs, its pid once it has ended, and -1 on an error, which
    // also leaves the loop and fails the assertion on `ended`.
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      ADD_FAILURE() << "still running: " << shown;
      ::kill(pid, SIGKILL);
      // After SIGKILL a blocking wait returns soon and reaps the child, so no zombie is left.
      ended = ::waitpid(pid, &status, 0);
    }
    ASSERT_EQ(ended, pid);
    ::close(terminal);
    // Both lines are asked for even when they differ, since the comparison needs the second.
    EXPECT_EQ(typed, 2) << shown;
    // A terminal echoes typed input by itself, so the text would be in `shown` unless the program
    // had turned echo off.
    EXPECT_EQ(shown.find("secret"), std::string::npos) << "echoed: " << shown;
    // The exit status has a meaning only after a normal exit; a child ended by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    if (c.stored) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
      EXPECT_TRUE(FileWithHash(ReadWhole(ini), "PortNumber=8001\r\nOperatorPassword={HASH}\r\n", c.first));
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 1) << shown;
      EXPECT_NE(shown.find("the two passwords differ; nothing was changed"), std::string::npos) << shown;
      EXPECT_EQ(ReadWhole(ini), "PortNumber=8001\r\n");
    }
  }
}

}  // namespace
}  // namespace pvx::test
