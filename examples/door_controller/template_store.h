// Enrolled users' templates, one file per user in a folder of the door controller's own.
//
// A file is written whole to a temporary name beside it, flushed to the disk and renamed
// over the old one, so a crash or a power cut leaves either the old template or the new
// one, never half of either. A file that is short, long or fails its checksum, and
// anything under a user's name that is no regular file (a directory, a FIFO, a link to a
// device), is named in a clear message and left out unread; the other users still load.
//
// File layout (numbers little-endian):
//   0   4  "DCT1"  the store's own mark and format version
//   4   4  CRC-32 (the common reflected 0xEDB88320 form) of the template bytes
//   8 828  the template as the recognition library made it
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace door {

inline constexpr std::size_t kTemplateBytes = 828;
using Template = std::array<std::uint8_t, kTemplateBytes>;

struct StoredUser {
  std::string name;
  Template templ{};
};

struct LoadedStore {
  std::vector<StoredUser> users;      // sorted by name
  std::vector<std::string> problems;  // one message per file left out, naming it
};

class TemplateStore {
 public:
  explicit TemplateStore(std::filesystem::path folder);  // created when missing

  // Writes (or replaces) a user's template atomically. A user name is 1 to 64 characters
  // of letters, digits, '-' and '_' (it becomes a file name). Returns an error message,
  // or nullopt on success.
  std::optional<std::string> save(const std::string& name, const Template& templ) const;

  LoadedStore load() const;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file_of(const std::string& name) const;

 private:
  std::filesystem::path folder_;
};

// A template file's bytes, and back: the template, or why the bytes are not one.
struct DecodedFile {
  std::optional<Template> templ;
  std::string problem;
};
std::vector<std::uint8_t> encode_template_file(const Template& templ);
DecodedFile decode_template_file(std::span<const std::uint8_t> bytes);

bool valid_user_name(const std::string& name);
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length);

}  // namespace door
