// The service itself: health, the OpenAPI document, tokens and the audit trail.
#include <httplib.h>

#include "service/api/routes.h"
#include "service/api/tokens.h"

namespace accessd::api {

// A public route. The version is the ACCESSD_VERSION macro, built into the binary, so the reply
// never touches the store or the site.
void health(Context& context) {
  context.reply(200, {{"status", "ok"}, {"version", ACCESSD_VERSION}});
}

// The stored document is sent as its text, so it is never parsed into Json and written out again.
void openapi(Context& context) {
  context.response().set_content(std::string(kOpenApiDocument), "application/json");
}

void list_tokens(Context& context) {
  Json items = Json::array();
  for (const ApiToken& token : context.store.tokens()) items.push_back(to_json(token));
  context.reply(200, {{"items", items}});
}

// The secret is added to this reply only. to_json never writes a token's hash, and list_tokens
// shows no secret, so this 201 is the one time a caller sees it.
void add_token(Context& context) {
  const TokenRequest request = token_request_from_json(context.body());
  const IssuedToken issued = issue(context.store, request.name, request.role);
  Json shown = to_json(issued.token);
  shown["token"] = issued.secret;
  context.changed("token", issued.token.id);
  context.reply(201, shown);
}

// The id goes to changed() so that the audit entry names the token.
void remove_token(Context& context) {
  context.store.remove_token(context.path_id());
  context.changed("token", context.path_id());
  context.reply_empty(204);
}

// One row more than the page is asked for. With limit 100, 101 rows come back, page_json keeps 100
// and sets next_after to the 100th row's id.
void list_audit(Context& context) {
  const Paging paging = paging_of(context);
  context.reply(200, page_json(context.store.audit(paging.after, paging.limit + 1), paging));
}

}  // namespace accessd::api
