/*
 * Tests the library's finger-detection, sensor-startup and image-geometry calls against a scripted
 * terminal peer. Each case opens a handle with open_scripted, giving a device type and the
 * requests the peer should expect with its replies. It then calls one vorn function, times it
 * where the model must wait, and checks that the peer got no bytes beyond the script before
 * closing the handle. Image helpers build synthetic light pictures with a counted number of dark
 * pixels, so thresholds can be probed one pixel either side.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/terminal/imaging/imaging_script.h"
#include "vornc.h"

namespace {

using namespace imaging_script;
using terminal_script::open_scripted;
using terminal_script::reply_frame;
using test_support::crc_frame;
using test_support::elapsed_ms;
using test_support::hex;

// The level TearDown restores; tests that set their own level rely on it being put back.
constexpr int kDefaultDetectLevel = 3000;
// The presence calls return 0 for a finger and 1 for none, as every table below expects.
constexpr int kNoFinger = 1;
constexpr int kFinger = 0;

// Every case leaves the detection threshold at its default.
class Detection : public terminal_script::TerminalTest {
 protected:
  // Resetting before the base teardown keeps a level such as 0, -5 or -1 from leaking into later
  // tests.
  void TearDown() override {
    vornSetDetectLevel(kDefaultDetectLevel);
    TerminalTest::TearDown();
  }
};

using Script = std::function<void(DevicePeer&)>;

// A width x height image, light (255) but for `dark` pixels of value `value`, placed at
// the positions `where` accepts, in reading order.
Bytes image_with_dark(int width, int height, int dark, std::uint8_t value,
                      const std::function<bool(int row, int column)>& where) {
  // Starts all light, then darkens accepted positions in reading order until `dark` runs out; if
  // `where` accepts fewer positions than `dark`, fewer pixels are darkened.
  Bytes image(static_cast<std::size_t>(width) * height, 255);
  // Stops as soon as the count is used up, so later accepted positions stay light.
  for (int i = 0; i < width * height && dark > 0; ++i) {
    if (where(i / width, i % width)) {
      image[static_cast<std::size_t>(i)] = value;
      --dark;
    }
  }
  return image;
}

bool anywhere(int, int) { return true; }
// The part of a 320 or 321 picture the library looks at.
bool in_window(int row, int column) {
  // Rows 10..289 and columns 29..225: 280 x 197 = 55160 pixels, so 5000 dark pixels all fit
  // inside.
  return row >= 10 && row < 290 && column >= 29 && column < 226;
}

// Takes its argument by value, so the caller's image stays as it was.
Bytes inverted(Bytes image) {
  for (auto& v : image) v = static_cast<std::uint8_t>(255 - v);
  return image;
}

// Prefilled with 0xCD so a slot that vornGetImage did not write shows up as a mismatch against any
// expected image.
Bytes image_of(int handle) {
  Bytes image(static_cast<std::size_t>(vornGetWidth(handle)) *
                  static_cast<std::size_t>(vornGetHeight(handle)),
              0xCD);
  EXPECT_EQ(vornGetImage(handle, image.data()), 0);
  return image;
}

// Types 120 and 131 send 'B',0 and take at least 100 ms; 122 sends a CRC frame and times out after
// at least 2000 ms when unanswered; 220, 320 and 321 send nothing; 1000 is not supported.
TEST_F(Detection, SensorStartsOnlyWhereTheModelNeedsIt) {
  vornDisableYellowLED();  // each row closes its handle quietly
  struct Row {
    int type;
    Script conversation;
    int result;
    double at_least_ms;
  };
  const std::vector<Row> rows = {
      {120,
       [](DevicePeer& t) {
         t.expect({'B', 0});
       },
       0, 100},
      {131,
       [](DevicePeer& t) {
         t.expect({'B', 0});
       },
       0, 100},
      {122, [](DevicePeer& t) { t.expect(crc_frame('B')).reply(reply_frame('B')); }, 0, 0},
      {122, [](DevicePeer& t) { t.expect(crc_frame('B')); }, VORN_TIMEOUT, 2000},
      {220, [](DevicePeer&) {}, 0, 0},
      {320, [](DevicePeer&) {}, 0, 0},
      {321, [](DevicePeer&) {}, 0, 0},
      {1000, [](DevicePeer&) {}, VORN_NOT_SUPPORTED, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("type " + std::to_string(row.type));
    DevicePeer terminal;
    const int handle = open_scripted(terminal, row.type, row.conversation);
    const double took = elapsed_ms([&] { EXPECT_EQ(vornStartupSensor(handle), row.result); });
    EXPECT_GE(took, row.at_least_ms);
    terminal.finish();
    // Comparing hex strings puts any bytes outside the script into the failure message.
    EXPECT_EQ(hex(terminal.unexpected()), hex({}));
    vornCloseDevice(handle);
  }
}

// Any nonzero answer byte counts as a finger, zero as none; a 122 frame with no payload also
// counts as none.
TEST_F(Detection, TerminalsThatJudgeForThemselvesAnswerOneByte) {
  vornDisableYellowLED();
  using Query = int32_t (*)(int32_t);
  struct Row {
    const char* what;
    int type;
    Query query;
    Script conversation;
    int result;
  };
  // The two-letter query that the 120, 121, 130 and 131 models share.
  const Bytes ii = {'I', 'I', 0};
  const std::vector<Row> rows = {
      {"120 zero", 120, vornIsFingerPresent, [&](DevicePeer& t) { t.expect(ii).reply({0}); },
       kNoFinger},
      {"121 other", 121, vornIsFingerPresent, [&](DevicePeer& t) { t.expect(ii).reply({9}); },
       kFinger},
      {"130 V2", 130, vornIsFingerPresentV2, [&](DevicePeer& t) { t.expect(ii).reply({0}); },
       kNoFinger},
      {"131 V2", 131, vornIsFingerPresentV2, [&](DevicePeer& t) { t.expect(ii).reply({1}); },
       kFinger},
      {"120 closed", 120, vornIsFingerPresent, [&](DevicePeer& t) { t.expect(ii).close(); },
       VORN_SEND_FAILED},
      {"120 reset", 120, vornIsFingerPresent, [&](DevicePeer& t) { t.expect(ii).reset(); },
       VORN_SEND_FAILED},
      {"122 zero", 122, vornIsFingerPresent,
       [](DevicePeer& t) { t.expect(crc_frame('I')).reply(reply_frame('I', {0})); }, kNoFinger},
      {"122 other", 122, vornIsFingerPresentV2,
       [](DevicePeer& t) { t.expect(crc_frame('I')).reply(reply_frame('I', {3})); }, kFinger},
      {"122 no payload", 122, vornIsFingerPresent,
       [](DevicePeer& t) { t.expect(crc_frame('I')).reply(reply_frame('I')); }, kNoFinger},
      {"321 V2 zero", 321, vornIsFingerPresentV2,
       [](DevicePeer& t) {
         // The 321 answers two bytes; only the first is judged. A closed connection reads as no
         // finger here, while the 120 reports VORN_SEND_FAILED.
         t.expect({'F'}).reply({0, 0});
       },
       kNoFinger},
      {"321 V2 other", 321, vornIsFingerPresentV2,
       [](DevicePeer& t) {
         t.expect({'F'}).reply({2, 0});
       },
       kFinger},
      {"321 V2 closed", 321, vornIsFingerPresentV2, [](DevicePeer& t) { t.expect({'F'}).close(); },
       kNoFinger},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DevicePeer terminal;
    const int handle = open_scripted(terminal, row.type, row.conversation);
    EXPECT_EQ(row.query(handle), row.result);
    terminal.finish();
    vornCloseDevice(handle);
  }
}

TEST_F(Detection, Series120WaitsBeforeItsQuery) {
  DevicePeer terminal;
  const int handle = open_scripted(terminal, 120, [](DevicePeer& t) {
    t.expect({'I', 'I', 0}).reply({0});
  });
  // The reply is immediate, so at least 50 ms must come from the library's own wait before it
  // sends the query.
  const double took = elapsed_ms([&] { EXPECT_EQ(vornIsFingerPresent(handle), kNoFinger); });
  EXPECT_GE(took, 50);
  terminal.finish();
}

TEST_F(Detection, SilentTerminalsTimeOutAtTheirLimits) {
  vornDisableYellowLED();
  using Query = int32_t (*)(int32_t);
  struct Row {
    const char* what;
    int type;
    Query query;
    Bytes request;
    double limit_ms;
  };
  const std::vector<Row> rows = {
      {"120", 120, vornIsFingerPresent, {'I', 'I', 0}, 2000},
      {"122", 122, vornIsFingerPresentV2, crc_frame('I'), 2000},
      {"321 V2", 321, vornIsFingerPresentV2, {'F'}, 1500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DevicePeer terminal;
    const int handle =
        open_scripted(terminal, row.type, [&](DevicePeer& t) { t.expect(row.request); });
    const double took = elapsed_ms([&] { EXPECT_EQ(row.query(handle), VORN_TIMEOUT); });
    EXPECT_GE(took, row.limit_ms);
    // The timeout must also come within a second of its limit, not merely after it.
    EXPECT_LT(took, row.limit_ms + 1000);
    terminal.finish();
    vornCloseDevice(handle);
  }
}

// The 220 counts pixels below 200 over its whole picture; above 1500 it is a finger, and
// the image kept for vornGetImage is turned dark on light.
TEST_F(Detection, Type220CountsDarkPixelsOfTheWholeImageAndInvertsOnlyAFinger) {
  vornDisableYellowLED();
  struct Row {
    int dark;
    int result;
  };
  // 1500 dark pixels are no finger and 1501 are a finger, so the count must be strictly above
  // 1500.
  for (const Row row : {Row{1500, kNoFinger}, Row{1501, kFinger}}) {
    SCOPED_TRACE(std::to_string(row.dark) + " dark pixels");
    // Dark at 199, and light pixels at exactly 200, which do not count.
    Bytes image = image_with_dark(256, 384, row.dark, 199, anywhere);
    for (auto& v : image) {
      if (v == 255) v = 200;
    }
    DevicePeer terminal;
    const int handle = open_scripted(terminal, 220, [&](DevicePeer& t) {
      t.expect(kCaptureRequest);
      // 256 x 384 = 98304 bytes arrive as 96 chunks of 1024.
      expect_chunks(t, kChunkRequest, image, 1024, 96);
    });
    const double took = elapsed_ms([&] { EXPECT_EQ(vornIsFingerPresent(handle), row.result); });
    EXPECT_GE(took, 500) << "the sensor takes its picture after GG";
    terminal.finish();
    // The picture lands in the slot either way; only a finger's is turned.
    EXPECT_EQ(image_of(handle), row.result == kFinger ? inverted(image) : image);
    vornCloseDevice(handle);
  }
}

// The 320 and 321 count pixels below 160 inside the window, against the detect level.
TEST_F(Detection, Type320And321CountDarkPixelsInsideTheWindowAgainstTheLevel) {
  vornDisableYellowLED();
  struct Row {
    const char* what;
    int type;
    int level;
    Bytes image;
    int result;
  };
  const auto border = [](int row, int column) { return !in_window(row, column); };
  // 256 x 300 = 76800 bytes, 75 chunks. At level 1000, 1000 dark pixels are no finger and 1001 are
  // one. With level 0, pixels at 160 and dark pixels outside the window both count nothing. With
  // level -5, an all-light image is a finger because its count of 0 exceeds -5.
  const std::vector<Row> rows = {
      {"at the level", 320, 1000, image_with_dark(256, 300, 1000, 159, in_window), kNoFinger},
      {"one above", 320, 1000, image_with_dark(256, 300, 1001, 159, in_window), kFinger},
      {"160 is not dark", 320, 0, image_with_dark(256, 300, 5000, 160, in_window), kNoFinger},
      {"rim only", 320, 0, image_with_dark(256, 300, 256 * 300, 0, border), kNoFinger},
      {"321 at the level", 321, 1000, image_with_dark(256, 300, 1000, 0, in_window), kNoFinger},
      {"321 one above", 321, 1000, image_with_dark(256, 300, 1001, 0, in_window), kFinger},
      {"negative level", 321, -5, Bytes(300 * kRow256, 255), kFinger},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // vornSetDetectLevel returns the level it sets.
    EXPECT_EQ(vornSetDetectLevel(row.level), row.level);
    DevicePeer terminal;
    const int handle = open_scripted(terminal, row.type, [&](DevicePeer& t) {
      if (row.type == 320) {
        t.expect(kCaptureRequest);
        expect_chunks(t, kChunkRequest, row.image, 1024, 75);
      } else {
        expect_type321_capture(t, row.image);
      }
    });
    const double took = elapsed_ms([&] { EXPECT_EQ(vornIsFingerPresent(handle), row.result); });
    if (row.type == 320) {
      // Only the 320 has a known minimum time for its capture.
      EXPECT_GE(took, 333);
    }
    terminal.finish();
    // The 320 reads into the slot; the 321 keeps only a finger's picture.
    const bool kept = row.type == 320 || row.result == kFinger;
    // A slot the 321 did not keep reads as zeros.
    EXPECT_EQ(image_of(handle), kept ? row.image : Bytes(row.image.size(), 0));
    vornCloseDevice(handle);
  }
}

TEST_F(Detection, Type321ReportsAFailedCaptureAsNoFingerAndStopsAsking) {
  vornDisableYellowLED();
  vornSetDetectLevel(-1);  // any image that arrives is a finger
  struct Row {
    const char* what;
    Script conversation;
  };
  const std::vector<Row> rows = {
      {"start answered by a close", [](DevicePeer& t) { t.expect({'I'}).close(); }},
      {"a chunk reset",
       [](DevicePeer& t) {
         t.expect({'I'}).reply({1});
         // Ten chunks arrive, then the eleventh request is answered by a reset.
         expect_chunks(t, {'D'}, Bytes(10 * kChunk, 0), 1024, 10);
         t.expect({'D'}).reset();
       }},
      {"end unanswered",
       [](DevicePeer& t) {
         t.expect({'I'}).reply({1});
         // All 75 chunks arrive, but the closing 'S' gets no reply.
         expect_chunks(t, {'D'}, Bytes(76800, 0), 1024, 75);
         t.expect({'S'});
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DevicePeer terminal;
    const int handle = open_scripted(terminal, 321, row.conversation);
    EXPECT_EQ(vornIsFingerPresent(handle), kNoFinger);
    terminal.finish();
    // Gives the library time to send any further request before checking that nothing unscripted
    // arrived.
    usleep(20000);
    EXPECT_EQ(hex(terminal.unexpected()), hex({}));
    // A failed capture leaves the 76800-byte slot all zero.
    EXPECT_EQ(image_of(handle), Bytes(76800, 0));
    vornCloseDevice(handle);
  }
}

// Asked to judge for themselves, the 220 and 320 still take a picture first.
TEST_F(Detection, Series220V2TakesAPictureThenAsks) {
  vornDisableYellowLED();
  struct Row {
    const char* what;
    int type;
    Script answer;
    int result;
    double at_least_ms;
  };
  // A reset on the 220 yields no finger; a silent 320 times out after its 333 ms capture plus a
  // second.
  const std::vector<Row> rows = {
      {"220 zero", 220, [](DevicePeer& t) { t.reply({0}); }, kNoFinger, 500},
      {"320 other", 320, [](DevicePeer& t) { t.reply({7}); }, kFinger, 333},
      {"220 reset", 220, [](DevicePeer& t) { t.reset(); }, kNoFinger, 500},
      {"320 silent", 320, [](DevicePeer&) {}, VORN_TIMEOUT, 333 + 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DevicePeer terminal;
    const int handle = open_scripted(terminal, row.type, [&](DevicePeer& t) {
      // The capture request comes before the query, both without a reply from this script.
      t.expect(kCaptureRequest).expect({'I', 'I', 0});
      row.answer(t);
    });
    const double took = elapsed_ms([&] { EXPECT_EQ(vornIsFingerPresentV2(handle), row.result); });
    EXPECT_GE(took, row.at_least_ms);
    terminal.finish();
    vornCloseDevice(handle);
  }
}

TEST_F(Detection, NothingIsSentWhereTheModelHasNoSuchCommand) {
  vornDisableYellowLED();
  // Type 0 stands for a handle never opened: 63 is used without any open.
  for (const int type : {1000, 0}) {
    SCOPED_TRACE(type);
    DevicePeer terminal;
    // The peer is started silent with no script, so anything sent would show in received().
    terminal.stay_silent();
    terminal.start();
    const int handle = type == 0 ? 63 : terminal_script::open_on_socket(terminal, type);
    EXPECT_EQ(vornIsFingerPresent(handle), VORN_NOT_SUPPORTED);
    EXPECT_EQ(vornIsFingerPresentV2(handle), VORN_NOT_SUPPORTED);
    EXPECT_EQ(vornStartupSensor(handle), VORN_NOT_SUPPORTED);
    EXPECT_EQ(vornInitConfiguration(handle), VORN_NOT_SUPPORTED);
    usleep(20000);
    EXPECT_EQ(hex(terminal.received()), hex({}));
    // Handle 63 was never opened, so it is not closed.
    if (type != 0) vornCloseDevice(handle);
  }
}

TEST_F(Detection, GeometryFollowsTheDeviceType) {
  vornDisableYellowLED();
  struct Row {
    int type;
    int width;
    int height;
  };
  for (const Row row :
       {Row{121, 280, 440}, Row{220, 256, 384}, Row{321, 256, 300}, Row{1000, 100, 100}}) {
    DevicePeer terminal;
    const int handle = open_scripted(terminal, row.type, [](DevicePeer&) {});
    EXPECT_EQ(vornGetWidth(handle), row.width) << row.type;
    EXPECT_EQ(vornGetHeight(handle), row.height) << row.type;
    vornCloseDevice(handle);
  }
  // Handles that were not opened report zero width and height.
  EXPECT_EQ(vornGetWidth(64), 0);
  EXPECT_EQ(vornGetHeight(-1), 0);
}

}  // namespace
