// Waits of the engine that a test may shorten, so that a test waiting
// for them takes seconds: the age at which the periodic sweep cuts a
// connection not done by then, the sweep's period, the socket layer's
// limits on writing a page and the minute of the console's sign-in
// budgets. Each is a test-only
// key of the settings file; absent or empty, the real value holds, and no
// setting raises it above the real value.
#pragma once

#include "core/live_settings.h"

namespace pvx {

// The sweep's period: every tick times out idle visitors, recounts the
// forums and cuts old connections.
inline constexpr int kSweepPeriodMs = 5000;
// The least either key gives.
inline constexpr int kLeastTestTimingMs = 100;

// "TestConnectionLifeMs=": kConnectionLifeMs unless the settings lower it.
int ConnectionLifeMs(const LiveSettings& live);
// "TestSweepPeriodMs=": kSweepPeriodMs unless the settings lower it.
int SweepPeriodMs(const LiveSettings& live);
// "TestWriteLimitMs=": how long the socket layer writes out a closed
// connection's page, counted from its accept; kConnectionLifeMs unless the
// settings lower it.
int WriteLimitMs(const LiveSettings& live);
// "TestStalledReaderMs=": how long a peer may take nothing of a page;
// kStalledReaderMs unless the settings lower it.
int StalledReaderMs(const LiveSettings& live);
// "TestSignInMinuteMs=": the minute of the console's sign-in budgets,
// kSignInMinuteMs unless the settings lower it.
inline constexpr int kSignInMinuteMs = 60000;
int SignInMinuteMs(const LiveSettings& live);
// "TestSampleMinuteMs=": the minute of the statistics' samples
// (stats/samples.h), kSampleMinuteMs unless the settings lower it.
inline constexpr int kSampleMinuteMs = 60000;
int SampleMinuteMs(const LiveSettings& live);

}  // namespace pvx
