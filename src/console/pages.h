// The console's pages: server-built HTML that needs no script and fits a
// phone's screen, in the look of the shipped templates. Here the frame
// every page shares and its pieces; each page's contents stand beside its
// routes (console/routes.cpp). Every stored text (names, messages,
// addresses, settings) goes in escaped. Builders read the state and
// change nothing.
#pragma once

#include <string>
#include <string_view>

#include "chat/state.h"

namespace pvx {

// A line above the page's content: what was done, or why not.
struct ConsoleNotice {
  std::string text;
  bool refused = false;
};

// The whole page `title` around `content`. With a `csrf` token the page
// is a signed-in one: it has the menu of pages (the routes of
// console/routes.h that have an entry) and the "Sign out" form.
std::string ConsolePage(std::string_view title, std::string_view csrf, const ConsoleNotice& notice,
                        std::string_view content);

// A hidden input holding the session's token, for every form.
std::string CsrfInput(std::string_view csrf);
// The start of a form posted to `action`, with the session's token.
std::string PostForm(std::string_view action, std::string_view csrf);
// A hidden input of field `name`.
std::string HiddenField(std::string_view name, std::string_view value);
// A cell of a table, of class `cls` when given.
std::string TableCell(std::string_view text, std::string_view cls = {});

// The sign-in form.
std::string SignInContent(std::string_view csrf);
// The Overview's contents (console/routes.cpp builds it and every other
// page's).
std::string OverviewContent(State& st);

// The Overview's one script, which keeps its figures current (the page
// works without it: its "Refresh the figures" link reads it again). It
// carries nothing of the state and is served without a session.
inline constexpr const char* kOverviewScriptPath = "/operator/overview.js";
std::string_view OverviewScript();

// `html` without its tags: "<B>Ann</B> <font size=1>(host)</font>" reads
// "Ann (host)".
std::string WithoutTags(std::string_view html);
// A window caption without its keyboard marks ("Show &All Messages").
std::string WithoutAccelerators(std::string_view caption);

}  // namespace pvx
