/*
 * Holds the relay controller program's state behind its dialog. read() opens the controller
 * through the Library calls, fetches the version and the 512-byte block, and puts defaults into an
 * unconfigured block. It then spreads the block over form_ and the *_choice_ members. write()
 * refuses while a required choice is unset, then rebuilds a block from form_ and those members and
 * sends it. The click methods keep choices and form in step between the two, and the calendar
 * editor moves one of ten rows between the list and calendar_edit.
 */
#include "tools/relay_config/relay_config.h"

#include <algorithm>
#include <thread>

#include "tamr11xc.h"
#include "tools/common/field_text.h"
#include "tools/common/network_fields.h"

namespace relay_config {
namespace {

using field_text::read_integer;

// Where the controller keeps its settings in the block (numbers big-endian).
namespace at {
constexpr std::size_t kMagic = 0;
constexpr std::size_t kMac = network_fields::kMacOffset;
constexpr std::size_t kDhcp = 31;
constexpr std::size_t kTypeOfDevice = 32;
constexpr std::size_t kEventToServer = 35;
constexpr std::size_t kCalendarEnabled = 36;
constexpr std::size_t kCalendar = 37;
// Ten records of 14 bytes from byte 37 end at byte 176, so the calendar ends right where kToggles
// begins.
constexpr std::size_t kCalendarRecord = 14;
constexpr std::size_t kToggles = 177;
constexpr std::size_t kInputsAsToggle = 178;
// Each relay setting takes four consecutive bytes, one per relay: enabled 179..182, mode 183..186,
// time 187..190.
constexpr std::size_t kRelayEnabled = 179;
constexpr std::size_t kRelayMode = 183;
constexpr std::size_t kRelayTime = 187;
constexpr std::size_t kLastDefault = 292;  // the defaults cover bytes 1..292
}  // namespace at

constexpr std::uint8_t kMagicValue = 26;
constexpr std::uint8_t kUnconfiguredMacByte = 0xFF;
constexpr std::size_t kMacBytes = network_fields::kMacBytes;

// Sixteen-bit numbers: block offset and field.
struct NumberField {
  std::size_t offset;
  std::string Form::*text;
};
// Each is a big-endian sixteen-bit number in two bytes: ports at 23..24 and 29..30, device ID at
// 33..34.
constexpr NumberField kNumberFields[] = {
    {23, &Form::device_port}, {29, &Form::server_port}, {33, &Form::device_id}};

// Bytes 1..36 of an unconfigured controller's block as the program shows them:
// MAC 0:0:7:dc:0:0, 192.168.100.2, mask 255.255.255.0, gateway 192.168.100.1,
// broadcast 192.168.100.255, port 5000, server 192.168.100.100 port 3000, no DHCP,
// model 114, device ID 0, no event, no calendar.
constexpr std::uint8_t kDefaultSettings[] = {
    0x00, 0x00, 0x07, 0xDC, 0x00, 0x00,  // macAddress
    192,  168,  100,  2,                 // ipAddress
    255,  255,  255,  0,                 // netMask
    192,  168,  100,  1,                 // gateway
    192,  168,  100,  255,               // broadcastAddress
    0x13, 0x88,                          // port 5000
    192,  168,  100,  100,               // serverAddress
    0x0B, 0xB8,                          // serverPort 3000
    0,                                   // dhcp
    114,                                 // typeOfDevice
    0,    0,                             // deviceId
    0,                                   // eventToServer
    0,                                   // calendarEnabled
};
// The defaults must cover bytes 1..36 exactly, 37 - 1 = 36 entries, so adding or dropping one
// stops the build.
static_assert(sizeof kDefaultSettings == at::kCalendar - at::kMac);
constexpr std::uint8_t kDefaultRelayMode = 1;

// The calendar editor's checks, in the order they are made.
struct CalendarCheck {
  int control;  // the field checked
  int low;
  int high;
  const char* message;
};
// The lowest int, so the year checks have only an upper bound: any year up to 999, negatives
// included, passes.
constexpr int kNoBound = -2147483647 - 1;
constexpr const char* kBadHour = "The time (hour) of calender isn't correct";
constexpr const char* kBadMinute = "The time (minute) of calender isn't correct";
constexpr const char* kBadSecond = "The time (second) of calender isn't correct";
constexpr const char* kBadDay = "The date (day) of calender isn't correct";
constexpr const char* kBadMonth = "The date (month) of calender isn't correct";
constexpr const char* kBadYear = "The date (year) of calender isn't correct";
constexpr const char* kBadRelay = "The number of relay isn't correct";
// update_row replaces this row's upper bound with the model's relay count.
constexpr int kRelayField = 1079;
// The relay check's bounds depend on the model; its row stands between the model's and
// the hours'.
constexpr CalendarCheck kCalendarChecks[] = {
    {1078, 1, 13, "The type of calender isn't correct"},
    {kTypeOfDeviceField, 0, 0, "The type of device isn't correct"},  // a known model
    {kRelayField, 1, 0, kBadRelay},                                  // 1 .. the model's relays
    {1080, 0, 23, kBadHour},
    {1081, 0, 59, kBadMinute},
    {1082, 0, 59, kBadSecond},
    {1083, 0, 23, kBadHour},
    {1084, 0, 59, kBadMinute},
    {1085, 0, 59, kBadSecond},
    {1086, 0, 31, kBadDay},
    {1087, 0, 12, kBadMonth},
    {1088, kNoBound, 999, kBadYear},
    {1089, 0, 31, kBadDay},
    {1090, 0, 12, kBadMonth},
    {1091, kNoBound, 999, kBadYear},
};

// The models the program knows and their relay counts.
struct ModelRelays {
  int model;
  int relays;
};
constexpr ModelRelays kModels[] = {{112, 2}, {123, 3}, {114, 4}};

std::optional<int> relays_of(int model) {
  for (const ModelRelays& m : kModels) {
    if (m.model == model) return m.relays;
  }
  return std::nullopt;
}

constexpr const char* kNoConnect = "No Connect";
constexpr const char* kUserNotSelected = "The user isn't selected";
constexpr const char* kSelectByMouse = "Please, select line by mouse";
constexpr int kVersionBytes = 8;

Message program_message(std::string text) { return {std::move(text), kProgramTitle}; }

// Keeps the low eight bits: -1 stores 255 and 300 stores 44.
std::uint8_t low_byte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

// Binds each call to the tamr11xc function of the same role, in Library's member order.
Library Library::exports() {
  return {tamrOpenDevice, tamrGetVersion, tamrGetParamX,
          tamrSetParamX,  tamrReboot,     tamrCloseDevice};
}

bool is_unconfigured(const Block& block) {
  // Only the six MAC bytes 1..6 decide; the rest of the block may hold anything.
  return std::all_of(block.begin() + at::kMac, block.begin() + at::kMac + kMacBytes,
                     [](std::uint8_t b) { return b == kUnconfiguredMacByte; });
}

void put_defaults(Block& block) {
  // The defaults land on bytes 1..36; byte 0 keeps what the controller sent.
  std::copy(std::begin(kDefaultSettings), std::end(kDefaultSettings), block.begin() + at::kMac);
  // Zeros bytes 37..292, hence the + 1 for the end iterator; the relay modes are then set to 1
  // over those zeros, so these two steps must stay in this order.
  std::fill(block.begin() + at::kCalendar, block.begin() + at::kLastDefault + 1, 0);
  std::fill_n(block.begin() + at::kRelayMode, kRelays, kDefaultRelayMode);
}

RelayConfig::RelayConfig(Library library, std::function<void(std::chrono::milliseconds)> sleep)
    : library_(std::move(library)), sleep_(std::move(sleep)) {
  // An empty sleep function falls back to a real sleep; tests can pass one that records the pauses
  // instead.
  if (!sleep_) sleep_ = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  // Each mode group starts with value 1 checked, matching relay_mode_'s initial {1, 1, 1, 1}.
  form_.relay_mode_checked.fill(kDefaultRelayMode);
}

bool RelayConfig::open_controller(Outcome& outcome) {
  // The port text goes through read_integer, so "5000x" opens port 5000 and a text with no digits
  // opens port 0.
  device_handle_ = library_.open(kDeviceType, form_.host.c_str(), read_integer(form_.port));
  if (device_handle_ >= 0) return true;
  // Any negative handle is stored as -1, the same value close_controller leaves behind.
  device_handle_ = -1;
  outcome.message = program_message(kNoConnect);
  return false;
}

void RelayConfig::close_controller() {
  library_.close(device_handle_);
  device_handle_ = -1;
}

Outcome RelayConfig::read() {
  Outcome outcome;
  if (!open_controller(outcome)) return outcome;
  sleep_(kPauseAfterOpenInRead);

  std::array<std::uint8_t, kVersionBytes> version{};
  // A failed version call shows 17 blanks instead of a version text.
  form_.version = library_.get_version(device_handle_, version.data()) == 0
                      ? field_text::version_text(version)
                      : std::string(field_text::kUnknownVersionWidth, ' ');

  Block block{};
  // A failed block fetch closes the controller and returns with no message, leaving form_,
  // working_ and write_enabled as they were.
  if (library_.get_block(device_handle_, block.data()) != 0) {
    close_controller();
    return outcome;
  }
  // Defaults go in before working_ is set, so working_copy() holds the same bytes the form shows.
  if (is_unconfigured(block)) put_defaults(block);
  working_ = block;
  fill_form(block);
  close_controller();
  form_.write_enabled = true;
  return outcome;
}

void RelayConfig::fill_form(const Block& block) {
  network_fields::show(block, form_);
  for (const NumberField& f : kNumberFields) {
    form_.*f.text = std::to_string(field_text::read_be16(block, f.offset));
  }
  form_.type_of_device = std::to_string(block[at::kTypeOfDevice]);
  // Any byte other than 1 reads as "No", so after a Read dhcp_choice_ is 0 or 1 and write()'s
  // first check passes.
  dhcp_choice_ = block[at::kDhcp] == 1 ? 1 : 0;
  form_.dhcp_yes = dhcp_choice_ == 1;
  form_.dhcp_no = !form_.dhcp_yes;
  // The block's event byte is not read: the choice becomes 0 and the box stays cleared.
  event_choice_ = 0;
  form_.event_to_server = false;
  calendar_choice_ = block[at::kCalendarEnabled] == 1 ? 1 : 0;
  form_.calendar = calendar_choice_ == 1;

  // assign drops any earlier rows, so after a Read the list holds exactly ten.
  form_.calendar_rows.assign(kCalendarRows, {});
  for (int row = 0; row < kCalendarRows; ++row) {
    const std::size_t record = at::kCalendar + at::kCalendarRecord * static_cast<std::size_t>(row);
    for (int column = 0; column < kCalendarColumns; ++column) {
      form_.calendar_rows[row][column] = std::to_string(block[record + column]);
    }
  }

  toggles_choice_ = block[at::kToggles];
  inputs_as_toggle_choice_ = block[at::kInputsAsToggle];
  form_.toggles = toggles_choice_ != 0;
  form_.inputs_as_toggle = inputs_as_toggle_choice_ != 0;
  for (int relay = 0; relay < kRelays; ++relay) {
    relay_enabled_[relay] = block[at::kRelayEnabled + relay];
    form_.relay_enabled[relay] = relay_enabled_[relay] != 0;
    relay_mode_[relay] = block[at::kRelayMode + relay];
    form_.relay_time[relay] = std::to_string(block[at::kRelayTime + relay]);
    // A mode the program does not know leaves the group's check as it was.
    const bool known =
        std::any_of(std::begin(kRelayModes), std::end(kRelayModes),
                    [&](const RelayMode& m) { return m.value == relay_mode_[relay]; });
    if (known) form_.relay_mode_checked[relay] = relay_mode_[relay];
  }

  // For a model other than 114 the choices are zeroed while the toggle boxes still show the
  // block's flags; build_block then writes 0 for both.
  const bool full_toggles = read_integer(form_.type_of_device) == kFullToggleModel;
  form_.toggle_boxes_enabled = full_toggles;
  if (!full_toggles) {
    toggles_choice_ = 0;
    inputs_as_toggle_choice_ = 0;
  }
  set_relay_controls_from_choices();
  form_.calendar_buttons_enabled = calendar_choice_ != 0;
}

void RelayConfig::set_relay_controls_from_choices() {
  // Relay enables, times and mode radios are usable only while at least one toggle service is
  // chosen.
  form_.relay_controls_enabled = toggles_choice_ != 0 || inputs_as_toggle_choice_ != 0;
}

Outcome RelayConfig::write() {
  Outcome outcome;
  event_choice_ = 0;
  // Before the first Read these choices are still -1, so Write stops here with a message and never
  // opens the controller.
  if (dhcp_choice_ == -1) {
    outcome.message = program_message("No define DHCP service");
    return outcome;
  }
  if (calendar_choice_ == -1) {
    outcome.message = program_message("No define calendar service");
    return outcome;
  }
  // The calendar and either toggle service exclude each other; this is checked before any library
  // call.
  if (calendar_choice_ != 0 && (toggles_choice_ != 0 || inputs_as_toggle_choice_ != 0)) {
    outcome.message = program_message("The toggles service is not compatible with calendar");
    return outcome;
  }
  if (!open_controller(outcome)) return outcome;
  const Block block = build_block();
  const int result = library_.set_block(device_handle_, block.data());
  // The pause follows set_block whatever it returned.
  sleep_(kPauseAfterWrite);
  close_controller();
  if (result != 0) {
    // The block never left: keep the form and the Write button so the installer can try
    // again, and say so rather than pretend it was stored.
    outcome.message =
        program_message("The configuration was not written (error " + std::to_string(result) + ")");
    return outcome;
  }
  // After a stored write, Write and the calendar buttons stay disabled until the next Read sets
  // them again.
  form_.write_enabled = false;
  form_.calendar_buttons_enabled = false;
  return outcome;
}

Block RelayConfig::build_block() {
  // Starts from zeros, not from working_, so any byte that no step below sets is sent as 0.
  Block block{};
  network_fields::store(form_, block);
  for (const NumberField& f : kNumberFields) {
    field_text::write_be16(block, f.offset, read_integer(form_.*f.text));
  }
  block[at::kDhcp] = low_byte(dhcp_choice_);
  block[at::kTypeOfDevice] = low_byte(read_integer(form_.type_of_device));
  block[at::kEventToServer] = low_byte(event_choice_);
  block[at::kCalendarEnabled] = low_byte(calendar_choice_);

  // Both bounds hold for a form that has no rows yet: with an empty list no calendar byte is set.
  for (std::size_t row = 0; row < form_.calendar_rows.size() && row < kCalendarRows; ++row) {
    const std::size_t record = at::kCalendar + at::kCalendarRecord * row;
    for (int column = 0; column < kCalendarColumns; ++column) {
      block[record + column] = low_byte(read_integer(form_.calendar_rows[row][column]));
    }
  }

  // This changes the members themselves, so both stay 0 for later Writes until a toggle click sets
  // them again.
  if (read_integer(form_.type_of_device) != kFullToggleModel) {
    toggles_choice_ = 0;
    inputs_as_toggle_choice_ = 0;
  }
  block[at::kToggles] = low_byte(toggles_choice_);
  block[at::kInputsAsToggle] = low_byte(inputs_as_toggle_choice_);
  for (int relay = 0; relay < kRelays; ++relay) {
    block[at::kRelayEnabled + relay] = low_byte(relay_enabled_[relay]);
    block[at::kRelayMode + relay] = low_byte(relay_mode_[relay]);
    block[at::kRelayTime + relay] = low_byte(read_integer(form_.relay_time[relay]));
  }
  block[at::kMagic] = kMagicValue;
  return block;
}

Outcome RelayConfig::reboot() {
  Outcome outcome;
  if (!open_controller(outcome)) return outcome;
  const int result = library_.reboot(device_handle_);
  close_controller();
  // The controller is closed whichever way the reboot went; only a nonzero result brings a message
  // with its code.
  if (result != 0) {
    outcome.message =
        program_message("The controller was not rebooted (error " + std::to_string(result) + ")");
  }
  return outcome;
}

void RelayConfig::click_dhcp(bool yes) {
  dhcp_choice_ = yes ? 1 : 0;
  form_.dhcp_yes = yes;
  form_.dhcp_no = !yes;
}

void RelayConfig::click_event_to_server() { event_choice_ = 0; }

void RelayConfig::click_calendar(bool checked) {
  calendar_choice_ = checked ? 1 : 0;
  form_.calendar = checked;
  form_.calendar_buttons_enabled = checked;
}

void RelayConfig::click_toggles(bool toggles, bool inputs_as_toggle) {
  toggles_choice_ = toggles ? 1 : 0;
  inputs_as_toggle_choice_ = inputs_as_toggle ? 1 : 0;
  form_.toggles = toggles;
  form_.inputs_as_toggle = inputs_as_toggle;
  set_relay_controls_from_choices();
}

void RelayConfig::click_relay_enabled(int relay, bool checked) {
  // at() throws std::out_of_range for a relay outside 0..3 before anything changes.
  relay_enabled_.at(relay) = checked ? 1 : 0;
  form_.relay_enabled.at(relay) = checked;
}

void RelayConfig::click_relay_mode(int relay, int mode) {
  // The mode is stored as given, without being checked against kRelayModes.
  relay_mode_.at(relay) = mode;
  form_.relay_mode_checked.at(relay) = mode;
}

void RelayConfig::pick_row(int row) {
  // A row outside the list, including -1, clears the selection but leaves row_picked_ as it was.
  selected_row_ = row < 0 || row >= static_cast<int>(form_.calendar_rows.size()) ? -1 : row;
  if (selected_row_ == -1) return;
  row_picked_ = 1;
  // The edit row is a copy, so edits stay out of the list until update_row accepts them.
  form_.calendar_edit = form_.calendar_rows[selected_row_];
}

namespace {

std::optional<Message> selection_problem(int selected_row, int row_picked) {
  // No selection is reported ahead of a row that was never picked.
  if (selected_row == -1) return Message{kUserNotSelected, kCalendarCaption};
  if (row_picked == 0) return Message{kSelectByMouse, kCalendarCaption};
  return std::nullopt;
}

}  // namespace

Outcome RelayConfig::update_row() {
  Outcome outcome;
  outcome.message = selection_problem(selected_row_, row_picked_);
  if (outcome.message) return outcome;

  const int model = read_integer(form_.type_of_device);
  // Checks stop at the first failure, whose message and control go back to the dialog; the row is
  // then left unchanged.
  for (const CalendarCheck& check : kCalendarChecks) {
    bool passes = false;
    // The type-of-device row checks the form's model text, not the edit row: it passes only for
    // 112, 123 and 114.
    if (check.control == kTypeOfDeviceField) {
      passes = relays_of(model).has_value();
    } else {
      // control - 1078 gives the column: 1078 is column 0 and 1091 column 13.
      const int value = read_integer(form_.calendar_edit[check.control - kFirstCalendarField]);
      // For the relay row the upper bound is the model's relay count, so model 123 allows relays
      // 1..3.
      const int high = check.control == kRelayField ? relays_of(model).value_or(0) : check.high;
      passes = value >= check.low && value <= high;
    }
    if (!passes) {
      outcome.message = Message{check.message, kCalendarCaption};
      outcome.focus_control = check.control;
      return outcome;
    }
  }
  form_.calendar_rows[selected_row_] = form_.calendar_edit;
  return outcome;
}

Outcome RelayConfig::clear_row() {
  Outcome outcome;
  outcome.message = selection_problem(selected_row_, row_picked_);
  if (outcome.message) return outcome;
  // Only the list changes; the block gets these zeros on the next Write.
  form_.calendar_rows[selected_row_].fill("0");
  return outcome;
}

}  // namespace relay_config
