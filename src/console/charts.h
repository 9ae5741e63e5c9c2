// The Overview's charts of the last hour and the last day, drawn by the
// server as inline SVG from the statistics' samples (stats/samples.h): no
// script and no library in the page. Each chart scales to its box (a
// viewBox, 100% wide), names its time axis and its unit, and carries a
// title and a description of its figures for readers that do not see it;
// a table under a disclosure gives the last hour's figures as text.
#pragma once

#include <cstdint>
#include <string>

#include "stats/samples.h"

namespace pvx {

// The charts as of `nowUnixMs` (wall clock, UTC), their times shown
// `localOffsetMs` ahead of UTC: one <div id="charts"> whose
// data-minute names the minute they were drawn in.
std::string ChartsHtml(const MinuteSamples& samples, int64_t nowUnixMs, int64_t localOffsetMs);

}  // namespace pvx
