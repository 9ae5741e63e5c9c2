// Links and form actions that pages point back at the server with.
#pragma once

#include <string>
#include <string_view>

#include "core/state.h"

namespace pvx {

// "http://" (or "HTTP://", as `scheme` says), LocalServer, ":", the port
// trimmed, and `path`. While LocalServer is empty or only spaces the link is
// the path alone, host-relative, so it works from whatever address the
// browser used.
std::string SiteLink(const CoreState& st, std::string_view scheme,
                     std::string_view path);

}  // namespace pvx
