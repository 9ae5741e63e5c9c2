/*
 * Checks the filter that decodes a submitted text and then strips tags from it. Plus signs are
 * turned into spaces first, then percent escapes are decoded once, and only then does the mode
 * decide about tags, so escaped brackets are treated like typed ones. Events run once per
 * non-empty text, unless a cut-off escape ends the work before that. The fixture counts those runs
 * through a hook on the fake host, and failures are read from the state's DebugStatus.
 */
#include "chat/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.h"

namespace pvx {
namespace {

// The two keep flags are ints so that the table rows stay short; Filter turns them into bools.
struct FilterCase {
  const char* reason;
  std::string text;
  int mode, keepImg, keepFont;
  std::string expected;
};

class FilterTest : public ::testing::Test {
 protected:
  FilterTest() {
    host.onLetEventsRun = [this] { ++eventRuns; };
  }
  // The mode is cast from a plain int so that rows can also pass values such as 3 and -1, which
  // must filter nothing.
  std::string Filter(const std::string& text, int mode = 0, int img = 0, int font = 0) {
    return RemoveUnwantedCharacters(st, text, FilterMode(mode), img != 0, font != 0);
  }
  test::FakeHost host;
  test::FakeSocketLayer sockets;
  // State is built from the host and the sockets, and members are built in order of declaration,
  // so both must stay above it.
  State st{host, sockets};
  int eventRuns = 0;
};

TEST_F(FilterTest, Table) {
  // Decoded codes below 32 come out 16 higher: CR is 13 and gives 29, "%4g" reads as 4 and gives
  // 20 (\x14). The literal before "b" is split because \x1A would otherwise take the b as a
  // further hex digit. In "<img <b>>x" the piece "<img <b>" is kept for its img, the search
  // resumes one character on, and the inner "<b>" goes, leaving "<img >x".
  const std::vector<FilterCase> cases = {
      // Decoding.
      {"plus signs become spaces", "a+b++c", 0, 0, 0, "a b  c"},
      {"an escaped plus stays a plus: plus signs go first", "%2B", 0, 0, 0, "+"},
      {"an escaped percent is not decoded again", "%2541", 0, 0, 0, "%41"},
      {"lower-case hex digits", "%3c%3e%3C%3E", 0, 0, 0, "<><>"},
      {"no hex digit reads as 0, shown as code 16", "%zz", 0, 0, 0, "\x10"},
      {"hex digits count up to the first other character; both characters go",
       "%4g|%g4", 0, 0, 0, "\x14|\x10"},
      {"escaped CR LF become codes 29 and 26", "a%0D%0Ab", 0, 0, 0, "a\x1D\x1A" "b"},
      {"codes from 32 up are the character itself", "%20%41%7E%FF", 0, 0, 0,
       " A~\xFF"},
      {"an escape yielding '%' starts no new escape", "%25%32%42", 0, 0, 0, "%2B"},

      // Mode 0 and unknown modes leave tags alone.
      {"mode 0: tags pass, only decoding", "<b>a+b</b>", 0, 0, 0, "<b>a b</b>"},
      {"mode 3 is no filtering either", "<b>x</b>", 3, 1, 1, "<b>x</b>"},
      {"mode -1 is no filtering either", "<i>x</i>", -1, 0, 0, "<i>x</i>"},

      // Mode 1.
      {"mode 1: every tag goes, also adjacent and closing ones",
       "<b><i>x</i></b> y<br>", 1, 0, 0, "x y"},
      {"mode 1: escaped brackets are filtered like typed ones", "%3Cb%3Ex", 1, 0, 0, "x"},
      {"mode 1: IMG kept whatever its case", "a<iMg src=p.gif>b", 1, 1, 0,
       "a<iMg src=p.gif>b"},
      {"mode 1: IMG without KeepIMG goes", "a<img src=p.gif>b", 1, 0, 1, "ab"},
      {"mode 1: 'img' in an attribute value keeps the tag", "<b title=img>x</b>", 1, 1, 0,
       "<b title=img>x"},
      {"mode 1: FONT kept with KeepFONT", "<font color=red>r</font>", 1, 0, 1,
       "<font color=red>r</font>"},
      {"mode 1: IMG and FONT together need both allowed", "<font face=img>x", 1, 1, 0, "x"},
      {"mode 1: IMG and FONT together, both allowed", "<font face=img>x", 1, 1, 1,
       "<font face=img>x"},
      {"mode 1: a kept tag is rescanned from p+1", "<img <b>>x", 1, 1, 0, "<img >x"},
      {"mode 1: '<' with no '>' after it removes every '<', '>' stay",
       "<img src=a> <b> 1<2", 1, 1, 0, "img src=a>  12"},
      {"mode 1: a lone '>' is left alone", "a>b", 1, 0, 0, "a>b"},

      // Mode 2.
      {"mode 2: only the first '<' and the first '>' go", "<b>bob</b>", 2, 0, 0,
       "bbob</b>"},
      {"mode 2: '>' searched again after '<' is gone", "a>b<c", 2, 0, 0, "abc"},
      {"mode 2: nothing to remove", "bob", 2, 0, 0, "bob"},
  };
  for (const FilterCase& c : cases) {
    EXPECT_EQ(Filter(c.text, c.mode, c.keepImg, c.keepFont), c.expected) << c.reason;
  }
  EXPECT_EQ(st.DebugStatus, "");
}

// Empty text returns before the events run, unlike any other text that is decoded to its end.
TEST_F(FilterTest, EmptyTextHasNoOtherEffect) {
  EXPECT_EQ(Filter("", 1, 1, 1), "");
  EXPECT_EQ(eventRuns, 0);
  EXPECT_EQ(st.DebugStatus, "");
}

TEST_F(FilterTest, LetsEventsRunOnceAndKeepsItsOwnText) {
  std::string body = "Message=<b>x</b>";
  // Whatever runs meanwhile, the result is that of the text passed in.
  host.onLetEventsRun = [&] {
    // This hook replaces the one set in the fixture's constructor, so it has to do the counting
    // itself.
    ++eventRuns;
    body = "changed";
    st.DebugStatus = "meanwhile";
  };
  EXPECT_EQ(Filter(body, 1), "Message=x");
  EXPECT_EQ(eventRuns, 1);
}

// A percent sign with fewer than two characters after it rejects the whole text: the caller gets
// kInvalidCharacters, not the part decoded so far. `worked` is that part as the diagnostic shows
// it, so "%41x%4" appears as "Ax%4".
TEST_F(FilterTest, ShortEscapeIsInvalidWithDiagnostic) {
  struct Short { const char* reason; std::string text; std::string worked; };
  const std::vector<Short> cases = {
      {"'%' at the end", "a+b%", "a b%"},
      {"'%' and one character at the end, earlier escapes decoded", "%41x%4", "Ax%4"},
      {"only '%'", "%", "%"},
  };
  for (const Short& c : cases) {
    // Earlier text in DebugStatus shows that the diagnostic is appended and does not replace what
    // is there.
    st.DebugStatus = "before\r\n";
    eventRuns = 0;
    EXPECT_EQ(Filter(c.text, 1, 1, 1), kInvalidCharacters) << c.reason;
    EXPECT_EQ(st.DebugStatus,
              "before\r\n"
              "Error in RemoveUnwantedCharacters!-----Error=Incomplete percent escape\r\n"
              "TempString=" + c.worked + "\r\n"
              "Error Line e= 11\r\n"
              "-------------------\r\n")
        << c.reason;
    EXPECT_EQ(eventRuns, 0) << c.reason << ": the work ends before events run";
  }
}

}  // namespace
}  // namespace pvx
