/*
 * Wraps libsodium for console passwords and random tokens. Every function that calls into
 * libsodium runs sodium_init first. hash_password and password_matches use libsodium's
 * password-hash string, which carries its own salt and limits, so checking needs only the stored
 * string. random_password and random_secret share one helper that encodes random bytes as unpadded
 * URL-safe base64.
 */
#include "service/web/passwords.h"

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace accessd::web {
namespace {

constexpr std::size_t kRandomPasswordBytes = 16;
constexpr std::size_t kSecretBytes = 32;

void need_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

std::string random_base64url(std::size_t bytes) {
  need_sodium();
  std::vector<unsigned char> random(bytes);
  randombytes_buf(random.data(), random.size());
  // The length includes a terminating NUL, which the std::string copy below stops at. 16 bytes
  // give 22 characters, and 32 bytes give 43.
  std::vector<char> encoded(
      sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
  sodium_bin2base64(encoded.data(), encoded.size(), random.data(), random.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string text = encoded.data();
  // Both buffers are wiped before they are freed, so only the returned string keeps the value.
  sodium_memzero(random.data(), random.size());
  sodium_memzero(encoded.data(), encoded.size());
  return text;
}

// Characters, not bytes: a UTF-8 continuation byte (10xxxxxx) starts none.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Example: é is the two bytes C3 A9; only C3 is counted, giving 1.
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++count;
  }
  return count;
}

}  // namespace

std::optional<std::string> password_fault(std::string_view password) {
  if (characters(password) < kMinPasswordCharacters) {
    return "a password has at least " + std::to_string(kMinPasswordCharacters) + " characters";
  }
  // Length is checked first, so a short password that also holds a NUL reports its length.
  if (password.find('\0') != std::string_view::npos) return "a password holds no NUL character";
  return std::nullopt;
}

std::string hash_password(std::string_view password) {
  need_sodium();
  std::array<char, crypto_pwhash_STRBYTES> hash{};
  if (crypto_pwhash_str(hash.data(), password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("not enough memory to hash a password");
  }
  return hash.data();
}

bool password_matches(const std::string& hash, std::string_view password) {
  need_sodium();
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string random_password() { return random_base64url(kRandomPasswordBytes); }

std::string random_secret() { return random_base64url(kSecretBytes); }

}  // namespace accessd::web
