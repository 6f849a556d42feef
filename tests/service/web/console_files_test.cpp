// Which request paths reach which files of the console's folder, and which reach nothing.
#include "service/web/console_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace accessd::testing {
namespace {

// site/ holds the database the console must never serve, beside console/ with its files, a
// hidden file, a folder, and links leading out and in.
class ConsoleFolder : public ::testing::Test {
 protected:
  // remove_all first clears a folder left behind by an earlier run that had the same pid and test
  // name.
  ConsoleFolder() {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(console_ / "images");
    write(root_ / "site.db", "biometric data");
    write(console_ / "index.html", "<!DOCTYPE html>");
    write(console_ / "app.js", "export {};");
    write(console_ / "console.css", "body {}");
    write(console_ / "images" / "logo.svg", "<svg/>");
    write(console_ / "vendor.LICENSE", "MIT");
    write(console_ / ".secret", "hidden");
    // db.js leads out of console/ to site.db, while alias.js leads to a file inside it. The tests
    // expect the first link to be refused and the second served.
    std::filesystem::create_symlink(root_ / "site.db", console_ / "db.js");
    std::filesystem::create_symlink(console_ / "app.js", console_ / "alias.js");
  }
  ~ConsoleFolder() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ConsoleFolder(const ConsoleFolder&) = delete;
  ConsoleFolder& operator=(const ConsoleFolder&) = delete;

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
  }

  // The pid and test name keep parallel test programs and tests apart. current_test_info is
  // non-null here because a fixture is built inside its test.
  std::filesystem::path root_ = std::filesystem::temp_directory_path() /
                                ("accessd_console_" + std::to_string(::getpid()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::path console_ = root_ / "console";
};

TEST_F(ConsoleFolder, FilesAreServedWithTheTypeOfTheirExtension) {
  struct Case {
    const char* relative;
    const char* file;
    const char* type;
  };
  // The empty path maps to index.html, and an extension with no known type is served as
  // application/octet-stream.
  const Case cases[] = {
      {"", "index.html", "text/html; charset=utf-8"},
      {"index.html", "index.html", "text/html; charset=utf-8"},
      {"app.js", "app.js", "text/javascript; charset=utf-8"},
      {"console.css", "console.css", "text/css; charset=utf-8"},
      {"images/logo.svg", "images/logo.svg", "image/svg+xml"},
      {"vendor.LICENSE", "vendor.LICENSE", "application/octet-stream"},
      {"alias.js", "app.js", "text/javascript; charset=utf-8"},  // a link that stays inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const auto found = web::find_console_file(console_, c.relative);
    ASSERT_TRUE(found.has_value());
    // The expected path is canonical, so alias.js must resolve to app.js itself.
    EXPECT_EQ(found->path, std::filesystem::canonical(console_ / c.file));
    EXPECT_EQ(found->content_type, c.type);
  }
  EXPECT_EQ(web::read_console_file(console_ / "app.js"), "export {};");
}

TEST_F(ConsoleFolder, NothingOutsideHiddenOrAFolderIsServed) {
  // Some refused paths would land on real files if normalised, such as "./index.html",
  // "images/../index.html" and "images//logo.svg". The tests expect such paths to be refused
  // outright.
  const char* refused[] = {
      "../site.db",   "images/../../site.db",
      "./index.html", "images/../index.html",
      "images",       "images/",
      "/etc/passwd",  "//etc/passwd",
      ".secret",      "db.js",
      "missing.js",   "images//logo.svg",
      "..",           "images\\..\\..\\site.db",
      "index.html/",
  };
  for (const char* relative : refused) {
    EXPECT_FALSE(web::find_console_file(console_, relative).has_value()) << relative;
  }
  // The explicit length of 14 keeps the embedded NUL, so the request must not be read as plain
  // "index.html".
  EXPECT_FALSE(web::find_console_file(console_, std::string("index.html\0.js", 14)).has_value());
  // A console folder that does not exist serves nothing.
  EXPECT_FALSE(web::find_console_file(root_ / "no such folder", "index.html").has_value());
}

}  // namespace
}  // namespace accessd::testing
