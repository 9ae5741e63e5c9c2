/*
 * Loads the word list file into st.Words and tells the operator of trouble by notice. A read that
 * fails for a reason other than a missing file returns before Parse is called, which is what keeps
 * the earlier rules.
 */
#include "core/word_list_file.h"

#include <cerrno>
#include <string>
#include <vector>

#include "base/files.h"
#include "core/state.h"
#include "rules/word_list.h"

namespace pvx {

namespace {

// The word list is read up to this size.
constexpr size_t kReadLimit = 1 << 20;

// How many problems one notice lists.
constexpr size_t kProblemsShown = 10;

}  // namespace

size_t LoadWordList(CoreState& st) {
  std::string text;
  const Status status = ReadFile(kWordListFileName, text, kReadLimit);
  if (!status.ok()) {
    if (status.error == ENOENT) {
      st.Words.Parse({});
    } else {
      st.host->Notice(std::string(kWordListFileName) + " could not be read (" + status.Text() +
                          "); the rules held before stay in force.",
                      "Palaverix", true);
    }
    return st.Words.Rules();
  }
  const std::vector<std::string> problems = st.Words.Parse(text);
  if (!problems.empty()) {
    std::string notice = std::string(kWordListFileName) + ": some rules are not in force:";
    // With 12 problems the first 10 are listed and a line of dots follows; with exactly 10 there
    // are no dots.
    for (size_t i = 0; i < problems.size() && i < kProblemsShown; ++i) notice.append("\n").append(problems[i]);
    if (problems.size() > kProblemsShown) notice.append("\n...");
    st.host->Notice(notice, "Palaverix", true);
  }
  return st.Words.Rules();
}

}  // namespace pvx
