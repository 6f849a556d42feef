// The door controller's template store: what it writes survives, what was damaged is named
// and left out, and the other users still load.
#include "examples/door_controller/template_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

namespace door {
namespace {

class TemplateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              ("door_store_" + std::to_string(::getpid()) + "_" + test->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  static Template pattern(std::uint8_t seed) {
    Template t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(seed + i * 7);
    return t;
  }

  std::filesystem::path folder_;
};

TEST(Crc32, IsTheCommonReflectedForm) {
  const std::string digits = "123456789";
  EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()),
            0xCBF43926U);
}

TEST_F(TemplateStoreTest, SavedUsersLoadBackSortedAndAResaveReplaces) {
  TemplateStore store(folder_);
  ASSERT_FALSE(store.save("bob", pattern(2)));
  ASSERT_FALSE(store.save("alice", pattern(1)));
  ASSERT_FALSE(store.save("bob", pattern(3)));
  const LoadedStore loaded = store.load();
  EXPECT_TRUE(loaded.problems.empty());
  ASSERT_EQ(loaded.users.size(), 2U);
  EXPECT_EQ(loaded.users[0].name, "alice");
  EXPECT_EQ(loaded.users[0].templ, pattern(1));
  EXPECT_EQ(loaded.users[1].templ, pattern(3));
  // Nothing but the users' files is left behind.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++files;
  EXPECT_EQ(files, 2);
}

TEST_F(TemplateStoreTest, DamagedFilesAreNamedAndTheOthersStillLoad) {
  TemplateStore store(folder_);
  for (const char* name : {"good", "short", "flipped", "foreign"}) {
    ASSERT_FALSE(store.save(name, pattern(9)));
  }
  std::filesystem::resize_file(store.file_of("short"), 412);
  {
    std::fstream f(store.file_of("flipped"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(500);
    f.put('\x5A');
  }
  {
    std::fstream f(store.file_of("foreign"), std::ios::in | std::ios::out | std::ios::binary);
    f.put('X');
  }
  // An interrupted save leaves only its temporary file, which is not a user.
  std::ofstream(folder_ / "half.tpl.tmp-1234") << "partial";

  const LoadedStore loaded = store.load();
  ASSERT_EQ(loaded.users.size(), 1U);
  EXPECT_EQ(loaded.users[0].name, "good");
  ASSERT_EQ(loaded.problems.size(), 3U);
  const struct {
    const char* file;
    const char* words;
  } expected[] = {{"flipped.tpl", "checksum"},
                  {"foreign.tpl", "not a template file"},
                  {"short.tpl", "412 bytes"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(loaded.problems[i].find(expected[i].file), std::string::npos) << loaded.problems[i];
    EXPECT_NE(loaded.problems[i].find(expected[i].words), std::string::npos) << loaded.problems[i];
  }
}

// Files a user can put in the folder that are no template: each is named without being
// read (a read would stop the program, exhaust the memory, take seconds or block for
// ever), and the other users still load.
TEST_F(TemplateStoreTest, HostileFilesAreNamedUnreadAndTheOthersStillLoad) {
  TemplateStore store(folder_);
  ASSERT_FALSE(store.save("alice", pattern(1)));
  ASSERT_FALSE(store.save("zoe", pattern(2)));
  const struct {
    const char* file;
    const char* words;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"directory.tpl", "not a regular file",
       [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
      {"endless.tpl", "not a regular file",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"fifo.tpl", "not a regular file",
       [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      // 1 GiB that takes no disk: a hole the size check must see before any read.
      {"huge.tpl", "1073741824 bytes",
       [](const std::filesystem::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
         ::close(fd);
       }},
  };
  for (const auto& c : cases) c.make(folder_ / c.file);

  // A writer holds the FIFO open, so a load that reads it blocks rather than sees its end;
  // if the load has not returned well after it should, closing the writer ends that read
  // and the test fails instead of hanging.
  const int fifo_writer = ::open((folder_ / "fifo.tpl").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fifo_writer, 0);
  std::future<LoadedStore> loading = std::async(std::launch::async, [&] { return store.load(); });
  const bool returned = loading.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  ::close(fifo_writer);
  const LoadedStore loaded = loading.get();
  ASSERT_TRUE(returned) << "the load blocked on the FIFO";

  ASSERT_EQ(loaded.users.size(), 2U);
  EXPECT_EQ(loaded.users[0].name, "alice");
  EXPECT_EQ(loaded.users[1].name, "zoe");
  ASSERT_EQ(loaded.problems.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file);
    EXPECT_NE(loaded.problems[i].find((folder_ / cases[i].file).string()), std::string::npos)
        << loaded.problems[i];
    EXPECT_NE(loaded.problems[i].find(cases[i].words), std::string::npos) << loaded.problems[i];
  }
}

TEST_F(TemplateStoreTest, NamesThatAreNotPlainFileNamesAreRefused) {
  TemplateStore store(folder_);
  for (const std::string& name :
       {std::string(), std::string("../escape"), std::string("a b"), std::string(65, 'x')}) {
    EXPECT_TRUE(store.save(name, pattern(1))) << name;
  }
  EXPECT_FALSE(store.save(std::string(64, 'x'), pattern(1)));
  EXPECT_EQ(store.load().users.size(), 1U);
}

}  // namespace
}  // namespace door
