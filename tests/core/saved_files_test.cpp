// What the operator keeps beside the server's files stays: a save removes
// only its own temporaries, and a ban file that cannot be read is moved
// aside, never written over by a shorter list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "core/ban_file.h"
#include "core/settings_file.h"
#include "support/fakes.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

namespace fs = std::filesystem;
using test::ScopedWorkDir;
using test::TestServer;

TEST(SavedFiles, TheOperatorsBackupSurvivesTenSaves) {
  const ScopedWorkDir dir;
  TestServer ts;
  const std::string backup = "[Palaverix]\r\nPortNumber=8123\r\n";
  dir.WriteText("Palaverix.INI.backup", backup);
  dir.WriteText("Palaverix.INI.x7Yq2Z", backup);
  for (int save = 0; save < 10; ++save) {
    ts.st.live.PortNumber = std::to_string(8001 + save);
    ASSERT_TRUE(SaveSettings(ts.st));
  }
  EXPECT_EQ(dir.Read("Palaverix.INI.backup"), backup);
  EXPECT_EQ(dir.Read("Palaverix.INI.x7Yq2Z"), backup);
  EXPECT_NE(dir.Read(kSettingsFileName).find("PortNumber=8010\r\n"), std::string::npos);
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.dir())) ++files;
  EXPECT_EQ(files, 3) << "the settings, and the operator's two files";
}

BanRecord Ban(const std::string& address) {
  BanRecord r;
  r.address = address;
  return r;
}

// The file that replaces Palaverix.BAN before it is read again, and what
// the server reads of it.
struct BadFile {
  const char* what;
  bool directory;        // a directory stands there: it cannot be read
  const char* text;      // otherwise the file's bytes
  bool addsGoodLine;     // 127.0.0.9 is banned by one of its lines
};

TEST(SavedFiles, ABanFileThatCannotBeReadIsMovedAsideAndTheBansOfMemoryStand) {
  const BadFile cases[] = {
      {"unreadable", true, "", false},
      {"a line that is no entry", false, "Ban=UntilLifted,127.0.0.9\r\nBan=whenever,127.0.0.8\r\n", true},
      {"garbage", false, "\x01\x02 not a ban file at all\r\n", false},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedWorkDir dir;
    TestServer ts;
    ts.st.Banned.Add(Ban("10.0.0.1"));
    ASSERT_TRUE(SaveBanFile(ts.st));
    fs::remove(dir.Path(kBanFileName));
    if (c.directory) {
      ASSERT_TRUE(MakeDirectories(std::string(kBanFileName) + "/inside").ok());
    } else {
      dir.WriteText(kBanFileName, c.text);
    }

    LoadBanFile(ts.st);  // a restart, or a hang-up signal
    ASSERT_GE(ts.st.Banned.records.size(), 1u);
    EXPECT_EQ(ts.st.Banned.records[0].address, "10.0.0.1") << "the ban of memory stands";
    EXPECT_EQ(ts.st.Banned.records.size(), c.addsGoodLine ? 2u : 1u);
    if (c.addsGoodLine) {
      EXPECT_EQ(ts.st.Banned.records[1].address, "127.0.0.9");
    }

    const std::string aside = std::string(kBanFileName) + ".unread-20261220-100000";
    ASSERT_TRUE(dir.Exists(aside)) << "moved aside";
    if (!c.directory) {
      EXPECT_EQ(dir.Read(aside), c.text) << "the operator's text is kept as it was";
    }
    bool named = false;
    for (const std::string& w : ts.host.warnings) named = named || w.find(aside) != std::string::npos;
    EXPECT_TRUE(named) << "the warning names where it went";

    // The file is written anew from what holds, and reads back as that.
    EXPECT_TRUE(ts.st.Banned.unsaved.empty());
    EXPECT_NE(dir.Read(kBanFileName).find("Ban=UntilLifted,10.0.0.1\r\n"), std::string::npos);
    TestServer next;
    LoadBanFile(next.st);
    EXPECT_EQ(next.st.Banned.records.size(), ts.st.Banned.records.size());

    // A second bad file the same second goes beside the first.
    dir.WriteText(kBanFileName, "nonsense\r\n");
    LoadBanFile(ts.st);
    EXPECT_TRUE(dir.Exists(aside + "-2"));
    EXPECT_TRUE(dir.Exists(aside));
  }
}

TEST(SavedFiles, ABanFileThatCanBeNeitherReadNorMovedIsLeftAlone) {
  const ScopedWorkDir dir;
  TestServer ts;
  ts.st.Banned.Add(Ban("10.0.0.1"));
  ASSERT_TRUE(MakeDirectories(std::string(kBanFileName) + "/inside").ok());
  // Every name it could be moved to is taken.
  const std::string aside = std::string(kBanFileName) + ".unread-20261220-100000";
  dir.WriteText(aside, "taken");
  for (int n = 2; n <= 20; ++n) dir.WriteText(aside + "-" + std::to_string(n), "taken");
  LoadBanFile(ts.st);
  EXPECT_TRUE(ts.st.Banned.fileHeld);
  EXPECT_EQ(ts.st.Banned.records.size(), 1u);
  EXPECT_TRUE(fs::is_directory(dir.Path(std::string(kBanFileName) + "/inside")));
  ts.st.Banned.Add(Ban("10.0.0.2"));
  EXPECT_FALSE(SaveBanFile(ts.st)) << "nothing is written over it";
  EXPECT_FALSE(ts.st.Banned.unsaved.empty());

  // Once it can be read, the file's entries and those of memory stand.
  fs::remove_all(dir.Path(kBanFileName));
  dir.WriteText(kBanFileName, "Ban=UntilLifted,10.0.0.3\r\n");
  LoadBanFile(ts.st);
  EXPECT_FALSE(ts.st.Banned.fileHeld);
  EXPECT_EQ(ts.st.Banned.records.size(), 3u);
  EXPECT_TRUE(ts.st.Banned.unsaved.empty());
  const std::string file = dir.Read(kBanFileName);
  for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) EXPECT_NE(file.find(a), std::string::npos) << a;
}

}  // namespace
}  // namespace pvx
