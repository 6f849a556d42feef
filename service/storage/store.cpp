#include "service/storage/store.h"

#include <array>
#include <charconv>

namespace accessd {
namespace {

using Subject = ChangeNotice::Subject;
using Change = ChangeNotice::Change;

struct SubjectName {
  Subject subject;
  std::string_view name;
};

constexpr std::array<SubjectName, 8> kSubjectNames{{
    {Subject::kUser, "user"},
    {Subject::kFinger, "finger"},
    {Subject::kRight, "right"},
    {Subject::kSchedule, "schedule"},
    {Subject::kDoor, "door"},
    {Subject::kDevice, "device"},
    {Subject::kDoorRequest, "door_request"},
    {Subject::kDoorState, "door_state"},
}};

constexpr std::string_view kEverything = "*";

std::string_view subject_name(Subject subject) {
  for (const SubjectName& row : kSubjectNames) {
    if (row.subject == subject) return row.name;
  }
  return kEverything;
}

struct DoorRequestStateName {
  DoorRequestState state;
  std::string_view name;
};

#define ACCESSD_DOOR_REQUEST_ROW(state, text) {DoorRequestState::state, text},
constexpr DoorRequestStateName kDoorRequestStateNames[] = {
    ACCESSD_DOOR_REQUEST_STATES(ACCESSD_DOOR_REQUEST_ROW)};
#undef ACCESSD_DOOR_REQUEST_ROW

}  // namespace

std::string_view door_request_state_name(DoorRequestState state) {
  for (const DoorRequestStateName& row : kDoorRequestStateNames) {
    if (row.state == state) return row.name;
  }
  return {};
}

std::optional<DoorRequestState> door_request_state_from_name(std::string_view name) {
  for (const DoorRequestStateName& row : kDoorRequestStateNames) {
    if (row.name == name) return row.state;
  }
  return std::nullopt;
}

std::string door_unit(Id door) { return "door:" + std::to_string(door); }

std::string device_unit(Id device) { return "device:" + std::to_string(device); }

std::string change_notice_text(const ChangeNotice& notice) {
  if (notice.subject == Subject::kAll) return std::string(kEverything);
  std::string text(subject_name(notice.subject));
  switch (notice.change) {
    case Change::kAddedOrChanged:
      return text + ":+" + std::to_string(notice.id);
    case Change::kRemoved:
      return text + ":-" + std::to_string(notice.id);
    case Change::kSome:
      break;
  }
  return text + ":*";
}

std::optional<ChangeNotice> parse_change_notice(std::string_view text) {
  if (text == kEverything) return ChangeNotice{};
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, colon);
  const std::string_view rest = text.substr(colon + 1);
  const SubjectName* row = nullptr;
  for (const SubjectName& candidate : kSubjectNames) {
    if (candidate.name == name) row = &candidate;
  }
  if (row == nullptr || rest.empty()) return std::nullopt;
  if (rest == "*") return ChangeNotice{.subject = row->subject, .change = Change::kSome};
  const Change change = rest.front() == '+'   ? Change::kAddedOrChanged
                        : rest.front() == '-' ? Change::kRemoved
                                              : Change::kSome;
  if (change == Change::kSome) return std::nullopt;
  const std::string_view digits = rest.substr(1);
  Id id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty() || id <= 0) {
    return std::nullopt;
  }
  return ChangeNotice{.subject = row->subject, .change = change, .id = id};
}

}  // namespace accessd
