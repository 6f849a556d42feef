// /api/v1/users, their fingers, and enrolments that add fingers.
#include <algorithm>

#include "service/api/routes.h"

namespace accessd::api {
namespace {

// Turns an unknown id into 404 for every route that reads a user.
User existing_user(Context& context, Id id) {
  const auto user = context.store.user(id);
  if (!user) throw ApiError(404, std::nullopt, "no such user");
  return *user;
}

// An enrolment the site refused: busy when its terminal is online (another enrolment runs
// there), unavailable when it is not.
int enrolment_refusal_status(Context& context, Id door) {
  // The door can have gone since start_enrolment checked it, and then the site is reported
  // unavailable.
  const auto found = context.store.door(door);
  if (!found) return 503;
  const std::vector<DeviceHealth> health = context.site.health();
  const auto terminal = std::ranges::find(health, found->terminal, &DeviceHealth::device);
  // For example, a terminal listed in health as online gives 409 (busy). A terminal that is
  // offline or missing from health gives 503.
  return terminal != health.end() && terminal->online ? 409 : 503;
}

}  // namespace

// q is optional, and an empty string goes to the store when it is absent. Its length is counted in
// bytes against kMaxNameLength and checked before the store is asked.
void list_users(Context& context) {
  const Paging paging = paging_of(context);
  const std::string name_contains = context.query("q").value_or("");
  if (name_contains.size() > kMaxNameLength) {
    throw ApiError(400, "q", "q must be at most " + std::to_string(kMaxNameLength) + " bytes");
  }
  context.reply(
      200, page_json(context.store.users(paging.after, paging.limit + 1, name_contains), paging));
}

// The store assigns the id, and the reply shows the stored row.
void add_user(Context& context) {
  const User user = context.store.put_user(user_from_json(context.body()));
  context.changed("user", user.id);
  context.reply(201, to_json(user));
}

void get_user(Context& context) {
  context.reply(200, to_json(existing_user(context, context.path_id())));
}

// The path's id replaces any id in the body before the store writes the row.
void replace_user(Context& context) {
  User user = user_from_json(context.body());
  user.id = context.path_id();
  user = context.store.put_user(user);
  context.changed("user", user.id);
  context.reply(200, to_json(user));
}

// The store drops the row first, then the site is told about the removed user.
void remove_user(Context& context) {
  context.store.remove_user(context.path_id());
  context.site.user_removed(context.path_id());
  context.changed("user", context.path_id());
  context.reply_empty(204);
}

// An unknown user gets 404 rather than an empty list.
void list_fingers(Context& context) {
  const Id user = existing_user(context, context.path_id()).id;
  Json items = Json::array();
  for (const Finger& finger : context.store.fingers(user)) items.push_back(to_json(finger));
  context.reply(200, {{"items", items}});
}

// As with users, the site is told after the store has dropped the finger.
void remove_finger(Context& context) {
  context.store.remove_finger(context.path_id());
  context.site.finger_removed(context.path_id());
  context.changed("finger", context.path_id());
  context.reply_empty(204);
}

// User and door are checked first, so a bad reference is a 400 naming the member and the site is
// never asked. The reply is 202, and get_enrolment then reports the enrolment by the returned id.
void start_enrolment(Context& context) {
  const EnrolmentRequest request = enrolment_request_from_json(context.body());
  if (!context.store.user(request.user)) {
    throw ApiError(400, "user", "user must be the id of a user");
  }
  if (!context.store.door(request.door)) {
    throw ApiError(400, "door", "door must be the id of a door");
  }
  try {
    const EnrolmentStatus status =
        context.site.start_enrolment(request.user, request.door, request.label);
    context.changed("enrolment", status.id);
    context.reply(202, to_json(status));
  } catch (const ControlError& error) {
    throw ApiError(enrolment_refusal_status(context, request.door), std::nullopt, error.what());
  }
}

void get_enrolment(Context& context) {
  const auto status = context.site.enrolment(context.path_id());
  if (!status) throw ApiError(404, std::nullopt, "no such enrolment");
  context.reply(200, to_json(*status));
}

// Two checks give two answers: an unknown id gets 404, and an enrolment the site will not cancel
// any more gets 409.
void cancel_enrolment(Context& context) {
  const Id id = context.path_id();
  if (!context.site.enrolment(id)) throw ApiError(404, std::nullopt, "no such enrolment");
  if (!context.site.cancel_enrolment(id)) {
    throw ApiError(409, std::nullopt, "the enrolment is over already");
  }
  context.changed("enrolment", id);
  context.reply_empty(204);
}

}  // namespace accessd::api
