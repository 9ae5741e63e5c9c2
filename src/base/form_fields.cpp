#include "base/form_fields.h"

namespace pvx {

// The body is already decoded, so an "&" that a visitor typed ends the
// value there, and nothing is trimmed. A browser that ends the body with a
// line end does not lend it to the last value.
FieldStatus ReadFormField(std::string_view body, std::string_view name,
                          std::string& value) {
  value.clear();
  const size_t at = body.find(name);
  if (at == std::string_view::npos) return FieldStatus::kMissing;

  const size_t afterName = at + name.size();  // the "=" of a well-formed body
  const size_t start = afterName + 1;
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

}  // namespace pvx
