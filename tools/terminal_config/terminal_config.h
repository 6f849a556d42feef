// The type 321 terminal configuration program without its window: what the dialog shows,
// the terminal's parameter block turned into fields and back, the Read, Write and Reboot
// flows, the firmware update and the data flash set-up, with their library calls, pauses
// and messages. The dialog is a view over a TerminalConfig.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace terminal_config {

inline constexpr std::size_t kBlockSize = 128;
inline constexpr std::size_t kProgramBytes = 61;  // the bytes this program knows
using Block = std::array<std::uint8_t, kBlockSize>;

inline constexpr const char* kProgramTitle = "lunder321";
inline constexpr int kDeviceType = 321;
inline constexpr int kOpenPauseMs = 100;

// The calls the program makes into the terminal library. `exports()` binds vornc's.
struct Library {
  std::function<int(int milliseconds)> set_open_timeout;
  std::function<int(int device_type, const char* host, int port)> open;
  std::function<int(int handle, unsigned char* version)> get_version;
  std::function<int(int handle, unsigned char* block)> get_block;
  std::function<int(int handle, const unsigned char* block)> set_block;
  std::function<int(int handle)> reboot;
  std::function<int(int handle, const unsigned char* image, int length)> update_firmware;
  std::function<int(int handle, unsigned char* status)> set_flash_power_of_2;
  std::function<int(int handle)> close;
  static Library exports();
};

// What the dialog shows, by control.
struct Form {
  std::string host = "192.168.100.2";         // 1026
  std::string port = "5000";                  // 1027
  std::string mac;                            // 1002
  std::string ip_address;                     // 1008
  std::string device_port;                    // 1004
  std::string gateway;                        // 1009
  std::string net_mask;                       // 1017
  std::string version;                        // 1020
  std::string server_address;                 // 1010
  std::string server_port;                    // 1011
  bool passive_mode = false;                  // 1023 "Passive mode (Server)"
  bool active_mode = false;                   // 1024 "Active mode (Client)"
  bool dhcp_yes = false;                      // 1058
  bool dhcp_no = false;                       // 1059
  std::string image_width;                    // 1049, read-only
  std::string image_height;                   // 1050, read-only
  std::string dcr;                            // 1066
  std::string dtr;                            // 1068
  std::string pgc;                            // 1069
  std::string detection_level;                // 1070
  std::string dark_threshold;                 // 1079
  std::string device_id;                      // 1064
  std::string production_day;                 // 1074
  std::string production_month;               // 1075
  std::string production_year;                // 1076
  std::string firmware_version;               // 1077
  std::string release;                        // 1078
  std::string firmware_file = "vorn321.bin";  // 1081
  std::string flash_status;                   // 1083, display only
  bool write_enabled = false;                 // 1014
};

struct Message {
  std::string text;
  std::string caption;
};

struct Outcome {
  std::optional<Message> message;
};

// The question the firmware flow asks before it sends anything.
inline constexpr const char* kFirmwareQuestion = "Do you want to update the firmware ? ";
inline constexpr const char* kFirmwareQuestionCaption = "Request";

inline constexpr std::chrono::milliseconds kPauseAfterWrite{600};

// The longest image a type 321 terminal takes: the update reads back 128000 bytes of its
// data flash. A longer file is refused before it is read.
inline constexpr std::size_t kFirmwareMaxBytes = 128000;

class TerminalConfig {
 public:
  // Sets the library's open pause to the program's 100 ms.
  explicit TerminalConfig(Library library = Library::exports(),
                          std::function<void(std::chrono::milliseconds)> sleep = {});

  Form& form() { return form_; }
  const Form& form() const { return form_; }

  Outcome read();
  Outcome write();
  Outcome reboot();
  void click_mode(bool active);
  void click_dhcp(bool yes);

  // Firmware Update in two steps, so the dialog can ask its question between them while
  // the terminal stays connected: the first opens the terminal and reads the file (a
  // message means the flow has ended and the terminal is closed again); the second sends
  // the image on Yes, sends nothing on No, and closes the terminal. Only a regular file of
  // at most kFirmwareMaxBytes is read; anything else is named in a message, unread.
  Outcome begin_firmware_update();
  bool firmware_question_pending() const { return device_handle_ != -1 && image_.has_value(); }
  Outcome finish_firmware_update(bool yes);

  Outcome set_flash();

  // The block as the last Read received it, bytes 0..60 after the defaults.
  const Block& last_read() const { return last_read_; }

 private:
  bool open_terminal(Outcome& outcome, const char* failure_message);
  void close_terminal();
  void fill_form();
  void parse_form();

  Library library_;
  std::function<void(std::chrono::milliseconds)> sleep_;
  Form form_;
  Block last_read_{};  // paramsCopy in bytes 0..60; 61..127 as received, sent back as such
  int device_handle_ = -1;
  int mode_choice_ = -1;
  int dhcp_choice_ = -1;
  std::optional<std::vector<std::uint8_t>> image_;
};

}  // namespace terminal_config
