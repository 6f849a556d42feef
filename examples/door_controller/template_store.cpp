#include "template_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace door {
namespace {

constexpr char kMark[4] = {'D', 'C', 'T', '1'};
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kFileBytes = kHeaderBytes + kTemplateBytes;
constexpr const char* kExtension = ".tpl";
constexpr std::size_t kLongestName = 64;

std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void write_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes all of `bytes` to `path` and flushes them to the disk.
std::optional<std::string> write_synced(const std::filesystem::path& path,
                                        const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return system_error(path.string());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string error = system_error(path.string());
      ::close(fd);
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const std::string error = system_error(path.string());
    ::close(fd);
    return error;
  }
  if (::close(fd) != 0) return system_error(path.string());
  return std::nullopt;
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

bool valid_user_name(const std::string& name) {
  return !name.empty() && name.size() <= kLongestName &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

TemplateStore::TemplateStore(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
}

std::filesystem::path TemplateStore::file_of(const std::string& name) const {
  return folder_ / (name + kExtension);
}

std::optional<std::string> TemplateStore::save(const std::string& name,
                                               const Template& templ) const {
  if (!valid_user_name(name)) return "not a user name: \"" + name + "\"";
  const std::vector<std::uint8_t> bytes = encode_template_file(templ);

  const std::filesystem::path target = file_of(name);
  std::filesystem::path temporary = target;
  temporary += ".tmp-" + std::to_string(::getpid());
  if (auto error = write_synced(temporary, bytes)) {
    std::filesystem::remove(temporary);
    return error;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::string error = system_error(target.string());
    std::filesystem::remove(temporary);
    return error;
  }
  // The rename itself must reach the disk before the user counts as enrolled.
  const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

std::vector<std::uint8_t> encode_template_file(const Template& templ) {
  std::vector<std::uint8_t> bytes(kFileBytes);
  std::copy(std::begin(kMark), std::end(kMark), bytes.begin());
  write_le32(bytes.data() + 4, crc32(templ.data(), templ.size()));
  std::copy(templ.begin(), templ.end(), bytes.begin() + kHeaderBytes);
  return bytes;
}

DecodedFile decode_template_file(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kFileBytes) {
    return {std::nullopt, std::to_string(bytes.size()) + " bytes where a template file has " +
                              std::to_string(kFileBytes) + " (truncated or not a template)"};
  }
  if (!std::equal(std::begin(kMark), std::end(kMark), bytes.begin())) {
    return {std::nullopt, "not a template file of this store"};
  }
  Template templ{};
  std::copy(bytes.begin() + kHeaderBytes, bytes.end(), templ.begin());
  if (read_le32(bytes.data() + 4) != crc32(templ.data(), templ.size())) {
    return {std::nullopt, "checksum does not match (corrupt)"};
  }
  return {templ, {}};
}

LoadedStore TemplateStore::load() const {
  LoadedStore loaded;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    const std::filesystem::path& path = entry.path();
    if (path.extension() != kExtension) continue;  // temporary files of an interrupted save
    const std::string name = path.stem().string();
    if (!valid_user_name(name)) {
      loaded.problems.push_back(path.string() + ": not a user's file name, left out");
      continue;
    }
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
      loaded.problems.push_back(path.string() + ": cannot be read, left out");
      continue;
    }
    DecodedFile decoded = decode_template_file(bytes);
    if (!decoded.templ) {
      loaded.problems.push_back(path.string() + ": " + decoded.problem + ", left out");
      continue;
    }
    loaded.users.push_back({name, *decoded.templ});
  }
  if (error) loaded.problems.push_back(folder_.string() + ": " + error.message());
  std::sort(loaded.users.begin(), loaded.users.end(),
            [](const StoredUser& a, const StoredUser& b) { return a.name < b.name; });
  std::sort(loaded.problems.begin(), loaded.problems.end());
  return loaded;
}

}  // namespace door
