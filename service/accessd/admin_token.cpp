#include "service/accessd/admin_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace accessd {
namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kOwnerOnlyFolder = 0700;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::runtime_error failure(const std::filesystem::path& path, std::string_view what, int error) {
  return std::runtime_error(path.string() + ": " + std::string(what) + ": " + std::strerror(error));
}

// Makes `path` afresh, 0600, then writes the line `make_secret` returns, synced.
std::filesystem::path write_secret_file(const std::filesystem::path& path, std::string_view missing,
                                        const std::function<std::string()>& make_secret) {
  // SQLite's store makes the data folder; on PostgreSQL this file may be the first in it.
  const std::filesystem::path data_dir = path.parent_path();
  std::error_code ignored;
  if (data_dir.has_parent_path()) {
    std::filesystem::create_directories(data_dir.parent_path(), ignored);
  }
  if (::mkdir(data_dir.c_str(), kOwnerOnlyFolder) != 0 && errno != EEXIST) {
    throw failure(data_dir, "cannot be created", errno);
  }
  // O_EXCL: never overwrite (nor follow a link planted at) the path.
  FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly));
  if (file.get() < 0) {
    const int error = errno;
    if (error == EEXIST) {
      throw std::runtime_error(path.string() + " exists, but the database has " +
                               std::string(missing) + ": remove the file to have a new one made");
    }
    throw failure(path, "cannot be created", error);
  }
  // The umask may have taken bits away, never added any; fchmod makes the mode exact.
  if (::fchmod(file.get(), kOwnerOnly) != 0) throw failure(path, "cannot be made 0600", errno);

  std::string line;
  try {
    line = make_secret() + "\n";
  } catch (...) {
    // Nothing was made (another host of a shared database may have been first): no file
    // is left to be refused at the next start.
    ::unlink(path.c_str());
    throw;
  }
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(file.get(), line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw failure(path, "cannot be written", errno);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) throw failure(path, "cannot be synced", errno);
  if (::close(file.release()) != 0) throw failure(path, "cannot be closed", errno);
  return path;
}

}  // namespace

std::optional<std::filesystem::path> write_first_admin_token(
    const std::filesystem::path& data_dir, bool store_has_tokens,
    const std::function<std::string()>& issue) {
  if (store_has_tokens) return std::nullopt;
  return write_secret_file(data_dir / kAdminTokenFile, "no API token", issue);
}

std::optional<std::filesystem::path> write_first_admin_password(
    const std::filesystem::path& data_dir, bool store_has_accounts,
    const std::function<std::string()>& make_account) {
  if (store_has_accounts) return std::nullopt;
  return write_secret_file(data_dir / kAdminPasswordFile, "no console account", make_account);
}

}  // namespace accessd
