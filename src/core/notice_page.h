// The pages that tell a visitor something instead of showing him a chat:
// time-outs, refusals, the chat full. Each is a title and a text; with the
// template NOTICE.HTM the text goes into it, otherwise it comes bare.
#pragma once

#include <string>
#include <string_view>

#include "core/state.h"

namespace pvx {

// The template file of the notices, in the template directory.
inline constexpr const char* kNoticeTemplateName = "NOTICE.HTM";
// Where the template takes the notice's title (every such marker) and its
// text (the first).
inline constexpr std::string_view kNoticeTitleMarker = "<-TITLE->";
inline constexpr std::string_view kNoticeTextMarker = "&&&&";

// The notice `text` (HTML) under `title` (HTML, one line): NoticeTemplate with
// both in their places; without a template, "<HR><FONT SIZE=+2>", the text,
// "</FONT>" and a line end.
std::string NoticePage(const CoreState& st, std::string_view title, std::string_view text);

}  // namespace pvx
