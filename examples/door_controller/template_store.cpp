/*
 * Keeps each user's 828-byte template in folder/name.tpl behind an 8-byte header of mark and
 * checksum. save encodes the template, writes it under a temporary name, flushes it, renames it
 * over the old file and flushes the folder. load walks the folder, keeps only well-named .tpl
 * entries, checks each file's kind and size on its open descriptor before reading, then decodes it
 * and checks its CRC. Users and problems are sorted by name and message, so results are the same
 * whatever the directory order. encode_template_file and decode_template_file are pure and
 * inverse.
 */
#include "template_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace door {
namespace {

constexpr char kMark[4] = {'D', 'C', 'T', '1'};
constexpr std::size_t kHeaderBytes = 8;
// 8 + 828 = 836 bytes.
constexpr std::size_t kFileBytes = kHeaderBytes + kTemplateBytes;
constexpr const char* kExtension = ".tpl";
constexpr std::size_t kLongestName = 64;

// Bytes 0x78 0x56 0x34 0x12 give 0x12345678.
std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void write_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string size_problem(std::size_t size) {
  return std::to_string(size) + " bytes where a template file has " + std::to_string(kFileBytes) +
         " (truncated or not a template)";
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of another kind";
}

// A template file's bytes, or why they were not read. Anyone who can write to the folder
// can put anything there under a user's name: the kind and the size are judged on the
// opened descriptor before a byte is read, and the open does not wait for a FIFO's writer.
struct ReadFile {
  std::vector<std::uint8_t> bytes;
  std::string problem;
};
ReadFile read_template_file(const std::filesystem::path& path) {
  // O_NOCTTY keeps a terminal device placed under a user's name from becoming the controlling
  // terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {{}, std::string("cannot be opened: ") + std::strerror(errno)};
  ReadFile file;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    file.problem = std::string("cannot be examined: ") + std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    file.problem = std::string("not a regular file (") + kind_of(status.st_mode) + ")";
  } else if (static_cast<std::uintmax_t>(status.st_size) != kFileBytes) {
    file.problem = size_problem(static_cast<std::size_t>(status.st_size));
  } else {
    // One byte more than a template file has, so a file that grew since is seen too.
    file.bytes.resize(kFileBytes + 1);
    std::size_t got = 0;
    while (got < file.bytes.size()) {
      const ssize_t n = ::read(fd, file.bytes.data() + got, file.bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        file.problem = std::string("cannot be read: ") + std::strerror(errno);
        break;
      }
      // A file that shrank ends short and one that grew ends at 837 bytes; either way
      // decode_template_file rejects the size.
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    file.bytes.resize(got);
  }
  ::close(fd);
  return file;
}

// Writes all of `bytes` to `path` and flushes them to the disk.
std::optional<std::string> write_synced(const std::filesystem::path& path,
                                        const std::vector<std::uint8_t>& bytes) {
  // O_TRUNC clears a temporary left over by an earlier save with the same pid.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return system_error(path.string());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin.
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
  // close can report a write error that surfaced only at close.
  if (::close(fd) != 0) return system_error(path.string());
  return std::nullopt;
}

}  // namespace

// Bitwise reflected CRC-32 with initial and final inversion; 0U - (crc & 1U) is all ones when the
// low bit is set, otherwise zero, so the polynomial is XORed without a branch. "123456789" gives
// 0xCBF43926.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

// With no '/' or '.', a name cannot leave the folder, and its stem is the whole name.
bool valid_user_name(const std::string& name) {
  return !name.empty() && name.size() <= kLongestName &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

TemplateStore::TemplateStore(std::filesystem::path folder) : folder_(std::move(folder)) {
  // The throwing overload, so a folder that cannot be created makes construction fail.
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
  // "alice.tpl" is written as "alice.tpl.tmp-1234"; its extension is not ".tpl", so load skips it,
  // and the pid keeps two processes apart.
  std::filesystem::path temporary = target;
  temporary += ".tmp-" + std::to_string(::getpid());
  if (auto error = write_synced(temporary, bytes)) {
    std::filesystem::remove(temporary);
    return error;
  }
  // rename replaces the target in one step, so a reader sees the old file or the new one.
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
  // Zero-filled 836 bytes: mark at 0 to 3, CRC at 4 to 7, template at 8 to 835.
  std::vector<std::uint8_t> bytes(kFileBytes);
  std::copy(std::begin(kMark), std::end(kMark), bytes.begin());
  write_le32(bytes.data() + 4, crc32(templ.data(), templ.size()));
  std::copy(templ.begin(), templ.end(), bytes.begin() + kHeaderBytes);
  return bytes;
}

DecodedFile decode_template_file(std::span<const std::uint8_t> bytes) {
  // Checked in order: size, mark, then checksum, so each message names the first failure.
  if (bytes.size() != kFileBytes) return {std::nullopt, size_problem(bytes.size())};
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
  // The error_code overload records an unreadable folder as a problem instead of throwing; the
  // loop then sees no entries.
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    const std::filesystem::path& path = entry.path();
    if (path.extension() != kExtension) continue;  // temporary files of an interrupted save
    // The stem of "alice.tpl" is "alice".
    const std::string name = path.stem().string();
    // "my name.tpl" is reported and skipped, since a space is not allowed in a user name.
    if (!valid_user_name(name)) {
      loaded.problems.push_back(path.string() + ": not a user's file name, left out");
      continue;
    }
    const ReadFile file = read_template_file(path);
    if (!file.problem.empty()) {
      loaded.problems.push_back(path.string() + ": " + file.problem + ", left out");
      continue;
    }
    DecodedFile decoded = decode_template_file(file.bytes);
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
