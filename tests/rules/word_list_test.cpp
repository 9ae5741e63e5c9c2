// The word list: its lines, what each rule finds, and patterns that would
// make a backtracking matcher take exponential time.
#include "rules/word_list.h"

#include <gtest/gtest.h>

#include <string>

namespace pvx {
namespace {

TEST(WordList, WhatARuleFinds) {
  struct Case {
    const char* rules;
    std::string text;
    bool matches;
    const char* reason;
  } cases[] = {
      {"spam", "this is spam", true, "a word"},
      {"spam", "SpAm!", true, "in any letter case, punctuation after it"},
      {"spam", "spammer", false, "within a longer word: no"},
      {"spam", "antispam", false, "at the end of a longer word: no"},
      {"spam", "spam_bot", false, "\"_\" belongs to a word"},
      {"spam", "(spam)", true, "between brackets"},
      {"spam", "spam", true, "the whole text"},
      {"buy now", "please BUY   now.", true, "words with any run of spaces between them"},
      {"buy now", "buy nowhere", false, "the last word whole too"},
      {"c++", "I like c++ a lot", true, "signs in a word are taken literally"},
      {"a.b", "axb", false, "a dot is no pattern"},
      {"\xd0\xbc\xd0\xb0\xd1\x82", "\xd0\xbd\xd0\xb5 \xd0\x9c\xd0\x90\xd0\xa2!", true,
       "a word in another script, in its other letter case"},
      {"\xd0\xbc\xd0\xb0\xd1\x82", "\xd0\xbc\xd0\xb0\xd1\x82\xd1\x8c", false,
       "its letters count as word letters: no match inside a longer word"},
      {"re:b[a4]d", "so b4d", true, "a pattern, inside words too"},
      {"re:Bad", "bad", false, "a pattern keeps the letter case written"},
      {"re:(?i)Bad", "bad", true, "unless it says otherwise"},
      {"re:^hi$", "hi", true, "anchored to the text"},
      {"re:(?i)x\r\nre:foo", "X", true, "the flags of one rule..."},
      {"re:(?i)x\r\nre:foo", "FOO", false, "...end with it"},
      {"\r\n  spam  \r\n\r\nham\n", "ham", true, "blank lines skipped, spaces round a rule, LF or CR LF"},
      {"", "anything", false, "no rules"},
  };
  for (const Case& c : cases) {
    WordList list;
    EXPECT_TRUE(list.Parse(c.rules).empty()) << c.reason;
    EXPECT_EQ(list.Matches(c.text), c.matches) << c.reason;
  }
}

TEST(WordList, AThousandWordsAndAPattern) {
  std::string rules = "re:(?i)buy\\s+now\r\n";
  for (int i = 0; i < 1000; ++i) rules += "w" + std::to_string(i) + "x\r\n";
  WordList list;
  ASSERT_TRUE(list.Parse(rules).empty());
  EXPECT_EQ(list.Rules(), 1001u);
  EXPECT_TRUE(list.Matches("the last: W999X."));
  EXPECT_TRUE(list.Matches("the first, w0x"));
  EXPECT_FALSE(list.Matches("w1000x w9x9"));
  EXPECT_TRUE(list.Matches("BUY NOW"));
}

TEST(WordList, LinesThatAreNoRuleAreLeftOutAndNamed) {
  WordList list;
  const auto problems = list.Parse("spam\r\nre:(unclosed\r\nre:a{2000}\r\nham\r\n");
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].rfind("line 2: ", 0), 0u) << problems[0];
  EXPECT_EQ(problems[1].rfind("line 3: ", 0), 0u) << "a repetition past RE2's 1000: " << problems[1];
  EXPECT_EQ(list.Rules(), 2u);
  EXPECT_TRUE(list.Matches("ham"));
  EXPECT_TRUE(list.Matches("spam"));
}

// Patterns that take a backtracking matcher exponential time on a text
// that almost matches. RE2 answers each in time linear in the text; the
// test asserts the answers (no time is measured).
TEST(WordList, HostilePatternsAreAnsweredNotStuckOn) {
  const std::string as(2000, 'a');
  struct Case {
    const char* rule;
    std::string text;
    bool matches;
    const char* reason;
  } cases[] = {
      {"re:^(a+)+$", as + "b", false, "nested repetition, anchored, a \"b\" at the end"},
      {"re:(a+)+$", as + "b", false, "free at its start: every a is a start to try"},
      {"re:^(a|aa)+$", as + "b", false, "overlapping alternatives"},
      {"re:^(a|a?)+$", as + "b", false, "an alternative that matches nothing"},
      {"re:^(.*a){12}$", as + "b", false, "many ways to split the text"},
      {"re:^(x+x+)+y$", std::string(2000, 'x'), false, "the classic, with no y"},
      {"re:^(\\w+\\s?)*$", as + "!", false, "words and optional spaces"},
      {"re:(a+)+b", as + "b", true, "and a match is still found"},
  };
  for (const Case& c : cases) {
    WordList list;
    ASSERT_TRUE(list.Parse(c.rule).empty()) << c.reason;
    EXPECT_EQ(list.Matches(c.text), c.matches) << c.rule << ": " << c.reason;
  }
  // All of them at once, against every text: one pass each.
  std::string all;
  for (const Case& c : cases) all.append(c.rule).append("\r\n");
  WordList list;
  ASSERT_TRUE(list.Parse(all).empty());
  EXPECT_FALSE(list.Matches(as + "!"));
}

// The rules are compiled within a budget that bounds what a message's check
// costs: a pattern past it is left out and named by its line, and a list of
// thousands stays within it. Sizes and answers are asserted, no time.
TEST(WordList, TheRulesStayWithinTheirBudget) {
  // Letters in runs of 998, one short of the pattern: a text that makes the
  // matcher visit every state of a long repetition.
  std::string letters;
  for (int run = 0; run < 2; ++run) {
    for (int i = 0; i < 998; ++i) letters += "\xD0\x96";
    letters += ' ';
  }
  {
    WordList list;
    const auto problems = list.Parse("spam\r\nre:[\\p{L}\\p{N}]{999}\r\nre:[\\p{L}\\p{N}]{40}x\r\n");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("line 2: too large for the word list (", 0), 0u) << problems[0];
    EXPECT_EQ(list.Rules(), 2u) << "a pattern too large alone leaves the budget to the others";
    EXPECT_LE(list.ProgramSize(), kMaxWordListProgramSize);
    EXPECT_FALSE(list.Matches(letters));
    EXPECT_TRUE(list.Matches(std::string(40, 'a') + "x"));
    EXPECT_TRUE(list.Matches("no spam"));
  }
  {
    // A 3000-way list of patterns: those that fit stay, in their order; the
    // first past the budget is named by its line, and so is each after it.
    std::string rules;
    for (int i = 1; i <= 3000; ++i) rules += "re:(?i)[\\p{L}\\p{N}]{8}w" + std::to_string(i) + "z\r\n";
    WordList list;
    const auto problems = list.Parse(rules);
    const size_t kept = list.Rules();
    EXPECT_GT(kept, 5u);
    EXPECT_LT(kept, 100u);
    ASSERT_EQ(problems.size(), 3000 - kept);
    const std::string first = "line " + std::to_string(kept + 1) + ": too large for the word list beside the rules before it";
    EXPECT_EQ(problems.front().rfind(first, 0), 0u) << problems.front();
    EXPECT_EQ(problems.back(), "line 3000: left out, the word list's budget being full at line " + std::to_string(kept + 1));
    EXPECT_LE(list.ProgramSize(), kMaxWordListProgramSize);
    EXPECT_TRUE(list.Matches("abcdefghw" + std::to_string(kept) + "z"));
    EXPECT_FALSE(list.Matches("abcdefghw" + std::to_string(kept + 1) + "z"));
    EXPECT_FALSE(list.Matches(letters));
  }
  {
    // 3000 words fit whole.
    std::string rules;
    for (int i = 0; i < 3000; ++i) rules += "\xD0\xBC\xD0\xB0\xD1\x82" + std::to_string(i) + "\r\n";
    WordList list;
    EXPECT_TRUE(list.Parse(rules).empty());
    EXPECT_EQ(list.Rules(), 3000u);
    EXPECT_LE(list.ProgramSize(), kMaxWordListProgramSize);
    EXPECT_TRUE(list.Matches("\xD0\x9C\xD0\x90\xD0\xA2" "2999!"));
    EXPECT_FALSE(list.Matches(letters));
  }
}

}  // namespace
}  // namespace pvx
