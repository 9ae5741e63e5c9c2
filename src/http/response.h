// Sending the one response of a connection: the HTTP/1.0 header put in
// front of the page, sent on the socket; net/send_complete.h closes it.
#pragma once

#include <string>

#include "chat/state.h"

namespace pvx {

// The header of a response whose page has `pageBytes` bytes: ResponseHeader,
// the pages' Content-Security-Policy (unless it is empty), `extraLines`
// (whole header lines, each ending in CR LF), Date, Content-Length and the
// blank line.
std::string ResponseHead(State& st, size_t pageBytes, std::string_view extraLines = {});

// The "Date:" line of a response, with its CR LF.
std::string DateLine(State& st);

// Sends `page` as the response on serving socket `index` (behind its
// header; the page is moved to the socket, not copied), counts its bytes,
// then lets events run. Callers do nothing with the socket afterwards.
void SendTheData(State& st, std::string page, int index, std::string_view extraLines = {});

// As SendTheData for a page in pieces: they go to the socket as they are,
// behind the header, never joined.
void SendThePieces(State& st, Pieces page, int index, std::string_view extraLines = {});

// As SendTheData, behind a header the caller built whole.
void SendResponse(State& st, std::string head, std::string page, int index);

}  // namespace pvx
