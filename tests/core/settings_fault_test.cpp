// "&Save Settings" interrupted: a child process saves the settings over and
// over, alternating two sets, and is killed with SIGKILL at a random moment.
// Whenever it dies, Palaverix.INI must be one of the two files whole, never
// a mixture, a truncated file or no file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "core/settings_file.h"
#include "support/fakes.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 150;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two different sets of settings; the second one large, so that its
// writing takes a while.
void Fill(State& st, bool large) {
  st.live.ForumsList = {"Main Forum"};
  st.ForumMax.assign(size_t(st.MaxForums) + 1, 20);
  st.ForumPasswords.assign(size_t(st.MaxForums) + 1, std::string());
  st.live.PortNumber = large ? "8123" : "8001";
  st.live.LogOption = LogChoice(large ? 1 : 0);
  const int forums = large ? st.MaxForums : 2;
  for (int f = 1; f <= forums; ++f) {
    st.live.ForumsList.push_back("Forum number " + std::to_string(f) + std::string(large ? 60 : 0, 'x'));
    st.ForumPasswords.at(size_t(f)) = large ? "password-" + std::to_string(f) : "";
  }
  st.live.LoginFieldsList = {"UserName", large ? "Hometown" : "Age"};
}

std::string Saved(const fs::path& dir, bool large) {
  test::FakeHost host;
  test::FakeSocketLayer sockets;
  State st{host, sockets};
  Fill(st, large);
  {
    const test::ScopedWorkDir inDir(dir.string());
    EXPECT_TRUE(SaveSettings(st));
  }
  return ReadAll(dir / kSettingsFileName);
}

TEST(SettingsFault, KilledDuringSaveLeavesOldOrNewFileWhole) {
  std::string pattern = (fs::temp_directory_path() / "pvx-settings-kill-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string small = Saved(dir, false);
  const std::string large = Saved(dir, true);
  ASSERT_NE(small, large);
  ASSERT_GT(large.size(), 8000u);

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delayUs(0, 20000);
  int smallSeen = 0, largeSeen = 0;
  for (int k = 0; k < kKills; ++k) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(2);
      test::FakeHost host;
      test::FakeSocketLayer sockets;
      State a{host, sockets}, b{host, sockets};
      Fill(a, false);
      Fill(b, true);
      for (;;) {
        SaveSettings(a);
        SaveSettings(b);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself, status " << status;

    const std::string now = ReadAll(dir / kSettingsFileName);
    ASSERT_TRUE(now == small || now == large)
        << "after kill " << k << " the file holds " << now.size() << " bytes that are neither set";
    (now == small ? smallSeen : largeSeen)++;
    struct stat info {};
    ASSERT_EQ(::stat((dir / kSettingsFileName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the settings file hold passwords: owner only";
  }
  // Both sets were found, so the kills did land while saves went on.
  EXPECT_GT(smallSeen, 0);
  EXPECT_GT(largeSeen, 0);

  // A kill between writing the new file and renaming it leaves that file
  // beside the settings; count what was left, for the record.
  int leftovers = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename() != kSettingsFileName) ++leftovers;
  }
  RecordProperty("LeftoverTempFiles", leftovers);
  std::printf("settings kill test: %d kills, old file %d times, new file %d times, %d temporary files left\n",
              kKills, smallSeen, largeSeen, leftovers);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pvx
