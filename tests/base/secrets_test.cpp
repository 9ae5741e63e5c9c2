/*
 * Checks the password hash, the random token, the keyed hash and the comparison of secrets by what
 * a caller can observe. A stored password hash is made once and later matched against typed
 * passwords, so the first test carries one hash through a table of right and wrong inputs. Tokens
 * from RandomToken also serve as keys for KeyedHash, whose result has the same 64-character size.
 * The tests share no state and can run in any order.
 */
#include "base/secrets.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace pvx {
namespace {

TEST(OperatorPassword, HashVerifiesOnlyItsOwnPassword) {
  const std::string hash = HashOperatorPassword("correct horse");
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("correct horse"), std::string::npos) << "the password is not in its hash";
  EXPECT_EQ(hash.find_first_of("\r\n"), std::string::npos) << "one line of the settings file";
  // The same password gives different text on a second call, so two hashes cannot be compared with
  // each other. A password has to go through OperatorPasswordMatches.
  EXPECT_NE(HashOperatorPassword("correct horse"), hash) << "each hash has a salt of its own";

  struct Case {
    std::string hash;
    std::string password;
    bool matches;
    const char* why;
  };
  const Case cases[] = {
      {hash, "correct horse", true, "the password it was made from"},
      {hash, "correct horsE", false, "one letter differs"},
      {hash, "correct horse ", false, "a blank more"},
      {hash, "", false, "no password"},
      {"", "", false, "no hash: nothing matches"},
      {"correct horse", "correct horse", false, "a password stored in the clear is no hash"},
      {hash.substr(0, hash.size() - 2), "correct horse", false, "a cut hash"},
  };
  // Unusable hashes, whether empty, plain text or cut by two characters, must give false and not
  // throw, since nothing here catches an exception.
  for (const Case& c : cases) EXPECT_EQ(OperatorPasswordMatches(c.hash, c.password), c.matches) << c.why;
}

TEST(RandomToken, IsSixtyFourLowercaseHexDigitsAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string token = RandomToken();
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    // insert() reports false in `second` when the set already holds the token, which is how a
    // repeat shows up.
    EXPECT_TRUE(seen.insert(token).second) << "repeated: " << token;
  }
}

TEST(KeyedHash, DependsOnKeyAndTextAndRefusesAShortKey) {
  const std::string key = RandomToken(), other = RandomToken();
  const std::string hash = KeyedHash(key, "AbCd1234");
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash, KeyedHash(key, "AbCd1234"));
  EXPECT_NE(hash, KeyedHash(other, "AbCd1234"));
  EXPECT_NE(hash, KeyedHash(key, "AbCd1235"));
  EXPECT_EQ(hash.find("AbCd1234"), std::string::npos);
  // A key that is too short is refused with an exception, so a caller never gets a hash made with
  // it.
  EXPECT_THROW(KeyedHash("short", "AbCd1234"), std::invalid_argument);
}

TEST(SameSecret, ComparesWholeTexts) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
    const char* why;
  };
  const Case cases[] = {
      {"abc", "abc", true, "equal"},
      {"", "", true, "both empty"},
      {"abc", "abd", false, "the last byte differs"},
      {"abc", "ab", false, "a prefix"},
      {"", "a", false, "empty against one byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(SameSecret(c.a, c.b), c.same) << c.why;
}

}  // namespace
}  // namespace pvx
