#include "stats/samples.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace pvx {
namespace {

// A day of the wall clock at minute 0 of some day, in milliseconds.
constexpr int64_t kDay = 20000LL * 24 * 60 * 60 * 1000;

// Readings as the sweep takes them: every `stepMs` the counters grow.
struct Readings {
  MinuteSamples samples;
  SampleReading r = [] {
    SampleReading first;
    first.unixMs = kDay;
    first.tickMs = 4294960000u;  // the tick wraps soon
    first.cpuNs = 0;
    return first;
  }();
  void Take() { samples.Take(r); }
  void Wait(int64_t ms) {
    r.unixMs += ms;
    r.tickMs += uint32_t(ms);
  }
  double At(SampleSeries s, int64_t minute) const {
    const auto v = samples.Series(s, minute, 1, 1);
    return v.at(0).value_or(-1);
  }
};

TEST(MinuteSamplesTest, AMinuteOfReadingsGivesEachSeriesItsRate) {
  Readings t;
  t.Take();  // the first reading only sets where the counters stand
  for (int i = 0; i < 11; ++i) {
    t.Wait(5000);
    t.r.requests += 10;    // 2 a second
    t.r.messages += 1;     // 12 a minute
    t.r.refused.links += 1;
    t.r.refused.tooFast += 2;
    t.r.bytes += 5000;     // 1000 a second
    t.r.cpuNs += 1250000000;  // a quarter of 5 s
    t.r.visitors = i == 3 ? 9 : 4;
    t.Take();
  }
  const int64_t minute = kDay / 60000;
  ASSERT_EQ(t.samples.Newest(), minute);
  const struct {
    SampleSeries series;
    double value;
  } cases[] = {
      {SampleSeries::kVisitors, 9},          {SampleSeries::kRequestsPerSecond, 2},
      {SampleSeries::kMessagesPerMinute, 12}, {SampleSeries::kTooFastPerMinute, 24},
      {SampleSeries::kRepeatsPerMinute, 0},  {SampleSeries::kWordsPerMinute, 0},
      {SampleSeries::kLinksPerMinute, 12},   {SampleSeries::kTooLongPerMinute, 0},
      {SampleSeries::kBytesPerSecond, 1000}, {SampleSeries::kBusyShare, 0.25},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(t.At(c.series, minute), c.value) << int(c.series);

  // The minute before has no figures at all, not zeros.
  EXPECT_EQ(t.samples.Series(SampleSeries::kVisitors, minute - 1, 1, 1).at(0), std::nullopt);
  // Without the processor time there is no busy share; the rest goes on.
  t.Wait(5000);
  t.r.cpuNs = -1;
  t.r.requests += 10;
  t.Take();
  EXPECT_EQ(t.samples.Series(SampleSeries::kBusyShare, minute + 1, 1, 1).at(0), std::nullopt);
  EXPECT_DOUBLE_EQ(t.At(SampleSeries::kRequestsPerSecond, minute + 1), 2);
}

TEST(MinuteSamplesTest, TheRingHoldsTheLastDayAndComesRoundOverTheOldest) {
  Readings t;
  // Fixed: a day of minutes, a few hundred KiB at most.
  EXPECT_LE(sizeof(MinuteSample) * kSampleMinutes, 256u * 1024);
  t.Take();
  const int64_t first = kDay / 60000;
  // A day and ten minutes, a reading a minute, one request between each.
  for (int m = 1; m <= kSampleMinutes + 10; ++m) {
    t.Wait(60000);
    t.r.requests += 60;
    t.r.visitors = m;
    t.Take();
  }
  const int64_t last = first + kSampleMinutes + 10;
  EXPECT_EQ(t.samples.Newest(), last);
  EXPECT_EQ(t.samples.At(first + 10), nullptr) << "overwritten by the minute a day later";
  ASSERT_NE(t.samples.At(first + 11), nullptr);
  EXPECT_EQ(t.samples.At(first + 11)->visitors, 11);
  // The last day in buckets of ten minutes: every one full, the newest
  // holding the most visitors of its minutes.
  const auto day = t.samples.Series(SampleSeries::kVisitors, last, 144, 10);
  ASSERT_EQ(day.size(), 144u);
  for (const auto& v : day) EXPECT_TRUE(v.has_value());
  EXPECT_EQ(day.back(), kSampleMinutes + 10);
  const auto rate = t.samples.Series(SampleSeries::kRequestsPerSecond, last, 144, 10);
  EXPECT_DOUBLE_EQ(rate.front().value_or(-1), 1);
}

TEST(MinuteSamplesTest, AMinuteWithoutReadingsIsAGapAndAPauseDropsWhatGrewOverIt) {
  const struct {
    const char* what;
    int64_t pauseMs;
    bool bridged;  // the pause's growth counted in the minute it ended in
  } cases[] = {
      {"a late sweep", 90000, true},
      {"ten minutes stopped", 600000, false},
  };
  for (const auto& c : cases) {
    Readings t;
    t.Take();
    t.Wait(30000);
    t.r.requests += 30;
    t.Take();
    const int64_t before = t.samples.Newest();
    t.Wait(c.pauseMs);
    t.r.requests += 1000;  // grown while no reading was taken
    t.Take();
    const int64_t after = t.samples.Newest();
    ASSERT_GT(after, before) << c.what;
    for (int64_t m = before + 1; m < after; ++m) EXPECT_EQ(t.samples.At(m), nullptr) << c.what << " minute " << m;
    const auto resumed = t.samples.Series(SampleSeries::kRequestsPerSecond, after, 1, 1).at(0);
    if (c.bridged) {
      EXPECT_TRUE(resumed.has_value()) << c.what;
    } else {
      EXPECT_EQ(resumed, std::nullopt) << c.what << ": no rate from nothing covered";
      // The readings after it count from where the counters stood then.
      t.Wait(10000);
      t.r.requests += 20;
      t.Take();
      EXPECT_DOUBLE_EQ(t.At(SampleSeries::kRequestsPerSecond, t.samples.Newest()), 2) << c.what;
    }
  }
}

TEST(MinuteSamplesTest, ACounterStartedAnewGrowsByNothingAndANewMinuteLengthStartsEmpty) {
  Readings t;
  t.r.requests = 500;
  t.Take();
  t.Wait(10000);
  t.r.requests = 20;
  t.Take();
  EXPECT_DOUBLE_EQ(t.At(SampleSeries::kRequestsPerSecond, t.samples.Newest()), 0);

  t.samples.SetMinuteMs(1000);
  EXPECT_EQ(t.samples.Newest(), -1);
  t.Take();
  t.Wait(500);
  t.r.requests += 5;
  t.Take();
  EXPECT_EQ(t.samples.Newest(), t.r.unixMs / 1000);
  EXPECT_DOUBLE_EQ(t.At(SampleSeries::kRequestsPerSecond, t.samples.Newest()), 10);
}

}  // namespace
}  // namespace pvx
