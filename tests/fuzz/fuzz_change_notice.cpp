// Change notices as another host sends them through the database: a text that reads as a
// notice writes back as a text that reads as the same notice.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/storage/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto notice = accessd::parse_change_notice(text);
  if (!notice) return 0;
  if (accessd::parse_change_notice(accessd::change_notice_text(*notice)) != notice) {
    __builtin_trap();
  }
  return 0;
}
