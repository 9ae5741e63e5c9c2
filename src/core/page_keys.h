// Settings of the pages the server sends that the settings file alone holds
// (the window does not show them).
#pragma once

#include <string>

#include "base/settings_keys.h"

namespace pvx {

struct CoreState;

// The Content-Security-Policy of every HTML page: scripts only from the
// server itself (no inline script, no event-handler attributes), no style
// attributes (the templates style with style elements only), no plugins,
// no framing by other sites, forms only to the server, images from
// anywhere (and the templates' data: images).
inline constexpr const char* kDefaultContentSecurityPolicy = DefaultOf("ContentSecurityPolicy=", true);

// Seconds between the chat page script's refreshes ("RefreshSeconds=",
// default 5, at most an hour); 0 turns the refresh off for every visitor.
inline constexpr int kDefaultRefreshSeconds = int(DefaultNumber("RefreshSeconds=", true));
inline constexpr int kMostRefreshSeconds = 3600;
int RefreshSeconds(const CoreState& st);

// The longest the script waits between refreshes while its visitor does
// nothing: 60 seconds, or less where half the idle limit is less, so that
// an open page keeps its visitor in; never below RefreshSeconds.
int SlowestRefreshSeconds(const CoreState& st);

// The policy "ContentSecurityPolicy=" gives, trimmed; the default when the
// file has no such key. Empty: no policy is sent.
std::string ContentSecurityPolicy(const CoreState& st);

}  // namespace pvx
