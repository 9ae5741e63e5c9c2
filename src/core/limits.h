// Limits that keep one visitor address from taking what every visitor
// shares: the user table, the pool of serving sockets, and the chance of
// hitting someone's UniqueID by guessing; and the limits on visitors'
// messages. Each limit is a key of the settings file that the window does
// not show; a key that is absent (or empty) gives the default, and a number
// of 0 or less turns the limit off. Here they are read from the settings;
// what counts requests and messages against them stands in rules/
// (request_counts.h, post_rules.h).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/settings_keys.h"

namespace pvx {

struct CoreState;

inline constexpr int kDefaultMaxVisitorsPerAddress = int(DefaultNumber("MaxVisitorsPerAddress=", true));
inline constexpr int kDefaultMaxMessageLength = int(DefaultNumber("MaxMessageLength=", true));  // characters
inline constexpr int kDefaultMaxConnectionsPerAddress = int(DefaultNumber("MaxConnectionsPerAddress=", true));
inline constexpr int kDefaultMaxUnknownIDsPerAddress = int(DefaultNumber("MaxUnknownIDsPerAddress=", true));  // a minute
inline constexpr int kDefaultMaxVisitorsPerNetwork = int(DefaultNumber("MaxVisitorsPerNetwork=", true));  // a /24 or /64
inline constexpr int kDefaultMaxUnknownIDsPerSecond = int(DefaultNumber("MaxUnknownIDsPerSecond=", true));  // all addresses

// The longest stored visitor texts, in characters.
inline constexpr size_t kMaxUserNameLength = 100;
inline constexpr size_t kMaxLoginFieldLength = 200;
inline constexpr size_t kMaxBrowserLength = 512;

// The limit a setting's text gives: `fallback` for an empty text, INT_MAX
// (no limit) for a number of 0 or less, the number otherwise.
int LimitValue(std::string_view text, int fallback);

int MaxVisitorsPerAddress(const CoreState& st);
int MaxMessageLength(const CoreState& st);
int MaxConnectionsPerAddress(const CoreState& st);
int MaxUnknownIDsPerAddress(const CoreState& st);
int MaxVisitorsPerNetwork(const CoreState& st);
int MaxUnknownIDsPerSecond(const CoreState& st);
// The bytes of unsent pages all connections may hold; 0 for no bound.
size_t MaxPendingBytes(const CoreState& st);

// The limits on visitors' messages (rules/post_rules.h), the same way; a
// gap of 0 for none. MinSecondsBetweenMessages= may hold a fraction.
int MaxMessagesPerMinute(const CoreState& st);
int MaxMessagesPerMinutePerAddress(const CoreState& st);
uint32_t MinMsBetweenMessages(const CoreState& st);
int MaxLinksPerMessage(const CoreState& st);

// A visitor's chat pages asked for with nothing to post (a press of
// "Listen", or the page's script refreshing in the background), answered
// in full at most MaxListensPerSecond= a second (0: no bound); past it the
// answer is a short one that asks to wait (chat/request_handler.h).
int MaxListensPerSecond(const CoreState& st);

}  // namespace pvx
