// /api/v1/schedules and /api/v1/rights: who may pass which door when.
#include <limits>

#include "service/api/routes.h"

namespace accessd::api {

void list_schedules(Context& context) {
  Json items = Json::array();
  for (const Schedule& schedule : context.store.schedules()) items.push_back(to_json(schedule));
  context.reply(200, {{"items", items}});
}

// schedule_from_json has already refused a faulty body with 400. The store assigns the id, and the
// reply shows the stored row.
void add_schedule(Context& context) {
  const Schedule schedule = context.store.put_schedule(schedule_from_json(context.body()));
  context.changed("schedule", schedule.id);
  context.reply(201, to_json(schedule));
}

void get_schedule(Context& context) {
  const auto schedule = context.store.schedule(context.path_id());
  if (!schedule) throw ApiError(404, std::nullopt, "no such schedule");
  context.reply(200, to_json(*schedule));
}

// The path's id replaces any id in the body before the store writes the row.
void replace_schedule(Context& context) {
  Schedule schedule = schedule_from_json(context.body());
  schedule.id = context.path_id();
  schedule = context.store.put_schedule(schedule);
  context.changed("schedule", schedule.id);
  context.reply(200, to_json(schedule));
}

void remove_schedule(Context& context) {
  context.store.remove_schedule(context.path_id());
  context.changed("schedule", context.path_id());
  context.reply_empty(204);
}

// Both filters are optional. An id below 1 or one that is not an integer is a 400 naming "user" or
// "door". A filter that is absent goes to the store as an empty optional.
void list_rights(Context& context) {
  constexpr Id kMaxId = std::numeric_limits<Id>::max();
  const auto user = context.query_integer("user", 1, kMaxId);
  const auto door = context.query_integer("door", 1, kMaxId);
  Json items = Json::array();
  for (const AccessRight& right : context.store.rights(user, door)) items.push_back(to_json(right));
  context.reply(200, {{"items", items}});
}

// References are checked in the order user, door, schedule, and the first one missing is the
// member named. A null schedule is allowed and is not looked up.
void add_right(Context& context) {
  AccessRight right = right_from_json(context.body());
  if (!context.store.user(right.user)) throw ApiError(400, "user", "user must be the id of a user");
  if (!context.store.door(right.door)) throw ApiError(400, "door", "door must be the id of a door");
  if (right.schedule && !context.store.schedule(*right.schedule)) {
    throw ApiError(400, "schedule", "schedule must be the id of a schedule, or null");
  }
  right = context.store.put_right(right);
  context.changed("right", right.id);
  context.reply(201, to_json(right));
}

// The reply is 204, with the id recorded for the audit trail.
void remove_right(Context& context) {
  context.store.remove_right(context.path_id());
  context.changed("right", context.path_id());
  context.reply_empty(204);
}

}  // namespace accessd::api
