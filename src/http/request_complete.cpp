#include "http/request_complete.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "http/dispatch.h"
#include "base/http_request.h"
#include "base/text.h"

namespace pvx {

namespace {

// How far the tests have looked into a connection's text.
struct RequestScan {
  size_t scanned = 0;                       // characters looked at
  size_t lengthAt = std::string::npos;      // first "content-length:"
  size_t blankAt = std::string::npos;       // first blank line
  // What arrived after the request was dispatched, kept only until its
  // header block is in; then the body bytes still due are counted.
  std::string late;
  uint64_t owed = UINT64_MAX;  // UINT64_MAX: the header block is not in yet
  bool whole = false;
};

RequestScan& ScanOf(std::any& context) {
  if (RequestScan* scan = std::any_cast<RequestScan>(&context)) return *scan;
  return context.emplace<RequestScan>();
}

// Case-insensitive search for a lower-case needle from `from`; npos when
// absent.
size_t FindNoCase(std::string_view text, std::string_view lowerNeedle, size_t from) {
  if (lowerNeedle.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + lowerNeedle.size() <= text.size(); ++i) {
    if (HasWordAt(text, i, lowerNeedle)) return i;
  }
  return std::string_view::npos;
}

constexpr std::string_view kLengthHeader = "content-length:";
constexpr std::string_view kBlankLine = "\r\n\r\n";

// The completeness test over the whole buffer, found incrementally: the
// first "content-length:" and the first blank line are looked for only in
// what arrived since the last test (and the few characters before it that
// could start one).
bool Complete(const std::string& b, RequestScan& scan) {
  if (b.size() <= 3) return false;
  // A GET goes as soon as its request line is in.
  if (b.compare(0, 3, "GET") == 0) return b.find('\n') != std::string::npos;
  const size_t from = scan.scanned;
  scan.scanned = b.size();
  if (scan.lengthAt == std::string::npos) {
    const size_t back = std::min(from, kLengthHeader.size() - 1);
    scan.lengthAt = FindNoCase(b, kLengthHeader, from - back);
  }
  if (scan.blankAt == std::string::npos) {
    const size_t back = std::min(from, kBlankLine.size() - 1);
    scan.blankAt = b.find(kBlankLine, from - back);
  }
  if (scan.lengthAt == std::string::npos || scan.blankAt == std::string::npos) return false;
  // Five characters from the second one after the colon.
  const size_t at = std::min(b.size(), scan.lengthAt + kLengthHeader.size() + 1);
  const double length = ReadLeadingDecimal(TrimSpaces(std::string_view(b).substr(at, 5)));
  if (!(length > 0)) return false;
  return double(b.size() - (scan.blankAt + kBlankLine.size())) >= length;
}

// What the peer still owes of its request once its header block has
// ended: the body bytes still due by Content-Length (read in full here,
// whatever the dispatch test above made of it), 0 when the request is
// whole. kHeadOpen while the header block has not ended; kNeverWhole for a
// length that cannot be read.
constexpr uint64_t kHeadOpen = UINT64_MAX;
constexpr uint64_t kNeverWhole = UINT64_MAX - 1;

uint64_t RequestOwes(std::string_view text) {
  const size_t headEnd = HeadEnd(text);
  if (headEnd == std::string_view::npos) return kHeadOpen;
  bool given = false;
  const std::string_view value = HeaderValue(text.substr(0, headEnd), "Content-Length", HeaderPick::kFirst, &given);
  if (!given) return 0;
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  uint64_t length = 0;
  size_t digits = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && digits < 19; ++i, ++digits) {
    length = length * 10 + uint64_t(value[i] - '0');
  }
  if (digits == 0 || i < value.size()) return kNeverWhole;
  const uint64_t body = text.size() - headEnd;
  return body >= length ? 0 : length - body;
}

bool MarkWhole(RequestScan& scan) {
  scan.whole = true;
  scan.late.clear();
  return true;
}

bool WholeIfOwesNothing(RequestScan& scan, std::string_view text) {
  scan.owed = RequestOwes(text);
  if (scan.owed == 0) return MarkWhole(scan);
  if (scan.owed != kHeadOpen) scan.late.clear();  // from here on only counted
  return false;
}

}  // namespace

bool HttpReceiver::RequestComplete(const std::string& text, std::any& context) const {
  return Complete(text, ScanOf(context));
}

bool HttpReceiver::RequestWhole(const std::string& request, std::any& context) const {
  return WholeIfOwesNothing(ScanOf(context), request);
}

// Data after the request was dispatched: not part of it, it only tells
// whether the peer is done sending. Once the header block is in, the body
// is only counted; until then at most kMaxRequestBytes are kept.
bool HttpReceiver::LateDataWhole(const std::string& request, std::string_view late,
                                 std::any& context) const {
  RequestScan& scan = ScanOf(context);
  if (scan.whole || scan.owed == kNeverWhole || late.empty()) return false;
  if (scan.owed != kHeadOpen) {
    scan.owed -= std::min<uint64_t>(scan.owed, late.size());
    return scan.owed == 0 && MarkWhole(scan);
  }
  if (request.size() + scan.late.size() + late.size() > kMaxRequestBytes) {
    scan.owed = kNeverWhole;
    scan.late.clear();
    return false;
  }
  scan.late.append(late);
  return WholeIfOwesNothing(scan, request + scan.late);
}

void HttpReceiver::OnRequest(PoolState& pool, int index) const {
  assert(&pool == &static_cast<PoolState&>(st_) && "the pool of the State this receiver serves");
  (void)pool;
  ProcessRequest(st_, index);
}

}  // namespace pvx
