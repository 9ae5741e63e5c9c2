// What keeps one visitor, or one address, from flooding a forum: at most
// so many messages a minute, a shortest gap between two, and no repeat of
// a message just sent. The limits are keys of the settings file that the
// window does not show; an absent or empty key gives the default, 0 turns
// the limit off (core/limits.h reads them). They apply to visitors'
// messages only: the operator's own never pass through here.
//
// Time is the host's monotonic tick (Host::TickMs), so tests move it at
// will; every difference is taken in 32 bits and survives the wrap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/settings_keys.h"

namespace pvx {

inline constexpr int kDefaultMaxMessagesPerMinute = int(DefaultNumber("MaxMessagesPerMinute=", true));
// All visitors of one address together: a school behind one NAT, a proxy.
inline constexpr int kDefaultMaxMessagesPerMinutePerAddress =
    int(DefaultNumber("MaxMessagesPerMinutePerAddress=", true));
inline constexpr uint32_t kDefaultMinMsBetweenMessages = uint32_t(DefaultNumber("MinSecondsBetweenMessages=", true) * 1000);
inline constexpr int kDefaultMaxLinksPerMessage = int(DefaultNumber("MaxLinksPerMessage=", true));

// The span over which messages are counted, and over which a message
// equal to an earlier one is a repeat.
inline constexpr uint32_t kRateWindowMs = 60000;
// A message that is the very text of one stored this recently is the same
// post again (a browser's reload after "Chat"): dropped without a word.
inline constexpr uint32_t kReloadWindowMs = 5000;
// How many of a visitor's last messages a new one is compared with.
inline constexpr size_t kRepeatsCompared = 3;

// The longest gap the settings may ask for: an hour.
inline constexpr uint32_t kLongestGapMs = 3600 * 1000;

// Why a visitor's message was not stored.
enum class Refusal {
  kNone,
  kReload,   // the same text again within kReloadWindowMs: silently
  kRepeat,   // equal to one of his last kRepeatsCompared within a minute
  kTooFast,  // past the gap or the count of a minute
  kWord,     // a word or pattern of the word list
  kLinks,    // more links than MaxLinksPerMessage
  kTooLong,  // more characters than MaxMessageLength
  kMuted,    // the operator muted the visitor (chat/moderation.h)
};

// The refusals by the rules since start-up, by kind (a restart keeps them);
// a muted visitor's messages are the operator's doing, not counted here.
struct RefusalCounts {
  int64_t tooFast = 0, repeats = 0, words = 0, links = 0, tooLong = 0;
  int64_t Total() const { return tooFast + repeats + words + links + tooLong; }
  void Count(Refusal kind);
};

// The text a message is compared by for repeats: as a reader sees it
// (LookAlikeForm of its ReadingText: markup out, look-alike letters and
// letter case as one, invisible characters out, spaces collapsed).
std::string ComparedForm(std::string_view text);

// The recent messages of every visitor (by user slot, told apart from an
// earlier holder of the slot by his UniqueID) and of every address. Runs on
// the engine's thread, like every table.
class PostHistory {
 public:
  struct Limits {
    int perMinute = kDefaultMaxMessagesPerMinute;  // INT_MAX: none
    uint32_t gapMs = kDefaultMinMsBetweenMessages;  // 0: none
    // All visitors of one address together; INT_MAX: none.
    int perAddressMinute = kDefaultMaxMessagesPerMinutePerAddress;
  };
  struct Verdict {
    Refusal kind = Refusal::kNone;
    int waitSeconds = 0;  // for kRepeat and kTooFast: when it would pass
    int64_t until = 0;    // for kMuted: the mute's end, civil seconds
  };

  // Whether the message `text` (as it would be stored) of the visitor in
  // `slot` holding `uniqueId`, from `address` (empty: not counted by
  // address), may be stored at `nowMs`. A repeat is judged first, so that
  // a reload is silent however soon it comes. Changes nothing.
  Verdict Check(int slot, std::string_view uniqueId, const std::string& address, std::string_view text,
                uint32_t nowMs, const Limits& limits);
  // The two halves of Check: whether the text is a repeat (kReload,
  // kRepeat), and whether one more message fits the limits (kTooFast).
  Verdict Repeat(int slot, std::string_view uniqueId, std::string_view text, uint32_t nowMs) const;
  Verdict Rate(int slot, std::string_view uniqueId, const std::string& address, uint32_t nowMs,
               const Limits& limits) const;
  // Notes that the message was stored.
  void Note(int slot, std::string_view uniqueId, const std::string& address, std::string_view text,
            uint32_t nowMs, const Limits& limits);
  // Forgets what has left the window (the sweep, every few seconds): the
  // addresses with no message within it, and visitors' older messages, so
  // that nothing old looks recent once the tick wraps round.
  void ForgetOld(uint32_t nowMs);
  // Forgets everything (the user table was sized anew).
  void Clear();
  size_t Addresses() const { return addresses_.size(); }

 private:
  struct Sent {
    uint64_t exact = 0, compared = 0;  // hashes of the text and its ComparedForm
    uint32_t at = 0;
  };
  struct Visitor {
    std::string uniqueId;
    std::deque<uint32_t> times;  // stored messages within the window, oldest first
    std::array<Sent, kRepeatsCompared> last{};
    size_t lastCount = 0;        // of `last`, newest at [lastCount - 1 mod size]
    size_t lastNext = 0;
    bool anyStored = false;
    uint32_t lastStored = 0;
  };
  // Addresses beyond this many are not counted (nor limited): one address
  // cannot grow the table without bound.
  static constexpr size_t kMaxAddresses = 100000;

  const Visitor* VisitorOf(int slot, std::string_view uniqueId) const;
  static void Prune(std::deque<uint32_t>& times, uint32_t nowMs);
  // Seconds until one more message fits `limit` in `times`; 0 when it fits.
  static int WaitForCount(const std::deque<uint32_t>& times, uint32_t nowMs, int limit);

  std::vector<Visitor> visitors_;  // by slot, grown on use
  std::unordered_map<std::string, std::deque<uint32_t>> addresses_;
};

}  // namespace pvx
