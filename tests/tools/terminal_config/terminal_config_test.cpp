// The type 321 terminal configuration program without its window: the block shown as
// fields and built back from them, the flows' calls, pauses and messages, the firmware
// update and the flash set-up. The library is a recording stand-in.
#include "tools/terminal_config/terminal_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace terminal_config {
namespace {

using std::chrono::milliseconds;

// Records every library call as text in `calls` and answers with the matching `*_result` field.
// The version, block and flash status are copied out only when their result is 0, so a failing
// call leaves the program's buffer untouched. Written blocks and sent images are kept whole in
// `written` and `images` for byte-by-byte checks.
struct FakeTerminal {
  int open_result = 0;
  int version_result = 0;
  std::array<std::uint8_t, 8> version{1, 2, 3, 4, 5, 6, 7, 8};
  int block_result = 0;
  Block block{};
  int set_result = 0;
  // Starts at 1, which the tests expect to be reported as a finished update; 0 and -1 are both
  // reported as an update error.
  int update_result = 1;
  int flash_result = 0;
  std::uint8_t flash_status = 0x8C;
  std::vector<std::string> calls;
  std::vector<Block> written;
  std::vector<std::vector<std::uint8_t>> images;

  // The returned program calls lambdas that capture `this`, so this FakeTerminal must outlive it;
  // each test declares the terminal before the program for that reason.
  TerminalConfig program() {
    // Aggregate initialisation: each lambda lands in the Library member at its position, so this
    // order must match Library's declaration.
    Library library{
        [this](int ms) {
          calls.push_back("timeout " + std::to_string(ms));
          return 0;
        },
        [this](int type, const char* host, int port) {
          calls.push_back("open " + std::to_string(type) + " " + host + " " + std::to_string(port));
          return open_result;
        },
        [this](int handle, unsigned char* out) {
          calls.push_back("version " + std::to_string(handle));
          if (version_result == 0) std::copy(version.begin(), version.end(), out);
          return version_result;
        },
        [this](int handle, unsigned char* out) {
          calls.push_back("get " + std::to_string(handle));
          if (block_result == 0) std::copy(block.begin(), block.end(), out);
          return block_result;
        },
        [this](int handle, const unsigned char* in) {
          calls.push_back("set " + std::to_string(handle));
          Block b{};
          // Copies exactly kBlockSize bytes, so the program must hand over a full block.
          std::copy(in, in + kBlockSize, b.begin());
          written.push_back(b);
          return set_result;
        },
        [this](int handle) {
          calls.push_back("reboot " + std::to_string(handle));
          return 0;
        },
        [this](int handle, const unsigned char* image, int length) {
          calls.push_back("firmware " + std::to_string(handle) + " " + std::to_string(length));
          // Keeps the image as sent; a length of 0 gives an empty vector rather than a skipped
          // call.
          images.emplace_back(image, image + length);
          return update_result;
        },
        [this](int handle, unsigned char* status) {
          calls.push_back("flash " + std::to_string(handle));
          if (flash_result == 0) *status = flash_status;
          return flash_result;
        },
        [this](int handle) {
          calls.push_back("close " + std::to_string(handle));
          return 0;
        }};
    // The pause hook records its length instead of sleeping, so a write's pause shows up as "pause
    // 600" and costs the test no time.
    return TerminalConfig(library, [this](milliseconds pause) {
      calls.push_back("pause " + std::to_string(pause.count()));
    });
  }
};

// A block with the magic value and every byte recognisable.
Block stored_block() {
  // Byte i holds i + 100 modulo 256, e.g. b[100] = 200, so any byte the program rewrote or moved
  // differs from this pattern.
  Block b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i + 100);
  b[0] = 26;
  b[31] = 1;  // active mode
  b[33] = 7;  // DHCP: anything but 1 is "No"
  return b;
}

// Clearing byte 0 removes the magic 26, so the read shows the defaults rather than the received
// bytes and still enables writing.
TEST(TerminalConfigRead, ABlockWithoutTheMagicShowsTheDefaultsAndAWriteStoresThem) {
  FakeTerminal terminal;
  terminal.block = stored_block();
  terminal.block[0] = 0;
  TerminalConfig program = terminal.program();
  EXPECT_FALSE(program.read().message);
  // A read sets the 100 ms timeout, opens type 321 at the default address and port, reads version
  // and block with handle 0 (what open returned) and closes.
  EXPECT_EQ(terminal.calls, (std::vector<std::string>{"timeout 100", "open 321 192.168.100.2 5000",
                                                      "version 0", "get 0", "close 0"}));
  const Form& f = program.form();
  // Bytes 1 to 4 appear zero-padded as 01020304, bytes 5 and 6 unpadded as 5 and 6, bytes 7 and 8
  // padded as 0708.
  EXPECT_EQ(f.version, "ver:01020304/5/6/0708");
  const std::pair<std::string, const char*> shown[] = {
      {f.mac, "0:0:7:dc:0:0"},
      {f.ip_address, "192.168.100.2"},
      {f.net_mask, "255.255.255.0"},
      {f.gateway, "192.168.100.1"},
      {f.device_port, "5000"},
      {f.server_address, "192.168.100.100"},
      {f.server_port, "3000"},
      {f.device_id, "0"},
      {f.production_day, "8"},
      {f.production_month, "6"},
      {f.production_year, "2013"},
      {f.firmware_version, "5"},
      {f.release, "0"},
      {f.image_width, "256"},
      {f.image_height, "300"},
      {f.dcr, "3"},
      {f.dtr, "26"},
      {f.pgc, "15"},
      {f.detection_level, "5000"},
      {f.dark_threshold, "130"},
  };
  for (const auto& [text, expected] : shown) EXPECT_EQ(text, expected);
  // Without the magic, the stored mode byte (active) and DHCP byte are ignored: the defaults check
  // Passive and DHCP No.
  EXPECT_TRUE(f.passive_mode && !f.active_mode);
  EXPECT_TRUE(f.dhcp_no && !f.dhcp_yes);
  EXPECT_TRUE(f.write_enabled);

  // Writing the defaults puts the magic back and encodes each default; bytes with no default keep
  // what was received.
  EXPECT_FALSE(program.write().message);
  const Block& w = terminal.written.at(0);
  EXPECT_EQ(w[0], 26);
  // 5000 is 0x1388, so the low byte 0x88 goes to byte 23 and the high byte 0x13 to byte 24.
  EXPECT_EQ(w[23], 0x88);  // port 5000, little-endian
  EXPECT_EQ(w[24], 0x13);
  EXPECT_EQ(w[52], 30);
  EXPECT_EQ(w[55], terminal.block[55]);  // no default: the received bytes stay
  // Bytes 59 and 60 are written as 0 whatever was read, here and in the next test.
  EXPECT_EQ(w[59], 0);
  EXPECT_EQ(w[60], 0);
  EXPECT_EQ(w[100], terminal.block[100]);  // beyond the program's bytes: as read
}

// After a normal read, edited fields are parsed and cut to their byte width; every untouched byte
// goes back as received.
TEST(TerminalConfigWrite, FieldsGoBackTruncatedAndTheRestAsRead) {
  FakeTerminal terminal;
  terminal.block = stored_block();
  TerminalConfig program = terminal.program();
  program.read();
  EXPECT_TRUE(program.form().active_mode);
  EXPECT_TRUE(program.form().dhcp_no);

  Form& f = program.form();
  f.mac = "00:0A:ff";  // three groups: bytes 4..6 keep what was read
  f.dcr = "300";       // one byte: 44
  f.production_year = "70000";
  f.device_port = "50x";  // not a whole number: 0
  f.ip_address = "10.1.2.3";
  // Clearing the log leaves only the write's calls: no timeout call, and the 600 ms pause comes
  // after the block is set and before closing.
  terminal.calls.clear();
  EXPECT_FALSE(program.write().message);
  EXPECT_EQ(terminal.calls, (std::vector<std::string>{"open 321 192.168.100.2 5000", "set 0",
                                                      "pause 600", "close 0"}));
  Block expected = stored_block();
  // MAC groups are hexadecimal: "00", "0A" and "ff" give bytes 1 to 3.
  expected[1] = 0x00;
  expected[2] = 0x0A;
  expected[3] = 0xFF;
  expected[7] = 10;
  expected[8] = 1;
  expected[9] = 2;
  expected[10] = 3;
  expected[46] = 44;
  // 70000 is 0x11170; the two bytes keep only 0x70 and 0x11, and the 0x10000 part is lost.
  expected[38] = 70000 & 0xFF;
  expected[39] = (70000 >> 8) & 0xFF;
  expected[23] = 0;
  expected[24] = 0;
  // Read showed 7 as No, and the write stores No as 0, so this byte does not round-trip.
  expected[33] = 0;  // DHCP "No" stored as 0
  expected[59] = 0;
  expected[60] = 0;
  EXPECT_EQ(terminal.written.at(0), expected);
  // A successful write disables writing; a failed one leaves it enabled, as the next test checks.
  EXPECT_FALSE(program.form().write_enabled);
}

// Without a read both radio pairs are unset; write refuses first for the mode, then for DHCP, and
// sends nothing until both are chosen.
TEST(TerminalConfigWrite, ChecksAndFailures) {
  FakeTerminal terminal;
  TerminalConfig program = terminal.program();
  terminal.calls.clear();
  EXPECT_EQ(program.write().message->text, "The device mode isn't define.");
  program.click_mode(false);
  EXPECT_EQ(program.write().message->text, "DHCP service isn't define.");
  EXPECT_TRUE(terminal.calls.empty());

  program.click_dhcp(true);
  terminal.open_result = -6;
  const Outcome no_connect = program.write();
  EXPECT_EQ(no_connect.message->text, "No connect.");
  EXPECT_EQ(no_connect.message->caption, "lunder321");
  terminal.open_result = 1;  // not the first slot: the program does not count it as open
  // Read and reboot report a failed open as "No Connect", unlike write's "No connect."; with no
  // open counted, no close is sent, which the count below checks.
  EXPECT_EQ(program.read().message->text, "No Connect");
  EXPECT_EQ(program.reboot().message->text, "No Connect");
  EXPECT_EQ(std::count_if(terminal.calls.begin(), terminal.calls.end(),
                          [](const std::string& c) { return c.rfind("close", 0) == 0; }),
            0);

  terminal.open_result = 0;
  terminal.set_result = -2;
  terminal.block = stored_block();
  program.read();
  EXPECT_EQ(program.write().message->text, "The configuration was not written (error -2)");
  EXPECT_TRUE(program.form().write_enabled);

  // When both reads fail, the version field shows 17 spaces and the other fields keep their
  // current text.
  terminal.version_result = -1;
  terminal.block_result = -1;
  program.form().mac = "kept";
  program.read();
  EXPECT_EQ(program.form().version, std::string(17, ' '));
  EXPECT_EQ(program.form().mac, "kept");
}

// Gives each test its own file in the temporary directory, named by the run's random seed and the
// test's name, and removes it afterwards; a test that never creates it leaves nothing to remove.
class FirmwareFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ =
        std::filesystem::temp_directory_path() /
        ("lunder_firmware_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");
  }
  void TearDown() override { std::filesystem::remove(path_); }
  void write_file(const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::path path_;
};

// The update takes two steps: begin opens the terminal, reads the file and leaves a Yes/No
// question pending; finish(true) sends the image and finish(false) sends nothing.
TEST_F(FirmwareFile, YesSendsTheWholeFileNoSendsNothing) {
  const std::vector<std::uint8_t> image{1, 2, 3, 0, 255};
  write_file(image);
  FakeTerminal terminal;
  TerminalConfig program = terminal.program();
  program.form().firmware_file = path_.string();

  EXPECT_FALSE(program.begin_firmware_update().message);
  EXPECT_TRUE(program.firmware_question_pending());
  EXPECT_EQ(program.finish_firmware_update(true).message->text, "Firmware is updated.");
  EXPECT_EQ(terminal.images.at(0), image);
  EXPECT_FALSE(program.firmware_question_pending());

  // An update_result of 0 counts as a failure.
  terminal.update_result = 0;
  program.begin_firmware_update();
  EXPECT_EQ(program.finish_firmware_update(true).message->text, "Update error of firmware.");

  terminal.calls.clear();
  program.begin_firmware_update();
  EXPECT_FALSE(program.finish_firmware_update(false).message);
  // Answering No still closes the terminal; only open and close are recorded, with no firmware
  // call.
  EXPECT_EQ(terminal.calls, (std::vector<std::string>{"open 321 192.168.100.2 5000", "close 0"}));
}

// The terminal is opened before the file is tried, so a missing file costs an open and a close and
// leaves no question pending.
TEST_F(FirmwareFile, AMissingFileIsReportedAfterTheTerminalWasReached) {
  FakeTerminal terminal;
  TerminalConfig program = terminal.program();
  program.form().firmware_file = path_.string();  // never written
  terminal.calls.clear();
  EXPECT_EQ(program.begin_firmware_update().message->text, "Can't open the file");
  EXPECT_EQ(terminal.calls, (std::vector<std::string>{"open 321 192.168.100.2 5000", "close 0"}));
  EXPECT_FALSE(program.firmware_question_pending());
  EXPECT_FALSE(program.finish_firmware_update(true).message);  // nothing left to answer

  // With the connection failing, the file is never tried and the connection message wins.
  terminal.open_result = -5;
  EXPECT_EQ(program.begin_firmware_update().message->text, "No Connect");
}

// An empty image is still sent with length 0, and the library's -1 result becomes the update
// error.
TEST_F(FirmwareFile, AnEmptyFileGoesToTheLibraryWhichJudgesIt) {
  write_file({});
  FakeTerminal terminal;
  terminal.update_result = -1;  // the library refuses an image it could not verify
  TerminalConfig program = terminal.program();
  program.form().firmware_file = path_.string();
  EXPECT_FALSE(program.begin_firmware_update().message);
  EXPECT_EQ(program.finish_firmware_update(true).message->text, "Update error of firmware.");
  EXPECT_EQ(terminal.calls.at(terminal.calls.size() - 2), "firmware 0 0");
}

// Exactly kFirmwareMaxBytes is accepted. Bytes are i*13 modulo 256 (image[20] = 4), so they vary
// with position and a short read or a shifted copy would not compare equal.
TEST_F(FirmwareFile, TheLongestImageIsReadWhole) {
  std::vector<std::uint8_t> image(kFirmwareMaxBytes);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
  write_file(image);
  FakeTerminal terminal;
  TerminalConfig program = terminal.program();
  program.form().firmware_file = path_.string();
  EXPECT_FALSE(program.begin_firmware_update().message);
  EXPECT_EQ(program.finish_firmware_update(true).message->text, "Firmware is updated.");
  EXPECT_EQ(terminal.images.at(0), image);
}

// A file of `size` bytes that takes no disk: a hole.
std::function<void(const std::filesystem::path&)> sparse_file(std::size_t size) {
  // ftruncate extends the new file to `size` without writing data, so even 1 GiB exists by size
  // alone.
  return [size](const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  };
}

// Names an installer can type that are no firmware image: each is refused, named, before
// it is read (a read would take all the memory, abort or block the window for ever), and
// the terminal is closed again with nothing sent.
TEST_F(FirmwareFile, WhatIsNoFirmwareFileIsNamedAndNotRead) {
  // Each case names the trace, gives the words expected after the quoted path, and turns the path
  // into that kind of object.
  const struct {
    const char* what;
    const char* words;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"directory", "is a directory, not a firmware file",
       [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
      {"link to /dev/zero", "is a character device, not a firmware file",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"FIFO", "is a FIFO, not a firmware file",
       [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"one byte too long", "has 128001 bytes; a firmware image has at most 128000",
       sparse_file(kFirmwareMaxBytes + 1)},
      // 1 GiB that takes no disk: a hole the size check must see before any read.
      {"1 GiB", "has 1073741824 bytes; a firmware image has at most 128000",
       sparse_file(std::size_t{1} << 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all clears the previous case's directory, link or FIFO before the next one is made at
    // the same path.
    std::filesystem::remove_all(path_);
    c.make(path_);
    FakeTerminal terminal;
    TerminalConfig program = terminal.program();
    program.form().firmware_file = path_.string();
    terminal.calls.clear();

    // Should the flow wait for a FIFO's writer, a writer comes well after it should have
    // returned, so the test fails instead of hanging.
    std::future<Outcome> flow =
        std::async(std::launch::async, [&] { return program.begin_firmware_update(); });
    // If the flow still runs after 60 s, opening the FIFO read-write gives it a writer, so a
    // blocked open can return and get() below does not hang.
    if (flow.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the flow waited for the FIFO's writer";
      const int writer = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    const Outcome outcome = flow.get();

    // value_or(Message{}) turns a missing message into an empty text that fails the comparison
    // instead of dereferencing an empty optional.
    EXPECT_EQ(outcome.message.value_or(Message{}).text, "\"" + path_.string() + "\" " + c.words);
    EXPECT_EQ(outcome.message.value_or(Message{}).caption, kProgramTitle);
    // Whatever the object, the terminal is opened and closed with nothing sent, so the file check
    // runs after the connection.
    EXPECT_EQ(terminal.calls, (std::vector<std::string>{"open 321 192.168.100.2 5000", "close 0"}));
    EXPECT_FALSE(program.firmware_question_pending());
  }
  std::filesystem::remove_all(path_);
}

// Status 0x8C shows as lowercase hex without a prefix; a failing call empties the field and still
// closes the terminal.
TEST(TerminalConfigFlash, ShowsTheStatusInHexadecimalOrNothing) {
  FakeTerminal terminal;
  TerminalConfig program = terminal.program();
  EXPECT_FALSE(program.set_flash().message);
  EXPECT_EQ(program.form().flash_status, "8c");
  terminal.flash_result = -1;
  program.set_flash();
  EXPECT_EQ(program.form().flash_status, "");
  EXPECT_EQ(terminal.calls.back(), "close 0");
}

}  // namespace
}  // namespace terminal_config
