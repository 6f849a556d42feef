// What a browser sends the console's server side. The first byte picks the reader, the rest
// is its input: a Cookie header, whose session cookie is a part of it without separators; a
// sign-in body, read or refused with a 400; a path under /console/, which never resolves
// outside the console's folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "service/api/json_model.h"
#include "service/web/console_files.h"
#include "service/web/cookies.h"

namespace {

void read_cookie(std::string_view header) {
  const auto value = accessd::web::cookie_value(header, accessd::web::kSessionCookie);
  if (!value) return;
  const bool inside = value->data() >= header.data() &&
                      value->data() + value->size() <= header.data() + header.size();
  if (!inside || value->find(';') != std::string_view::npos) __builtin_trap();
}

void read_sign_in(std::string_view text) {
  try {
    const auto request = accessd::api::sign_in_request_from_json(accessd::api::parse_body(text));
    (void)request;
  } catch (const accessd::api::ApiError& error) {
    if (error.status() != 400) __builtin_trap();
  }
}

void find_file(std::string_view relative) {
  const std::filesystem::path folder = CONSOLE_DIR;
  const auto file = accessd::web::find_console_file(folder, relative);
  if (!file) return;
  const auto root = std::filesystem::canonical(folder).string() + "/";
  if (!file->path.string().starts_with(root)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      read_cookie(input);
      break;
    case 1:
      read_sign_in(input);
      break;
    default:
      find_file(input);
      break;
  }
  return 0;
}
