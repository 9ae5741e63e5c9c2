// What the word list and the link count see of a stored message.
#include "chat/post_check.h"

#include <gtest/gtest.h>

#include <string>

#include "chat/sanitize.h"

namespace pvx {
namespace {

// Each row goes through SanitizeVisitorText before ReadingText sees it, so the expected text
// belongs to the stored form of a message, and a row can fail through either function. An inline
// tag vanishes without a gap, so "sp<b></b>am" reads "spam", while a line break or a block leaves
// a space, so "spam<br>eggs" reads "spam eggs".
TEST(ReadingText, AsTheMessageReadsOnThePage) {
  struct Case {
    std::string typed;  // before the sanitizer
    std::string reading;
    const char* reason;
  } cases[] = {
      {"plain words", "plain words", "plain text as it is"},
      {"sp<b></b>am", "spam", "an inline tag between letters hides nothing"},
      {"sp<font color=red>a</font>m", "spam", "nor a font"},
      {"spam<br>eggs", "spam eggs", "a line break parts words"},
      {"<p>spam</p>eggs", " spam eggs", "so does a block"},
      {"b&#97;d and b&#x61;d", "bad and bad", "numeric references, decimal and hex"},
      {"&lt;spam&gt; &amp; &quot;x&quot;", "<spam> & \"x\"", "named references of text"},
      {"<script>spam</script>", "<script>spam</script>", "markup shown as text reads as text"},
      {"caf&#233;", "caf\xc3\xa9", "a reference beyond ASCII in UTF-8"},
      {std::string("one\x1d\x1atwo"), "one  two", "the chat box's line ends as spaces"},
      {"<a href=\"x>y\">link</a>", "link", "a quoted \">\" stays inside its tag"},
  };
  for (const Case& c : cases) {
    // The reason is streamed so that a failing row names the rule that broke, which the two
    // strings alone would not tell.
    EXPECT_EQ(ReadingText(SanitizeVisitorText(c.typed)), c.reading) << c.reason;
  }
}

TEST(CountLinks, EveryUrlOnce) {
  struct Case {
    std::string typed;
    size_t links;
    const char* reason;
  } cases[] = {
      {"no links here", 0, "none"},
      {"see http://example.org/a?b=c", 1, "a URL in the text"},
      {"http://www.example.org", 1, "its www. is not a second one"},
      {"www.example.org and WWW.example.net", 2, "names starting with www., in any case"},
      {"HTTPS://a.example ftp://b.example", 2, "any scheme"},
      {"mailto:me@example.org", 1, "a mail address link"},
      {"<a href=\"http://example.org\">click</a>", 1, "a link target"},
      {"<a href=\"http://example.org\">http://example.org</a>", 2, "a target and a text: two"},
      {"<img src=\"http://example.org/p.gif\">", 1, "an image's address counts too"},
      {"h&#116;tp://example.org", 1, "references decoded first"},
      {"a://b", 0, "a one-letter scheme is none"},
      {"aswww.example.org", 0, "www. inside a word is none"},
      {"x.www.example.org", 0, "nor within a name"},
      {"http://a http://b http://c http://d", 4, "four"},
      {"<a href=//evil.example/>x</a>", 1, "a scheme-relative target"},
      {"<img src=//evil.example/x>", 1, "a scheme-relative image"},
      {"<a href=\"/chat\">here</a> <a href=#top>top</a> <IMG SRC=x.gif>", 3, "every href and src counts"},
      {"<a href='&#47;&#47;evil.example'>x</a>", 1, "a target however written"},
      {"<a title=t>x</a> <font color=red>r</font>", 0, "other attributes are none"},
      {"<a href=\"http:/\\evil.example/\">x</a> http:/\\evil.example/", 2, "a backslash target and its text"},
      {"http:/\\evil.example/", 1, "http:/\\host"},
      {"https:\\\\evil.example/", 1, "https:\\\\host"},
      {"HtTp:\\/evil.example", 1, "any letter case, any mix"},
      {"http:/evil.example", 1, "one slash after a special scheme"},
      {"see //evil.example/ now", 1, "//host in the text"},
      {"\\\\evil.example\\share", 1, "\\\\host in the text"},
      {"&#47;&#47;evil.example", 1, "written as references"},
      {"and/or, 1/2 // 3, a//b, path//x, x:/y, c:\\dir", 0, "slashes that name no host"},
      {"<a href=//a/>1</a><a href=//b/>2</a><a href=//c/>3</a><a href=//d/>4</a><a href=//e/>5</a>"
       "<img src=//f/x><img src=//g/x><img src=//h/x><img src=//i/x><img src=//j/x>", 10, "ten"},
  };
  for (const Case& c : cases) {
    // The count is taken on sanitized text with references decoded, so &#47;&#47;evil.example
    // gives 1 just as //evil.example does. In the rows a doubled backslash is one typed backslash:
    // the string "http:/\\evil.example/" stands for http:/\evil.example/.
    EXPECT_EQ(CountLinks(SanitizeVisitorText(c.typed)), c.links) << c.reason;
  }
}

}  // namespace
}  // namespace pvx
