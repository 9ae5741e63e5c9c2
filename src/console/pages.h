// The console's pages: server-built HTML that needs no script and fits a
// phone's screen, in the look of the shipped templates. Every stored text
// (names, messages, addresses, settings) goes in escaped. Builders read
// the state and change nothing.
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
// is a signed-in one: it has the menu of pages and the "Sign out" form.
std::string ConsolePage(std::string_view title, std::string_view csrf, const ConsoleNotice& notice,
                        std::string_view content);

// A hidden input holding the session's token, for every form.
std::string CsrfInput(std::string_view csrf);

// The pages' contents.
std::string SignInContent(std::string_view csrf);
std::string OverviewContent(State& st);
std::string ForumsContent(State& st, std::string_view csrf);
std::string VisitorsContent(State& st, std::string_view csrf);
std::string PostContent(State& st, std::string_view csrf, int forum);
std::string SettingsContent(State& st, std::string_view csrf);
std::string LogContent();

// The Overview's one script, which keeps its figures current (the page
// works without it: its "Refresh the figures" link reads it again). It
// carries nothing of the state and is served without a session.
inline constexpr const char* kOverviewScriptPath = "/operator/overview.js";
std::string_view OverviewScript();

// A window caption without its keyboard marks ("Show &All Messages").
std::string WithoutAccelerators(std::string_view caption);

}  // namespace pvx
