#include "base/form_fields.h"

namespace pvx {

namespace {

// The value of the field whose name ends at `afterName`. The body is
// already decoded, so an "&" that a visitor typed ends the value there, and
// nothing is trimmed. A browser that ends the body with a line end does not
// lend it to the last value.
FieldStatus ValueAfter(std::string_view body, size_t afterName, std::string& value) {
  const size_t start = afterName + 1;  // past the "=" of a well-formed body
  size_t end = body.find('&', afterName);
  if (end == std::string_view::npos) {
    end = body.size();
    if (end >= 2 && body[end - 2] == '\r' && body[end - 1] == '\n') {
      end -= 2;
    } else if (end >= 1 && body[end - 1] == '\n') {
      end -= 1;
    }
  }
  if (end < start) return FieldStatus::kError;
  value.assign(body.substr(start, end - start));
  return FieldStatus::kFound;
}

}  // namespace

FieldStatus ReadFormField(std::string_view body, std::string_view name,
                          std::string& value) {
  value.clear();
  const size_t at = body.find(name);
  if (at == std::string_view::npos) return FieldStatus::kMissing;
  return ValueAfter(body, at + name.size(), value);
}

FieldStatus ReadNamedFormField(std::string_view body, std::string_view name, std::string& value) {
  value.clear();
  if (name.empty()) return FieldStatus::kMissing;
  for (size_t at = body.find(name); at != std::string_view::npos; at = body.find(name, at + 1)) {
    const size_t afterName = at + name.size();
    const bool starts = at == 0 || body[at - 1] == '&';
    const bool ends = afterName == body.size() || std::string_view("=&\r\n").find(body[afterName]) != std::string_view::npos;
    if (starts && ends) return ValueAfter(body, afterName, value);
  }
  return FieldStatus::kMissing;
}

}  // namespace pvx
