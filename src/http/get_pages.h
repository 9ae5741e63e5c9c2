// The pages of GET requests: login page, statistics page, pointer text.
#pragma once

#include <string>

#include "chat/state.h"

namespace pvx {

std::string ProcessGetRequest(State& st, const std::string& request);

// The path of the chat pages' script, upper-cased as paths are matched.
inline constexpr const char* kLiveScriptPath = "/PALAVERIX/LIVE.JS";

// A GET of the chat pages' script ("/palaverix/live.js" in any letter
// case) while the template directory holds one: true, with the whole
// response in `head` and `body`. The script is served as LIVE.JS stands,
// with the refresh settings filled in where it names them; browsers may
// keep it (Cache-Control) and ask again with its ETag, which a 304
// without a body answers. False for every other request.
bool LiveScriptResponse(State& st, const std::string& request, std::string& head, std::string& body);

}  // namespace pvx
