// The conditions of an event query, written once for both databases: only the filters
// given become conditions, so that each query's shape can use its index. Each database
// adds its own placeholder after the column and operator.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "service/site/model.h"

namespace accessd {

struct EventCondition {
  std::string_view column_and_operator;  // e.g. "time >="
  std::int64_t value;                    // the granted flag as 1 or 0
};

inline std::vector<EventCondition> event_conditions(const EventFilter& filter) {
  std::vector<EventCondition> conditions{{"id >", filter.after_id}};
  if (filter.from) conditions.push_back({"time >=", *filter.from});
  if (filter.to) conditions.push_back({"time <", *filter.to});
  if (filter.door) conditions.push_back({"door_id =", *filter.door});
  if (filter.user) conditions.push_back({"user_id =", *filter.user});
  if (filter.granted) conditions.push_back({"granted =", *filter.granted ? 1 : 0});
  return conditions;
}

}  // namespace accessd
