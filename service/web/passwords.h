// Console passwords: kept only as libsodium's password hash (Argon2id at the interactive
// limits), checked against it, and made up at random for the first administrator.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace accessd::web {

constexpr std::size_t kMinPasswordCharacters = 10;

// Why a new password cannot be taken, or nothing when it can.
std::optional<std::string> password_fault(std::string_view password);

// A new hash of `password`, with a salt of its own. Throws std::runtime_error when the
// memory the hash needs cannot be had.
std::string hash_password(std::string_view password);

// Whether `password` is the one `hash` was made of; false for a hash that is no hash.
bool password_matches(const std::string& hash, std::string_view password);

// A password nobody chose: 16 random bytes as base64url (22 characters).
std::string random_password();

// 32 random bytes as base64url, for session secrets and CSRF tokens.
std::string random_secret();

}  // namespace accessd::web
