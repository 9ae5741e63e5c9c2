/*
 * Pins down how visitor text is cleaned before it is stored and how stored text is then written
 * into a page. The first tests are tables of input and exact output; the later ones build inputs
 * by enumeration or from seeded random generators and check properties that must hold for any
 * input. Data takes the same path throughout: SanitizeVisitorText gives the stored text, ShownText
 * turns that into page text, and two checkers read the result again with scanners of their own, so
 * that they do not lean on the sanitizer's parsing. The tests share no state, so their order does
 * not matter.
 */
#include "chat/sanitize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/html_tokens.h"

namespace pvx {
namespace {

// The text is a std::string, not a pointer, because some rows hold a zero byte, which would cut a
// C string short; such a row passes its length explicitly.
struct SanitizeCase {
  const char* reason;
  std::string text;
  std::string expected;
};

// Uses EXPECT, not ASSERT, so one failing row does not hide the rows after it. The reason and the
// raw input go into the message because the loop gives no other hint which row failed.
void ExpectTable(const std::vector<SanitizeCase>& cases) {
  for (const SanitizeCase& c : cases) {
    EXPECT_EQ(SanitizeVisitorText(c.text), c.expected) << c.reason << "\n  input: " << c.text;
  }
}

// Unchanged, byte for byte.
TEST(SanitizeTest, AllowedFormattingAndPlainTextPass) {
  // Besides plain allowed tags these rows hold near misses that must not set off a rewrite: a "<"
  // followed by a space, a digit or "=", a ">" inside a quoted value, and a colon that comes after
  // "?" and so ends no scheme. Whole form bodies are here too, since their "&" and "=" must
  // survive.
  const std::vector<std::string> same = {
      "<b>bold</b> <i>it</i> <u>u</u> <s>s</s> <strike>k</strike> <em>e</em> <strong>s</strong>",
      "<big>b</big><small>s</small><sub>1</sub><sup>2</sup><tt>t</tt><code>c</code>",
      "<font color=red size=+1>x</font>",
      "<FONT COLOR=\"#FF0000\" FACE='Arial'>x</FONT>",
      "<font face='a\"b'>single quotes may hold a double quote</font>",
      "<img src=\"http://example.com/a.gif\" width=20 height=10 alt=\"smile\" border=0 align=left>",
      "<IMG SRC=/pics/a.gif><img src=pics/b.gif><img src=//cdn.example.com/c.gif>",
      "<img alt=\"a>b\" src=x.gif>",
      "<a href=\"https://example.com/?a=1&b=2\">link</a>",
      "<a href=http://example.com/a?b=c&d=e>unquoted</a>",
      "<a href=\"mailto:bob@example.com\">mail</a>",
      "<a href=\"/chat?x=a:b\">colon in the query</a>",
      "<a href=\"#top\">fragment</a>",
      "line<br>next<BR/>last<br />",
      "<ul><li>one</li><li>two</li></ul><ol type=a start=3><li>x</li></ol>",
      "<p align=center>x</p><hr noshade size=2><center>c</center><div align=right>d</div>",
      "<h1>t</h1><h6 align=left>s</h6><blockquote>q</blockquote><pre>p</pre>",
      "<dl><dt>term</dt><dd>def</dd></dl>",
      "UniqueID=abc12345&Message=<b>hi</b> & bye&PRIVATELIST=",
      "UserName=Bob&Email=bob@example.com&Age=33",
      "a < b, c > d, \"quoted\" & 'single' `tick`, I <3 you, 1<2, x <= y",
      "&lt;script&gt; written as references is text",
      "Invalid Characters Used",
      "x%y=z&w; 50% off",
      "\x1D\x1A control codes of the filter stay",
      "",
  };
  // The input serves as its own expected value, so even letter case, the choice of quotes and a
  // missing quote have to come back as typed.
  for (const std::string& text : same) {
    EXPECT_EQ(SanitizeVisitorText(text), text);
  }
}

// Two kinds of escape occur here. A complete tag of an unlisted element gets both its "<" and its
// ">" written as references, while a "<" that starts no complete tag is escaped alone. In
// "<scr<script>ipt>" the first "<" meets another "<" before any ">", so it is escaped alone;
// "<script>" is then a complete tag and loses both; the last ">" belongs to no tag and stays.
TEST(SanitizeTest, ScriptAndActiveElementsShowAsText) {
  ExpectTable({
      {"script tag", "<script>alert(1)</script>",
       "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"mixed case with attributes", "<ScRiPt src=http://evil/x.js></sCrIpT>",
       "&lt;ScRiPt src=http://evil/x.js&gt;&lt;/sCrIpT&gt;"},
      {"line end inside the tag", "<script\n>x", "&lt;script\n&gt;x"},
      {"a '>' inside a quoted value belongs to the tag", "<script a=\">\">x",
       "&lt;script a=\"&gt;\"&gt;x"},
      {"split name: the broken outer tag shows, the inner one too", "<scr<script>ipt>",
       "&lt;scr&lt;script&gt;ipt>"},
      {"style", "<style>body{display:none}</style>",
       "&lt;style&gt;body{display:none}&lt;/style&gt;"},
      {"iframe", "<iframe src=http://evil></iframe>",
       "&lt;iframe src=http://evil&gt;&lt;/iframe&gt;"},
      {"frame", "<frame src=x>", "&lt;frame src=x&gt;"},
      {"object", "<object data=x.swf>", "&lt;object data=x.swf&gt;"},
      {"embed", "<embed src=x.swf>", "&lt;embed src=x.swf&gt;"},
      {"applet", "<applet code=X>", "&lt;applet code=X&gt;"},
      {"meta refresh", "<meta http-equiv=refresh content=0;url=http://evil>",
       "&lt;meta http-equiv=refresh content=0;url=http://evil&gt;"},
      {"link", "<link rel=stylesheet href=http://evil/a.css>",
       "&lt;link rel=stylesheet href=http://evil/a.css&gt;"},
      {"base", "<base href=http://evil/>", "&lt;base href=http://evil/&gt;"},
      {"svg", "<svg onload=alert(1)>", "&lt;svg onload=alert(1)&gt;"},
      {"math", "<math><mi>x</mi></math>", "&lt;math&gt;&lt;mi&gt;x&lt;/mi&gt;&lt;/math&gt;"},
      {"an unknown element with a handler", "<foo onclick=alert(1)>x</foo>",
       "&lt;foo onclick=alert(1)&gt;x&lt;/foo&gt;"},
      {"a control character ends a name, as the page shows it as a space", std::string("<b\0>x", 5),
       "<b>x</b>"},
  });
}

// A closing tag is treated by its element. For an unlisted element such as FORM or TABLE it turns
// into text, so it cannot end the page's own markup; for an allowed element with nothing open it
// vanishes, as in "x</b>y</font></p>" giving "xy". In the last row the quoted ">" does not end the
// closing tag, and its attributes are left out of the output.
TEST(SanitizeTest, ElementsThatBreakThePageShowAsText) {
  ExpectTable({
      {"closing the chat form", "</FORM>", "&lt;/FORM&gt;"},
      {"closing the table", "</TABLE>", "&lt;/TABLE&gt;"},
      {"table cells and rows", "</td></tr><tr><td>x",
       "&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;x"},
      {"a form of one's own", "<form action=http://evil><input name=UniqueID value=x>",
       "&lt;form action=http://evil&gt;&lt;input name=UniqueID value=x&gt;"},
      {"textarea swallowing the page", "<textarea>", "&lt;textarea&gt;"},
      {"button and select", "<button>b</button><select>",
       "&lt;button&gt;b&lt;/button&gt;&lt;select&gt;"},
      {"closing tag of an allowed element never opened is dropped", "x</b>y</font></p>",
       "xy"},
      {"closing tag with attributes", "<b>x</b title=\">\">y", "<b>x</b>y"},
  });
}

// Inputs and what they show as: the text with every "<" and ">" as a
// reference.
struct ShownCase {
  // Has no reason field: the input itself is the failure message.
  std::string text, shown;
};

// Takes the full expected text rather than deriving it from the input, so a row also shows which
// quotes and references inside a tag stay as typed.
void ExpectShown(const std::vector<ShownCase>& cases) {
  for (const ShownCase& c : cases) {
    EXPECT_EQ(SanitizeVisitorText(c.text), c.shown) << c.text;
  }
}

// A start tag that would lose an attribute shows whole as text, and so does
// its closing tag: the reader sees what was typed.
TEST(SanitizeTest, StartTagsWithUnlistedAttributesShowAsText) {
  // One unlisted or repeated attribute turns the whole tag into text, including its allowed
  // attributes. In the first row "<b and b>" reads as a "b" element with the attributes "and" and
  // "b", which is how a typed comparison survives. The img rows cover places where a new attribute
  // begins without a space: right after a closing quote and after a slash.
  ExpectShown({
      {"if a<b and b>c", "if a&lt;b and b&gt;c"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"<b onmouseover=\"alert(1)\">x</b>", "&lt;b onmouseover=\"alert(1)\"&gt;x&lt;/b&gt;"},
      {"<font color=red OnClick='x()'>r</font>", "&lt;font color=red OnClick='x()'&gt;r&lt;/font&gt;"},
      {"<img src=\"x\"onerror=\"alert(1)\">", "&lt;img src=\"x\"onerror=\"alert(1)\"&gt;"},
      {"<img/src=\"x\"/onerror=alert(1)>", "&lt;img/src=\"x\"/onerror=alert(1)&gt;"},
      {"<img/onerror=alert(1)/src=x>", "&lt;img/onerror=alert(1)/src=x&gt;"},
      {"<img src=x style=\"background:url(javascript:x)\">",
       "&lt;img src=x style=\"background:url(javascript:x)\"&gt;"},
      {"<b id=a name=UniqueID class=c>x</b>", "&lt;b id=a name=UniqueID class=c&gt;x&lt;/b&gt;"},
      {"<b =onclick=x>x</b>", "&lt;b =onclick=x&gt;x&lt;/b&gt;"},
      {"<hr onclick noshade>", "&lt;hr onclick noshade&gt;"},
      {"<a href=\"http://ok/\" href=\"javascript:x\">a repeated attribute</a>",
       "&lt;a href=\"http://ok/\" href=\"javascript:x\"&gt;a repeated attribute&lt;/a&gt;"},
      {"<br onclick=x />", "&lt;br onclick=x /&gt;"},
      {"<p align=center onclick=x>p</p>", "&lt;p align=center onclick=x&gt;p&lt;/p&gt;"},
  });
  // These rows need the sanitizer to remember start tags it showed as text. In the first, one "i"
  // was shown, so one "</i>" is shown and the second, with nothing left to match, is dropped. In
  // the second, a real "b" is open, so the first "</b>" closes that one and the next pairs with
  // the shown tag. In the third, the shown "p" does not end the open paragraph, whose closer is
  // added at the end.
  ExpectTable({
      {"a closing tag shows once per start tag shown", "<i onclick=x>y</i></i>",
       "&lt;i onclick=x&gt;y&lt;/i&gt;"},
      {"an open element takes its closing tag first", "<b>x<b onclick=y>z</b></b>",
       "<b>x&lt;b onclick=y&gt;z</b>&lt;/b&gt;"},
      {"a shown tag closes nothing", "<p>a<p title=t class=c>b", "<p>a&lt;p title=t class=c&gt;b</p>"},
  });
}

// The scheme has to be judged on the value as a browser would read it, while the output keeps what
// was typed.
TEST(SanitizeTest, UrlsOnlyOfAllowedSchemes) {
  // Character references count as the characters they name, with or without a semicolon and with
  // leading zeros: "&#0000106&#0000097vascript:" reads as "javascript:". Tabs and line ends inside
  // the scheme and control characters before it do not hide it either. A value is also refused
  // when a reference before the colon is unknown, as with "&zz;", or when nothing precedes the
  // colon. The mailto row is refused because it stands in an img; the same scheme passes in an
  // href.
  ExpectShown({
      {"<a href=\"javascript:alert(1)\">x</a>", "&lt;a href=\"javascript:alert(1)\"&gt;x&lt;/a&gt;"},
      {"<a href=JaVaScRiPt:alert(1)>x</a>", "&lt;a href=JaVaScRiPt:alert(1)&gt;x&lt;/a&gt;"},
      {"<a href=\"&#106;avascript:alert(1)\">x</a>",
       "&lt;a href=\"&#106;avascript:alert(1)\"&gt;x&lt;/a&gt;"},
      {"<a href=\"&#x6A;avascript&#X3a;alert(1)\">x</a>",
       "&lt;a href=\"&#x6A;avascript&#X3a;alert(1)\"&gt;x&lt;/a&gt;"},
      {"<a href=\"&#0000106&#0000097vascript:alert(1)\">x</a>",
       "&lt;a href=\"&#0000106&#0000097vascript:alert(1)\"&gt;x&lt;/a&gt;"},
      {"<a href=\"javascript&colon;alert(1)\">x</a>",
       "&lt;a href=\"javascript&colon;alert(1)\"&gt;x&lt;/a&gt;"},
      {"<a href=\"javascript&colonalert(1)\">x</a>",
       "&lt;a href=\"javascript&colonalert(1)\"&gt;x&lt;/a&gt;"},
      {"<a href=\"java\tscript:alert(1)\">x</a>", "&lt;a href=\"java\tscript:alert(1)\"&gt;x&lt;/a&gt;"},
      {"<a href=\"java&Tab;script:alert(1)\">x</a>",
       "&lt;a href=\"java&Tab;script:alert(1)\"&gt;x&lt;/a&gt;"},
      {"<a href=\"java&#x09;script:alert(1)\">x</a>",
       "&lt;a href=\"java&#x09;script:alert(1)\"&gt;x&lt;/a&gt;"},
      {"<a href=\"java\nscript:alert(1)\">x</a>", "&lt;a href=\"java\nscript:alert(1)\"&gt;x&lt;/a&gt;"},
      {"<a href=\"java&NewLine;script:alert(1)\">x</a>",
       "&lt;a href=\"java&NewLine;script:alert(1)\"&gt;x&lt;/a&gt;"},
      {"<a href=\" \x01javascript:alert(1)\">x</a>",
       "&lt;a href=\" \x01javascript:alert(1)\"&gt;x&lt;/a&gt;"},
      {"<a href=\"java&zz;script:x\">x</a>", "&lt;a href=\"java&zz;script:x\"&gt;x&lt;/a&gt;"},
      {"<a href=\"vbscript:msgbox(1)\">x</a>", "&lt;a href=\"vbscript:msgbox(1)\"&gt;x&lt;/a&gt;"},
      {"<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">",
       "&lt;img src=\"data:image/svg+xml;base64,PHN2Zz4=\"&gt;"},
      {"<a href=DATA:text/html;base64,PHNjcmlwdD4=>x</a>",
       "&lt;a href=DATA:text/html;base64,PHNjcmlwdD4=&gt;x&lt;/a&gt;"},
      {"<img src=\"mailto:x@y\" alt=m>", "&lt;img src=\"mailto:x@y\" alt=m&gt;"},
      {"<img src=\"file:///etc/passwd\">", "&lt;img src=\"file:///etc/passwd\"&gt;"},
      {"<a href=\":x\">x</a>", "&lt;a href=\":x\"&gt;x&lt;/a&gt;"},
  });
  // In the first row the "<" inside the quotes stops the outer text from being a tag, so its "<"
  // is escaped alone, the inner script tag is shown by itself, and the closing quote and ">" stay.
  // The second row shows that schemes are compared without regard to case but keep the case as
  // typed.
  ExpectTable({
      {"'<' inside a quoted URL: no tag at all", "<a href=\"data:text/html,<script>\">",
       "&lt;a href=\"data:text/html,&lt;script&gt;\">"},
      {"http in capitals is fine", "<img src=HTTPS://example.com/a.gif>",
       "<img src=HTTPS://example.com/a.gif>"},
  });
}

// Text that looks like markup to a program but is meant as words.
TEST(SanitizeTest, TypedTextReadsAsTyped) {
  // Of "<<" just the first is escaped: it stands directly before another "<", while the second is
  // followed by a space and can start no tag. The arrows stay whole because "-" and "=" cannot
  // begin a tag name.
  ExpectTable({
      {"comparisons", "if a<b and b>c", "if a&lt;b and b&gt;c"},
      {"shifts", "x << y", "x &lt;< y"},
      {"an element that is not allowed", "use <blink> sparingly", "use &lt;blink&gt; sparingly"},
      {"script, named", "<script>...</script> is how not to greet",
       "&lt;script&gt;...&lt;/script&gt; is how not to greet"},
      {"arrows", "a -> b <- c <=> d", "a -> b <- c <=> d"},
  });
}

// A tag that is allowed but oddly quoted is written anew instead of shown as text, with every
// value in double quotes.
TEST(SanitizeTest, UnusualQuotingIsRewrittenSafely) {
  // Rewriting covers the whole tag: the back quotes around "red" cause "size=2" to come out as
  // size="2" too. Inside the new quotes a back quote becomes "&#96;" and a double quote "&quot;",
  // while a single quote can stay. In the first row no space ends the value, so "onerror=alert(1)"
  // remains part of src and is no attribute. In the last row the quote never closes, so there is
  // no tag, and the ">" stays as typed.
  ExpectTable({
      {"back quotes: one unquoted value for the browser, quoted for all",
       "<img src=`x`onerror=alert(1)>", "<img src=\"&#96;x&#96;onerror=alert(1)\">"},
      {"back quotes around a font colour", "<font color=`red` size=2>x</font>",
       "<font color=\"&#96;red&#96;\" size=\"2\">x</font>"},
      {"a double quote inside an unquoted value",
       "<font color=red\"onmouseover=alert(1)>x</font>",
       "<font color=\"red&quot;onmouseover=alert(1)\">x</font>"},
      {"a single quote inside an unquoted value", "<font face=a'b>x</font>",
       "<font face=\"a'b\">x</font>"},
      {"'=' right before the end: empty value", "<font color=>x</font>",
       "<font color=\"\">x</font>"},
      {"an unterminated quote never ends the tag", "<font color=\"red>x",
       "&lt;font color=\"red>x"},
  });
}

// Elements left open would carry on into whatever the page writes next, so the output has to close
// everything it opens.
TEST(SanitizeTest, NestingIsBalanced) {
  // A closer that the sanitizer adds copies the letter case of the start tag, while one the
  // visitor typed keeps its own. The heading row in steps: the second "p" closes the first, giving
  // "</p><p>"; the second "h4" then closes that empty paragraph and after it the outer heading. In
  // the misnested row "</b>" has already closed the "i", so the later "</i>" finds nothing open.
  // The last row passes a whole form body, so the closer lands after the final field, not inside
  // Message.
  ExpectTable({
      {"unclosed tag closed at the end", "<b>bold", "<b>bold</b>"},
      {"several, in reverse order, as written", "<FONT color=red><B>x", "<FONT color=red><B>x</B></FONT>"},
      {"a closing tag keeps its own letter case", "<B>x</b><i>y</I>", "<B>x</b><i>y</I>"},
      {"closing an outer element closes the inner ones", "<b><i>x</b>y", "<b><i>x</i></b>y"},
      {"misnested closing tag dropped", "<b><i>x</b></i>", "<b><i>x</i></b>"},
      {"a new paragraph ends the open one", "<p>a<p>b", "<p>a</p><p>b</p>"},
      {"a block inside a paragraph ends it", "<p><b>a<ul><li>b", "<p><b>a</b></p><ul><li>b</li></ul>"},
      {"a new item ends the open one", "<ul><li>a<li>b</ul>", "<ul><li>a</li><li>b</li></ul>"},
      {"a nested list keeps the outer item open", "<ul><li>a<ul><li>b</ul></ul>",
       "<ul><li>a<ul><li>b</li></ul></li></ul>"},
      {"definition items", "<dl><dt>a<dd>b<dt>c</dl>", "<dl><dt>a</dt><dd>b</dd><dt>c</dt></dl>"},
      {"a link inside a link", "<a href=/x>1<a href=/y>2", "<a href=/x>1</a><a href=/y>2</a>"},
      {"a heading ends an open heading", "<h1>a<h2>b", "<h1>a</h1><h2>b</h2>"},
      {"a heading ends a paragraph first, then the heading around it",
       "<h4>a<p>1<p><h4>b", "<h4>a<p>1</p><p></p></h4><h4>b</h4>"},
      {"void elements are not closed", "<img src=a.gif><br><hr>", "<img src=a.gif><br><hr>"},
      {"closers go at the end of a whole body",
       "UniqueID=abc&Message=<b>hi&PRIVATELIST=", "UniqueID=abc&Message=<b>hi&PRIVATELIST=</b>"},
  });
}

// A tag without its ">" would go on reading the page's following text as attributes, so its "<"
// must not survive.
TEST(SanitizeTest, TagsThatNeverEndAndMarkupDeclarations) {
  // In "<b>x</b" the cut closer becomes text and so does not close the element; the real closer is
  // added after it. For "</" without a name and for "<!" and "<?" just the "<" is escaped, which
  // is enough to stop a browser from starting a tag or declaration, and so the ">" stays.
  ExpectTable({
      {"a tag cut off at the end would take in the page", "<b", "&lt;b"},
      {"handler in a tag that never ends", "<img src=x onerror=alert(1) ",
       "&lt;img src=x onerror=alert(1) "},
      {"closing tag cut off", "<b>x</b", "<b>x&lt;/b</b>"},
      {"a '<' at the very end", "a<", "a&lt;"},
      {"'</' without a name", "</ script></>", "&lt;/ script>&lt;/>"},
      {"doctype", "<!DOCTYPE html>", "&lt;!DOCTYPE html>"},
      {"processing instruction", "<?php echo 1 ?>", "&lt;?php echo 1 ?>"},
      {"CDATA", "<![CDATA[<script>x]]>", "&lt;![CDATA[&lt;script&gt;x]]>"},
  });
}

// Only the "<" of a comment opener is escaped; what follows is scanned as ordinary text, so tags
// inside the comment are judged on their own.
TEST(SanitizeTest, CommentsShowAsText) {
  // That is why "a<!-- open <b>x" keeps its "b" and gains a closer. In the "<</b>img" row the
  // "</b>" is dropped because no "b" is open; had the first "<" been left alone, it would have
  // joined "img src=x onerror=alert(1)>" into a live tag.
  ExpectTable({
      {"markup in a comment", "a<!-- <script>alert(1)</script> -->b",
       "a&lt;!-- &lt;script&gt;alert(1)&lt;/script&gt; -->b"},
      {"conditional comment", "<!--[if IE]><script>alert(1)</script><![endif]-->x",
       "&lt;!--[if IE]>&lt;script&gt;alert(1)&lt;/script&gt;&lt;![endif]-->x"},
      {"comments that end themselves", "<!-->a<!--->b", "&lt;!-->a&lt;!--->b"},
      {"a comment that never ends", "a<!-- open <b>x", "a&lt;!-- open <b>x</b>"},
      {"a '<' before a comment", "<<!---->script>", "&lt;&lt;!---->script>"},
      {"a '<' before a dropped closing tag cannot join what follows it",
       "<</b>img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)>"},
      {"a second unterminated comment", "<!--a<!--b<script>", "&lt;!--a&lt;!--b&lt;script&gt;"},
  });
}

// Stored text as a page shows it: the filter's line ends as lines.
TEST(ShownText, LineEndsAndControlCharacters) {
  // In stored text 0x1D stands for a CR and 0x1A for an LF; the pair in that order gives one line
  // break, any other arrangement one each. Some literals are split, as in "\x1A" "b", because a
  // hex escape takes in every hex digit that follows. The long row holds bytes such as 0x80 and
  // 0x9F, whose lower seven bits are below 32, so a check that ignored the top bit would blank
  // them. In the last row both line ends begin a group of eight, at offsets 8 and 16.
  const struct {
    const char* reason;
    std::string stored, shown;
  } cases[] = {
      {"plain text unchanged", "two words <b>x</b>", "two words <b>x</b>"},
      {"an escaped CR LF", "one\x1D\x1Atwo", "one<BR>two"},
      {"two lines end to end", "a\x1D\x1A\x1D\x1A" "b\x1D\x1A", "a<BR><BR>b<BR>"},
      {"a lone CR or LF", "a\x1D" "b\x1A" "c", "a<BR>b<BR>c"},
      {"LF before CR is two line ends", "a\x1A\x1D" "b", "a<BR><BR>b"},
      {"other control characters", std::string("a\tb\x01" "c\0d\x1F", 8), "a b c d "},
      {"bytes above 127 unchanged", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"empty", "", ""},
      {"long text, eight characters at a time", std::string(21, 'a') + "\x1D\x1A" + std::string(14, 'b') +
       "\x01" "\xA0\xE0\x9F\xFF\x80\x81\x90\xC0" "c",
       std::string(21, 'a') + "<BR>" + std::string(14, 'b') + " \xA0\xE0\x9F\xFF\x80\x81\x90\xC0" "c"},
      {"a line end on an eight-character boundary", "12345678\x1D\x1A" "abcdef\x1D",
       "12345678<BR>abcdef<BR>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownText(c.stored), c.shown) << c.reason;
    // Starting from a non-empty string proves that AppendShownText adds to what is there instead
    // of replacing it.
    std::string out = "x";
    AppendShownText(out, c.stored);
    EXPECT_EQ(out, "x" + c.shown) << c.reason;
  }
}

// What every output must be, whatever the input: read again it does not
// change, every "<" of it opens or closes an allowed element, and every
// attribute in it is an allowed one.
void ExpectSafe(const std::string& input) {
  // Kept by hand apart from the sanitizer's own list: an element newly allowed there fails here
  // until it is added.
  static const std::vector<std::string> elements = {
      "b", "i", "u", "s", "strike", "em", "strong", "big", "small", "sub", "sup", "tt",
      "code", "kbd", "samp", "var", "cite", "ins", "del", "pre", "blockquote", "center",
      "dl", "dt", "dd", "p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "br", "hr", "ul",
      "ol", "li", "font", "img", "a"};
  // One pool for all elements, so "align" on a "b" would pass this check; BrowserReadingProblem
  // holds the lists per element.
  static const std::vector<std::string> attributes = {
      "align", "clear", "size", "width", "noshade", "type", "start", "value", "color",
      "face", "src", "alt", "title", "height", "border", "hspace", "vspace", "href"};
  // The cast matters because random inputs hold bytes above 127, and std::tolower is undefined for
  // negative values other than EOF.
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  auto known = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };

  const std::string out = SanitizeVisitorText(input);
  // Output that changed on a second pass would mean the first left something it does not accept
  // itself. An ASSERT returns from this function alone, so callers have to test HasFatalFailure to
  // stop.
  ASSERT_EQ(SanitizeVisitorText(out), out) << "input: " << input;
  const size_t n = out.size();
  // The search goes on from the character after the "<", not from the end of the tag just read, so
  // a "<" inside an attribute value is checked as a possible tag as well.
  for (size_t k = out.find('<'); k != std::string::npos; k = out.find('<', k + 1)) {
    ASSERT_LT(k + 1, n) << "'<' at the end of: " << out;
    size_t j = k + 1;
    if (out[j] == '/') ++j;
    // A "<" that starts no name is plain text, as in "a < b". The order of the two asserts
    // matters: if "</" ends the output, the first one fails and returns before out[j] is read past
    // the end.
    if (j >= n || !std::isalpha(static_cast<unsigned char>(out[j]))) {
      ASSERT_EQ(j, k + 1) << "'</' without a name in: " << out;
      ASSERT_TRUE(out[j] != '!' && out[j] != '?') << "markup declaration in: " << out;
      continue;
    }
    std::string name;
    while (j < n && !space(out[j]) && out[j] != '/' && out[j] != '>') name += lower(out[j++]);
    ASSERT_TRUE(known(elements, name)) << "element " << name << " in: " << out
                                       << "\ninput: " << input;
    // Each turn reads one attribute. A slash counts as a separator, as it does for a browser, so
    // "<img/onerror=x>" could not slip through as one long element name.
    while (true) {
      while (j < n && (space(out[j]) || out[j] == '/')) ++j;
      ASSERT_LT(j, n) << "tag without end in: " << out;
      if (out[j] == '>') break;
      std::string attr;
      while (j < n && !space(out[j]) && out[j] != '/' && out[j] != '>' && out[j] != '=') {
        attr += lower(out[j++]);
      }
      // A stray "=" gives an empty name, which is on no list and fails here; this also guarantees
      // that each turn of the loop moves forward.
      ASSERT_TRUE(known(attributes, attr)) << "attribute " << attr << " in: " << out
                                           << "\ninput: " << input;
      while (j < n && space(out[j])) ++j;
      if (j < n && out[j] == '=') {
        ++j;
        while (j < n && space(out[j])) ++j;
        ASSERT_LT(j, n);
        // A quoted value may hold anything up to the same kind of quote, including ">", so the
        // scan jumps to the closing quote.
        if (out[j] == '"' || out[j] == '\'') {
          const size_t close = out.find(out[j], j + 1);
          ASSERT_NE(close, std::string::npos) << "open quote in: " << out;
          j = close + 1;
        } else {
          // A slash does not end an unquoted value, so "src=/pics/a.gif" is one value. Quotes and
          // back quotes are refused here because the sanitizer must have rewritten such values in
          // double quotes.
          while (j < n && !space(out[j]) && out[j] != '>') {
            ASSERT_TRUE(out[j] != '"' && out[j] != '\'' && out[j] != '`') << out;
            ++j;
          }
        }
      }
    }
  }
}

// What a browser reads in stored text once a page shows it: the tags and
// attributes of the allow list, and exactly those the stored text holds (the
// page's own line breaks aside). Empty when it does; else what differs.
std::string BrowserReadingProblem(const std::string& input) {
  // Names the attributes per element, which makes it stricter than the pooled lists of ExpectSafe.
  // The function returns a message instead of asserting, so a caller can count problems and cap
  // its reports.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> allowed = {
      {"b", {}}, {"i", {}}, {"u", {}}, {"s", {}}, {"strike", {}}, {"em", {}}, {"strong", {}},
      {"big", {}}, {"small", {}}, {"sub", {}}, {"sup", {}}, {"tt", {}}, {"code", {}}, {"kbd", {}},
      {"samp", {}}, {"var", {}}, {"cite", {}}, {"ins", {}}, {"del", {}}, {"pre", {}},
      {"blockquote", {}}, {"center", {}}, {"dl", {}}, {"dt", {}}, {"dd", {}},
      {"p", {"align"}}, {"div", {"align"}}, {"h1", {"align"}}, {"h2", {"align"}}, {"h3", {"align"}},
      {"h4", {"align"}}, {"h5", {"align"}}, {"h6", {"align"}}, {"br", {"clear"}},
      {"hr", {"align", "size", "width", "noshade"}}, {"ul", {"type"}}, {"ol", {"type", "start"}},
      {"li", {"type", "value"}}, {"font", {"color", "size", "face"}},
      {"img", {"src", "alt", "title", "width", "height", "border", "align", "hspace", "vspace"}},
      {"a", {"href", "title"}}};
  const std::string stored = SanitizeVisitorText(input);
  // The tokens checked are those of the page, not of the stored text, because ShownText replaces
  // control characters and may thereby change where a name or value ends.
  const std::string page = ShownText(stored);
  const auto pageTokens = test::HtmlTokens(page);
  for (const test::HtmlToken& token : pageTokens) {
    if (token.kind == test::HtmlToken::kComment) return "a comment in: " + page;
    const auto rule = std::find_if(allowed.begin(), allowed.end(), [&](const auto& r) { return r.first == token.name; });
    if (rule == allowed.end()) return "element " + Describe(token) + " in: " + page;
    std::vector<std::string> seen;
    for (const auto& [name, value] : token.attrs) {
      if (std::find(rule->second.begin(), rule->second.end(), name) == rule->second.end()) {
        return "attribute " + name + " of " + Describe(token) + " in: " + page;
      }
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) return "a repeated " + name + " in: " + page;
      seen.push_back(name);
      if (name == "src" || name == "href") {
        const std::string scheme = test::UrlScheme(value);
        // An empty scheme means a relative address or a fragment. A mailto address is accepted in
        // an href but not in a src.
        if (!(scheme.empty() || scheme == "http" || scheme == "https" || (name == "href" && scheme == "mailto"))) {
          return "scheme " + scheme + " in: " + page;
        }
      }
    }
  }
  // The tags as stored, against those the page shows, with the line breaks
  // of either left out: the page writer's and the visitor's own.
  const auto tags = [](const std::vector<test::HtmlToken>& tokens, size_t& breaks) {
    std::vector<std::string> out;
    breaks = 0;
    for (const test::HtmlToken& token : tokens) {
      // A "br" with attributes can only come from the visitor, so it stays in the list and is
      // compared like any other tag.
      if (token.kind == test::HtmlToken::kStartTag && token.name == "br" && token.attrs.empty()) {
        ++breaks;
      } else {
        out.push_back(Describe(token));
      }
    }
    return out;
  };
  size_t storedBreaks = 0, pageBreaks = 0;
  const std::vector<std::string> storedTags = tags(test::HtmlTokens(stored), storedBreaks);
  const std::vector<std::string> pageTags = tags(pageTokens, pageBreaks);
  // Compares in order, so a tag that moved, split or gained an attribute on its way into the page
  // is reported with both lists.
  if (storedTags != pageTags) {
    std::string problem = "the page reads other tags than the stored text:";
    for (const std::string& t : storedTags) problem += " " + t;
    problem += "\n  page:";
    for (const std::string& t : pageTags) problem += " " + t;
    return problem;
  }
  size_t lineEnds = 0;
  for (size_t k = 0; k < stored.size(); ++k) {
    // Counts as ShownText does: an LF right after a CR belongs to that CR. CR LF is one line end,
    // LF CR is two.
    if (stored[k] == char(kFilteredCr) || (stored[k] == char(kFilteredLf) && (k == 0 || stored[k - 1] != char(kFilteredCr)))) {
      ++lineEnds;
    }
  }
  // Stored text with one typed "<br>" and one CR LF must show exactly two breaks. Any other number
  // means a line end was swallowed by a tag or a break came from elsewhere.
  if (pageBreaks != storedBreaks + lineEnds) return "line breaks that are no line ends in: " + page;
  return {};
}

// A character below 32 where a space, or nothing, stood in a tag: in every
// position of each form, with every such character. The page writer shows
// it as a space (or, for a line end, a line break), so the stored tag must
// read the same before and after, and hold no handler or style.
TEST(SanitizeTest, ControlCharactersInTagsReadAsThePageShowsThem) {
  const std::vector<std::string> forms = {
      "<img src=x onerror=alert(1)>",
      "<img src=\"x\" alt=y onerror=alert(1)>",
      "<img src=x /onerror=alert(1)>",
      "<a href=/ onclick=alert(1)>x</a>",
      "<a href=/ title=t style=position:fixed;inset:0>x</a>",
      "<font color=red onmouseover=alert(1)>x</font>",
      "<br clear=all onclick=alert(1)>",
  };
  int failures = 0;
  for (const std::string& form : forms) {
    // The first ">" ends the start tag, so the positions run from just after the "<" to just
    // before that ">".
    const size_t end = form.find('>');
    // Zero is left out here; the random test below includes it among its pieces.
    for (int c = 1; c < 32; ++c) {
      for (size_t p = 1; p <= end; ++p) {
        std::vector<std::string> inputs = {form.substr(0, p) + char(c) + form.substr(p)};
        // Where a space stood, the character is tried both beside it and in its place, since only
        // the second makes it the sole separator.
        if (form[p] == ' ') inputs.push_back(form.substr(0, p) + char(c) + form.substr(p + 1));
        for (const std::string& input : inputs) {
          const std::string problem = BrowserReadingProblem(input);
          // Counts every failure but prints the first ten, so one broken rule does not flood the
          // log; the total is checked after the loops.
          if (!problem.empty() && ++failures <= 10) {
            ADD_FAILURE() << "character " << c << " at " << p << " of " << form << ": " << problem;
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
  // Exact results for both outcomes. If the control character lays bare an unlisted attribute, the
  // tag is shown as typed with the character kept; if all attributes are allowed, the tag is
  // written anew with a plain space and quoted values, so the page writer has nothing left to
  // change in it.
  ExpectTable({
      {"a control character ends an unquoted value", "<img src=x\x11onerror=alert(1)>",
       "&lt;img src=x\x11onerror=alert(1)&gt;"},
      {"and separates attributes", "<font color=red\x01size=2>x</font>", "<font color=\"red\" size=\"2\">x</font>"},
      {"and ends a name", "<img\x0Bsrc=x>", "<img src=\"x\">"},
      {"a line end in a tag is a space", "<b\x1D\x1A>x</b>", "<b>x</b>"},
      {"in a quoted value it is written as a space", "<font face=\"a\x11" "b\">x</font>",
       "<font face=\"a b\">x</font>"},
      {"a link cannot become an overlay", "<a href=/ title=t\x11style=position:fixed>x</a>",
       "&lt;a href=/ title=t\x11style=position:fixed&gt;x&lt;/a&gt;"},
  });
}

// Any stored text, shown in a page and read by a browser's tokenizer, holds
// the tags and attributes the sanitizer let stay, and no others.
TEST(SanitizeTest, ThePageReadsTheTagsTheSanitizerAllowed) {
  // Whole tag openings and attributes stand beside single characters, so that random joins often
  // come close to real tags instead of being mostly noise.
  std::vector<std::string> pieces = {
      "<", ">", "/", "\"", "'", "`", "=", " ", "&", "#", ";", "x", "b", "a", "img", "font", "br",
      "src", "href", "title", "alt", "color", "on", "onerror", "style", "javascript:", "&#106;",
      "http:", "!--", "-->", "//", "\xff", "<img", "<font", "<a", "<br", " src=x", " href=/",
      " title=t", " color=red", " alt=\"v\"", " face='f'", " onerror=y", " style=z"};
  for (int c = 0; c < 32; ++c) pieces.emplace_back(1, char(c));
  // The fixed seed makes each run try the same inputs, so a failure can be repeated.
  std::mt19937 random(20270104);
  for (int round = 0; round < 40000; ++round) {
    std::string input;
    // Gives 0 to 23 pieces, so the empty input is tried as well.
    const int length = static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) input += pieces[random() % pieces.size()];
    const std::string problem = BrowserReadingProblem(input);
    // PrintToString escapes control characters and zero bytes, which would be unreadable in the
    // log if printed raw.
    ASSERT_EQ(problem, "") << "input: " << testing::PrintToString(input);
  }
}

TEST(SanitizeTest, RandomMarkupComesOutSafe) {
  const std::vector<std::string> pieces = {
      "<", ">", "/", "\"", "'", "`", "=", " ", "\t", "\n", "&", "#", ";", "x", "1",
      "b", "i", "p", "li", "ul", "a", "img", "font", "script", "form", "src", "href",
      "on", "onerror", "style", "color", "javascript:", "&#106;", "&colon;", "http:",
      "!--", "-->", "!", "?", "\x01", "\xff", ":", "//"};
  std::mt19937 random(20261220);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    const int length = static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) input += pieces[random() % pieces.size()];
    ExpectSafe(input);
    // Without this the loop would go on after a failed ASSERT in ExpectSafe and report round after
    // round.
    if (HasFatalFailure()) return;
  }
}

TEST(SanitizeTest, RandomBytesComeOutSafe) {
  std::mt19937 random(7);
  for (int round = 0; round < 5000; ++round) {
    // Lengths run from 0 to 63 and every byte value can occur, which covers zero bytes and broken
    // UTF-8 that the piece lists seldom form.
    std::string input(random() % 64, '\0');
    for (char& c : input) c = static_cast<char>(random() % 256);
    ExpectSafe(input);
    if (HasFatalFailure()) return;
  }
}

// Long inputs built to make a careless scanner go back over the text for
// every "<"; they must simply come out (and safely).
TEST(SanitizeTest, LongPathologicalInputs) {
  auto repeat = [](std::string_view piece, int times) {
    std::string text;
    for (int k = 0; k < times; ++k) text += piece;
    return text;
  };
  const int n = 20000;
  // Each row repeats something that invites a rescan: quotes and comments that never close,
  // closers searched for among 20000 open elements, items looked for beneath deep nesting, endless
  // references, repeated attribute names. No time is asserted; a quadratic scan would show as a
  // very slow test.
  const std::vector<std::string> inputs = {
      repeat("<a x=\"", n),
      repeat("<a x=\">\"", n),
      repeat("<!--", n),
      repeat("<b>", n) + repeat("</i>", n),
      "<dt><ul>" + repeat("<b>", n) + repeat("<dt></dt>", n),
      "<ul>" + repeat("<b>", n) + repeat("<li>", n),
      repeat("<p>", n),
      "<a href=\"" + repeat("&#", n) + "\">",
      "<b " + repeat("color ", n) + ">",
  };
  for (const std::string& input : inputs) {
    const std::string out = SanitizeVisitorText(input);
    // Escaping "<" as "&lt;" makes four characters of one, the steepest growth these inputs cause;
    // the 16 leaves room for short ones. Repeating "<p>" gives 60000 characters in and "<p></p>"
    // for each, 140000 out, well below the limit.
    EXPECT_LE(out.size(), input.size() * 4 + 16);
  }
  // Each quoted value runs into the next "<", so no tag is ever complete and each "<" is escaped
  // alone.
  EXPECT_EQ(SanitizeVisitorText(repeat("<a x=\"", 3)), repeat("&lt;a x=\"", 3));
}

}  // namespace
}  // namespace pvx
