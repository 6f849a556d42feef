// API tokens: 32 random bytes shown once as "acd_" and base64url, kept by the store only as
// a hash of that text. A request names its token in `Authorization: Bearer <token>`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/site/model.h"
#include "service/storage/store.h"

namespace accessd {

// A new token for `name` with `role`: returns the secret, which exists nowhere else after.
// StoreError kConflict when the name is taken.
std::string issue_token(Store& store, const std::string& name, Role role);

// The token a secret stands for, if any.
std::optional<ApiToken> authenticate(Store& store, std::string_view bearer);

namespace api {

// Who may do a thing: nobody needs a token for kPublic; otherwise a token whose role
// reaches the level (admin above operator above viewer), or a console session (admin).
// kSignIn: the console's sign-in, which reads the session cookie itself and audits itself.
// The API's routes and the other front ends' commands are checked by this one rule.
enum class Access { kPublic, kViewer, kOperator, kAdmin, kSignIn };
bool role_allows(Role role, Access access);

struct IssuedToken {
  ApiToken token;      // as stored
  std::string secret;  // shown once
};
IssuedToken issue(Store& store, const std::string& name, Role role);

// What the store keeps of a secret.
std::string token_hash(std::string_view secret);

}  // namespace api
}  // namespace accessd
