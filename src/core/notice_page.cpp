#include "core/notice_page.h"

#include "base/text.h"

namespace pvx {

namespace {

// `part` of the template, every title marker in it replaced, onto `page`.
void AppendWithTitle(std::string& page, std::string_view part, std::string_view title) {
  for (size_t at = part.find(kNoticeTitleMarker); at != std::string_view::npos; at = part.find(kNoticeTitleMarker)) {
    page.append(part.substr(0, at)).append(title);
    part.remove_prefix(at + kNoticeTitleMarker.size());
  }
  page.append(part);
}

}  // namespace

std::string NoticePage(const CoreState& st, std::string_view title, std::string_view text) {
  if (st.NoticeTemplate.empty()) {
    std::string page = "<HR><FONT SIZE=+2>";
    page.append(text).append("</FONT>").append(CrLf);
    return page;
  }
  // The text goes in after the titles, so that nothing in it is taken for
  // a marker.
  const std::string_view t = st.NoticeTemplate;
  const size_t at = t.find(kNoticeTextMarker);
  std::string page;
  page.reserve(t.size() + 2 * title.size() + text.size());
  if (at == std::string_view::npos) {
    AppendWithTitle(page, t, title);
    return page;
  }
  AppendWithTitle(page, t.substr(0, at), title);
  page.append(text);
  AppendWithTitle(page, t.substr(at + kNoticeTextMarker.size()), title);
  return page;
}

}  // namespace pvx
