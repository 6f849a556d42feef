#include "tools/terminal_config/terminal_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <new>
#include <thread>

#include "tools/common/field_text.h"
#include "tools/common/network_fields.h"
#include "vornc.h"

namespace terminal_config {
namespace {

using field_text::read_integer;
using field_text::read_whole_number;

// Where a type 321 terminal keeps its settings in the block (numbers little-endian).
namespace at {
constexpr std::size_t kMagic = 0;
constexpr std::size_t kMac = network_fields::kMacOffset;
constexpr std::size_t kDeviceMode = 31;
constexpr std::size_t kDhcp = 33;
constexpr std::size_t kZeroedOnWrite = 59;  // bytes 59 and 60
}  // namespace at

constexpr std::uint8_t kMagicValue = 26;

// Number fields: offset, width in bytes, field.
struct NumberField {
  std::size_t offset;
  std::size_t width;
  std::string Form::*text;
};
constexpr NumberField kNumberFields[] = {
    {23, 2, &Form::device_port},
    {29, 2, &Form::server_port},
    {34, 2, &Form::device_id},
    {36, 1, &Form::production_day},
    {37, 1, &Form::production_month},
    {38, 2, &Form::production_year},
    {40, 1, &Form::firmware_version},
    {41, 1, &Form::release},
    {42, 2, &Form::image_width},
    {44, 2, &Form::image_height},
    {46, 1, &Form::dcr},
    {47, 1, &Form::dtr},
    {48, 1, &Form::pgc},
    {49, 2, &Form::detection_level},
    {53, 1, &Form::dark_threshold},
};

// Bytes 1..54 of a block without the magic value, as the program shows them.
constexpr std::uint8_t kDefaultSettings[] = {
    0x00, 0x00, 0x07, 0xDC, 0x00, 0x00,  // macAddress
    192,  168,  100,  2,                 // ipAddress
    255,  255,  255,  0,                 // netMask
    192,  168,  100,  1,                 // gateway
    192,  168,  100,  255,               // broadcastAddress
    0x88, 0x13,                          // port 5000
    192,  168,  100,  100,               // serverAddress
    0xB8, 0x0B,                          // serverPort 3000
    0,                                   // deviceMode: passive
    0,                                   // (unnamed)
    0,                                   // dhcp
    0,    0,                             // deviceId
    8,    6,    0xDD, 0x07,              // production date 8 / 6 / 2013
    5,    0,                             // version, release
    0x00, 0x01, 0x2C, 0x01,              // image 256 x 300
    3,    26,   15,                      // DCR, DTR, PGC
    0x88, 0x13,                          // finger detection level 5000
    0,    30,                            // (unnamed)
    130,                                 // threshold of dark
    0,                                   // (unnamed)
};
static_assert(sizeof kDefaultSettings == 54);

constexpr const char* kNoConnect = "No Connect";
constexpr const char* kNoConnectOnWrite = "No connect.";
constexpr int kVersionBytes = 8;

Message message(std::string text) { return {std::move(text), kProgramTitle}; }

std::uint32_t read_le(const Block& block, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | block[offset + i];
  return value;
}

void write_le(Block& block, std::size_t offset, std::size_t width, std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < width; ++i, bits >>= 8) {
    block[offset + i] = static_cast<std::uint8_t>(bits & 0xFF);
  }
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// The firmware file's bytes, or the message that ends the flow. The installer may name
// anything: the kind and the size are judged on the opened descriptor before a byte is
// read, and the open does not wait for a FIFO's writer. The cases the program has always
// had keep their messages; the others name the file.
struct FirmwareFile {
  std::vector<std::uint8_t> image;
  std::optional<std::string> problem;
};
FirmwareFile read_firmware_file(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    if (fd >= 0) ::close(fd);
    return {{}, "Can't open the file"};
  }
  FirmwareFile file;
  const auto length = static_cast<std::uintmax_t>(status.st_size);
  if (!S_ISREG(status.st_mode)) {
    file.problem = "\"" + name + "\" is " + kind_of(status.st_mode) + ", not a firmware file";
  } else if (length > kFirmwareMaxBytes) {
    file.problem = "\"" + name + "\" has " + std::to_string(length) +
                   " bytes; a firmware image has at most " + std::to_string(kFirmwareMaxBytes);
  } else {
    try {
      file.image.resize(length);
    } catch (const std::bad_alloc&) {
      file.problem = "Can't alloc memory";
    }
    std::size_t got = 0;
    while (!file.problem && got < file.image.size()) {
      const ssize_t n = ::read(fd, file.image.data() + got, file.image.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        file.problem = "Can't read the file";
      } else {
        got += static_cast<std::size_t>(n);
      }
    }
  }
  ::close(fd);
  return file;
}

}  // namespace

Library Library::exports() {
  return {vornSetOpenTimeout,   vornOpenDevice,        vornGetVersion,
          vornGetParam,         vornSetParam,          vornReboot,
          vornUpdateFirmwareM3, vorn_DF_SetPowerOf2M3, vornCloseDevice};
}

TerminalConfig::TerminalConfig(Library library,
                               std::function<void(std::chrono::milliseconds)> sleep)
    : library_(std::move(library)), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  library_.set_open_timeout(kOpenPauseMs);
}

bool TerminalConfig::open_terminal(Outcome& outcome, const char* failure_message) {
  device_handle_ = -1;
  const int port = read_integer(form_.port) & 0xFFFF;
  device_handle_ = library_.open(kDeviceType, form_.host.c_str(), port);
  // The program holds one terminal at a time, so its open always gets the first slot.
  if (device_handle_ == 0) return true;
  device_handle_ = -1;
  outcome.message = message(failure_message);
  return false;
}

void TerminalConfig::close_terminal() {
  library_.close(device_handle_);
  device_handle_ = -1;
}

Outcome TerminalConfig::read() {
  Outcome outcome;
  if (!open_terminal(outcome, kNoConnect)) return outcome;

  std::array<std::uint8_t, kVersionBytes> version{};
  form_.version = library_.get_version(device_handle_, version.data()) == 0
                      ? field_text::version_text(version)
                      : std::string(field_text::kUnknownVersionWidth, ' ');

  Block block{};
  if (library_.get_block(device_handle_, block.data()) != 0) {
    close_terminal();
    return outcome;
  }
  if (block[at::kMagic] != kMagicValue) {
    std::copy(std::begin(kDefaultSettings), std::end(kDefaultSettings), block.begin() + at::kMac);
  }
  last_read_ = block;
  fill_form();
  close_terminal();
  form_.write_enabled = true;
  return outcome;
}

void TerminalConfig::fill_form() {
  const Block& b = last_read_;
  network_fields::show(b, form_);
  for (const NumberField& f : kNumberFields) {
    form_.*f.text = std::to_string(read_le(b, f.offset, f.width));
  }
  click_dhcp(b[at::kDhcp] == 1);
  click_mode(b[at::kDeviceMode] == 1);
}

void TerminalConfig::click_mode(bool active) {
  mode_choice_ = active ? 1 : 0;
  form_.active_mode = active;
  form_.passive_mode = !active;
}

void TerminalConfig::click_dhcp(bool yes) {
  dhcp_choice_ = yes ? 1 : 0;
  form_.dhcp_yes = yes;
  form_.dhcp_no = !yes;
}

void TerminalConfig::parse_form() {
  Block& b = last_read_;
  network_fields::store(form_, b);
  for (const NumberField& f : kNumberFields) {
    write_le(b, f.offset, f.width, read_whole_number(form_.*f.text));
  }
  b[at::kDhcp] = static_cast<std::uint8_t>(dhcp_choice_ & 0xFF);
  b[at::kDeviceMode] = static_cast<std::uint8_t>(mode_choice_ & 0xFF);
  b[at::kZeroedOnWrite] = 0;
  b[at::kZeroedOnWrite + 1] = 0;
  b[at::kMagic] = kMagicValue;
}

Outcome TerminalConfig::write() {
  Outcome outcome;
  if (mode_choice_ == -1) {
    outcome.message = message("The device mode isn't define.");
    return outcome;
  }
  if (dhcp_choice_ == -1) {
    outcome.message = message("DHCP service isn't define.");
    return outcome;
  }
  if (!open_terminal(outcome, kNoConnectOnWrite)) return outcome;
  parse_form();
  // Bytes 61..127 go back as the last Read received them: the terminal keeps settings
  // there that this program does not show.
  const Block send = last_read_;
  const int result = library_.set_block(device_handle_, send.data());
  sleep_(kPauseAfterWrite);
  close_terminal();
  if (result != 0) {
    // The block never left: keep the Write button so the installer can try again.
    outcome.message =
        message("The configuration was not written (error " + std::to_string(result) + ")");
    return outcome;
  }
  form_.write_enabled = false;
  return outcome;
}

Outcome TerminalConfig::reboot() {
  Outcome outcome;
  if (!open_terminal(outcome, kNoConnect)) return outcome;
  const int result = library_.reboot(device_handle_);
  close_terminal();
  if (result != 0) {
    outcome.message =
        message("The terminal was not rebooted (error " + std::to_string(result) + ")");
  }
  return outcome;
}

Outcome TerminalConfig::begin_firmware_update() {
  Outcome outcome;
  image_.reset();
  if (!open_terminal(outcome, kNoConnect)) return outcome;
  FirmwareFile file = read_firmware_file(form_.firmware_file);
  if (file.problem) {
    close_terminal();
    outcome.message = message(*file.problem);
    return outcome;
  }
  image_ = std::move(file.image);
  return outcome;
}

Outcome TerminalConfig::finish_firmware_update(bool yes) {
  Outcome outcome;
  if (!firmware_question_pending()) return outcome;
  if (yes) {
    const int result =
        library_.update_firmware(device_handle_, image_->data(), static_cast<int>(image_->size()));
    outcome.message = message(result == 1 ? "Firmware is updated." : "Update error of firmware.");
  }
  image_.reset();
  close_terminal();
  return outcome;
}

Outcome TerminalConfig::set_flash() {
  Outcome outcome;
  if (!open_terminal(outcome, kNoConnect)) return outcome;
  unsigned char status = 0;
  // A terminal that did not answer leaves the field empty rather than showing an older
  // status as this one's.
  form_.flash_status.clear();
  if (library_.set_flash_power_of_2(device_handle_, &status) == 0) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", status);
    form_.flash_status = text;
  }
  close_terminal();
  return outcome;
}

}  // namespace terminal_config
