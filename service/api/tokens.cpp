/*
 * Issues API tokens and checks bearer text against them, using libsodium for randomness, encoding
 * and hashing. A secret is a fixed prefix plus 32 random bytes in unpadded base64url; only the hex
 * hash of that whole text reaches the store, and authenticate hashes the presented text the same
 * way to find the record. role_allows holds the ordering of access levels that every route check
 * relies on.
 */
#include "service/api/tokens.h"

#include <sodium.h>

#include <array>
#include <chrono>
#include <stdexcept>

namespace accessd {
namespace {

constexpr std::string_view kTokenPrefix = "acd_";
constexpr std::size_t kSecretBytes = 32;
// Four characters carry three bytes: 30 bytes give 40 characters and the last 2 give 3 more, so 43
// with no padding.
constexpr std::size_t kEncodedLength = 43;  // base64url of 32 bytes, without padding

// sodium_init returns 1 when already initialised, so calling this before every issue is harmless;
// only a negative result is a failure.
void need_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

// Prefix plus encoding is 4 + 43 = 47 characters; text of any other shape is refused before
// hashing or touching the store.
bool looks_like_token(std::string_view bearer) {
  return bearer.size() == kTokenPrefix.size() + kEncodedLength && bearer.starts_with(kTokenPrefix);
}

}  // namespace

namespace api {

std::string token_hash(std::string_view secret) {
  // The secret is 256 random bits: a plain hash cannot be inverted or guessed, so the store
  // holds nothing worth stealing and no key is needed.
  std::array<unsigned char, crypto_generichash_BYTES> hash{};
  // Unkeyed (null key, length 0), with the default output size.
  crypto_generichash(hash.data(), hash.size(),
                     reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), nullptr,
                     0);
  // Two hex characters per byte plus the terminator.
  std::array<char, crypto_generichash_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
  return hex.data();
}

// kViewer passes every role, kOperator fails only a viewer, kAdmin passes only an admin; kPublic
// and kSignIn return true for any role.
bool role_allows(Role role, Access access) {
  switch (access) {
    case Access::kPublic:
    case Access::kSignIn:
    case Access::kViewer:
      return true;
    case Access::kOperator:
      return role != Role::kViewer;
    case Access::kAdmin:
      return role == Role::kAdmin;
  }
  // Reached only for an access value outside the enumerators.
  return false;
}

IssuedToken issue(Store& store, const std::string& name, Role role) {
  need_sodium();
  std::array<unsigned char, kSecretBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char,
             sodium_base64_ENCODED_LEN(kSecretBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING)>
      encoded{};
  sodium_bin2base64(encoded.data(), encoded.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The raw bytes are wiped once encoded; the returned string is the only copy of the secret.
  sodium_memzero(bytes.data(), bytes.size());
  std::string secret = std::string(kTokenPrefix) + encoded.data();
  sodium_memzero(encoded.data(), encoded.size());

  ApiToken token;
  token.name = name;
  token.role = role;
  // The hash covers the prefix too, matching authenticate, which hashes the full bearer text.
  token.hash = token_hash(secret);
  token.created_at = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return {store.add_token(token), std::move(secret)};
}

}  // namespace api

std::string issue_token(Store& store, const std::string& name, Role role) {
  return api::issue(store, name, role).secret;
}

std::optional<ApiToken> authenticate(Store& store, std::string_view bearer) {
  // Looked up by hash: the lookup's timing tells nothing of the secret.
  if (!looks_like_token(bearer)) return std::nullopt;
  return store.token_by_hash(api::token_hash(bearer));
}

}  // namespace accessd
