// Secrets of the operator: the hash of his password as the settings file
// keeps it, the random tokens of his sessions, and the one comparison of
// secrets that takes the same time whatever the texts hold. Built on
// libsodium, initialised once on first use (thread-safe); every function
// may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pvx {

// The password's hash as one printable line ("$argon2id$v=19$m=...$..."):
// Argon2id with libsodium's interactive limits and a salt of its own.
// Throws std::runtime_error when it cannot be made (out of memory).
std::string HashOperatorPassword(std::string_view password);

// Whether `password` is the one `hash` (as HashOperatorPassword made it)
// was made from; false for an empty or malformed hash.
bool OperatorPasswordMatches(const std::string& hash, std::string_view password);

// 32 bytes from the system's generator as 64 lowercase hexadecimal digits.
std::string RandomToken();

// The keyed hash (BLAKE2b, 32 bytes, as 64 lowercase hexadecimal digits) of
// `text` under `key`, 16 to 64 bytes (a RandomToken is one): what is kept of
// a secret that must be recognised again but never read back. Throws
// std::invalid_argument for a key of another length.
std::string KeyedHash(std::string_view key, std::string_view text);

// Whether `a` and `b` are equal, in a time that depends only on their
// lengths (a difference in length is told at once).
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace pvx
