#include "rules/word_list.h"

#include <re2/re2.h>

#include <algorithm>

namespace pvx {

namespace {

constexpr std::string_view kPatternPrefix = "re:";
// What RE2 may take for a rule, and for all of them together (its program
// and the matcher's cache within it).
constexpr int64_t kMaxMemory = 16 << 20;

// Neither letter, digit nor "_": what must stand on both sides of a word.
constexpr std::string_view kNotWordChar = "[^\\pL\\pN_]";

std::string_view Trimmed(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

RE2::Options RuleOptions(int64_t maxMemory = kMaxMemory) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  options.set_max_mem(maxMemory);
  return options;
}

// The memory to compile a rule of at most `instructions` in: RE2 stops a
// larger one early, taking no more (it needs about 16 bytes an
// instruction; twice that leaves room).
int64_t MemoryFor(int instructions) {
  return std::min<int64_t>(kMaxMemory, int64_t(instructions) * 32 + (64 << 10));
}

// A word rule as a pattern: the words quoted, any run of spaces between
// them (in any letter case, between non-word characters or the ends, once
// for all words: see Parse).
std::string WordPattern(std::string_view line) {
  std::string body;
  size_t i = 0;
  while (i < line.size()) {
    const size_t space = line.find_first_of(" \t", i);
    const std::string_view word = line.substr(i, space == std::string_view::npos ? std::string_view::npos : space - i);
    if (!word.empty()) {
      if (!body.empty()) body.append("\\s+");
      body.append(RE2::QuoteMeta(re2::StringPiece(word.data(), word.size())));
    }
    if (space == std::string_view::npos) break;
    i = space + 1;
  }
  return body;
}

// The words (an alternation of WordPattern's) between boundaries.
std::string WordsPattern(std::string_view words) {
  std::string pattern = "(?:(?i)(?:^|";
  pattern.append(kNotWordChar).append(")(?:").append(words).append(")(?:").append(kNotWordChar).append("|$))");
  return pattern;
}

}  // namespace

struct WordList::Compiled {
  explicit Compiled(const std::string& pattern) : re(pattern, RuleOptions()) {}
  RE2 re;
};

WordList::WordList() = default;
WordList::~WordList() = default;
WordList::WordList(WordList&&) noexcept = default;
WordList& WordList::operator=(WordList&&) noexcept = default;

std::vector<std::string> WordList::Parse(std::string_view text) {
  std::vector<std::string> problems;
  std::string words, all;
  size_t rules = 0, lineNumber = 0, from = 0;
  // What the rules taken so far cost, by each one's own program (the
  // words' boundaries once, with the first word). Once a rule does not fit
  // beside those before it, it and every later rule are left out, without
  // being compiled: a list of thousands of costly patterns is read in the
  // time of those that fit.
  int cost = 0;
  size_t fullAt = 0;  // the line that found the budget full
  const auto problem = [&](size_t line, const std::string& what) {
    problems.push_back("line " + std::to_string(line) + ": " + what);
  };
  const auto budgetText = [&](int size) {
    return " (" + (size > 0 ? std::to_string(size) + " of RE2's instructions, " : std::string()) +
           std::to_string(kMaxWordListProgramSize - cost) + " of " + std::to_string(kMaxWordListProgramSize) +
           " left)";
  };
  // Compiles `pattern` (with `extra` instructions of its own) if it fits
  // the budget; false, with its problem noted, when not.
  const auto fits = [&](const std::string& pattern, int extra, size_t line) {
    const int left = kMaxWordListProgramSize - cost - extra;
    const RE2 alone(pattern, RuleOptions(MemoryFor(std::max(left, 0))));
    if (alone.ok() && alone.ProgramSize() <= left) {
      cost += alone.ProgramSize() + extra;
      return true;
    }
    if (!alone.ok() && alone.error_code() != RE2::ErrorPatternTooLarge) {
      problem(line, alone.error());
      return false;
    }
    // Too large beside the rules before it: alone, too?
    const RE2 whole(pattern, RuleOptions(MemoryFor(kMaxWordListProgramSize)));
    const bool fitsAlone = whole.ok() && whole.ProgramSize() + extra <= kMaxWordListProgramSize;
    if (!fitsAlone) {
      problem(line, "too large for the word list" + budgetText(whole.ok() ? whole.ProgramSize() + extra : 0));
      return false;
    }
    problem(line, "too large for the word list beside the rules before it" + budgetText(whole.ProgramSize() + extra) +
                      "; it and the rules after it are left out");
    fullAt = line;
    return false;
  };
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    const std::string line(Trimmed(text.substr(from, end - from)));  // a CR before the LF too
    from = end + 1;
    ++lineNumber;
    if (line.empty()) continue;
    if (fullAt != 0) {
      problem(lineNumber, "left out, the word list's budget being full at line " + std::to_string(fullAt));
      continue;
    }
    if (line.compare(0, kPatternPrefix.size(), kPatternPrefix) == 0) {
      const std::string pattern = line.substr(kPatternPrefix.size());
      if (!fits(pattern, 0, lineNumber)) continue;
      // Each pattern in a group of its own: its flags end with it.
      if (!all.empty()) all.push_back('|');
      all.append("(?:").append(pattern).append(")");
    } else {
      const std::string word = WordPattern(line);
      const int boundaries = words.empty() ? RE2(WordsPattern("x"), RuleOptions()).ProgramSize() : 0;
      if (!fits("(?i)" + word, boundaries, lineNumber)) continue;
      if (!words.empty()) words.push_back('|');
      words.append(word);
    }
    ++rules;
  }
  // The words share one pair of boundaries: a list of hundreds of words is
  // then one alternation that the matcher walks as a tree, not hundreds of
  // patterns each with its own large character classes.
  if (!words.empty()) {
    if (!all.empty()) all.push_back('|');
    all.append(WordsPattern(words));
  }
  compiled_.reset();
  rules_ = 0;
  if (rules == 0) return problems;
  auto compiled = std::make_unique<const Compiled>(all);
  if (compiled->re.ok() && compiled->re.ProgramSize() > kMaxWordListProgramSize) {
    problems.push_back("the rules together are too large (" + std::to_string(compiled->re.ProgramSize()) +
                       " of RE2's instructions); none is in force");
    return problems;
  }
  if (!compiled->re.ok()) {
    problems.push_back("the rules together are too large (" + compiled->re.error() + "); none is in force");
    return problems;
  }
  compiled_ = std::move(compiled);
  rules_ = rules;
  return problems;
}

int WordList::ProgramSize() const { return compiled_ ? compiled_->re.ProgramSize() : 0; }

bool WordList::Matches(std::string_view text) const {
  if (!compiled_) return false;
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), compiled_->re);
}

}  // namespace pvx
