/*
 * Makes and checks password hashes kept as one text. HashPassword draws a random salt, derives a
 * key with the configured iteration count and writes count, salt and key into the text;
 * VerifyPassword parses them back, derives again with the stored count and compares the keys.
 * Changing the setting therefore leaves existing hashes usable. Parse is the one test of validity,
 * shared by IsPasswordHash and VerifyPassword.
 */
#include "common/users/PasswordHash.h"

#include "platform/files/MachineRoot.h"

#include <cstdlib>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <vector>

namespace
{
constexpr std::string_view kPrefix = "$pbkdf2-sha256$";
constexpr unsigned kDefaultIterations = 600000;
constexpr unsigned kMinIterations = PASSWORD_HASH_MIN_ITERATIONS;
constexpr unsigned kMaxIterations = PASSWORD_HASH_MAX_ITERATIONS;
constexpr size_t kSaltBytes = 16;
// Parse demands exactly this key length, so a change here turns every stored hash into an invalid
// one.
constexpr size_t kKeyBytes = 32;

std::string Base64(const unsigned char* data, size_t size)
{
    // Four characters for each started group of three bytes: the 16-byte salt gives 24, the
    // 32-byte key 44.
    std::string out(4 * ((size + 2) / 3), '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool Unbase64(std::string_view text, std::vector<unsigned char>& out)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    // Room for the full groups, padding included: 24 characters decode to 18 bytes, of which a
    // 16-byte salt keeps 16.
    out.assign(text.size() / 4 * 3, 0);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return false;
    size_t size = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as data.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        --size;
    out.resize(size);
    return true;
}

bool Derive(std::string_view password, const std::vector<unsigned char>& salt, unsigned iterations,
            unsigned char* key, size_t keySize)
{
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations),
                             EVP_sha256(), static_cast<int>(keySize), key) == 1;
}

struct ParsedHash
{
    unsigned iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> key;
};

bool Parse(std::string_view text, ParsedHash& parsed)
{
    if (!LooksLikePasswordHash(text))
        return false;
    text.remove_prefix(kPrefix.size());
    const size_t d1 = text.find('$');
    // At most nine digits, so the sum below stays under 1000000000 and cannot overflow; the range
    // check comes after it.
    if (d1 == std::string_view::npos || d1 == 0 || d1 > 9)
        return false;
    unsigned long iterations = 0;
    for (char c : text.substr(0, d1))
    {
        if (c < '0' || c > '9')
            return false;
        iterations = iterations * 10 + static_cast<unsigned>(c - '0');
    }
    if (iterations < kMinIterations || iterations > kMaxIterations)
        return false;
    const size_t d2 = text.find('$', d1 + 1);
    if (d2 == std::string_view::npos)
        return false;
    parsed.iterations = static_cast<unsigned>(iterations);
    // A salt of 8 bytes or more is accepted, though new ones have 16. The key length must match
    // because VerifyPassword compares kKeyBytes bytes without looking at the size again.
    return Unbase64(text.substr(d1 + 1, d2 - d1 - 1), parsed.salt) &&
           Unbase64(text.substr(d2 + 1), parsed.key) && parsed.salt.size() >= 8 &&
           parsed.key.size() == kKeyBytes;
}
} // namespace

unsigned GetPasswordHashIterations()
{
    const std::string value = GetMachineSetting("PasswordHashIterations");
    if (value.empty())
        return kDefaultIterations;
    const unsigned long n = std::strtoul(value.c_str(), nullptr, 10);
    // A text that is no number reads as 0 and so gives the minimum; "500" gives 1000 and
    // "20000000" gives 10000000. New hashes thus stay within the range Parse accepts.
    if (n < kMinIterations)
        return kMinIterations;
    return n > kMaxIterations ? kMaxIterations : static_cast<unsigned>(n);
}

std::string HashPassword(std::string_view password)
{
    std::vector<unsigned char> salt(kSaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        return {};
    const unsigned iterations = GetPasswordHashIterations();
    unsigned char key[kKeyBytes];
    if (!Derive(password, salt, iterations, key, sizeof key))
        return {};
    std::string text(kPrefix);
    text += std::to_string(iterations);
    text += '$';
    text += Base64(salt.data(), salt.size());
    text += '$';
    text += Base64(key, sizeof key);
    // Wipes the derived key from the stack; unlike a plain memset, this call is not optimised
    // away.
    OPENSSL_cleanse(key, sizeof key);
    return text;
}

bool LooksLikePasswordHash(std::string_view text)
{
    // A text shorter than the prefix compares unequal, so Parse can remove the prefix without a
    // length check of its own.
    return text.substr(0, kPrefix.size()) == kPrefix;
}

bool IsPasswordHash(std::string_view text)
{
    ParsedHash parsed;
    return Parse(text, parsed);
}

bool VerifyPassword(std::string_view password, std::string_view hash)
{
    ParsedHash parsed;
    if (!Parse(hash, parsed))
        return false;
    unsigned char key[kKeyBytes];
    if (!Derive(password, parsed.salt, parsed.iterations, key, sizeof key))
        return false;
    // The time taken does not depend on where the first difference lies.
    const bool same = CRYPTO_memcmp(key, parsed.key.data(), sizeof key) == 0;
    OPENSSL_cleanse(key, sizeof key);
    return same;
}
