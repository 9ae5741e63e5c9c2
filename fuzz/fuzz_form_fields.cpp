// Fuzz target: reading one field of a form body.
//
// Input: the first byte picks the field name (one of the names the server
// reads, or a name of 1..16 bytes taken from the input), the rest is the
// body. The result must be the one the reading rule gives: the first
// occurrence of the name anywhere, one character skipped, the value up to
// the next "&" (searched from just after the name) or, with none, to the end
// of the body less one final line end (CR LF or LF); a value that would end
// before it starts is an error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/form_fields.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view name, std::string_view body) {
  std::fprintf(stderr, "fuzz_form_fields: %s\n  name=", what);
  for (unsigned char c : name) std::fprintf(stderr, c >= 32 && c < 127 ? "%c" : "\\x%02X", c);
  std::fprintf(stderr, "\n  body=");
  for (unsigned char c : body) std::fprintf(stderr, c >= 32 && c < 127 ? "%c" : "\\x%02X", c);
  std::fputc('\n', stderr);
  std::abort();
}

constexpr std::string_view kNames[] = {"UniqueID", "Message", "UserName", "NewForum",
                                       "ForumPassword", "PRIVATELIST", "Age"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const uint8_t pick = data[0];
  std::string_view name, body;
  constexpr size_t kFixed = sizeof kNames / sizeof kNames[0];
  if (pick < 0x80) {
    name = kNames[pick % kFixed];
    body = in.substr(1);
  } else {
    const size_t len = size_t(pick % 16) + 1;
    if (size < 1 + len) return 0;
    name = in.substr(1, len);
    body = in.substr(1 + len);
  }

  std::string value = "(untouched)";
  const pvx::FieldStatus status = pvx::ReadFormField(body, name, value);

  const size_t p = body.find(name);
  if (p == std::string_view::npos) {
    if (status != pvx::FieldStatus::kMissing) Fail("absent name not missing", name, body);
    return 0;
  }
  const size_t afterName = p + name.size();
  const int64_t start = int64_t(afterName) + 1;
  int64_t end;
  const size_t amp = body.find('&', afterName);
  if (amp != std::string_view::npos) {
    end = int64_t(amp);
  } else if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") {
    end = int64_t(body.size()) - 2;
  } else if (!body.empty() && body.back() == '\n') {
    end = int64_t(body.size()) - 1;
  } else {
    end = int64_t(body.size());
  }
  if (end < start) {
    if (status != pvx::FieldStatus::kError) Fail("value ending before its start not an error", name, body);
    return 0;
  }
  const std::string_view want = body.substr(size_t(start), size_t(end - start));
  if (status == pvx::FieldStatus::kError) Fail("error for a well-formed value", name, body);
  if (status == pvx::FieldStatus::kMissing && !want.empty()) Fail("present value reported missing", name, body);
  if (status == pvx::FieldStatus::kFound) {
    if (value != want) Fail("value differs from the reading rule", name, body);
    if (value.find('&') != std::string::npos) Fail("value holds an \"&\"", name, body);
  }
  return 0;
}
