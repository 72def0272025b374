// Salted PBKDF2-SHA256 password hashes, so that no password is kept in clear. A hash is
// one text: "$pbkdf2-sha256$<iterations>$<salt, base64>$<key, base64>".
#pragma once

#include <string>
#include <string_view>

// New hashes use the machine setting "PasswordHashIterations" (default 600000, at least
// 1000); a stored hash carries its own count.
unsigned GetPasswordHashIterations();

// A fresh salted hash of the password; empty when no random salt could be had.
std::string HashPassword(std::string_view password);
// The text has the form of a hash (so it is not a clear password).
bool IsPasswordHash(std::string_view text);
// The password matches the hash (compared in constant time); false for a text that is
// not a hash.
bool VerifyPassword(std::string_view password, std::string_view hash);
