/*
 * Turns running counters into figures per minute and reads them back as chart series. Take
 * compares each reading with the one before and adds the growth to the ring slot of the current
 * minute. Series gathers the slots of each bucket through At and divides by the time they covered.
 * Slots are reused without a clearing pass: each carries its minute number, and a slot whose
 * number does not match counts as absent.
 */
#include "stats/samples.h"

#include <algorithm>
#include <utility>

namespace pvx {

namespace {

// How far a counter grew; a counter that went back (it was started anew)
// grew by nothing.
int64_t Growth(int64_t before, int64_t now) { return now > before ? now - before : 0; }

// Rounds down where C++ division rounds toward zero: -1 by 60000 gives -1 instead of 0, while
// -60000 divides evenly and stays -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// The length is a divisor in MinuteOf, hence at least 1.
MinuteSamples::MinuteSamples(int minuteMs) : minuteMs_(std::max(minuteMs, 1)), ring_(kSampleMinutes) {}

// Minute numbers count in units of the length, so slots numbered under the old one would be
// misread. The previous reading goes too, and the next one only sets a new baseline.
void MinuteSamples::SetMinuteMs(int minuteMs) {
  minuteMs_ = std::max(minuteMs, 1);
  ring_.assign(kSampleMinutes, MinuteSample{});
  newest_ = -1;
  previous_.reset();
}

int64_t MinuteSamples::MinuteOf(int64_t unixMs) const { return FloorDiv(unixMs, minuteMs_); }

const MinuteSample* MinuteSamples::At(int64_t minute) const {
  // The floored remainder is never negative: minute -1 gives slot 1439. The test below for minute
  // >= 0 keeps -1 from matching a slot never written.
  const MinuteSample& s = ring_[size_t(minute - FloorDiv(minute, kSampleMinutes) * kSampleMinutes)];
  return s.minute == minute && minute >= 0 ? &s : nullptr;
}

void MinuteSamples::Take(const SampleReading& now) {
  const int64_t minute = MinuteOf(now.unixMs);
  if (minute < 0) return;
  MinuteSample& s = ring_[size_t(minute % kSampleMinutes)];
  // Minutes 60 and 1500 share slot 60; the later one wipes what the earlier one left.
  if (s.minute != minute) s = MinuteSample{.minute = minute};
  newest_ = minute;
  s.visitors = std::max(s.visitors, now.visitors);

  // Replaced before the returns below, so that after a long pause the next reading is measured
  // from this one.
  const std::optional<SampleReading> before = std::exchange(previous_, now);
  if (!before) return;
  // The tick wraps: the difference in 32 bits is the time between.
  const uint32_t elapsed = now.tickMs - before->tickMs;
  if (int64_t(elapsed) > int64_t(kSampleGapMinutes) * minuteMs_) return;

  // All the growth goes to the minute of the later reading, along with the time it took, so rates
  // stay right when the two readings straddle a minute.
  s.coveredMs += elapsed;
  s.requests += Growth(before->requests, now.requests);
  s.messages += Growth(before->messages, now.messages);
  s.bytes += Growth(int64_t(before->bytes), int64_t(now.bytes));
  const RefusalCounts& a = before->refused;
  const RefusalCounts& b = now.refused;
  s.refused[0] += Growth(a.tooFast, b.tooFast);
  s.refused[1] += Growth(a.repeats, b.repeats);
  s.refused[2] += Growth(a.words, b.words);
  s.refused[3] += Growth(a.links, b.links);
  s.refused[4] += Growth(a.tooLong, b.tooLong);
  // Has its own covered time, so that stretches without a known processor time do not lower the
  // busy share.
  if (before->cpuNs >= 0 && now.cpuNs >= 0) {
    s.cpuNs += Growth(before->cpuNs, now.cpuNs);
    s.cpuCoveredMs += elapsed;
  }
}

std::vector<std::optional<double>> MinuteSamples::Series(SampleSeries series, int64_t last, int count,
                                                          int width) const {
  std::vector<std::optional<double>> out;
  out.reserve(size_t(std::max(count, 0)));
  for (int b = 0; b < count; ++b) {
    // With last 100, count 3 and width 5 the buckets are 86 to 90, 91 to 95 and 96 to 100.
    const int64_t end = last - int64_t(count - 1 - b) * width;
    bool any = false;
    int visitors = 0;
    MinuteSample sum;
    sum.coveredMs = 0;
    for (int64_t m = end - width + 1; m <= end; ++m) {
      const MinuteSample* s = At(m);
      if (s == nullptr) continue;
      any = true;
      visitors = std::max(visitors, s->visitors);
      sum.coveredMs += s->coveredMs;
      sum.cpuCoveredMs += s->cpuCoveredMs;
      sum.cpuNs += s->cpuNs;
      sum.requests += s->requests;
      sum.messages += s->messages;
      sum.bytes += s->bytes;
      for (int r = 0; r < kRefusalRules; ++r) sum.refused[size_t(r)] += s->refused[size_t(r)];
    }
    std::optional<double> value;
    const double covered = double(sum.coveredMs);
    // Scales a count to one full minute: 30 messages over 120000 covered ms, at 60000 ms a minute,
    // give 15.
    const double perMinute = covered > 0 ? double(minuteMs_) / covered : 0;
    switch (series) {
      case SampleSeries::kVisitors:
        if (any) value = visitors;
        break;
      case SampleSeries::kRequestsPerSecond:
        if (covered > 0) value = double(sum.requests) * 1000 / covered;
        break;
      case SampleSeries::kMessagesPerMinute:
        if (covered > 0) value = double(sum.messages) * perMinute;
        break;
      case SampleSeries::kTooFastPerMinute:
      case SampleSeries::kRepeatsPerMinute:
      case SampleSeries::kWordsPerMinute:
      case SampleSeries::kLinksPerMinute:
      case SampleSeries::kTooLongPerMinute: {
        // Relies on the refusal series standing in the order in which Take fills `refused`:
        // kLinksPerMinute is 3 after kTooFastPerMinute, and links are at index 3.
        const int rule = int(series) - int(SampleSeries::kTooFastPerMinute);
        if (covered > 0) value = double(sum.refused[size_t(rule)]) * perMinute;
        break;
      }
      case SampleSeries::kBytesPerSecond:
        if (covered > 0) value = double(sum.bytes) * 1000 / covered;
        break;
      case SampleSeries::kBusyShare:
        if (sum.cpuCoveredMs > 0) {
          // Nanoseconds over milliseconds times 1e6: 15e9 ns in 60000 ms is 0.25.
          value = std::clamp(double(sum.cpuNs) / (double(sum.cpuCoveredMs) * 1e6), 0.0, 1.0);
        }
        break;
    }
    out.push_back(value);
  }
  return out;
}

}  // namespace pvx
