// Salted PBKDF2-SHA256 password hashes, so that no password is kept in clear. A hash is
// one text: "$pbkdf2-sha256$<iterations>$<salt, base64>$<key, base64>".
#pragma once

#include <string>
#include <string_view>

// The iteration counts a hash may have: new hashes use the machine setting
// "PasswordHashIterations" (default 600000) kept within them, and a stored hash that claims
// a count outside them is no valid hash (one round is no protection; a hundred million
// would hold a login up for minutes).
constexpr unsigned PASSWORD_HASH_MIN_ITERATIONS = 1000;
constexpr unsigned PASSWORD_HASH_MAX_ITERATIONS = 10000000;
unsigned GetPasswordHashIterations();

// A fresh salted hash of the password; empty when no random salt could be had.
std::string HashPassword(std::string_view password);
// The text has the form of a hash (so it is not a clear password).
bool IsPasswordHash(std::string_view text);
// The text begins as a hash does: either a hash or a broken one, never a clear password.
bool LooksLikePasswordHash(std::string_view text);
// The password matches the hash (compared in constant time); false for a text that is
// not a hash.
bool VerifyPassword(std::string_view password, std::string_view hash);
