// The terminal library's firmware and web-content updates against the emulated terminal:
// every method on every model that has it, with what the terminal stored compared to what
// was sent; then the faults that must stop an update.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/emulators/terminal/terminal_fixture.h"
#include "vornc.h"

namespace {

using emulator::terminal::TerminalState;
using emulator::terminal::UpdateKind;
using terminal_test::model_name;
using terminal_test::TerminalRig;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kStreamImageBytes = 524288;
// The new firmware of a type 321 refuses connections while it starts.
constexpr auto kRestartLimit = std::chrono::seconds(5);

// Bytes that differ from chunk to chunk and page to page, so that a chunk stored twice,
// lost or out of order shows.
Bytes image_of(std::size_t length, std::uint32_t seed) {
  Bytes out(length);
  std::uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1664525U + 1013904223U;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

Bytes stored_firmware(TerminalRig& rig) {
  return rig.state([](TerminalState& s) { return s.firmware.firmware; });
}
Bytes stored_web(TerminalRig& rig) {
  return rig.state([](TerminalState& s) { return s.firmware.web; });
}

// ---- The stream method: unanswered, paced by the library (2.6 s an image), so the four
// models run side by side.
TEST(StreamUpdate, EveryStreamModelStoresTheWholeImage) {
  const int models[] = {120, 130, 220, 320};
  std::vector<std::unique_ptr<TerminalRig>> rigs;
  for (int model : models) rigs.push_back(std::make_unique<TerminalRig>(model));
  std::vector<Bytes> images;
  std::vector<std::int32_t> results(rigs.size(), -99);
  std::vector<std::thread> updates;
  for (std::size_t i = 0; i < rigs.size(); ++i)
    images.push_back(image_of(kStreamImageBytes, 11 + static_cast<std::uint32_t>(i)));
  for (std::size_t i = 0; i < rigs.size(); ++i) {
    updates.emplace_back(
        [&, i] { results[i] = vornUpdateFirmware(rigs[i]->handle(), images[i].data()); });
  }
  for (auto& t : updates) t.join();
  for (std::size_t i = 0; i < rigs.size(); ++i) {
    SCOPED_TRACE("model " + std::to_string(models[i]));
    EXPECT_EQ(results[i], 0);
    ASSERT_TRUE(
        rigs[i]->eventually([](TerminalState& s) { return s.firmware.firmware_updates == 1; }));
    EXPECT_TRUE(stored_firmware(*rigs[i]) == images[i]);
  }
}

// ---- The echo method

class EchoUpdate : public ::testing::TestWithParam<int> {};

TEST_P(EchoUpdate, EveryChunkEchoedAndTheImageStored) {
  TerminalRig rig(GetParam());
  const Bytes image = image_of(kStreamImageBytes, 3);
  ASSERT_EQ(vornUpdateFirmware(rig.handle(), image.data()), 1);
  ASSERT_TRUE(rig.eventually([](TerminalState& s) { return s.firmware.firmware_updates == 1; }));
  EXPECT_TRUE(stored_firmware(rig) == image);
  EXPECT_EQ(rig.state([](TerminalState& s) { return s.firmware.chunks; }), 512);
}

INSTANTIATE_TEST_SUITE_P(EchoModels, EchoUpdate, ::testing::Values(121, 122, 131), model_name);

// Web content of the 121: whole chunks, then the rest, then 'Z'.
TEST(WebUpdate, ContentOfAnyLengthStored) {
  const int lengths[] = {2500, 2048, 1};
  for (int length : lengths) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    TerminalRig rig(121);
    const Bytes content = image_of(static_cast<std::size_t>(length), 5);
    ASSERT_EQ(vornUpdateWEB(rig.handle(), content.data(), length), 1);
    ASSERT_TRUE(rig.eventually([](TerminalState& s) { return s.firmware.web_updates == 1; }));
    EXPECT_TRUE(stored_web(rig) == content);
    EXPECT_TRUE(stored_firmware(rig).empty());
  }
}

// ---- The M4 variants, on every model

struct M4Case {
  int model;
  std::int32_t result;  // of each update
  bool stored;          // the terminal got the data (echo models); others only an end
};

class M4Update : public ::testing::TestWithParam<M4Case> {};

TEST_P(M4Update, FirmwareAndWebContentAsTheModelTakesThem) {
  const M4Case c = GetParam();
  TerminalRig rig(c.model);
  const Bytes image = image_of(3000, 7);
  const Bytes content = image_of(1500, 8);
  ASSERT_EQ(
      vornUpdateFirmwareM4(rig.handle(), image.data(), static_cast<std::int32_t>(image.size())),
      c.result);
  ASSERT_EQ(
      vornUpdateWebM4(rig.handle(), content.data(), static_cast<std::int32_t>(content.size())),
      c.result);
  if (c.stored) {
    ASSERT_TRUE(rig.eventually([](TerminalState& s) {
      return s.firmware.firmware_updates == 1 && s.firmware.web_updates == 1;
    }));
    EXPECT_TRUE(stored_firmware(rig) == image);
    EXPECT_TRUE(stored_web(rig) == content);
  } else {
    // A round trip after the end: it has been taken, and nothing was stored.
    std::array<unsigned char, 8> version{};
    ASSERT_EQ(vornGetVersion(rig.handle(), version.data()), 0);
    EXPECT_TRUE(stored_firmware(rig).empty());
    EXPECT_TRUE(stored_web(rig).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryModel, M4Update,
                         ::testing::Values(M4Case{121, 1, true}, M4Case{122, 1, true},
                                           M4Case{131, 1, true}, M4Case{120, 1, false},
                                           M4Case{130, 1, false}, M4Case{220, 1, false},
                                           M4Case{320, 1, false}, M4Case{321, -1, false}),
                         [](const ::testing::TestParamInfo<M4Case>& info) {
                           return "m" + std::to_string(info.param.model);
                         });

// ---- The type 321: through the data flash, then the new firmware starts

// Opens the rig's handle again once the restarted terminal takes connections.
bool reopen_after_restart(TerminalRig& rig) {
  rig.close();
  const auto until = std::chrono::steady_clock::now() + kRestartLimit;
  while (std::chrono::steady_clock::now() < until) {
    const std::int32_t handle = vornOpenDevice(321, "127.0.0.1", rig.port());
    if (handle >= 0) {
      vornCloseDevice(handle);
      return rig.open();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(FlashUpdate, ImageWrittenReadBackAndStartedReportsItsVersion) {
  // A short last page; many pages.
  const std::size_t lengths[] = {600, 5000};
  for (std::size_t length : lengths) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    TerminalRig rig(321);
    Bytes image = image_of(length, static_cast<std::uint32_t>(length));
    ASSERT_EQ(vornUpdateFirmwareM3(rig.handle(), image.data(), static_cast<std::uint32_t>(length)),
              1);
    ASSERT_TRUE(rig.eventually([](TerminalState& s) { return s.firmware.restarts == 1; }));
    EXPECT_TRUE(stored_firmware(rig) == image);
    ASSERT_TRUE(reopen_after_restart(rig));
    std::array<unsigned char, 8> version{};
    ASSERT_EQ(vornGetVersion(rig.handle(), version.data()), 0);
    EXPECT_TRUE(std::equal(version.begin(), version.end(), image.begin()))
        << "the new firmware reports the first 8 bytes of its image";
  }
}

// ---- Faults that must stop an update

struct FaultCase {
  const char* name;
  int model;
  const char* fault;
  std::int32_t want;
  double at_least_ms;
};

std::int32_t run_update(TerminalRig& rig, const Bytes& image) {
  if (rig.model() == 321) {
    return vornUpdateFirmwareM3(rig.handle(), image.data(),
                                static_cast<std::uint32_t>(image.size()));
  }
  return vornUpdateFirmware(rig.handle(), image.data());
}

constexpr double kMarginMs = 1500;

const FaultCase kFaultCases[] = {
    // An echo that comes back short, late or not at all ends the update at that chunk.
    {"short_echo", 121, "fault once short FirmwareChunk 100", -1, 0},
    {"late_echo", 131, "fault once late FirmwareChunk 2300", -1, 2000},
    {"missing_echo_frame", 122, "fault once missing FirmwareChunk", -1, 2000},
    // A page read back short counts as a difference: the terminal is not told to start.
    {"short_read_back", 321, "fault once short FlashRead 10", 0, 0},
};

class FirmwareFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FirmwareFaults, UpdateStopsAndNothingIsStored) {
  const FaultCase& c = GetParam();
  TerminalRig rig(c.model);
  const Bytes image = image_of(c.model == 321 ? 3000 : kStreamImageBytes, 9);
  ASSERT_NE(rig.control(c.fault).find("ok"), std::string::npos);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_update(rig, image), c.want);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, c.at_least_ms - 5);
  EXPECT_LT(ms, c.at_least_ms + kMarginMs + (c.model == 321 ? 1000 : 0));
  EXPECT_EQ(rig.state([](TerminalState& s) { return s.firmware.firmware_updates; }), 0);
  EXPECT_EQ(rig.state([](TerminalState& s) { return s.firmware.restarts; }), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FirmwareFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
