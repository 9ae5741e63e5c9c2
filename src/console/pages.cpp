/*
 * Puts together the HTML frame and the small building blocks that the console's pages are made of.
 * The blocks return strings which callers append to one another, and the frame then sets the
 * finished content between the head, the menu and the closing tags. Escaping is done where plain
 * text enters: the title, the notice, hidden values and table cells are escaped here, while
 * ready-made content passes through unchanged. Whether a session token is given decides between a
 * page with the menu and one without.
 */
#include "console/pages.h"

#include "console/request.h"
#include "console/routes.h"

namespace pvx {

namespace {

// The look of the shipped templates: the same colours, type and controls,
// in one column that a 390 px screen holds, every control 40 px high.
constexpr std::string_view kStyle = R"(<style>
  body { margin: 0 auto; padding: 1rem; max-width: 52rem;
         font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
         background: #f3f5f9; color: #1f2933; overflow-wrap: anywhere; }
  html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
  header { display: flex; flex-wrap: wrap; align-items: baseline; gap: 0 .75rem; }
  header h1 { margin: 0; font-size: 1.5rem; color: #2457a6; }
  header span { color: #5f6b7a; }
  nav { display: flex; flex-wrap: wrap; gap: .35rem; margin: .6rem 0; }
  nav a, nav button { display: inline-flex; align-items: center; min-height: 40px; padding: 0 .75rem;
         border-radius: 6px; background: #fff; border: 1px solid #d9e0e8; color: #2457a6;
         text-decoration: none; font: inherit; cursor: pointer; }
  nav a[aria-current] { background: #2457a6; color: #fff; border-color: #2457a6; }
  nav form { margin: 0 0 0 auto; }
  h2 { font-size: 1.2rem; margin: .8rem 0 .4rem; }
  h3 { font-size: 1rem; margin: .8rem 0 .3rem; color: #52606d; }
  form h3 { flex: 1 1 100%; margin-bottom: 0; }
  section, table { background: #fff; border-radius: 8px; box-shadow: 0 2px 8px rgba(31, 41, 51, .08); }
  section { padding: .6rem .8rem; margin: .5rem 0; }
  table { border-collapse: collapse; width: 100%; margin: .4rem 0; }
  td, th { border-bottom: 1px solid #d9e0e8; padding: .4rem .6rem; text-align: left; vertical-align: top; }
  th { font-weight: 600; color: #52606d; }
  td.figure { text-align: right; font-variant-numeric: tabular-nums; }
  form { margin: .3rem 0; display: flex; flex-wrap: wrap; align-items: flex-end; gap: .4rem; }
  label { display: flex; flex-direction: column; font-size: .85rem; color: #52606d; }
  label.check { flex-direction: row; align-items: center; gap: .4rem; font-size: 1rem; color: inherit;
         min-height: 40px; width: 100%; }
  input, select, textarea, button { font: inherit; padding: .35rem .5rem; border: 1px solid #7b8794;
         border-radius: 6px; background: #fff; min-height: 40px; max-width: 100%; box-sizing: border-box; }
  input[type=checkbox] { min-height: 0; width: 1.3rem; height: 1.3rem; }
  textarea { width: 100%; min-height: 5rem; }
  button { color: #fff; background: #2457a6; border: 0; font-weight: 600; cursor: pointer; }
  button.danger { background: #b42318; }
  .notice { background: #e8f1fd; color: #1f2933; padding: .5rem .75rem; border-radius: 8px; }
  .refused { background: #fdecea; color: #8a1c1c; padding: .5rem .75rem; border-radius: 8px; }
  .quiet { color: #5f6b7a; font-size: .85rem; }
  .scroll { overflow-x: auto; }
  @media (max-width: 40rem) {
    body { padding: .6rem; }
    nav form { margin: 0; }
    form > label, form > button { flex: 1 1 100%; }
    form > label input, form > label select { width: 100%; }
  }
</style>)";

}  // namespace

// The form is left open: the caller appends its fields and button and then the closing tag. The
// action is written as it stands, so it has to be a path that needs no escaping.
std::string PostForm(std::string_view action, std::string_view csrf) {
  std::string form = "<form method=\"post\" action=\"";
  form.append(action).append("\">").append(CsrfInput(csrf));
  return form;
}

// Only the value is escaped. The name goes in raw and must be a plain field name.
std::string HiddenField(std::string_view name, std::string_view value) {
  std::string input = "<input type=\"hidden\" name=\"";
  input.append(name).append("\" value=\"").append(HtmlEscape(value)).append("\">");
  return input;
}

// Takes plain text and escapes it, so a caller must not escape it beforehand: an ampersand would
// then show as its reference. The class name goes in raw.
std::string TableCell(std::string_view text, std::string_view cls) {
  std::string cell = cls.empty() ? "<td>" : "<td class=\"" + std::string(cls) + "\">";
  return cell.append(HtmlEscape(text)).append("</td>");
}

// `html` without its tags: "<B>Ann</B> <font size=1>(host)</font>" reads
// "Ann (host)".
std::string WithoutTags(std::string_view html) {
  // The order of the three tests drops both brackets: "<" sets the flag before the copy and ">"
  // clears it after. A ">" outside a tag is kept, while a "<" that is never closed drops the rest
  // of the text. Character references stay as they are, and the result still needs escaping before
  // it goes into a page.
  std::string out;
  bool inTag = false;
  for (const char c : html) {
    if (c == '<') inTag = true;
    if (!inTag) out.push_back(c);
    if (c == '>') inTag = false;
  }
  return out;
}

std::string CsrfInput(std::string_view csrf) { return HiddenField("csrf", csrf); }

// An ampersand is skipped and the character after it copied whatever it is, so "Show &All" gives
// "Show All" and "&&" gives a single "&". One at the very end has nothing to mark and is kept.
std::string WithoutAccelerators(std::string_view caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    out.push_back(caption[i]);
  }
  return out;
}

// The content is inserted as markup, so whoever builds it must already have escaped the stored
// text in it. The title and the notice are plain text and are escaped here.
std::string ConsolePage(std::string_view title, std::string_view csrf, const ConsoleNotice& notice,
                        std::string_view content) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n<title>Palaverix console: ";
  page.append(HtmlEscape(title)).append("</title>\n").append(kStyle);
  page.append("\n</head>\n<body>\n<header><h1>Palaverix</h1><span>operator's console</span></header>\n");
  // An empty token means there is no session to act for, so neither the menu nor the sign-out form
  // is drawn.
  if (!csrf.empty()) {
    page.append("<nav>");
    for (const ConsoleRoute& route : ConsoleRoutes()) {
      if (!route.menu) continue;
      page.append("<a href=\"").append(route.path).append("\"");
      // The entry is marked by its title, not by its path. The answer to a posted command carries
      // the title of the page it belongs to, so "Forums" stays marked after a forum was added.
      if (title == route.title) page.append(" aria-current=\"page\"");
      page.append(">").append(route.title).append("</a>");
    }
    page.append(PostForm("/operator/signout", csrf)).append("<button type=\"submit\">Sign out</button></form>");
    page.append("</nav>\n");
  }
  page.append("<main>\n<h2>").append(HtmlEscape(title)).append("</h2>\n");
  // An empty text means there is nothing to report and leaves the paragraph out, whatever the
  // refused flag says.
  if (!notice.text.empty()) {
    page.append(notice.refused ? "<p class=\"refused\" role=\"alert\">" : "<p class=\"notice\" role=\"status\">");
    page.append(HtmlEscape(notice.text)).append("</p>\n");
  }
  page.append(content).append("</main>\n</body>\n</html>\n");
  return page;
}

// The token given here goes into the form's hidden field and comes back with the password.
std::string SignInContent(std::string_view csrf) {
  std::string c = PostForm("/operator/signin", csrf);
  c.append("<label>Password <input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
           "required autofocus></label>");
  c.append("<button type=\"submit\">Sign in</button></form>\n");
  return c;
}

}  // namespace pvx
