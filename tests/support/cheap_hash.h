// An operator's password hash made with the least work Argon2id allows, so
// that a test's sign-in costs microseconds, not a tenth of a second; the
// console reads it as any other (the live tests sign in with the real one).
#pragma once

#include <sodium.h>

#include <stdexcept>
#include <string>

namespace pvx::test {

inline std::string CheapHash(const std::string& password) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(), crypto_pwhash_argon2id_OPSLIMIT_MIN,
                            crypto_pwhash_argon2id_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("crypto_pwhash_str_alg failed");
  }
  return hash;
}

}  // namespace pvx::test
