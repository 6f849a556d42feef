// The first admin token and console password: on a site's first start, when the database
// holds no API token (no console account) at all, one is made and its secret written where
// only the service's user can read it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace accessd {

inline constexpr const char* kAdminTokenFile = "admin-token";
inline constexpr const char* kAdminPasswordFile = "admin-password";
inline constexpr const char* kFirstConsoleAccount = "admin";

// When `store_has_tokens` is false: creates `data_dir` (0700) if missing and
// `data_dir`/admin-token exclusively, mode 0600,
// then calls `issue` for the secret and writes it with a newline, synced to disk; returns
// the file's path. The file is made before the token, so that a crash in between leaves a
// file and no token (refused at the next start with a message), never a token nobody
// knows. Returns nothing when the store already has tokens. Throws std::runtime_error
// naming the file when it exists already or cannot be written.
std::optional<std::filesystem::path> write_first_admin_token(
    const std::filesystem::path& data_dir, bool store_has_tokens,
    const std::function<std::string()>& issue);

// The same for the console: when `store_has_accounts` is false, `data_dir`/admin-password
// is made, then `make_account` makes the account and returns its password, which is
// written there.
std::optional<std::filesystem::path> write_first_admin_password(
    const std::filesystem::path& data_dir, bool store_has_accounts,
    const std::function<std::string()>& make_account);

}  // namespace accessd
