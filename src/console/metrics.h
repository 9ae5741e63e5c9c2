// GET /metrics on the console's listener: the server's figures in the
// Prometheus text format (version 0.0.4), for a monitoring system. Every
// metric is named palaverix_..., declared by "# HELP" and "# TYPE" before
// its samples; forums are told by their index, never by name, and no
// visitor's name or address is in it. Readable without a session only
// from the addresses of MetricsAddress=.
#pragma once

#include <string>

#include "chat/state.h"

namespace pvx {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The figures as they stand now, on the engine's thread.
std::string MetricsText(State& st);

}  // namespace pvx
