#include "core/notice_page.h"

#include "base/text.h"

namespace pvx {

std::string NoticePage(const CoreState& st, std::string_view title, std::string_view text) {
  if (st.NoticeTemplate.empty()) {
    std::string page = "<HR><FONT SIZE=+2>";
    page.append(text).append("</FONT>").append(CrLf);
    return page;
  }
  // One pass over the template, so that neither replacement is searched
  // for inside the other.
  const std::string& t = st.NoticeTemplate;
  const size_t titleAt = t.find(kNoticeTitleMarker);
  const size_t textAt = t.find(kNoticeTextMarker);
  std::string page;
  page.reserve(t.size() + title.size() + text.size());
  size_t from = 0;
  const auto put = [&](size_t at, std::string_view marker, std::string_view with) {
    page.append(t, from, at - from).append(with);
    from = at + marker.size();
  };
  if (titleAt != std::string::npos && (textAt == std::string::npos || titleAt < textAt)) {
    put(titleAt, kNoticeTitleMarker, title);
    if (textAt != std::string::npos) put(textAt, kNoticeTextMarker, text);
  } else if (textAt != std::string::npos) {
    put(textAt, kNoticeTextMarker, text);
    if (titleAt != std::string::npos && titleAt >= from) put(titleAt, kNoticeTitleMarker, title);
  }
  page.append(t, from, std::string::npos);
  return page;
}

}  // namespace pvx
