// The terminal library against the emulated terminal: every link operation of vornc on
// every model that has it, with what changed on the terminal checked on the emulator.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/emulators/terminal/terminal_fixture.h"
#include "tests/support/loopback.h"

namespace {

using emulator::terminal::kLed16;
using emulator::terminal::kLed32;
using emulator::terminal::kYellow;
using emulator::terminal::ParamBlock;
using terminal_test::kModels;
using terminal_test::TerminalRig;
using terminal_test::TerminalState;

bool is_one_of(int model, std::initializer_list<int> models) {
  return std::find(models.begin(), models.end(), model) != models.end();
}

constexpr std::initializer_list<int> kNetworkModels = {120, 121, 122, 131};

// The version and the block come back as the terminal holds them; a written block is kept
// and read back, on every model in its own framing.
TEST(LinkEveryModel, VersionAndBlockReadWriteReadBack) {
  terminal_test::on_each_model(kModels, [](TerminalRig& rig) {
    const auto held = rig.state([](TerminalState& s) { return s.link; });

    std::array<unsigned char, 8> version{};
    ASSERT_EQ(vornGetVersion(rig.handle(), version.data()), 0);
    EXPECT_TRUE(std::equal(version.begin(), version.end(), held.version.begin()));

    ParamBlock block{};
    ASSERT_EQ(vornGetParam(rig.handle(), block.data()), 0);
    EXPECT_EQ(block, held.params);

    ParamBlock written = block;
    for (std::size_t i = 61; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i);
    written[46] = 77;
    ASSERT_EQ(vornSetParam(rig.handle(), written.data()), 0);
    EXPECT_TRUE(rig.eventually([&](TerminalState& s) { return s.link.params == written; }));

    ParamBlock again{};
    ASSERT_EQ(vornGetParam(rig.handle(), again.data()), 0);
    EXPECT_EQ(again, written);
  });
}

// The raw-image flag the library reads at open is byte 40 of the terminal's block.
TEST(LinkOpen, ReadsTheBlockAndLightsTheYellowLed) {
  for (int model : {121, 321}) {
    SCOPED_TRACE(model);
    TerminalRig rig(model, {.open = true, .yellow_led = true});
    EXPECT_TRUE(rig.eventually([](TerminalState& s) { return (s.link.leds & kYellow) != 0; }));
    const auto taken = rig.commands();
    EXPECT_EQ(std::count(taken.begin(), taken.end(), "GetParam"), model == 321 ? 0 : 1);
    rig.close();
    EXPECT_TRUE(rig.eventually([](TerminalState& s) { return (s.link.leds & kYellow) == 0; }));
  }
}

// A reboot drops the connection and refuses new ones for a moment; models without a
// reboot command keep running.
TEST(LinkEveryModel, RebootDropsTheConnectionAndComesBack) {
  terminal_test::on_each_model(kModels, [](TerminalRig& rig) {
    const int model = rig.model();
    rig.state([](TerminalState& s) { return s.link.leds = kLed16; });
    rig.clear_commands();
    ASSERT_EQ(vornReboot(rig.handle()), 0);
    const bool reboots = is_one_of(model, {120, 121, 122, 131, 321});
    if (!reboots) {
      EXPECT_TRUE(rig.commands().empty());
      std::array<unsigned char, 8> version{};
      EXPECT_EQ(vornGetVersion(rig.handle(), version.data()), 0);
      EXPECT_EQ(rig.state([](TerminalState& s) { return s.link.reboots; }), 0);
      return;
    }
    EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.reboots == 1; }));
    EXPECT_EQ(rig.state([](TerminalState& s) { return s.link.leds; }), 0) << "LEDs go dark";
    rig.close();
    // Connections are refused for a moment, then taken again.
    bool reopened = false;
    for (int attempt = 0; attempt < 100 && !reopened; ++attempt) {
      const int handle = vornOpenDevice(model, "127.0.0.1", rig.port());
      reopened = handle >= 0;
      if (reopened)
        vornCloseDevice(handle);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(reopened);
  });
}

// The network settings are edited in the slot's copy of the block and reach the terminal
// with the write; on the other models the operations touch nothing and send nothing.
TEST(LinkEveryModel, NetworkSettingsReachTheBlockWithTheWrite) {
  terminal_test::on_each_model(kModels, [](TerminalRig& rig) {
    const int model = rig.model();
    rig.clear_commands();
    ASSERT_EQ(vornReadConfiguration(rig.handle()), 0);
    ASSERT_EQ(vornSetIPaddress(rig.handle(), "10.0.0.7"), 0);
    ASSERT_EQ(vornSetIPGetway(rig.handle(), "10.0.0.1"), 0);
    ASSERT_EQ(vornSetMask(rig.handle(), "255.255.0.0"), 0);
    ASSERT_EQ(vornSetIPServerAddress(rig.handle(), "10.0.0.9"), 0);
    ASSERT_EQ(vornSetPort(rig.handle(), 5001), 0);
    ASSERT_EQ(vornSetPortServer(rig.handle(), 3001), 0);
    char text[16] = "untouched";
    std::uint16_t port = 1;
    if (is_one_of(model, kNetworkModels)) {
      const struct {
        std::int32_t (*get)(std::int32_t, char*);
        const char* want;
      } addresses[] = {{vornGetIPGetway, "10.0.0.1"},
                       {vornGetMask, "255.255.0.0"},
                       {vornGetIPServerAddress, "10.0.0.9"}};
      for (const auto& a : addresses) {
        ASSERT_EQ(a.get(rig.handle(), text), 0);
        EXPECT_STREQ(text, a.want);
      }
      ASSERT_EQ(vornGetPortServer(rig.handle(), &port), 0);
      EXPECT_EQ(port, 3001);
    }
    ASSERT_EQ(vornGetIPaddress(rig.handle(), text), 0);
    ASSERT_EQ(vornGetPort(rig.handle(), &port), 0);
    ASSERT_EQ(vornWriteConfiguration(rig.handle()), 0);
    if (!is_one_of(model, kNetworkModels)) {
      EXPECT_STREQ(text, "untouched");
      EXPECT_TRUE(rig.commands().empty());
      return;
    }
    EXPECT_STREQ(text, "10.0.0.7");
    EXPECT_EQ(port, 5001);
    const std::vector<std::uint8_t> expected = {10, 0, 0,    7,    10, 0, 0, 1, 255,  255,
                                                0,  0, 0x89, 0x13, 10, 0, 0, 9, 0xB9, 0x0B};
    EXPECT_TRUE(rig.eventually([&](TerminalState& s) {
      return std::equal(expected.begin(), expected.end(), s.link.params.begin() + 6);
    }));
  });
}

// The LEDs each family switches its own way end in the same state on the terminal.
TEST(LinkEveryModel, LedsOnOffTimerAndFlash) {
  terminal_test::on_each_model(kModels, [](TerminalRig& rig) {
    const int model = rig.model();
    const auto leds = [&] { return rig.state([](TerminalState& s) { return s.link.leds; }); };
    ASSERT_EQ(vornLedON(rig.handle(), 16), 0);
    EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.leds == kLed16; }));
    ASSERT_EQ(vornLedON(rig.handle(), 2), 0);
    EXPECT_TRUE(rig.eventually([](TerminalState& s) { return (s.link.leds & kYellow) != 0; }));
    if (model == 220 || model == 320) {
      EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.leds == kYellow; }))
          << "the yellow LED's command clears the other two";
    }
    ASSERT_EQ(vornLedOFF(rig.handle(), 253), 0);
    ASSERT_EQ(vornLedOFF(rig.handle(), 239), 0);
    EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.leds == 0; })) << int{leds()};

    rig.clear_commands();
    // Ten units of 100 ms: long enough to be seen lit after the library's own 200 ms pause.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(vornLedTimer(rig.handle(), 32, 10), 0);
    if (is_one_of(model, {120, 121, 130, 131, 321})) {
      EXPECT_TRUE(rig.eventually([](TerminalState& s) { return (s.link.leds & kLed32) != 0; }));
      EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.leds == 0; }))
          << "the timer ran out";
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    } else {
      EXPECT_TRUE(rig.commands().empty());
    }

    rig.clear_commands();
    ASSERT_EQ(vornFlashLED(rig.handle(), 2, 0), 0);
    EXPECT_TRUE(rig.eventually(
        [&](TerminalState& s) { return rig.commands().size() >= 2 && s.link.leds == 0; }));
  });
}

// Relay, relay timer, timed outputs and serial text, all without an answer.
TEST(LinkEveryModel, RelayOutputsAndSerial) {
  terminal_test::on_each_model(kModels, [](TerminalRig& rig) {
    const int model = rig.model();
    ASSERT_EQ(vornRelayON(rig.handle()), 0);
    EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.relay.on; }));
    ASSERT_EQ(vornRelayOFF(rig.handle()), 0);
    EXPECT_TRUE(rig.eventually([](TerminalState& s) { return !s.link.relay.on; }));
    ASSERT_EQ(vornRelay(rig.handle(), 20), 0);
    EXPECT_TRUE(rig.eventually([&](TerminalState& s) {
      const auto names = rig.commands();
      return std::count(names.begin(), names.end(), "RelayOff") == 2 && !s.link.relay.on;
    }));

    rig.clear_commands();
    ASSERT_EQ(vornRelayTimer(rig.handle()), 0);
    if (model == 120) {
      EXPECT_TRUE(
          rig.eventually([](TerminalState& s) { return s.link.relay.on && s.link.relay.until; }));
    } else {
      EXPECT_TRUE(rig.commands().empty());
    }

    ASSERT_EQ(vornFlashOn(rig.handle(), 4, 12500), 0);
    EXPECT_TRUE(rig.eventually([](TerminalState& s) {
      return s.link.outputs[4].on && s.link.outputs[4].until &&
             *s.link.outputs[4].until - emulator::Clock::now() > std::chrono::milliseconds(10000);
    }));
    ASSERT_EQ(vornFlashOff(rig.handle(), 4), 0);
    EXPECT_TRUE(rig.eventually([](TerminalState& s) { return !s.link.outputs[4].on; }));

    const std::string text = "Welcome, door 3";
    ASSERT_EQ(vornSendToSerial(rig.handle(), reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size())),
              0);
    EXPECT_TRUE(rig.eventually([&](TerminalState& s) {
      return std::string(s.link.serial.begin(), s.link.serial.end()) == text;
    }));
  });
}

// The readings come back as the terminal holds them; the control port changes them.
TEST(LinkEveryModel, TemperatureAndErrorBytes) {
  terminal_test::on_each_model(kModels, [](TerminalRig& rig) {
    EXPECT_EQ(rig.control("temp 30 2 1"), "ok\n");
    EXPECT_EQ(rig.control("errors 9 8 7"), "ok\n");
    std::array<unsigned char, 3> temperature{};
    ASSERT_EQ(vornGetTemp(rig.handle(), temperature.data()), 0);
    EXPECT_EQ(temperature, (std::array<unsigned char, 3>{30, 2, 1}));
    // The error query reads once, 10 ms after its request: a reply that is not there yet
    // stays for the next call, so it may take a second look.
    const std::array<unsigned char, 10> expected = {9, 8, 7};
    std::array<unsigned char, 10> errors{};
    for (int attempt = 0; attempt < 5 && errors != expected; ++attempt) {
      errors.fill(0xEE);
      ASSERT_EQ(vornGetMsgErrors(rig.handle(), errors.data()), 0);
    }
    EXPECT_EQ(errors, expected);
  });
}

// The type a terminal tells, as the three queries take it.
TEST(LinkEveryModel, TellsItsType) {
  terminal_test::on_each_model(kModels, [](TerminalRig& rig) {
    const int model = rig.model();
    const int expected = model == 320 ? -2 : model;
    EXPECT_EQ(vornGetDeviceType(rig.handle()), expected);
    unsigned char type = 0;
    ASSERT_EQ(vornGetTypeDevice(rig.handle(), &type), 0);
    EXPECT_EQ(type, model == 120 ? 1 : model == 321 ? 2 : model & 0xFF);
    unsigned char channel = 0;
    ASSERT_EQ(vornGetTypeChannel(rig.handle(), &channel), 0);
    EXPECT_EQ(channel, 1);

    // Opened on a socket the application connected, with the type it names.
    const int own = test_support::connect_loopback(rig.port());
    ASSERT_GE(own, 0);
    const int named = vornOpenDeviceBySocket(model, own);
    ASSERT_GE(named, 0);
    unsigned char version[8] = {};
    EXPECT_EQ(vornGetVersion(named, version), 0);
    EXPECT_EQ(version[0], 0x01);
    vornCloseDevice(named);

    // Opened on a socket, the library asks for the type itself.
    const int fd = test_support::connect_loopback(rig.port());
    ASSERT_GE(fd, 0);
    const int handle = vornOpenDeviceBySocketI(fd);
    if (model == 320) {
      EXPECT_EQ(handle, -10);
      ::close(fd);
      return;
    }
    ASSERT_GE(handle, 0);
    EXPECT_EQ(vornGetType(handle), is_one_of(model, {120, 121, 122}) ? 121 : model);
    vornCloseDevice(handle);
  });
}

// Closing from the terminal's side: '*' alone, and "**" with its answer byte (a reboot
// on type 321).
TEST(LinkClose, TerminalClosesItsSide) {
  for (int model : {130, 321}) {
    SCOPED_TRACE(model);
    TerminalRig rig(model);
    ASSERT_EQ(vornCloseSocketByDevice(rig.handle()), 0);
    unsigned char type = 0;
    EXPECT_EQ(vornGetTypeDevice(rig.handle(), &type), -1) << "the connection is closed";
    ASSERT_TRUE(rig.open());
    EXPECT_EQ(vornCloseSocketByDeviceA(rig.handle()), 0);
    EXPECT_TRUE(
        rig.eventually([&](TerminalState& s) { return s.link.reboots == (model == 321 ? 1 : 0); }));
  }
}

// vornStartActive and vornStopActive each open, switch the active mode and close.
TEST(LinkActive, StartAndStopActiveMode) {
  TerminalRig rig(220, {.open = false});
  ASSERT_EQ(vornStartActive(220, "127.0.0.1", rig.port()), 0);
  EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.active_mode; }));
  ASSERT_EQ(vornStopActive(220, "127.0.0.1", rig.port()), 0);
  EXPECT_TRUE(rig.eventually([](TerminalState& s) { return !s.link.active_mode; }));
}

// The operations on a bare socket, as a host in client mode holds one.
TEST(LinkBareSocket, GreenFlashClientLedsSerialAndClose) {
  TerminalRig rig(321, {.open = false});
  const int fd = test_support::connect_loopback(rig.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(vornFlashGreenLedON(fd), 0);
  EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.green_flashing; }));
  ASSERT_EQ(vornFlashGreenLedOFF(fd), 0);
  EXPECT_TRUE(rig.eventually([](TerminalState& s) { return !s.link.green_flashing; }));
  ASSERT_EQ(vornClientLedON(fd, 32), 0);
  EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.leds == kLed32; }));
  ASSERT_EQ(vornClientLedOFF(fd, 223), 0);
  EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.leds == 0; }));
  const unsigned char text[] = {'o', 'k'};
  ASSERT_EQ(vornClientSendToSerial(fd, text, 2), 0);
  EXPECT_TRUE(rig.eventually([](TerminalState& s) {
    return s.link.serial == emulator::Bytes{'o', 'k'};
  }));
  ASSERT_EQ(vornCloseConnection(321, fd), 0);
  char byte = 0;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the terminal closed the connection";
  ::close(fd);
}

// The activity watchdog of type 121; every other model refuses it without traffic.
TEST(LinkEveryModel, ActivityWatchdog) {
  terminal_test::on_each_model(kModels, [](TerminalRig& rig) {
    const int model = rig.model();
    rig.clear_commands();
    if (model != 121) {
      EXPECT_EQ(vornSetActivityWatchdog(rig.handle(), 5), -4);
      EXPECT_EQ(vornResetActivityWatchdog(rig.handle()), -4);
      EXPECT_EQ(vornGetStatusActivityWatchdog(rig.handle()), -4);
      EXPECT_TRUE(rig.commands().empty());
      return;
    }
    EXPECT_EQ(vornGetStatusActivityWatchdog(rig.handle()), 0);
    ASSERT_EQ(vornSetActivityWatchdog(rig.handle(), 30), 0);
    EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.watchdog.value == 30; }));
    EXPECT_EQ(vornGetStatusActivityWatchdog(rig.handle()), 1) << "running";
    ASSERT_EQ(vornResetActivityWatchdog(rig.handle()), 0);
    EXPECT_EQ(vornGetStatusActivityWatchdog(rig.handle()), 1) << "a reset only restarts it";
  });
}

// The relay board behind the terminal: switching answers the relay byte, which the
// host fetches with tamrGetAnswer; input reports come unasked.
TEST(LinkRelayBoard, SwitchesReportsAndAnswers) {
  for (int model : {120, 321}) {
    SCOPED_TRACE(model);
    TerminalRig rig(model);
    const int h = rig.handle();
    std::array<unsigned char, 8> status{};
    ASSERT_EQ(tamrRelayOn(h, 0x05), 0);
    ASSERT_EQ(tamrGetAnswer(h, status.data()), 1);
    EXPECT_EQ(status[0], 0x05);
    ASSERT_EQ(tamrRelayOff(h, 0x01), 0);
    ASSERT_EQ(tamrGetAnswer(h, status.data()), 1);
    EXPECT_EQ(status[0], 0x04);
    ASSERT_EQ(tamrGetStatusRelay(h, status.data()), 0);
    EXPECT_EQ(status[0], 0x04);
    ASSERT_EQ(tamrAllRelayOff(h), 0);
    ASSERT_EQ(tamrGetAnswer(h, status.data()), 1);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(rig.state([](TerminalState& s) { return s.link.board.relays; }), 0);

    EXPECT_EQ(rig.control("input 9"), "ok\n");
    ASSERT_EQ(tamrGetStatusInput(h, status.data()), 0);
    EXPECT_EQ(status[0], 9);
    ASSERT_EQ(tamrSendInputStatusOn(h), 0);
    EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.link.board.input_reports; }));
    EXPECT_EQ(rig.control("input 3"), "ok\n");
    ASSERT_EQ(tamrGetAnswer(h, status.data()), 1);
    EXPECT_EQ(status[0], 3);
    ASSERT_EQ(tamrSendInputStatusOff(h), 0);
    EXPECT_TRUE(rig.eventually([](TerminalState& s) { return !s.link.board.input_reports; }));
  }
}

// The data flash's status and power-of-two set-up, and the sensor registers (type 321).
TEST(LinkFlashAndRegisters, StatusPowerOfTwoAndRegisters) {
  TerminalRig rig(321);
  unsigned char status = 0;
  ASSERT_EQ(vorn_DF_ReadStatusM3(rig.handle(), &status), 0);
  EXPECT_EQ(status, 0x9C);
  ASSERT_EQ(vorn_DF_SetPowerOf2M3(rig.handle(), &status), 0);
  EXPECT_EQ(status, 0x9D);
  EXPECT_TRUE(rig.state([](TerminalState& s) { return s.link.flash.power_of_two; }));

  ASSERT_EQ(vornSetRegParamVORN321(rig.handle(), 1, 2, 3), 0);
  EXPECT_EQ(rig.state([](TerminalState& s) { return s.link.registers; }),
            (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(rig.state([](TerminalState& s) { return s.link.params[46]; }), 3) << "not in flash";
  ASSERT_EQ(vornSetRegParamToFlashVORN321(rig.handle(), 300, 20, 30), 0);
  const auto params = rig.state([](TerminalState& s) { return s.link.params; });
  EXPECT_EQ(std::vector<int>(params.begin() + 46, params.begin() + 49),
            (std::vector<int>{44, 20, 30}));
}

}  // namespace

namespace {

// The terminal's control lines set what it answers, or say what is wrong with them.
TEST(LinkControl, LinesSetReadingsOrSayWhatIsWrong) {
  TerminalRig rig(321, {.open = false});
  struct Line {
    std::string line;
    std::string says;
  };
  const Line lines[] = {
      {"temp 0x1F 2 1", "ok"},
      {"temp 1 2", "error: usage: temp"},
      {"temp 1 2 300", "error: usage: temp"},
      {"errors 1 2 3 4 5 6 7 8 9 10 11", "error: usage: errors"},
      {"input x", "error: usage: input"},
      {"recognise", "error: usage: recognise"},
      {"state", "reboots 0"},
  };
  for (const Line& l : lines) {
    const std::string answer = rig.control(l.line);
    EXPECT_NE(answer.find(l.says), std::string::npos) << l.line << " -> " << answer;
  }
  EXPECT_EQ(rig.state([](TerminalState& s) { return s.link.temperature; }),
            (std::array<std::uint8_t, 3>{31, 2, 1}));
}

}  // namespace
