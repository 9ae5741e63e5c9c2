// The rate and repeat rules for visitors' messages, on the host's tick.
#include "rules/post_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace pvx {
namespace {

// One message of a script: when (ms after the start), from whom, what it
// says, and what the rules answer. A message that passes is stored.
struct Post {
  uint32_t atMs;
  int slot;
  const char* address;
  std::string text;
  Refusal kind;
  int wait;  // seconds, for kTooFast and kRepeat
  const char* reason;
};

// Runs `script` from the tick `start`; the visitor of slot n holds the
// UniqueID "idn".
void Play(const std::vector<Post>& script, const PostHistory::Limits& limits, uint32_t start = 1000) {
  PostHistory history;
  for (const Post& p : script) {
    const std::string id = "id" + std::to_string(p.slot);
    const PostHistory::Verdict v = history.Check(p.slot, id, p.address, p.text, start + p.atMs, limits);
    EXPECT_EQ(int(v.kind), int(p.kind)) << p.reason << " (at " << p.atMs << " ms)";
    if (p.kind == Refusal::kTooFast || p.kind == Refusal::kRepeat) {
      EXPECT_EQ(v.waitSeconds, p.wait) << p.reason;
    }
    if (v.kind == Refusal::kNone) history.Note(p.slot, id, p.address, p.text, start + p.atMs, limits);
  }
}

// n messages "m<first>".."m<first+n-1>" of `slot` from `address`, one
// every `everyMs` from `fromMs`, all stored.
std::vector<Post> Stored(int n, uint32_t fromMs, uint32_t everyMs, int slot = 1, const char* address = "10.0.0.1",
                         int first = 0) {
  std::vector<Post> posts;
  for (int i = 0; i < n; ++i) {
    posts.push_back({fromMs + uint32_t(i) * everyMs, slot, address, "m" + std::to_string(first + i), Refusal::kNone,
                     0, "within the limits"});
  }
  return posts;
}

std::vector<Post> Then(std::vector<Post> posts, std::initializer_list<Post> more) {
  posts.insert(posts.end(), more);
  return posts;
}

constexpr PostHistory::Limits kDefaults{20, 1000};
constexpr PostHistory::Limits kNoGap{20, 0};

TEST(PostHistory, TheShortestGap) {
  Play({{0, 1, "10.0.0.1", "one", Refusal::kNone, 0, "the first message"},
       {990, 1, "10.0.0.1", "two", Refusal::kTooFast, 1, "0.99 s after the last is too soon"},
       {1000, 1, "10.0.0.1", "two", Refusal::kNone, 0, "1.0 s after it passes (a refused one moved nothing)"},
       {1001, 2, "10.0.0.2", "three", Refusal::kNone, 0, "another visitor has a gap of his own"}},
      kDefaults);
  Play({{0, 1, "10.0.0.1", "one", Refusal::kNone, 0, "the first message"},
       {1, 1, "10.0.0.1", "two", Refusal::kNone, 0, "a gap of 0 is none"}},
      {20, 0});
  Play({{0, 1, "10.0.0.1", "one", Refusal::kNone, 0, "the first message"},
       {2400, 1, "10.0.0.1", "two", Refusal::kTooFast, 3, "the wait is rounded up to whole seconds"},
       {5000, 1, "10.0.0.1", "two", Refusal::kNone, 0, "a gap of 5 s"}},
      {20, 5000});
}

TEST(PostHistory, TwentyInAnySixtySeconds) {
  // One message a second: the 20th passes, the 21st must wait until the
  // first is a minute old.
  Play(Then(Stored(20, 0, 1000),
           {{20000, 1, "10.0.0.1", "m20", Refusal::kTooFast, 40, "the 21st within 60 s"},
            {59999, 1, "10.0.0.1", "m20", Refusal::kTooFast, 1, "a millisecond before the first leaves"},
            {60000, 1, "10.0.0.1", "m20", Refusal::kNone, 0, "the first is 60 s old: 20 within the window again"},
            {60500, 1, "10.0.0.1", "m21", Refusal::kTooFast, 1, "the next needs the second to leave (and the gap)"},
            {61000, 1, "10.0.0.1", "m21", Refusal::kNone, 0, "the second is 60 s old"}}),
      kDefaults);
  Play(Then(Stored(20, 0, 10, 1, "10.0.0.1"),
           {{200, 1, "10.0.0.1", "m20", Refusal::kTooFast, 60, "a burst: the wait is for the first to leave"}}),
      kNoGap);
  Play(Then(Stored(50, 0, 1), {{50, 1, "10.0.0.1", "m50", Refusal::kNone, 0, "0 turns the count off"}}),
      {INT_MAX, 0});
}

TEST(PostHistory, TheAddressIsCountedAcrossItsVisitors) {
  // With a budget of 20 for the address, ten messages each from two
  // visitors of one address fill its minute; a visitor of another address,
  // and the first ones' own counts, are apart.
  std::vector<Post> script = Stored(10, 0, 10, 1, "10.0.0.1");
  const std::vector<Post> second = Stored(10, 100, 10, 2, "10.0.0.1", 10);
  script.insert(script.end(), second.begin(), second.end());
  Play(Then(script,
            {{300, 3, "10.0.0.1", "third visitor", Refusal::kTooFast, 60,
              "a third visitor of the full address, with nothing of his own sent"},
             {300, 4, "10.0.0.2", "other address", Refusal::kNone, 0, "another address"},
             {300, 5, "", "no address", Refusal::kNone, 0, "a message without an address counts by visitor only"},
             {60000, 3, "10.0.0.1", "third visitor", Refusal::kNone, 0, "the first left the address's minute"}}),
       {20, 0, 20});
  // Visitors behind one address each keep their own count: one posting 20
  // leaves the other's first message free, until the address's own budget.
  Play(Then(Stored(20, 0, 10, 1, "10.0.0.1"),
            {{300, 1, "10.0.0.1", "m20", Refusal::kTooFast, 60, "the fast one is past his own 20"},
             {300, 2, "10.0.0.1", "quiet", Refusal::kNone, 0, "the quiet one of the same address is not"}}),
       kNoGap);
  std::vector<Post> many;
  for (int v = 0; v < 5; ++v) {
    const std::vector<Post> his = Stored(4, v * 100, 10, v + 1, "10.0.0.1", 0);
    many.insert(many.end(), his.begin(), his.end());
  }
  Play(Then(many, {{600, 9, "10.0.0.1", "past", Refusal::kTooFast, 60, "the address's 20 are spent"},
                   {600, 10, "10.0.0.2", "other", Refusal::kNone, 0, "another address"}}),
       {20, 0, 20});
  Play(Then(Stored(50, 0, 1), {{50, 1, "10.0.0.1", "m50", Refusal::kNone, 0, "0 turns both counts off"}}),
       {INT_MAX, 0, INT_MAX});
}

TEST(PostHistory, Repeats) {
  Play({{0, 1, "10.0.0.1", "Hello there", Refusal::kNone, 0, "the first"},
       {1000, 1, "10.0.0.1", "Hello there", Refusal::kReload, 0, "the very text within 5 s: a reload, silent"},
       {4999, 1, "10.0.0.1", "Hello there", Refusal::kReload, 0, "still within 5 s"},
       {5000, 1, "10.0.0.1", "Hello there", Refusal::kRepeat, 55, "after 5 s a repeat, with the wait for the minute"},
       {6000, 1, "10.0.0.1", "  HELLO there\x1d\x1a", Refusal::kRepeat, 54,
        "trimmed (line ends of the box too) and in any letter case"},
       {6000, 2, "10.0.0.1", "Hello there", Refusal::kNone, 0, "another visitor may say the same"},
       {7000, 1, "10.0.0.1", "Hello  there", Refusal::kRepeat, 53, "a run of spaces reads as one"},
       {7000, 1, "10.0.0.1", "Hellothere", Refusal::kNone, 0, "but a space between words counts"},
       {59999, 1, "10.0.0.1", "hello there", Refusal::kRepeat, 1, "a millisecond short of the minute"},
       {60000, 1, "10.0.0.1", "hello there", Refusal::kNone, 0, "a minute later it may come again"}},
      kNoGap);
  Play({{0, 1, "10.0.0.1", "a", Refusal::kNone, 0, "first"},
       {10, 1, "10.0.0.1", "b", Refusal::kNone, 0, "second"},
       {20, 1, "10.0.0.1", "c", Refusal::kNone, 0, "third"},
       {6000, 1, "10.0.0.1", "A", Refusal::kRepeat, 54, "equal to the third-last"},
       {6000, 1, "10.0.0.1", "d", Refusal::kNone, 0, "fourth"},
       {7000, 1, "10.0.0.1", "a", Refusal::kNone, 0, "only the last three are compared"}},
      kNoGap);
  Play({{0, 1, "10.0.0.1", "same", Refusal::kNone, 0, "first"},
       {500, 1, "10.0.0.1", "same", Refusal::kReload, 0, "a reload within the gap is silent, not too fast"}},
      kDefaults);
}

// A message that reads the same to the eye as the one before is a repeat,
// however it was written; one that reads otherwise is none.
TEST(PostHistory, LookAlikeRepeats) {
  const struct {
    const char* first;
    const char* second;
    bool repeat;
    const char* reason;
  } cases[] = {
      {"Buy cheap pills now", "Buy  cheap   pills now", true, "runs of spaces"},
      {"Buy cheap pills now", "Buy che\u200Bap pi\u200Cl\u200Dls now\uFEFF", true, "zero-width characters"},
      {"Buy cheap pills now", "Buy ch\u00ADeap pi\u2060lls now", true, "a soft hyphen and a word joiner"},
      {"BUY CHEAP PILLS NOW", "BUY CHEAP PILLS N\u041EW", true, "a Cyrillic O"},
      {"Buy cheap pills now", "\u0412uy \u0441h\u0435\u0430p pills n\u043Ew", true, "Cyrillic letters in any case"},
      {"Buy cheap pills now", "\uFF22\uFF55\uFF59 cheap pills now", true, "fullwidth letters"},
      {"Buy cheap pills now", "Buy ch<b></b>eap pi<i>ll</i>s now", true, "markup inside words"},
      {"Buy cheap pills now", "<font color=red>Buy cheap pills now</font>", true, "markup around"},
      {"Buy cheap pills now", "Buy&nbsp;cheap&#32;pills n&#111;w", true, "character references"},
      {"Buy cheap pills now", "\uFF42uy cheap pi\uFB03 now", false, "the ffi ligature is not ll"},
      {"fine offer", "\uFB01ne o\uFB00er", true, "ligatures"},
      {"Buy cheap pills now", "buy cheap pills now\x1D\x1A", true, "letter case and a line end"},
      {"Buy cheap pills now", "Buy cheap pills now!", false, "another character"},
      {"Buy cheap pills now", "Buy cheap pill now", false, "another word"},
      {"Buy cheap pills now", "Buycheap pills now", false, "words run together"},
      {"Buy<br>cheap", "Buycheap", false, "a line break between words is a space"},
  };
  for (const auto& c : cases) {
    PostHistory history;
    history.Note(1, "id1", "", c.first, 1000, kNoGap);
    const PostHistory::Verdict v = history.Check(1, "id1", "", c.second, 8000, kNoGap);
    EXPECT_EQ(v.kind, c.repeat ? Refusal::kRepeat : Refusal::kNone) << c.reason;
  }
  // Bytes that are no UTF-8 are compared as they are.
  EXPECT_EQ(ComparedForm("A\xFF  b"), "a\xFF b");
  EXPECT_EQ(ComparedForm(" \xC3\xA9t\xC3\xA9 "), ComparedForm("\xC3\x89T\xC3\x89"));
}

TEST(PostHistory, ASlotHandedToAnotherVisitorStartsAfresh) {
  PostHistory history;
  for (int i = 0; i < 20; ++i) history.Note(7, "first", "", "x" + std::to_string(i), 1000, kNoGap);
  EXPECT_EQ(history.Check(7, "first", "", "new", 1000, kNoGap).kind, Refusal::kTooFast);
  EXPECT_EQ(history.Check(7, "second", "", "x3", 1000, kNoGap).kind, Refusal::kNone)
      << "the slot's next visitor inherits neither count nor texts";
}

TEST(PostHistory, TheTickWrapsRound) {
  Play(Then(Stored(20, 0, 1000),
           {{20000, 1, "10.0.0.1", "m20", Refusal::kTooFast, 40, "counted across the wrap of the tick"},
            {60000, 1, "10.0.0.1", "m20", Refusal::kNone, 0, "and left across it"}}),
      kDefaults, UINT32_MAX - 30000);
}

TEST(PostHistory, OldAddressesAreForgotten) {
  PostHistory history;
  history.Note(1, "a", "10.0.0.1", "x", 1000, kDefaults);
  history.Note(2, "b", "10.0.0.2", "y", 30000, kDefaults);
  history.ForgetOld(61000);
  EXPECT_EQ(history.Addresses(), 1u) << "the address with nothing in the last minute";
  history.ForgetOld(90000);
  EXPECT_EQ(history.Addresses(), 0u);
}

TEST(PostHistory, WhatTheSweepForgotCannotComeBackWhenTheTickWraps) {
  PostHistory history;
  for (int i = 0; i < 20; ++i) history.Note(1, "a", "10.0.0.1", "x" + std::to_string(i), 1000, kDefaults);
  // The sweep runs every few seconds: a minute later, and an hour later
  // (the longest gap the settings allow).
  history.ForgetOld(1000 + 61000);
  history.ForgetOld(1000 + 3600000);
  // 2^32 ms (49.7 days) later the tick reads what it read then.
  const PostHistory::Verdict v = history.Check(1, "a", "10.0.0.1", "x19", 1000 + 500, kDefaults);
  EXPECT_EQ(int(v.kind), int(Refusal::kNone)) << "neither a reload, a repeat, the gap nor the count";
}

}  // namespace
}  // namespace pvx
