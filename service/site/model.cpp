/*
 * Converts the site's enums to and from their API names, using tables built from the same X-macro
 * lists that declare the enumerators.
 */
#include "service/site/model.h"

#include <utility>

namespace accessd {
namespace {

// Linear search for an exact, case-sensitive match; an unknown name gives nullopt.
template <typename Enum, std::size_t N>
std::optional<Enum> find_by_name(const std::pair<Enum, std::string_view> (&names)[N],
                                 std::string_view name) {
  for (const auto& [value, text] : names) {
    if (text == name) return value;
  }
  return std::nullopt;
}

#define ACCESSD_NAME_ROW(name, text) {Reason::name, text},
constexpr std::pair<Reason, std::string_view> kReasonNames[] = {ACCESSD_REASONS(ACCESSD_NAME_ROW)};
#undef ACCESSD_NAME_ROW
#define ACCESSD_NAME_ROW(name, text) {DeviceKind::name, text},
constexpr std::pair<DeviceKind, std::string_view> kDeviceKindNames[] = {
    ACCESSD_DEVICE_KINDS(ACCESSD_NAME_ROW)};
#undef ACCESSD_NAME_ROW
#define ACCESSD_NAME_ROW(name, text) {Role::name, text},
constexpr std::pair<Role, std::string_view> kRoleNames[] = {ACCESSD_ROLES(ACCESSD_NAME_ROW)};
#undef ACCESSD_NAME_ROW

}  // namespace

// Indexing by the enumerator's value works because the rows are emitted in enumerator order:
// Reason::kNoRight has value 2, and row 2 is {kNoRight, "no_right"}.
std::string_view reason_name(Reason reason) {
  return kReasonNames[static_cast<std::size_t>(reason)].second;
}
std::optional<Reason> reason_from_name(std::string_view name) {
  return find_by_name(kReasonNames, name);
}
std::string_view device_kind_name(DeviceKind kind) {
  return kDeviceKindNames[static_cast<std::size_t>(kind)].second;
}
std::optional<DeviceKind> device_kind_from_name(std::string_view name) {
  return find_by_name(kDeviceKindNames, name);
}
std::string_view role_name(Role role) { return kRoleNames[static_cast<std::size_t>(role)].second; }
std::optional<Role> role_from_name(std::string_view name) { return find_by_name(kRoleNames, name); }

}  // namespace accessd
