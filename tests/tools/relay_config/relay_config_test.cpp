// The relay controller configuration program without its window: the block shown as
// fields and built back from them, the flows' calls, pauses and messages, the calendar
// editor. The library is a recording stand-in; the dialog and the emulator are tested
// elsewhere.
#include "tools/relay_config/relay_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace relay_config {
namespace {

using std::chrono::milliseconds;

// A controller as the program's six calls see it.
struct FakeController {
  // Also the handle: every later call logs 3 because the program passes open's result on.
  int open_result = 3;
  // Return values of the other calls; a non-zero value makes that call fail, and for version and
  // get leaves the caller's buffer untouched.
  int version_result = 0;
  std::array<std::uint8_t, 8> version{1, 2, 3, 4, 5, 6, 7, 8};
  int block_result = 0;
  Block block{};
  int set_result = 0;
  int reboot_result = 0;
  std::vector<std::string> calls;  // in order, pauses included
  std::vector<Block> written;

  // Builds a RelayConfig whose library and pause hook log into calls; the lambdas capture this, so
  // the controller must outlive the program.
  RelayConfig program() {
    Library library{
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
          // Copies kBlockSize bytes, the full block the set call sends.
          std::copy(in, in + kBlockSize, b.begin());
          written.push_back(b);
          return set_result;
        },
        [this](int handle) {
          calls.push_back("reboot " + std::to_string(handle));
          return reboot_result;
        },
        [this](int handle) {
          calls.push_back("close " + std::to_string(handle));
          return 0;
        }};
    // Pauses go into the same log as the calls, so their place between calls is checked too.
    return RelayConfig(library, [this](milliseconds pause) {
      calls.push_back("pause " + std::to_string(pause.count()));
    });
  }
};

// Every byte 0xAB except a MAC of six 0xFF bytes; the Read case shows that such a block yields the
// default fields.
Block unconfigured_block() {
  Block b{};
  b.fill(0xAB);
  std::fill_n(b.begin() + 1, 6, 0xFF);
  return b;
}

// A configured model-114 controller with everything set to something recognisable.
Block configured_block() {
  // Bytes 31 to 36 below: DHCP on, model 114, device ID 0x0102 = 258, event to server on and
  // calendar on.
  Block b{};
  const std::uint8_t head[] = {26,   0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E,  // magic, MAC
                               10,   0,    0,    7,                       // ip
                               255,  255,  0,    0,                       // mask
                               10,   0,    0,    1,                       // gateway
                               10,   0,    255,  255,                     // broadcast
                               0x13, 0x89,                                // port 5001
                               10,   0,    0,    100,                     // server
                               0x0B, 0xB9,                                // server port 3001
                               1,    114,  0x01, 0x02, 1,    1};          // dhcp .. calendar
  std::copy(std::begin(head), std::end(head), b.begin());
  // Calendar records hold their own offsets: record 2 starts with 28, record 3 with 42.
  for (int i = 0; i < 140; ++i) b[37 + i] = static_cast<std::uint8_t>(i);
  // From 177: toggles 1, inputs 0, relay boxes 1, 0, 1, 1, then mode and time bytes; byte 187,
  // relay 1's time, is 0 here.
  const std::uint8_t relays[] = {1, 0, 1, 0, 1, 1, 2, 5, 4, 30, 0, 0, 200};
  std::copy(std::begin(relays), std::end(relays), b.begin() + 177);
  return b;
}

TEST(RelayConfigRead, AnUnconfiguredControllerShowsTheDefaults) {
  FakeController controller;
  controller.block = unconfigured_block();
  RelayConfig program = controller.program();
  EXPECT_FALSE(program.read().message);

  // The flow pauses 500 ms after open, before asking for the version.
  EXPECT_EQ(controller.calls, (std::vector<std::string>{"open 1112 192.168.100.5 5000", "pause 500",
                                                        "version 3", "get 3", "close 3"}));
  const Form& f = program.form();
  EXPECT_EQ(f.version, "ver:01020304/5/6/0708");
  EXPECT_EQ(f.mac, "0:0:7:dc:0:0");
  EXPECT_EQ(f.ip_address, "192.168.100.2");
  EXPECT_EQ(f.net_mask, "255.255.255.0");
  EXPECT_EQ(f.gateway, "192.168.100.1");
  EXPECT_EQ(f.device_port, "5000");
  EXPECT_EQ(f.server_address, "192.168.100.100");
  EXPECT_EQ(f.server_port, "3000");
  EXPECT_TRUE(f.dhcp_no);
  EXPECT_FALSE(f.dhcp_yes);
  EXPECT_EQ(f.device_id, "0");
  EXPECT_EQ(f.type_of_device, "114");
  EXPECT_FALSE(f.calendar || f.toggles || f.inputs_as_toggle);
  EXPECT_EQ(f.relay_enabled, (std::array<bool, 4>{}));
  EXPECT_EQ(f.relay_mode_checked, (std::array<int, 4>{1, 1, 1, 1}));
  EXPECT_EQ(f.relay_time, (std::array<std::string, 4>{"0", "0", "0", "0"}));
  ASSERT_EQ(f.calendar_rows.size(), 10U);
  for (const CalendarRow& row : f.calendar_rows) {
    EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](const std::string& s) { return s == "0"; }));
  }
  EXPECT_TRUE(f.write_enabled);
  EXPECT_FALSE(f.calendar_buttons_enabled);
  EXPECT_FALSE(f.relay_controls_enabled);  // neither toggles service is on
  EXPECT_TRUE(f.toggle_boxes_enabled);

  // The defaults are stored by the next Write; bytes past the defaults stay 0.
  EXPECT_FALSE(program.write().message);
  ASSERT_EQ(controller.written.size(), 1U);
  const Block& w = controller.written[0];
  EXPECT_EQ(w[0], 26);
  // The default MAC goes out as bytes 0, 0, 7, 0xDC, 0, 0, the same bytes shown as "0:0:7:dc:0:0".
  EXPECT_EQ(std::vector<std::uint8_t>(w.begin() + 1, w.begin() + 7),
            (std::vector<std::uint8_t>{0, 0, 7, 0xDC, 0, 0}));
  // Default port 5000, high byte first: 0x13 * 256 + 0x88 = 5000.
  EXPECT_EQ(w[23], 0x13);
  EXPECT_EQ(w[24], 0x88);
  EXPECT_EQ(w[32], 114);
  EXPECT_TRUE(std::all_of(w.begin() + 191, w.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(RelayConfigRead, FailuresOfTheCallsLeaveTheFormAsTheProgramSays) {
  {
    FakeController controller;
    controller.open_result = -6;
    RelayConfig program = controller.program();
    const Outcome outcome = program.read();
    ASSERT_TRUE(outcome.message);
    EXPECT_EQ(outcome.message->text, "No Connect");
    EXPECT_EQ(outcome.message->caption, "tarvex112");
    EXPECT_EQ(controller.calls.size(), 1U);  // no close of a handle never opened
    EXPECT_FALSE(program.form().write_enabled);
  }
  {
    FakeController controller;
    // Failed version and get calls raise no message and still close the handle.
    controller.version_result = -1;
    controller.block_result = -1;
    RelayConfig program = controller.program();
    EXPECT_FALSE(program.read().message);
    // A failed version call shows 17 spaces.
    EXPECT_EQ(program.form().version, std::string(17, ' '));
    EXPECT_EQ(controller.calls.back(), "close 3");
    EXPECT_TRUE(program.form().mac.empty());
    // Nothing was filled, so the form has no rows and Write stays off.
    EXPECT_TRUE(program.form().calendar_rows.empty());
    EXPECT_FALSE(program.form().write_enabled);
  }
}

TEST(RelayConfigWrite, TheBlockCarriesTheFieldsAndNothingElse) {
  FakeController controller;
  controller.block = configured_block();
  RelayConfig program = controller.program();
  program.read();
  EXPECT_EQ(program.form().mac, "0:1a:2b:3c:4d:5e");
  EXPECT_EQ(program.form().device_id, "258");
  EXPECT_TRUE(program.form().calendar_buttons_enabled);

  // Calendar and toggles both on: the program refuses before opening anything.
  controller.calls.clear();
  Outcome refused = program.write();
  ASSERT_TRUE(refused.message);
  EXPECT_EQ(refused.message->text, "The toggles service is not compatible with calendar");
  EXPECT_TRUE(controller.calls.empty());

  // Clears both toggle boxes so the Write passes the calendar check.
  program.click_toggles(false, false);
  Form& f = program.form();
  f.mac = "00:0A:ff:1";  // three groups missing: they stay 0 in the new block
  f.relay_time[0] = "300";
  // Row 2's day type goes out as the number 7 at byte 37 + 2 * 14 = 65.
  f.calendar_rows[2][0] = "07";
  EXPECT_FALSE(program.write().message);
  // A Write opens, sends, pauses 500 ms and closes, with no version or get call.
  EXPECT_EQ(controller.calls, (std::vector<std::string>{"open 1112 192.168.100.5 5000", "set 3",
                                                        "pause 500", "close 3"}));
  ASSERT_EQ(controller.written.size(), 1U);
  Block expected = configured_block();
  const std::uint8_t mac[] = {0x00, 0x0A, 0xFF, 0x01, 0, 0};
  std::copy(std::begin(mac), std::end(mac), expected.begin() + 1);
  std::fill_n(expected.begin() + 19, 4, 0);  // broadcast not kept
  expected[35] = 0;                          // event to server always off
  expected[37 + 28] = 7;
  expected[177] = 0;
  expected[178] = 0;
  expected[187] = 44;  // 300, low byte
  EXPECT_EQ(controller.written[0], expected);
  // After a Write, Write and the calendar buttons stay disabled until the next Read.
  EXPECT_FALSE(program.form().write_enabled);
  EXPECT_FALSE(program.form().calendar_buttons_enabled);
}

TEST(RelayConfigWrite, AModelWithoutTheToggleServiceStoresItOff) {
  FakeController controller;
  controller.block = configured_block();
  // Model 112 does not offer toggles, so its toggle boxes are disabled after the Read.
  controller.block[32] = 112;
  controller.block[36] = 0;  // calendar off, so the toggles check does not stop the Write
  RelayConfig program = controller.program();
  program.read();
  EXPECT_FALSE(program.form().toggle_boxes_enabled);
  EXPECT_FALSE(program.form().relay_controls_enabled);
  EXPECT_TRUE(program.form().toggles);  // the box keeps its check
  EXPECT_FALSE(program.write().message);
  // Though the box stays checked, a 112 gets 0 in both toggles bytes.
  EXPECT_EQ(controller.written.at(0)[177], 0);
  EXPECT_EQ(controller.written.at(0)[178], 0);
}

TEST(RelayConfigWrite, UnknownModesAreKeptAndUndefinedChoicesRefused) {
  FakeController controller;
  // A program never read has neither a DHCP nor a calendar choice; Write names the first undefined
  // one and opens nothing.
  RelayConfig fresh = controller.program();
  // Called twice: a refused Write changes nothing, so the second call gives the same message.
  ASSERT_TRUE(fresh.write().message);
  EXPECT_EQ(fresh.write().message->text, "No define DHCP service");
  fresh.click_dhcp(true);
  EXPECT_EQ(fresh.write().message->text, "No define calendar service");
  EXPECT_TRUE(controller.calls.empty());

  controller.block = configured_block();
  // Relay 1's mode byte 7 matches no radio button.
  controller.block[183] = 7;
  // Calendar off, so the toggles-with-calendar check does not refuse the Write.
  controller.block[36] = 0;
  RelayConfig program = controller.program();
  program.read();
  EXPECT_EQ(program.form().relay_mode_checked[0], 1);  // the group keeps its check
  program.write();
  // The unknown mode goes back unchanged, since the relay 1 group was never clicked.
  EXPECT_EQ(controller.written.at(0)[183], 7);
}

TEST(RelayConfigWrite, AFailedSendIsReportedAndTheWriteCanBeRepeated) {
  FakeController controller;
  controller.block = configured_block();
  controller.block[36] = 0;
  controller.set_result = -2;
  RelayConfig program = controller.program();
  program.read();
  const Outcome outcome = program.write();
  ASSERT_TRUE(outcome.message);
  // The message carries the set call's result.
  EXPECT_EQ(outcome.message->text, "The configuration was not written (error -2)");
  // Write stays enabled, so the user can try again.
  EXPECT_TRUE(program.form().write_enabled);
}

TEST(RelayConfigReboot, OpensRebootsClosesAndReportsAFailure) {
  FakeController controller;
  RelayConfig program = controller.program();
  // Reboot neither pauses nor reads: it opens, reboots and closes.
  EXPECT_FALSE(program.reboot().message);
  EXPECT_EQ(controller.calls,
            (std::vector<std::string>{"open 1112 192.168.100.5 5000", "reboot 3", "close 3"}));
  controller.reboot_result = -2;
  EXPECT_EQ(program.reboot().message->text, "The controller was not rebooted (error -2)");
  controller.open_result = -5;
  // A failed open gives the same No Connect as for Read.
  EXPECT_EQ(program.reboot().message->text, "No Connect");
}

TEST(CalendarEditor, SelectionChecksComeFirst) {
  FakeController controller;
  controller.block = configured_block();
  RelayConfig program = controller.program();
  // Both steps refuse before any Read, when no row can be picked.
  for (auto step : {&RelayConfig::update_row, &RelayConfig::clear_row}) {
    const Outcome outcome = (program.*step)();
    ASSERT_TRUE(outcome.message);
    EXPECT_EQ(outcome.message->text, "The user isn't selected");
    EXPECT_EQ(outcome.message->caption, "Modify");
  }
  program.read();
  // -1 leaves no row picked.
  program.pick_row(-1);
  EXPECT_EQ(program.update_row().message->text, "The user isn't selected");
  program.pick_row(4);
  // Picking copies the row into the edit fields.
  EXPECT_EQ(program.form().calendar_edit, program.form().calendar_rows[4]);
}

TEST(CalendarEditor, ChecksTheFieldsInOrderAndFocusesTheFirstThatFails) {
  // Every field in range: the baseline each case changes one field of.
  const CalendarRow valid{"8", "2", "23", "59", "59", "0",  "0",
                          "0", "0", "0",  "13", "31", "12", "-5"};
  const struct {
    int field;  // index in the edit row; -1: the model field
    const char* text;
    const char* model;
    const char* message;  // nullptr: passes
    // Control id that must get focus after a failure.
    int focus;
  } cases[] = {
      {0, "13", "114", nullptr, 0},
      {0, "0", "114", "The type of calender isn't correct", 1078},
      {0, "14", "114", "The type of calender isn't correct", 1078},
      {0, "", "114", "The type of calender isn't correct", 1078},  // empty reads as 0
      {-1, "", "115", "The type of device isn't correct", 1167},
      {1, "3", "112", "The number of relay isn't correct", 1079},
      {1, "3", "123", nullptr, 0},
      {1, "4", "114", nullptr, 0},
      {1, "0", "114", "The number of relay isn't correct", 1079},
      {2, "", "114", nullptr, 0},  // an empty hour is hour 0
      {2, "24", "114", "The time (hour) of calender isn't correct", 1080},
      {4, "60", "114", "The time (second) of calender isn't correct", 1082},
      {6, "60", "114", "The time (minute) of calender isn't correct", 1084},
      {8, "0", "114", nullptr, 0},
      {9, "13", "114", "The date (month) of calender isn't correct", 1087},
      {10, "2013", "114", "The date (year) of calender isn't correct", 1088},
      {10, "300", "114", nullptr, 0},
      {11, "32", "114", "The date (day) of calender isn't correct", 1089},
      {13, "1000", "114", "The date (year) of calender isn't correct", 1091},
  };
  // Each case reads a fresh block, picks row 1 and puts the whole valid row in the edit fields,
  // then changes one field.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("field ") + std::to_string(c.field) + " = '" + c.text + "'");
    FakeController controller;
    controller.block = configured_block();
    controller.block[32] = 114;
    RelayConfig program = controller.program();
    program.read();
    program.pick_row(1);
    // The model check uses the edited type-of-device text: "115" fails, and relay 3 passes for 123
    // but fails for 112.
    program.form().type_of_device = c.model;
    program.form().calendar_edit = valid;
    if (c.field >= 0) program.form().calendar_edit[c.field] = c.text;
    const Outcome outcome = program.update_row();
    // Passing copies the edit row into the list; failing leaves the list row unlike the edit row.
    if (c.message == nullptr) {
      EXPECT_FALSE(outcome.message);
      EXPECT_EQ(program.form().calendar_rows[1], program.form().calendar_edit);
    } else {
      ASSERT_TRUE(outcome.message);
      EXPECT_EQ(outcome.message->text, c.message);
      EXPECT_EQ(outcome.focus_control, c.focus);
      EXPECT_NE(program.form().calendar_rows[1], program.form().calendar_edit);
    }
  }
}

TEST(CalendarEditor, ClearZeroesTheRowAndAPickOutlivesARead) {
  FakeController controller;
  controller.block = configured_block();
  controller.block[36] = 0;
  controller.block[177] = 0;
  controller.block[178] = 0;
  RelayConfig program = controller.program();
  program.read();
  program.pick_row(3);
  // Kept to show that Clear touches only the list row, not the edit fields.
  const CalendarRow edit = program.form().calendar_edit;
  EXPECT_FALSE(program.clear_row().message);
  CalendarRow zeros;
  zeros.fill("0");
  EXPECT_EQ(program.form().calendar_rows[3], zeros);
  EXPECT_EQ(program.form().calendar_edit, edit);

  program.read();  // refills the list; row 3 stays picked
  EXPECT_FALSE(program.clear_row().message);
  // DHCP and calendar choices must both be defined; the toggles bytes were zeroed, so calendar on
  // does not block the Write.
  program.click_dhcp(false);
  program.click_calendar(true);
  EXPECT_TRUE(program.form().calendar_buttons_enabled);
  program.write();
  const Block& w = controller.written.at(0);
  // Record 3, bytes 37 + 42 to 37 + 55, goes out as zeros.
  EXPECT_TRUE(
      std::all_of(w.begin() + 37 + 42, w.begin() + 37 + 56, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(w[36], 1);
}

}  // namespace
}  // namespace relay_config
