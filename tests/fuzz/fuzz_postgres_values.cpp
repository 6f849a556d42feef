// Values as a PostgreSQL server sends them in text: a bytea value decodes only when it is
// "\x" and hex digits, and then encodes back to the same text (lower case).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/storage/postgres_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = accessd::postgres::decode_bytea_hex(text);
  if (!bytes) return 0;
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string again = "\\x";
  for (const std::uint8_t byte : *bytes) {
    again += kDigits[byte >> 4];
    again += kDigits[byte & 0xF];
  }
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (again != lowered) __builtin_trap();
  return 0;
}
