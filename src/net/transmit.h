// Sending the one response of a connection.
#pragma once

#include <string>

#include "server/state.h"

namespace pvx {

// The response text: ResponseHeader, Date, Content-Length, blank line, page.
std::string BuildResponse(State& st, const std::string& page);

// Sends `page` as the response on serving socket `index`, counts its bytes,
// then lets events run. Callers do nothing with the socket afterwards.
void SendTheData(State& st, const std::string& page, int index);

// Send-complete event: books the response time and closes the connection.
void OnSendComplete(State& st, int index);

}  // namespace pvx
