// Sending the one response of a connection: the HTTP/1.0 header put in
// front of the page, sent on the socket; net/send_complete.h closes it.
#pragma once

#include <string>

#include "server/state.h"

namespace pvx {

// The response text: ResponseHeader, Date, Content-Length, blank line, page.
std::string BuildResponse(State& st, const std::string& page);

// Sends `page` as the response on serving socket `index`, counts its bytes,
// then lets events run. Callers do nothing with the socket afterwards.
void SendTheData(State& st, const std::string& page, int index);

}  // namespace pvx
