#include "core/test_timings.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"
#include "core/socket_layer.h"

namespace pvx {

namespace {

// The whole number `text` holds, from kLeastTestTimingMs to `real`; `real`
// for an empty text or one that holds no number of 1 or more.
int LoweredMs(std::string_view text, int real) {
  if (TrimSpaces(text).empty()) return real;
  const double n = ReadNumber(text);
  if (!(n >= 1)) return real;
  if (n >= double(real)) return real;
  return std::max(kLeastTestTimingMs, int(RoundEven(n)));
}

}  // namespace

int ConnectionLifeMs(const LiveSettings& live) { return LoweredMs(live.TestConnectionLifeMs, kConnectionLifeMs); }

int SweepPeriodMs(const LiveSettings& live) { return LoweredMs(live.TestSweepPeriodMs, kSweepPeriodMs); }

int WriteLimitMs(const LiveSettings& live) {
  return LoweredMs(SettingValue(live, "TestWriteLimitMs="), kConnectionLifeMs);
}

int StalledReaderMs(const LiveSettings& live) {
  return LoweredMs(SettingValue(live, "TestStalledReaderMs="), kStalledReaderMs);
}

int SignInMinuteMs(const LiveSettings& live) { return LoweredMs(live.TestSignInMinuteMs, kSignInMinuteMs); }

int SampleMinuteMs(const LiveSettings& live) { return LoweredMs(live.TestSampleMinuteMs, kSampleMinuteMs); }

}  // namespace pvx
