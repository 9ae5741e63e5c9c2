// Reading one field of a form body.
#pragma once

#include <string>
#include <string_view>

namespace pvx {

enum class FieldStatus { kFound, kMissing, kError };

// The value after the first occurrence of `name` anywhere in `body` (one
// character, the "=", skipped) up to the next "&"; with no "&" after it, to
// the end of the body less one final line end. kError: the value would end
// before it starts.
FieldStatus ReadFormField(std::string_view body, std::string_view name,
                          std::string& value);

// As ReadFormField, for the field whose name is exactly `name`: one that
// starts the body or follows an "&", and that its "=" (or the end of its
// field) follows. A field whose name only ends in `name` ("UserName" for
// "Name") is another field.
FieldStatus ReadNamedFormField(std::string_view body, std::string_view name, std::string& value);

}  // namespace pvx
