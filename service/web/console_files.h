// The console's files, served from one folder: a request's path is taken only when every
// part of it names a file or folder inside, never "." or "..", never hidden, never a folder
// itself (no listings), and the file it resolves to (links followed) is still inside.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace accessd::web {

constexpr std::string_view kConsolePath = "/console/";
constexpr std::string_view kConsoleIndex = "index.html";

// Headers on every answer from the console's folder.
struct HeaderRow {
  std::string_view name;
  std::string_view value;
};
constexpr HeaderRow kConsoleHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
     "connect-src 'self'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    // A new version of the service brings new files: the browser asks each time.
    {"Cache-Control", "no-cache"},
};

struct ConsoleFile {
  std::filesystem::path path;     // resolved, inside the folder
  std::string_view content_type;  // by its extension
};

// `relative`: the decoded request path after /console/; empty means index.html. Nothing when
// no file may be served for it.
std::optional<ConsoleFile> find_console_file(const std::filesystem::path& folder,
                                             std::string_view relative);

// The file's bytes; nothing when it cannot be read.
std::optional<std::string> read_console_file(const std::filesystem::path& path);

}  // namespace accessd::web
