/*
 * Turns the settings' texts into numbers that requests and messages are held against. Most
 * functions pass their text and default through LimitValue, where INT_MAX stands for no limit;
 * MaxPendingBytes and MinMsBetweenMessages return 0 for that instead. Nothing is cached, so a
 * changed setting counts from the next call.
 */
#include "core/limits.h"

#include <algorithm>
#include <cmath>

#include "core/socket_layer.h"
#include "core/state.h"
#include "base/text.h"
#include "rules/post_rules.h"

namespace pvx {

int LimitValue(std::string_view text, int fallback) {
  if (TrimSpaces(text).empty()) return fallback;
  const double n = ReadNumber(text);
  // Written as a negation so that a NaN would land here too; a fraction below 1, such as 0.5, also
  // lifts the limit instead of being rounded.
  if (!(n >= 1)) return INT_MAX;  // 0, negative, or no number at all
  // Tested before the cast, since a double beyond the range of int cannot be converted.
  if (n >= double(INT_MAX)) return INT_MAX;
  return int(RoundEven(n));
}

int MaxVisitorsPerAddress(const CoreState& st) {
  return LimitValue(st.live.MaxVisitorsPerAddress, kDefaultMaxVisitorsPerAddress);
}

int MaxMessageLength(const CoreState& st) {
  return LimitValue(st.live.MaxMessageLength, kDefaultMaxMessageLength);
}

int MaxConnectionsPerAddress(const CoreState& st) {
  return LimitValue(st.live.MaxConnectionsPerAddress, kDefaultMaxConnectionsPerAddress);
}

int MaxUnknownIDsPerAddress(const CoreState& st) {
  return LimitValue(st.live.MaxUnknownIDsPerAddress, kDefaultMaxUnknownIDsPerAddress);
}

int MaxVisitorsPerNetwork(const CoreState& st) {
  return LimitValue(st.live.MaxVisitorsPerNetwork, kDefaultMaxVisitorsPerNetwork);
}

int MaxUnknownIDsPerSecond(const CoreState& st) {
  return LimitValue(st.live.MaxUnknownIDsPerSecond, kDefaultMaxUnknownIDsPerSecond);
}

size_t MaxPendingBytes(const CoreState& st) {
  const int n = LimitValue(st.live.MaxPendingBytes, int(kDefaultMaxPendingBytes));
  // A number too large for an int arrives as INT_MAX as well, so it also means no bound.
  return n == INT_MAX ? 0 : size_t(n);
}

int MaxMessagesPerMinute(const CoreState& st) {
  return LimitValue(st.live.MaxMessagesPerMinute, kDefaultMaxMessagesPerMinute);
}

int MaxMessagesPerMinutePerAddress(const CoreState& st) {
  return LimitValue(SettingValue(st.live, "MaxMessagesPerMinutePerAddress="), kDefaultMaxMessagesPerMinutePerAddress);
}

uint32_t MinMsBetweenMessages(const CoreState& st) {
  const std::string_view text = st.live.MinSecondsBetweenMessages;
  if (TrimSpaces(text).empty()) return kDefaultMinMsBetweenMessages;
  const double seconds = ReadNumber(text);
  if (!(seconds > 0)) return 0;
  // Capped before the conversion, so a huge number cannot overflow it; 0.25 gives 250 unless
  // kLongestGapMs is lower.
  return uint32_t(std::lround(std::min(seconds, kLongestGapMs / 1000.0) * 1000));
}

int MaxLinksPerMessage(const CoreState& st) {
  return LimitValue(st.live.MaxLinksPerMessage, kDefaultMaxLinksPerMessage);
}

int MaxListensPerSecond(const CoreState& st) {
  return LimitValue(SettingValue(st.live, "MaxListensPerSecond="), int(DefaultNumber("MaxListensPerSecond=", true)));
}

}  // namespace pvx
