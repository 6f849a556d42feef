/*
 * Decides which file in the console folder may be served for a request path, and reads that file's
 * bytes. find_console_file first checks the path text one part at a time. It then resolves the
 * folder and the joined path with canonical, which follows links and fails when the file is
 * absent. The result is accepted only if it lies strictly below the resolved folder and is a
 * regular file. The content type comes from the resolved path's extension. read_console_file then
 * loads the returned path whole.
 */
#include "service/web/console_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace accessd::web {
namespace {

struct ContentTypeRow {
  std::string_view extension;
  std::string_view type;
};
// Rows are matched exactly and case-sensitively against the final extension only, so app.JS or
// bundle.tar.gz falls to the octet-stream type.
constexpr ContentTypeRow kContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
};
constexpr std::string_view kOtherContentType = "application/octet-stream";

std::string_view content_type_of(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  for (const ContentTypeRow& row : kContentTypes) {
    if (row.extension == extension) return row.type;
  }
  return kOtherContentType;
}

// Each part a plain name: not empty (a doubled or trailing slash), not "." or "..", not
// hidden, no backslash or NUL.
bool plain_parts(std::string_view relative) {
  while (true) {
    const auto slash = relative.find('/');
    // With no slash left, substr up to npos takes the rest, and the loop ends after checking it.
    const std::string_view part = relative.substr(0, slash);
    if (part.empty() || part.front() == '.' ||
        part.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    relative = relative.substr(slash + 1);
  }
}

bool inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  const auto [folder_end, path_at] =
      std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  // The folder must match the path component by component as a full prefix, and the path must have
  // at least one more part, so the folder itself is refused.
  return folder_end == folder.end() && path_at != path.end();
}

}  // namespace

std::optional<ConsoleFile> find_console_file(const std::filesystem::path& folder,
                                             std::string_view relative) {
  if (relative.empty()) relative = kConsoleIndex;
  if (!plain_parts(relative)) return std::nullopt;
  std::error_code error;
  // The folder is resolved as well, so a folder given through a link or with relative parts still
  // compares against the resolved file path.
  const auto root = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  const auto path = std::filesystem::canonical(root / std::filesystem::path(relative), error);
  if (error || !inside(root, path) || !std::filesystem::is_regular_file(path, error)) {
    return std::nullopt;
  }
  return ConsoleFile{path, content_type_of(path)};
}

std::optional<std::string> read_console_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

}  // namespace accessd::web
