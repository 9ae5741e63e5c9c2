// The test-only keys that shorten the engine's waits: what their texts
// give, and how the settings file keeps them.
#include "core/test_timings.h"

#include <gtest/gtest.h>

#include <string>

#include "base/settings_keys.h"
#include "core/socket_layer.h"
#include "settings_fixture.h"

namespace pvx {
namespace {

TEST(TestTimings, ATestLowersTheWaitsAndNothingRaisesThem) {
  struct Case {
    const char* text;
    int lifeMs, periodMs;
    const char* why;
  };
  const Case cases[] = {
      {"", kConnectionLifeMs, kSweepPeriodMs, "absent: the real values"},
      {"  ", kConnectionLifeMs, kSweepPeriodMs, "blank is absent"},
      {"1500", 1500, 1500, "a lowered wait"},
      {" 2000 ", 2000, 2000, "spaces around it are read past"},
      {"4999", 4999, 4999, "just below the real period"},
      {"20", kLeastTestTimingMs, kLeastTestTimingMs, "below the least: the least"},
      {"0", kConnectionLifeMs, kSweepPeriodMs, "zero: the real values, never a busy sweep"},
      {"-5", kConnectionLifeMs, kSweepPeriodMs, "negative: the real values"},
      {"soon", kConnectionLifeMs, kSweepPeriodMs, "no number: the real values"},
      {"6000", 6000, kSweepPeriodMs, "above the real period: the real period"},
      {"99999999", kConnectionLifeMs, kSweepPeriodMs, "above the real values: the real values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\": " + c.why);
    LiveSettings live;
    live.TestConnectionLifeMs = c.text;
    live.TestSweepPeriodMs = c.text;
    EXPECT_EQ(ConnectionLifeMs(live), c.lifeMs);
    EXPECT_EQ(SweepPeriodMs(live), c.periodMs);
  }
}

class TestTimingsFile : public SettingsFixture {};

// Read from the file, kept by a save, written by no save that did not read
// them (the installed program's first file lists every key but these), and
// marked in the table of keys as the tests' own.
TEST_F(TestTimingsFile, AreReadKeptAndNeverWrittenUnasked) {
  WriteFile("[Palaverix]\r\nTestConnectionLifeMs=3000\r\nTestSweepPeriodMs= 500\r\n"
            "TestWriteLimitMs=2000\r\nTestStalledReaderMs=700\r\n");
  LoadSettings(st);
  EXPECT_EQ(ConnectionLifeMs(st.live), 3000);
  EXPECT_EQ(SweepPeriodMs(st.live), 500);
  EXPECT_EQ(WriteLimitMs(st.live), 2000);
  EXPECT_EQ(StalledReaderMs(st.live), 700);
  ASSERT_TRUE(SaveSettings(st));
  const std::string saved = ReadFile();
  EXPECT_NE(saved.find("\r\nTestConnectionLifeMs=3000\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\r\nTestSweepPeriodMs=500\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\r\nTestWriteLimitMs=2000\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\r\nTestStalledReaderMs=700\r\n"), std::string::npos) << saved;
  EXPECT_TRUE(ButTemplateDir(SettingsWarnings(saved)).empty());

  State fresh{host, sockets};
  WorkDir().Remove(kSettingsFileName);
  LoadSettings(fresh, FirstStart::kEveryKey);
  const std::string every = ReadFile();
  EXPECT_EQ(every.find("Test"), std::string::npos) << every;
  EXPECT_EQ(ConnectionLifeMs(fresh.live), kConnectionLifeMs);
  EXPECT_EQ(SweepPeriodMs(fresh.live), kSweepPeriodMs);
  EXPECT_EQ(WriteLimitMs(fresh.live), kConnectionLifeMs);
  EXPECT_EQ(StalledReaderMs(fresh.live), kStalledReaderMs);

  for (const char* name :
       {"TestConnectionLifeMs=", "TestSweepPeriodMs=", "TestWriteLimitMs=", "TestStalledReaderMs="}) {
    const SettingsKey* key = FindSettingsKey(name);
    ASSERT_NE(key, nullptr) << name;
    EXPECT_TRUE(key->testOnly) << name;
  }
  for (const SettingsKey& key : kSettingsKeys) {
    EXPECT_EQ(key.testOnly, key.name.rfind("Test", 0) == 0) << key.name << ": test-only keys and only they start with Test";
  }
}

// A value out of the keys' range is told, as for any other key.
TEST_F(TestTimingsFile, AValueOutOfRangeIsTold) {
  const std::vector<std::string> warnings =
      SettingsWarnings("[Palaverix]\r\nTestConnectionLifeMs=50\r\nTestSweepPeriodMs=60000\r\n");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("TestConnectionLifeMs=50"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("TestSweepPeriodMs=60000"), std::string::npos) << warnings[1];
}

}  // namespace
}  // namespace pvx
