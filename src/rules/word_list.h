// The word list: words and patterns that no visitor's message may hold,
// as its file Palaverix.WORDS writes them (core/word_list_file.h reads it
// into the tables). One rule a line: a word (or
// a few words, spaces between them), found in any letter case wherever no
// letter, digit or "_" stands right before or after it; or "re:" and a
// regular expression (RE2's syntax, in the letter case written unless it
// says "(?i)"). Blank lines are skipped. The text is UTF-8 (or plain
// ASCII).
//
// Every rule is matched in time linear in the message (RE2: no
// backtracking, whatever the pattern), all of them in one pass; the rules
// are compiled within a budget of memory (16 MiB for RE2) and of program
// size, which bounds what a message's check costs for each character: a
// rule that would pass it is left out and named by its line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pvx {

// The size of the compiled program all rules may take together, in RE2's
// instructions. The time a message's check takes grows with it (when the
// matcher's cache cannot hold what a text makes it visit, every character
// costs up to the whole program): within it, a message of 2000 characters
// costs a few milliseconds at worst. A rule past it is left out.
inline constexpr int kMaxWordListProgramSize = 100000;

class WordList {
 public:
  WordList();
  ~WordList();
  WordList(WordList&&) noexcept;
  WordList& operator=(WordList&&) noexcept;
  WordList(const WordList&) = delete;
  WordList& operator=(const WordList&) = delete;

  // Replaces the rules with those of `text`, the file's contents. Returns
  // what is wrong with the lines left out, one text each ("line 3: ...").
  std::vector<std::string> Parse(std::string_view text);
  // Whether `text` (a message as it reads on the page) holds a rule's word
  // or pattern.
  bool Matches(std::string_view text) const;
  size_t Rules() const { return rules_; }
  // The size of the rules' compiled program (RE2's instructions): what a
  // message's check costs at worst for each of its characters.
  int ProgramSize() const;

 private:
  struct Compiled;
  std::unique_ptr<const Compiled> compiled_;
  size_t rules_ = 0;
};

}  // namespace pvx
