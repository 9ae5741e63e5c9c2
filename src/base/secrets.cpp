/*
 * Wraps libsodium's password hashing, random bytes, keyed hashing and constant-time comparison in
 * calls on standard strings. Each function runs InitSodium before its first call into the library.
 * A failed initialisation throws, while a password or secret that does not match is an ordinary
 * false.
 */
#include "base/secrets.h"

#include <sodium.h>

#include <stdexcept>

namespace pvx {

namespace {

// sodium_init() is safe to call more than once and from several threads;
// it is called before every use so that no caller has to remember it.
void InitSodium() {
  // sodium_init gives 0 the first time and 1 when it was done before, so only a negative result is
  // a failure.
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

std::string HashOperatorPassword(std::string_view password) {
  InitSodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("the password's hash could not be made (out of memory)");
  }
  const std::string text(hash);
  // Unlike a plain memset on a buffer about to go out of scope, sodium_memzero is not optimised
  // away.
  sodium_memzero(hash, sizeof hash);
  return text;
}

bool OperatorPasswordMatches(const std::string& hash, std::string_view password) {
  InitSodium();
  // The hash must be one NUL-terminated string that fits libsodium's buffer.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  // The salt and the cost limits are read from the hash itself, so hashes made under other limits
  // still verify.
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string RandomToken() {
  InitSodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // Two digits a byte and the closing NUL: 32 bytes need 65 characters, of which the token takes
  // 64.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  const std::string token(hex, sizeof bytes * 2);
  sodium_memzero(hex, sizeof hex);
  return token;
}

std::string KeyedHash(std::string_view key, std::string_view text) {
  InitSodium();
  // A RandomToken is used as its 64 characters, not decoded, which is just the upper bound.
  if (key.size() < crypto_generichash_KEYBYTES_MIN || key.size() > crypto_generichash_KEYBYTES_MAX) {
    throw std::invalid_argument("a keyed hash's key is 16 to 64 bytes");
  }
  unsigned char hash[32];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     reinterpret_cast<const unsigned char*>(key.data()), key.size());
  char hex[sizeof hash * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return std::string(hex, sizeof hash * 2);
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  InitSodium();
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace pvx
