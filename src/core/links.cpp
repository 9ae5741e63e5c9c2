/*
 * Puts scheme, LocalServer and port before a path, reading the live settings afresh at each call.
 */
#include "core/links.h"

#include "base/text.h"

namespace pvx {

std::string SiteLink(const CoreState& st, std::string_view scheme, std::string_view path) {
  std::string link;
  if (!TrimSpaces(st.live.LocalServer).empty()) {
    link.append(scheme).append(st.live.LocalServer).append(":");
    link.append(TrimSpaces(st.live.PortNumber));
  }
  link.append(path);
  return link;
}

}  // namespace pvx
