// Reading one field of a decoded form body.
#include "base/form_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pvx {
namespace {

// One case for either reader. `value` is what the output must hold after the call, also when the
// status is kMissing or kError.
struct FieldCase {
  const char* reason;
  std::string body, name;
  FieldStatus status;
  std::string value;
};

// ReadFormField takes the first place where the name's characters occur, skips one character and
// reads up to the next "&" or the end of the body, less one final line end. It pays no heed to
// where a field begins, so a short name can match inside a longer one or inside a value.
TEST(ReadFormField, Table) {
  using S = FieldStatus;
  // An empty value and a broken field are told apart by the character after the name: "Message="
  // is found and empty, while "Message" followed by "&", the final line end or nothing is an
  // error.
  const std::vector<FieldCase> cases = {
      {"a value ended by the next field", "UniqueID=Ab3dE5gH&Message=hi", "UniqueID", S::kFound, "Ab3dE5gH"},
      {"the last field runs to the end of a body without a line end",
       "Message=X0000&UniqueID=Ab3dE5gH", "UniqueID", S::kFound, "Ab3dE5gH"},
      {"a final CR LF is not part of the value", "UserName=Bob\r\n", "UserName", S::kFound, "Bob"},
      {"a final LF alone is not part of the value", "UserName=Bob\n", "UserName", S::kFound, "Bob"},
      {"only one final line end goes", "UserName=Bob\r\n\r\n", "UserName", S::kFound, "Bob\r\n"},
      {"a line end inside the value stays", "Message=a\r\nb&x=1", "Message", S::kFound, "a\r\nb"},
      {"a one-letter last value keeps its letter", "UserName=A", "UserName", S::kFound, "A"},
      {"no trimming", "UserName=  Bob ", "UserName", S::kFound, "  Bob "},
      {"a typed ampersand ends the value: decoding came first", "Message=fish & chips&x=1", "Message",
       S::kFound, "fish "},
      {"first occurrence anywhere, even inside another value", "Message=UserName=Eve&UserName=Bob",
       "UserName", S::kFound, "Eve"},
      {"the search is case-sensitive", "username=bob&UserName=Bob", "UserName", S::kFound, "Bob"},
      {"the character after the name is skipped whatever it is", "UserName:Bob", "UserName", S::kFound, "Bob"},
      {"a field that is not there", "Message=hi", "UniqueID", S::kMissing, ""},
      {"an empty value before the next field", "Message=&UniqueID=x", "Message", S::kFound, ""},
      {"an empty last value", "UniqueID=x&Message=", "Message", S::kFound, ""},
      {"an empty last value before a line end", "UniqueID=x&Message=\r\n", "Message", S::kFound, ""},
      {"the name followed at once by an ampersand", "Message&UniqueID=x", "Message", S::kError, ""},
      {"the name as the very last thing", "UniqueID=x&Message", "Message", S::kError, ""},
      {"the name right before the final line end", "UniqueID=x&Message\r\n", "Message", S::kError, ""},
  };
  for (const FieldCase& c : cases) {
    // The output starts filled, so a reader that left it alone on a missing or broken field would
    // fail: both must empty it.
    std::string value = "stale";
    EXPECT_EQ(ReadFormField(c.body, c.name, value), c.status) << c.reason;
    EXPECT_EQ(value, c.value) << c.reason;
  }
}

// A login field is read by its exact name: one that starts the body or
// follows an "&". Beyond that the value is read as ReadFormField reads it.
TEST(ReadNamedFormField, Table) {
  using S = FieldStatus;
  // For "UserName=Bobby&Name=Robert", ReadFormField would match "Name" at offset 4, inside
  // "UserName", and give Bobby. Here that match is passed over, as it neither starts the body nor
  // follows an "&". The name must end there as well: in "NameTag=x&Name=Robert" the first match
  // runs on into "Tag" and does not count.
  const std::vector<FieldCase> cases = {
      {"a name that is the tail of an earlier field's name", "UserName=Bobby&Name=Robert", "Name", S::kFound,
       "Robert"},
      {"the name at the start of the body", "Name=Robert&UserName=Bobby", "Name", S::kFound, "Robert"},
      {"a name that is the head of another field's name", "NameTag=x&Name=Robert", "Name", S::kFound, "Robert"},
      {"a name inside another field's value", "UserName=Name=Eve&Name=Bob", "Name", S::kFound, "Bob"},
      {"only a longer field of that tail", "UserName=Bobby", "Name", S::kMissing, ""},
      {"a final line end is not part of the value", "UserName=Bob\r\n", "UserName", S::kFound, "Bob"},
      {"the name followed at once by an ampersand", "Message&UniqueID=x", "Message", S::kError, ""},
      {"the name as the very last thing", "UniqueID=x&Message", "Message", S::kError, ""},
      {"the name right before the final line end", "UniqueID=x&Message\r\n", "Message", S::kError, ""},
      {"an empty name finds nothing", "=x", "", S::kMissing, ""},
  };
  for (const FieldCase& c : cases) {
    std::string value = "stale";
    EXPECT_EQ(ReadNamedFormField(c.body, c.name, value), c.status) << c.reason;
    // Here too a missing or broken field must leave the output empty and not "stale".
    EXPECT_EQ(value, c.value) << c.reason;
  }
}

}  // namespace
}  // namespace pvx
