// The terminal library's imaging operations against the emulated terminal: the sensor,
// finger detection and every image path of every model, checked against the finger the
// emulator has on its sensor; then the faults a flaky terminal or network brings.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulators/terminal/strip_stream.h"
#include "tests/emulators/terminal/terminal_fixture.h"
#include "tests/support/loopback.h"
#include "vornc.h"

namespace {

using emulator::terminal::TerminalState;
using terminal_test::kModels;
using terminal_test::model_name;
using terminal_test::TerminalRig;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRawImageFlagOffset = 40;
constexpr int kParamBytes = 128;

Bytes finger_on_sensor(TerminalRig& rig) {
  return rig.state([](TerminalState& s) { return s.imaging.finger_image.pixels; });
}

Bytes negative(Bytes image) {
  for (std::uint8_t& v : image) v = static_cast<std::uint8_t>(255 - v);
  return image;
}

// What the host makes of the sensor's picture: a type 220's host inverts it.
Bytes as_delivered(int model, const Bytes& sensor) {
  return model == 220 ? negative(sensor) : sensor;
}

Bytes image_buffer(int handle) {
  return Bytes(static_cast<std::size_t>(vornGetWidth(handle)) *
                   static_cast<std::size_t>(vornGetHeight(handle)),
               0x5A);
}

// The first row where two images differ, for a readable failure.
::testing::AssertionResult same_image(const Bytes& got, const Bytes& want, int width) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " bytes, want " << want.size();
  }
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin());
  if (g == got.end()) return ::testing::AssertionSuccess();
  const auto at = g - got.begin();
  return ::testing::AssertionFailure() << "first difference at row " << at / width << ", column "
                                       << at % width << ": got " << int{*g} << ", want " << int{*w};
}

void place(TerminalRig& rig, int finger) {
  const std::string answer = rig.control("finger place " + std::to_string(finger));
  ASSERT_NE(answer.find("placed"), std::string::npos) << answer;
}

bool senses_itself(int model) { return model == 220 || model == 320 || model == 321; }
bool has_start_up(int model) { return !senses_itself(model); }

// A folder of grey-maps that goes away with the test.
class PgmFolder {
 public:
  PgmFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vorn-sim-fingers-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~PgmFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PgmFolder(const PgmFolder&) = delete;
  PgmFolder& operator=(const PgmFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

  void write(const std::string& name, int width, int height, const Bytes& pixels) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out << "P5\n# finger\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(pixels.data()),
              static_cast<std::streamsize>(pixels.size()));
  }

 private:
  std::filesystem::path path_;
};

Bytes pattern(int width, int height) {
  Bytes out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>((i * 37 + i / 97) % 251);
  return out;
}

// Fingers the tests can afford to make for every case: ridges in rings around a core,
// dark (16) on light (224) inside an oval of skin, the bare sensor (255) around it. One
// grey-map per finger, larger than every sensor, so each model sees its centre.
class RingFingers {
 public:
  static constexpr int kWidth = 300;
  static constexpr int kHeight = 450;
  static constexpr int kFingers = 9;

  RingFingers() {
    for (int finger = 1; finger <= kFingers; ++finger) {
      folder_.write("finger_" + std::to_string(finger) + ".pgm", kWidth, kHeight, rings(finger));
    }
  }
  terminal_test::RigOptions options() const {
    terminal_test::RigOptions o;
    o.terminal.images_dir = folder_.path().string();
    return o;
  }

 private:
  static Bytes rings(int finger) {
    constexpr double kPi = 3.14159265358979;
    const double core_x = kWidth / 2.0 + 9 * finger - 40;
    const double core_y = kHeight / 2.0 - 7 * finger + 30;
    const double period = 8 + finger % 3;
    Bytes out(static_cast<std::size_t>(kWidth) * kHeight, 255);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const double ex = (x - kWidth / 2.0) / (kWidth * 0.42);
        const double ey = (y - kHeight / 2.0) / (kHeight * 0.47);
        if (ex * ex + ey * ey > 1) continue;
        const double r = std::hypot(x - core_x, y - core_y);
        const bool ridge = std::cos(2 * kPi * r / period) > 0;
        out[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] = ridge ? 16 : 224;
      }
    }
    return out;
  }
  PgmFolder folder_;
};

// ---- Every model

class Imaging : public ::testing::TestWithParam<int> {
 protected:
  RingFingers fingers;
  TerminalRig rig{GetParam(), fingers.options()};
  int model() const { return GetParam(); }
};

TEST_P(Imaging, StartupReachesTheSensorOnlyWhereTheTerminalStartsIt) {
  ASSERT_EQ(vornStartupSensor(rig.handle()), 0);
  const int want = has_start_up(model()) ? 1 : 0;
  if (want == 1) {
    EXPECT_TRUE(rig.eventually([](TerminalState& s) { return s.imaging.sensor_startups == 1; }));
  } else {
    // Nothing to wait for: the library sends nothing; a round trip shows nothing came.
    std::array<unsigned char, 8> version{};
    ASSERT_EQ(vornGetVersion(rig.handle(), version.data()), 0);
    EXPECT_EQ(rig.state([](TerminalState& s) { return s.imaging.sensor_startups; }), 0);
  }
}

TEST_P(Imaging, DetectionFollowsTheFingerBothWays) {
  // The first detection meets a finger coming, the second one going.
  struct Case {
    const char* name;
    std::int32_t (*detect)(std::int32_t);
    const char* before;
    std::int32_t want_before;
    const char* after;
    std::int32_t want_after;
  };
  const Case cases[] = {
      {"vornIsFingerPresent", vornIsFingerPresent, "finger lift", 1, "finger place 4", 0},
      {"vornIsFingerPresentV2", vornIsFingerPresentV2, "finger place 4", 0, "finger lift", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.control(c.before);
    EXPECT_EQ(c.detect(rig.handle()), c.want_before) << c.before;
    rig.control(c.after);
    EXPECT_EQ(c.detect(rig.handle()), c.want_after) << c.after;
  }
}

TEST_P(Imaging, FreshImageIsTheFingerOnTheSensor) {
  place(rig, 2);
  const Bytes want = as_delivered(model(), finger_on_sensor(rig));
  // Twice: the second picture starts where the first ended, on the terminal and the host.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("picture " + std::to_string(round + 1));
    Bytes image = image_buffer(rig.handle());
    ASSERT_EQ(vornGetImageV2(rig.handle(), image.data()), 0);
    EXPECT_TRUE(same_image(image, want, vornGetWidth(rig.handle())));
  }
}

// Types 220, 320 and 321 hand out the picture detection took; the others fetch one.
TEST_P(Imaging, ImageAfterDetectionIsTheFingerOnTheSensor) {
  place(rig, 3);
  const Bytes want = as_delivered(model(), finger_on_sensor(rig));
  ASSERT_EQ(vornIsFingerPresent(rig.handle()), 0);
  Bytes image = image_buffer(rig.handle());
  ASSERT_EQ(vornGetImage(rig.handle(), image.data()), 0);
  EXPECT_TRUE(same_image(image, want, vornGetWidth(rig.handle())));
  const int pictures = rig.state([](TerminalState& s) { return s.imaging.pictures; });
  EXPECT_EQ(pictures, 1) << "one picture: detection's, or the transfer's";
}

// The pixel rows of a bitmap file hold the picture bottom-up: file row 0 is the last row.
::testing::AssertionResult bitmap_holds(const Bytes& file, std::size_t header, int bytes_per_pixel,
                                        const Bytes& image, int width) {
  const int height = static_cast<int>(image.size()) / width;
  if (file.size() != header + image.size() * static_cast<std::size_t>(bytes_per_pixel)) {
    return ::testing::AssertionFailure() << "file of " << file.size() << " bytes";
  }
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const std::size_t at =
          header + (static_cast<std::size_t>(height - 1 - row) * width + column) *
                       static_cast<std::size_t>(bytes_per_pixel);
      const std::uint8_t grey = image[static_cast<std::size_t>(row) * width + column];
      for (int b = 0; b < bytes_per_pixel; ++b) {
        if (file[at + b] != grey) {
          return ::testing::AssertionFailure() << "row " << row << ", column " << column;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

constexpr std::size_t kBmp8Header = 1078;  // headers and the grey palette
constexpr std::size_t kBmp24Header = 54;

// Both bitmaps of the picture the host holds, and on the 120 and 220 the 24-bit bitmap of
// a fresh picture fetched for it (the 220's as its sensor sends it, not inverted).
TEST_P(Imaging, BitmapsHoldThePictureTheHostGot) {
  place(rig, 4);
  const int handle = rig.handle();
  const int width = vornGetWidth(handle);
  Bytes image = image_buffer(handle);
  ASSERT_EQ(vornGetImageV2(handle, image.data()), 0);
  Bytes bmp8(static_cast<std::size_t>(vornGetLengthBmp8(handle)));
  Bytes bmp24(static_cast<std::size_t>(vornGetLengthBmp24(handle)));
  EXPECT_EQ(vornConvertToBmp8(handle, bmp8.data()), static_cast<std::int32_t>(bmp8.size()));
  EXPECT_EQ(vornConvertToBmp24(handle, bmp24.data()), static_cast<std::int32_t>(bmp24.size()));
  EXPECT_TRUE(bitmap_holds(bmp8, kBmp8Header, 1, image, width));
  EXPECT_TRUE(bitmap_holds(bmp24, kBmp24Header, 3, image, width));

  const bool fetches = model() == 120 || model() == 220;
  const int pictures = rig.state([](TerminalState& s) { return s.imaging.pictures; });
  Bytes fresh(bmp24.size(), 0);
  const std::int32_t result = vornConvertToBmp24V2(handle, fresh.data());
  if (!fetches) {
    EXPECT_EQ(result, -3);
    return;
  }
  EXPECT_EQ(result, static_cast<std::int32_t>(fresh.size()));
  EXPECT_TRUE(
      rig.eventually([pictures](TerminalState& s) { return s.imaging.pictures == pictures + 1; }));
  EXPECT_TRUE(bitmap_holds(fresh, kBmp24Header, 3, finger_on_sensor(rig), width));
}

INSTANTIATE_TEST_SUITE_P(EveryModel, Imaging, ::testing::ValuesIn(kModels), model_name);

// ---- Synthetic fingers, the default: an impression the host takes for a finger

TEST(SyntheticFingers, ImpressionOnTheSensorIsWhatTheHostGets) {
  TerminalRig rig(321);
  place(rig, 1);
  const Bytes finger = finger_on_sensor(rig);
  EXPECT_EQ(vornIsFingerPresent(rig.handle()), 0);
  Bytes image = image_buffer(rig.handle());
  ASSERT_EQ(vornGetImage(rig.handle(), image.data()), 0);
  EXPECT_TRUE(same_image(image, finger, 256));
}

// ---- The library's own judgement of the 320's and 321's pictures

// The library's detection level back at its default however a case ends.
class DetectLevel {
 public:
  explicit DetectLevel(std::int32_t level) { vornSetDetectLevel(level); }
  ~DetectLevel() { vornSetDetectLevel(kDefault); }
  DetectLevel(const DetectLevel&) = delete;
  DetectLevel& operator=(const DetectLevel&) = delete;
  static constexpr std::int32_t kDefault = 3000;
};

// Dark pixels as the host counts them: rows 10 to 289, columns 29 to 225, below 160.
int dark_pixels(const Bytes& image) {
  int count = 0;
  for (int row = 10; row < 290; ++row) {
    for (int column = 29; column <= 225; ++column) {
      count += image[static_cast<std::size_t>(row) * 256 + static_cast<std::size_t>(column)] < 160
                   ? 1
                   : 0;
    }
  }
  return count;
}

class DarkPixels : public ::testing::TestWithParam<int> {};

// The finger counts when its picture has more dark pixels than the level: exactly the
// pixels the emulator's finger has, so every one of them reached the host in its place.
TEST_P(DarkPixels, LevelAtTheFingersCountDecides) {
  const RingFingers fingers;
  TerminalRig rig(GetParam(), fingers.options());
  place(rig, 8);
  const int dark = dark_pixels(finger_on_sensor(rig));
  ASSERT_GT(dark, DetectLevel::kDefault);
  {
    const DetectLevel level(dark - 1);
    EXPECT_EQ(vornIsFingerPresent(rig.handle()), 0);
  }
  {
    const DetectLevel level(dark);
    EXPECT_EQ(vornIsFingerPresent(rig.handle()), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Models320And321, DarkPixels, ::testing::Values(320, 321), model_name);

// ---- Fingers from PGM files, cropped or padded, centred, to the sensor

// The sensor's view of a picture: its centre in the sensor's centre, white around it.
Bytes centred(const Bytes& picture, int width, int height, int sensor_width, int sensor_height) {
  Bytes out(static_cast<std::size_t>(sensor_width) * static_cast<std::size_t>(sensor_height), 255);
  for (int y = 0; y < sensor_height; ++y) {
    for (int x = 0; x < sensor_width; ++x) {
      const int px = x - (sensor_width - width) / 2;
      const int py = y - (sensor_height - height) / 2;
      if (px < 0 || py < 0 || px >= width || py >= height) continue;
      const int to = y * sensor_width + x;
      const int from = py * width + px;
      out[static_cast<std::size_t>(to)] = picture[static_cast<std::size_t>(from)];
    }
  }
  return out;
}

TEST(PgmFingers, FilesInNameOrderCroppedOrPaddedToTheSensor) {
  struct Case {
    int model;
    int sensor_width;
    int sensor_height;
  };
  const Case cases[] = {{321, 256, 300}, {120, 280, 440}};
  PgmFolder folder;
  // Finger 1 is the first name: smaller than every sensor; finger 2 larger than every one.
  const Bytes small = pattern(101, 50);
  const Bytes large = pattern(301, 451);
  folder.write("a_small.pgm", 101, 50, small);
  folder.write("b_large.pgm", 301, 451, large);
  for (const Case& c : cases) {
    SCOPED_TRACE("model " + std::to_string(c.model));
    terminal_test::RigOptions options;
    options.terminal.images_dir = folder.path().string();
    TerminalRig rig(c.model, options);
    const struct {
      int finger;
      const Bytes& picture;
      int width;
      int height;
    } fingers[] = {{1, small, 101, 50}, {2, large, 301, 451}};
    for (const auto& f : fingers) {
      place(rig, f.finger);
      Bytes image = image_buffer(rig.handle());
      ASSERT_EQ(vornGetImageV2(rig.handle(), image.data()), 0);
      EXPECT_TRUE(same_image(image,
                             centred(f.picture, f.width, f.height, c.sensor_width, c.sensor_height),
                             c.sensor_width))
          << "finger " << f.finger;
    }
    EXPECT_NE(rig.control("finger place 3").find("error"), std::string::npos) << "only two files";
  }
}

// ---- The strip stream of the series 120

struct StripCase {
  int model;
  std::uint8_t raw_flag;
  bool strips;  // the terminal sends strips (the host stitches them)
};

class StripStream : public ::testing::TestWithParam<StripCase> {};

constexpr std::uint8_t kUnreached = emulator::strips::kUnreachedRowValue;
// Pixels the stream carries as nibble 0 or 1: what the host takes for skin.
constexpr std::uint8_t kDarkNibble = 32;
// The host keeps one window of two lines past the last with skin, and a strip advances
// 4 rows: the image may end this many rows short of the finger's edge.
constexpr int kTailSlackRows = 16;

template <typename Pred>
int first_row_where(const Bytes& image, Pred pred) {
  const auto at = std::find_if(image.begin(), image.end(), pred);
  return static_cast<int>((at - image.begin()) / emulator::strips::kColumns);
}

// Byte 40 of the block, read again by vornInitConfiguration, chooses the stream.
TEST_P(StripStream, RawFlagChoosesStripsAndStitchingGivesTheFinger) {
  const StripCase c = GetParam();
  const RingFingers fingers;
  TerminalRig rig(c.model, fingers.options());
  rig.state([&](TerminalState& s) { s.link.params[kRawImageFlagOffset] = c.raw_flag; });
  ASSERT_EQ(vornInitConfiguration(rig.handle()), 0);
  place(rig, 5);
  const Bytes finger = finger_on_sensor(rig);
  Bytes image = image_buffer(rig.handle());
  ASSERT_EQ(vornGetImageV2(rig.handle(), image.data()), 0);
  const auto sent = rig.state([](TerminalState& s) {
    return std::pair(s.imaging.transfer.next_chunk, s.imaging.strips_top_row);
  });
  if (!c.strips) {
    EXPECT_EQ(sent.first, 121U);
    EXPECT_TRUE(same_image(image, finger, emulator::strips::kColumns));
    return;
  }
  EXPECT_EQ(sent.first, 478U);
  // Strips without skin make the empty tail the host cuts off: the image reaches up to
  // where the finger touched, and every row it holds is the finger's own row at 16 grey
  // levels, in its place.
  const int first_contact = first_row_where(finger, [](std::uint8_t v) { return v < kDarkNibble; });
  const int reached = first_row_where(image, [](std::uint8_t v) { return v != kUnreached; });
  EXPECT_LE(reached, first_contact + kTailSlackRows) << "finger touches from row " << first_contact;
  const Bytes want = emulator::strips::stitched_picture(
      finger, std::min(reached, emulator::strips::kImageRows - emulator::strips::kStripRows));
  EXPECT_TRUE(same_image(image, want, emulator::strips::kColumns));
}

INSTANTIATE_TEST_SUITE_P(Series120, StripStream,
                         ::testing::Values(StripCase{120, 0, true}, StripCase{121, 0, true},
                                           StripCase{122, 0, true}, StripCase{131, 0, true},
                                           StripCase{121, 1, false}, StripCase{130, 0, false}),
                         [](const ::testing::TestParamInfo<StripCase>& info) {
                           return "m" + std::to_string(info.param.model) + "_raw" +
                                  std::to_string(info.param.raw_flag);
                         });

// ---- Client mode: the terminal connects to its server, the application pulls the image

class ClientMode : public ::testing::TestWithParam<int> {};

// A server socket the terminal connects to, and the connection it accepted.
struct ServerSide {
  test_support::Listener listener;
  int socket = -1;
  ~ServerSide() {
    if (socket >= 0) ::close(socket);
  }
  bool accept() {
    socket = ::accept(listener.fd(), nullptr, nullptr);
    return socket >= 0;
  }
};

// The server's address and port in the block: type 321's layout, or the series 120's.
void point_block_at(TerminalState& s, int port) {
  const std::size_t address = s.device_type == 321 ? 25 : 20;
  const std::size_t port_at = s.device_type == 321 ? 29 : 24;
  const std::uint8_t loopback[] = {127, 0, 0, 1};
  std::copy(std::begin(loopback), std::end(loopback), s.link.params.begin() + address);
  s.link.params[port_at] = static_cast<std::uint8_t>(port & 0xFF);
  s.link.params[port_at + 1] = static_cast<std::uint8_t>(port >> 8);
}

TEST_P(ClientMode, PlacedFingerBringsTheTerminalAndItsImage) {
  const int model = GetParam();
  const RingFingers fingers;
  terminal_test::RigOptions options = fingers.options();
  options.open = false;
  TerminalRig rig(model, options);
  ServerSide server;
  rig.state([&](TerminalState& s) { point_block_at(s, server.listener.port()); });
  // Active mode: the 321 keeps it in its block, the others take 'K' 1.
  if (model == 321) {
    ASSERT_TRUE(rig.open());
    std::array<unsigned char, kParamBytes> block{};
    ASSERT_EQ(vornGetParam(rig.handle(), block.data()), 0);
    block[31] = 1;
    ASSERT_EQ(vornSetParam(rig.handle(), block.data()), 0);
    rig.close();
  } else {
    ASSERT_EQ(vornStartActive(model, "127.0.0.1", rig.port()), 0);
  }
  ASSERT_TRUE(rig.eventually(
      [](TerminalState& s) { return s.link.active_mode || s.link.params[31] == 1; }));

  place(rig, 6);
  ASSERT_TRUE(server.accept());
  const Bytes want = as_delivered(model, finger_on_sensor(rig));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("picture " + std::to_string(round + 1));
    Bytes image(want.size(), 0x5A);
    ASSERT_EQ(vornGetImageFromClient(static_cast<std::uint32_t>(model), server.socket), 0);
    ASSERT_EQ(vornTransmitImage(static_cast<std::uint32_t>(model), server.socket, image.data()), 0);
    EXPECT_TRUE(same_image(image, want, model == 120 ? 280 : 256));
  }
}

INSTANTIATE_TEST_SUITE_P(ClientModels, ClientMode, ::testing::Values(120, 220, 320, 321),
                         model_name);

// ---- Faults: results as the library states them, and nothing hangs

struct FaultCase {
  const char* name;
  int model;
  const char* fault;                   // the control line
  std::int32_t (*call)(TerminalRig&);  // the operation under the fault
  std::int32_t want;
  double at_least_ms;  // the limit the library must have waited out
  // A second result the library may give with the same right, when a race on the
  // connection decides between them.
  std::optional<std::int32_t> or_else = std::nullopt;
};

std::int32_t fresh_image(TerminalRig& rig) {
  Bytes image = image_buffer(rig.handle());
  return vornGetImageV2(rig.handle(), image.data());
}
std::int32_t detect(TerminalRig& rig) { return vornIsFingerPresent(rig.handle()); }
std::int32_t detect_v2(TerminalRig& rig) { return vornIsFingerPresentV2(rig.handle()); }

// The longest any case may take: its limit and a margin for a loaded machine.
constexpr double kMarginMs = 1500;

const FaultCase kFaultCases[] = {
    // A chunk later than 1500 ms ends the buffered transfer at once.
    {"late_raw_chunk", 121, "fault once late ImageChunk 1800", fresh_image, -20, 1500},
    // The terminal hangs up half-way through a chunk. The series 120 sends its requests
    // unchecked and only the last chunk's receive error fails the transfer (-2); when the
    // connection's reset was taken by an earlier receive, the last one only sees the end
    // of the stream and the transfer ends as 0.
    {"closed_mid_image", 120, "fault once close ImageChunk", fresh_image, -2, 0, 0},
    // The 321's capture gives up on a chunk that never comes and reports the time-out;
    // detection reports the failed capture as no finger.
    {"missing_321_chunk", 321, "fault once missing ImageChunk", fresh_image, -20, 1000},
    {"missing_321_chunk_detection", 321, "fault once missing ImageChunk", detect, 1, 1000},
    // The 122's frames: a chunk frame that never comes ends the transfer, reported as such.
    {"missing_122_chunk", 122, "fault once missing ImageChunk", fresh_image, -20, 2000},
    {"silent_321_finger_query", 321, "fault once missing FingerPresent", detect_v2, -20, 1500},
};

class ImagingFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ImagingFaults, ResultAsStatedWithinTheLimit) {
  const FaultCase& c = GetParam();
  const RingFingers fingers;
  TerminalRig rig(c.model, fingers.options());
  place(rig, 7);
  ASSERT_NE(rig.control(c.fault).find("ok"), std::string::npos);
  const auto start = std::chrono::steady_clock::now();
  const std::int32_t result = c.call(rig);
  if (result != c.or_else) {
    EXPECT_EQ(result, c.want);
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, c.at_least_ms - 5);
  EXPECT_LT(ms, c.at_least_ms + kMarginMs);
}

INSTANTIATE_TEST_SUITE_P(Faults, ImagingFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
