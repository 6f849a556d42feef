// The relay controller configuration program without its window: what the dialog shows
// (every field's text, every check, what is enabled), the controller's 512-byte block
// turned into those fields and back, the Read, Write and Reboot flows with their library
// calls, pauses and messages, and the calendar editor. The dialog is a view over a
// RelayConfig: it copies the form into its widgets after every step and the user's edits
// back before the next.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace relay_config {

inline constexpr std::size_t kBlockSize = 512;
inline constexpr int kRelays = 4;
inline constexpr int kCalendarRows = 10;
inline constexpr int kCalendarColumns = 14;  // record bytes 0..13, list columns 1..14
using Block = std::array<std::uint8_t, kBlockSize>;
using CalendarRow = std::array<std::string, kCalendarColumns>;

inline constexpr const char* kProgramTitle = "tarvex112";
inline constexpr const char* kCalendarCaption = "Modify";
inline constexpr int kDeviceType = 1112;      // what the program opens controllers as
inline constexpr int kFullToggleModel = 114;  // the model that offers the toggles service

// Relay modes: the value the block stores and the radio's text.
struct RelayMode {
  int value;
  const char* text;
};
inline constexpr RelayMode kRelayModes[] = {
    {1, "Toggle"}, {2, "Momentary"}, {3, "Momentary toggle"}, {4, "Timed"}, {5, "Timed toggle"}};

// The six calls the program makes into the relay controller library. `exports()` binds
// tamr11xc's; tests may bind their own.
struct Library {
  std::function<int(int device_type, const char* host, int port)> open;
  std::function<int(int handle, unsigned char* version)> get_version;
  std::function<int(int handle, unsigned char* block)> get_block;
  std::function<int(int handle, const unsigned char* block)> set_block;
  std::function<int(int handle)> reboot;
  std::function<int(int handle)> close;
  static Library exports();
};

// What the dialog shows: field texts, checks and enabled states, by control.
struct Form {
  std::string host = "192.168.100.5";  // 1026
  std::string port = "5000";           // 1027
  std::string mac;                     // 1002
  std::string ip_address;              // 1008
  std::string device_port;             // 1004
  std::string gateway;                 // 1009
  std::string net_mask;                // 1017
  std::string version;                 // 1020
  std::string server_address;          // 1010
  std::string server_port;             // 1011
  bool dhcp_yes = false;               // 1058 (1059 "No" is checked when dhcp_no)
  bool dhcp_no = false;
  std::string device_id;                          // 1064
  std::string type_of_device;                     // 1167
  bool event_to_server = false;                   // 1165, always disabled
  bool calendar = false;                          // 1164
  bool toggles = false;                           // 1166
  bool inputs_as_toggle = false;                  // 1168
  std::array<bool, kRelays> relay_enabled{};      // 1190..1193
  std::array<int, kRelays> relay_mode_checked{};  // the radio checked in each group, 1..5
  std::array<std::string, kRelays> relay_time;    // 1194..1197
  std::vector<CalendarRow> calendar_rows;         // list 1198: empty until the first Read
  CalendarRow calendar_edit;                      // 1078..1091
  bool write_enabled = false;                     // 1014
  bool calendar_buttons_enabled = false;          // 1203 Update, 1204 Clear
  bool toggle_boxes_enabled = true;               // 1166, 1168
  bool relay_controls_enabled = true;             // 1190..1197 and the twenty mode radios
};

// A message box the dialog shows after a step.
struct Message {
  std::string text;
  std::string caption;
};

// What a step asks of the dialog besides the new form: a message, and for a failed
// calendar check the control (by id: 1078..1091, or 1167) to focus and select.
struct Outcome {
  std::optional<Message> message;
  std::optional<int> focus_control;
};

// The ids of the calendar edit row, in record byte order, and of "Type of device".
inline constexpr int kFirstCalendarField = 1078;
inline constexpr int kTypeOfDeviceField = 1167;

// Pauses of the flows.
inline constexpr std::chrono::milliseconds kPauseAfterOpenInRead{500};
inline constexpr std::chrono::milliseconds kPauseAfterWrite{500};

class RelayConfig {
 public:
  explicit RelayConfig(Library library = Library::exports(),
                       std::function<void(std::chrono::milliseconds)> sleep = {});

  Form& form() { return form_; }
  const Form& form() const { return form_; }

  // The flows. Each opens the controller, makes its calls and closes it again.
  Outcome read();
  Outcome write();
  Outcome reboot();

  // Clicks that only change the dialog's state.
  void click_dhcp(bool yes);
  void click_event_to_server();
  void click_calendar(bool checked);
  void click_toggles(bool toggles, bool inputs_as_toggle);
  void click_relay_enabled(int relay, bool checked);  // relay 0..3
  void click_relay_mode(int relay, int mode);         // mode 1..5

  // The calendar editor: a click in the list (row -1: no row has the focus), Update, Clear.
  void pick_row(int row);
  Outcome update_row();
  Outcome clear_row();

  // The block the last Read showed, after the defaults of an unconfigured controller.
  const Block& working_copy() const { return working_; }

 private:
  bool open_controller(Outcome& outcome);
  void close_controller();
  void fill_form(const Block& block);
  Block build_block();
  void set_relay_controls_from_choices();

  Library library_;
  std::function<void(std::chrono::milliseconds)> sleep_;
  Form form_;
  Block working_{};
  int device_handle_ = -1;
  int dhcp_choice_ = -1;
  int event_choice_ = -1;
  int calendar_choice_ = -1;
  int toggles_choice_ = 0;
  int inputs_as_toggle_choice_ = 0;
  std::array<int, kRelays> relay_enabled_{};
  std::array<int, kRelays> relay_mode_{1, 1, 1, 1};
  int selected_row_ = -1;
  int row_picked_ = 0;
};

// An unconfigured controller's block (all six MAC bytes 0xFF) with the program's defaults
// in bytes 1..292.
bool is_unconfigured(const Block& block);
void put_defaults(Block& block);

}  // namespace relay_config
