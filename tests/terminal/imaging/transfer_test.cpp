/*
 * Tests, against a scripted terminal peer, how the vorn image calls fetch a picture from each
 * terminal model: chunk requests and their counts, raw versus strip-stitched images, framed
 * chunks, time-outs, broken connections and the per-handle image slot. Each test scripts the
 * conversation the peer must see, opens a handle (or, in client mode, a socket the test holds),
 * calls the library, then checks the returned code, the bytes delivered and that the peer received
 * nothing beyond its script. `fetch` prefills the caller's buffer so that bytes the library leaves
 * untouched show up in the comparison.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulators/terminal/strip_stream.h"
#include "tests/support/fingerprint_images.h"
#include "tests/terminal/imaging/imaging_script.h"
#include "vornc.h"

namespace {

using namespace imaging_script;
using terminal_script::open_scripted;
using terminal_script::TerminalTest;
using test_support::crc_frame;
using test_support::elapsed_ms;
using test_support::hex;

using Transfer = TerminalTest;
using Script = std::function<void(DevicePeer&)>;

// Bytes in one 440 x 280 image: 123200, which needs 121 chunks of 1024 (120 chunks give only
// 122880).
constexpr std::size_t kImage440 = std::size_t{440} * 280;
// Values of the image flag passed to `open_with_flag`: 1 makes a 121 send raw chunks, 0 makes it
// send a strip stream.
constexpr std::uint8_t kRaw = 1;
constexpr std::uint8_t kStrips = 0;

// How many times `request` was sent, back to back from byte `from` of `bytes`.
std::size_t count_requests(const Bytes& bytes, const Bytes& request, std::size_t from) {
  // Steps through `bytes` in strides of the request's length and stops at the first stride that is
  // not an exact copy, or once fewer bytes remain than one request needs; a request found later,
  // after a gap, is not counted.
  std::size_t n = 0;
  for (std::size_t at = from; at + request.size() <= bytes.size(); at += request.size()) {
    if (!std::equal(request.begin(), request.end(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at)))
      break;
    ++n;
  }
  return n;
}

// Runs one get-image call into a buffer of `size` bytes prefilled with `fill`, checks its return
// code and hands the buffer back even when the call failed, so tests can see which bytes were
// overwritten.
Bytes fetch(int handle, int32_t (*get)(int32_t, unsigned char*), int expected, std::size_t size,
            std::uint8_t fill = 0xCD) {
  Bytes image(size, fill);
  EXPECT_EQ(get(handle, image.data()), expected);
  return image;
}

// Each of the three models and both get-image entry points must ask for exactly 121 chunks and
// hand back only the first 123200 of the 123904 bytes sent.
TEST_F(Transfer, RawSeries120ImageTakes121RequestsAndDeliversTheFirstBytes) {
  vornDisableYellowLED();
  // The third argument of `pattern` varies between tests so that images from different tests or
  // rounds never compare equal by chance.
  const Bytes sent = pattern(121 * kChunk, 3);
  for (const int type : {120, 121, 131}) {
    for (const auto get : {vornGetImage, vornGetImageV2}) {
      SCOPED_TRACE(type);
      DevicePeer terminal;
      const int handle = open_with_flag(terminal, type, kRaw, [&](DevicePeer& t) {
        expect_chunks(t, kChunkRequest, sent, 1024, 121);
      });
      EXPECT_EQ(fetch(handle, get, 0, kImage440), slice(sent, 0, kImage440));
      terminal.finish();
      // Gives the library time to send anything beyond its script before the peer's unexpected
      // bytes are checked.
      usleep(20000);
      EXPECT_EQ(hex(terminal.unexpected()), hex({}));
      vornCloseDevice(handle);
    }
  }
}

// With the strip flag, a 121 must take 478 chunks before stitching, not the 121 of a raw image.
TEST_F(Transfer, StripStreamTakes478RequestsBeforeStitching) {
  DevicePeer terminal;
  // A stream with no line in it: the stitched image is black.
  const int handle = open_with_flag(terminal, 121, kStrips, [&](DevicePeer& t) {
    expect_chunks(t, kChunkRequest, Bytes(478 * kChunk, 0x77), 1024, 478);
  });
  // The stream of 0x77 bytes is expected to stitch into an all-black image.
  EXPECT_EQ(fetch(handle, vornGetImage, 0, kImage440), Bytes(kImage440, 0));
  terminal.finish();
  usleep(20000);
  // Counting starts at byte 3 to skip the three-byte PP parameter request the open sent first, the
  // same request `vornInitConfiguration` sends below.
  EXPECT_EQ(count_requests(terminal.received(), kChunkRequest, 3), 478u) << "after the open's PP";
  EXPECT_EQ(hex(terminal.unexpected()), hex({}));
}

// A finger sliding over a strip-streaming 121: the stream of a real scan, sent in 478
// chunks, comes back from vornGetImage as the scan's quantised rows.
TEST_F(Transfer, StripStreamOfARealScanIsStitchedIntoTheImage) {
  // Every strip advances the finger by 4 rows, so 380 rows give 95 advances to encode.
  constexpr int kAdvance = 4;
  const test_images::GreyImage scan =
      test_images::centred_window(test_images::scan("fvc2002-db2b", 101, 5),
                                  emulator::strips::kColumns, emulator::strips::kImageRows);
  // An empty scan would make the comparison below pass trivially, so the test stops here.
  ASSERT_FALSE(scan.pixels.empty());
  const emulator::strips::Encoded encoded = emulator::strips::encode(
      scan.pixels, emulator::strips::kImageRows, std::vector<int>(380 / kAdvance, kAdvance));
  DevicePeer terminal;
  const int handle = open_with_flag(terminal, 121, kStrips, [&](DevicePeer& t) {
    expect_chunks(t, kChunkRequest, encoded.stream, kChunk, 478);
  });
  EXPECT_EQ(fetch(handle, vornGetImage, 0, kImage440),
            emulator::strips::stitched_picture(scan.pixels, encoded.top_row));
  terminal.finish();
}

// The handle is opened with the strip flag, then `vornInitConfiguration` rereads the parameters,
// which now say raw, so the next read must be a raw 121-chunk transfer.
TEST_F(Transfer, InitConfigurationRereadsTheRawImageFlag) {
  const Bytes sent = pattern(121 * kChunk, 5);
  DevicePeer terminal;
  const int handle = open_with_flag(terminal, 120, kStrips, [&](DevicePeer& t) {
    t.expect({'P', 'P', 0}).reply(terminal_script::parameter_block(kRaw));
    expect_chunks(t, kChunkRequest, sent, 1024, 121);
  });
  EXPECT_EQ(vornInitConfiguration(handle), 0);
  EXPECT_EQ(fetch(handle, vornGetImage, 0, kImage440), slice(sent, 0, kImage440));
  terminal.finish();
}

TEST_F(Transfer, Type122ChunksComeInFramesAndAreTakenFromBehindTheHeader) {
  const Bytes sent = pattern(121 * kChunk, 9);
  DevicePeer terminal;
  // The 122 gets its chunks through `expect_framed_chunks` instead of plain request/reply rounds.
  const int handle = open_with_flag(terminal, 122, kRaw,
                                    [&](DevicePeer& t) { expect_framed_chunks(t, sent, 121); });
  EXPECT_EQ(fetch(handle, vornGetImageV2, 0, kImage440), slice(sent, 0, kImage440));
  terminal.finish();
}

TEST_F(Transfer, Type130ReadsStraightIntoItsImage) {
  const Bytes sent = pattern(121 * kChunk, 11);
  DevicePeer terminal;
  // Opened with the strip flag, the 130 still reads 121 raw chunks straight into the delivered
  // image.
  const int handle = open_with_flag(terminal, 130, kStrips, [&](DevicePeer& t) {
    expect_chunks(t, kChunkRequest, sent, 1024, 121);
  });
  EXPECT_EQ(fetch(handle, vornGetImage, 0, kImage440), slice(sent, 0, kImage440));
  terminal.finish();
}

// A chunk that does not come in time, after a first image was delivered: every 440 x 280
// model reports the time-out, and the caller gets the first image or, from the 130, the
// chunks that came over it.
TEST_F(Transfer, LateChunkOfA440ImageByModel) {
  vornDisableYellowLED();
  // Two different patterns let the check tell bytes of the first image from bytes of the second.
  const Bytes first = pattern(121 * kChunk, 21);
  const Bytes second = pattern(121 * kChunk, 22);
  struct Row {
    int type;
    int result;
    double limit_ms;
    // Set only for the 130, whose first 5 chunks of the second read overwrite the first image.
    bool partly_new;  // the caller gets the chunks that came, over the first image
  };
  for (const Row row : {Row{120, VORN_TIMEOUT, 1500, false}, Row{122, VORN_TIMEOUT, 2000, false},
                        Row{130, VORN_TIMEOUT, 1000, true}}) {
    SCOPED_TRACE(row.type);
    DevicePeer terminal;
    const int handle = open_with_flag(terminal, row.type, kRaw, [&](DevicePeer& t) {
      // The 122 answers with framed chunks and, on its time-out, is expected to receive a 'T'
      // frame; the others simply see one more unanswered chunk request.
      if (row.type == 122) {
        expect_framed_chunks(t, first, 121);
        expect_framed_chunks(t, second, 5);
        t.expect(crc_frame('T'));
      } else {
        expect_chunks(t, kChunkRequest, first, 1024, 121);
        expect_chunks(t, kChunkRequest, second, 1024, 5);
        t.expect(kChunkRequest);
      }
    });
    // The first read fills the slot with a complete image; its result is checked inside `fetch`.
    fetch(handle, vornGetImage, 0, kImage440);
    Bytes got;
    const double took =
        elapsed_ms([&] { got = fetch(handle, vornGetImage, row.result, kImage440); });
    // Only a lower bound is checked, since the call must have waited at least the model's limit
    // before giving up.
    EXPECT_GE(took, row.limit_ms);
    Bytes expected = slice(first, 0, kImage440);
    // For the 130: 5 chunks of 1024, so bytes 0 to 5119 come from `second` and the rest from
    // `first`.
    if (row.partly_new) std::copy_n(second.begin(), 5 * 1024, expected.begin());
    EXPECT_EQ(got, expected);
    terminal.finish();
    usleep(20000);
    EXPECT_EQ(hex(terminal.unexpected()), hex({})) << "the transfer stops at the late chunk";
    vornCloseDevice(handle);
  }
}

TEST_F(Transfer, BufferedTransferReportsOnlyTheLastChunksReceiveError) {
  const Bytes sent = pattern(121 * kChunk, 31);
  DevicePeer terminal;
  const int handle = open_with_flag(terminal, 121, kRaw, [&](DevicePeer& t) {
    // The peer answers 120 chunks, then drops the connection on the 121st request, so the read
    // never completes.
    expect_chunks(t, kChunkRequest, sent, 1024, 120);
    t.expect(kChunkRequest).reset();
  });
  // No image was read before, so the previous image the caller gets is all zeros.
  EXPECT_EQ(fetch(handle, vornGetImage, VORN_SEND_FAILED, kImage440), Bytes(kImage440, 0))
      << "the caller gets the previous image";
  terminal.finish();
  // The peer has finished and has no script left, so this call must fail without any exchange.
  EXPECT_EQ(fetch(handle, vornGetImage, VORN_SEND_FAILED, kImage440), Bytes(kImage440, 0))
      << "a request on the broken connection fails at once";
}

TEST_F(Transfer, ModelsThatKeepThePictureOfTheirLastDetectionSendNothingForIt) {
  vornDisableYellowLED();
  for (const int type : {220, 320, 321}) {
    SCOPED_TRACE(type);
    DevicePeer terminal;
    // The empty conversation means any byte these models send for a plain get-image call shows up
    // as unexpected.
    const int handle = open_scripted(terminal, type, [](DevicePeer&) {});
    // Buffer size follows the handle's own width and height, since these models are not 440 x 280.
    const auto size = static_cast<std::size_t>(vornGetWidth(handle)) *
                      static_cast<std::size_t>(vornGetHeight(handle));
    EXPECT_EQ(fetch(handle, vornGetImage, 0, size), Bytes(size, 0));
    usleep(20000);
    EXPECT_EQ(hex(terminal.unexpected()), hex({}));
    vornCloseDevice(handle);
  }
}

TEST_F(Transfer, V2FetchesAFreshPictureOnTheModelsThatJudgeOnTheHost) {
  vornDisableYellowLED();
  struct Row {
    int type;
    Script conversation;
    Bytes image;
  };
  // 384 and 300 rows make 96 and 75 chunks of 1024 in the scripts below.
  const Bytes image220 = pattern(384 * kRow256, 41);
  const Bytes image320 = pattern(300 * kRow256, 42);
  const Bytes image321 = pattern(300 * kRow256, 43);
  Bytes inverted220 = image220;
  // The 220 delivers each byte as 255 minus the byte sent, so its expected image is inverted.
  for (auto& v : inverted220) v = static_cast<std::uint8_t>(255 - v);
  const std::vector<Row> rows = {
      {220, [&](DevicePeer& t) { expect_chunks(t, kChunkRequest, image220, 1024, 96); },
       inverted220},
      {320, [&](DevicePeer& t) { expect_chunks(t, kChunkRequest, image320, 1024, 75); }, image320},
      {321, [&](DevicePeer& t) { expect_type321_capture(t, image321); }, image321},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    DevicePeer terminal;
    const int handle = open_scripted(terminal, row.type, row.conversation);
    EXPECT_EQ(fetch(handle, vornGetImageV2, 0, row.image.size()), row.image);
    // The plain call sends nothing more and returns the image the V2 call left in the slot.
    EXPECT_EQ(fetch(handle, vornGetImage, 0, row.image.size()), row.image) << "kept in the slot";
    terminal.finish();
    usleep(20000);
    EXPECT_EQ(hex(terminal.unexpected()), hex({}));
    vornCloseDevice(handle);
  }
}

// The 220 and 320 stop at a late chunk, report the time-out and deliver what the slot then
// holds: the chunks that came over the previous image (the 220 turns all of it, old bytes
// included).
TEST_F(Transfer, LateChunkOfAHostJudgedPictureEndsTheReadAndIsReported) {
  vornDisableYellowLED();
  for (const int type : {220, 320}) {
    SCOPED_TRACE(type);
    // Only 5 chunks arrive, so everything past 5 chunks keeps the slot's earlier contents (zeros
    // here), inverted to 255 on the 220 along with the new bytes.
    const std::size_t size = (type == 220 ? 384 : 300) * kRow256;
    const Bytes sent = pattern(5 * kChunk, 71);
    DevicePeer terminal;
    const int handle = open_scripted(terminal, type, [&](DevicePeer& t) {
      // After five answered chunks the sixth request gets no reply, which ends the read with a
      // time-out.
      expect_chunks(t, kChunkRequest, sent, kChunk, 5);
      t.expect(kChunkRequest);
    });
    Bytes got;
    const double took =
        elapsed_ms([&] { got = fetch(handle, vornGetImageV2, VORN_TIMEOUT, size); });
    EXPECT_GE(took, 1000);
    Bytes expected(size, 0);
    std::copy(sent.begin(), sent.end(), expected.begin());
    if (type == 220) {
      for (auto& v : expected) v = static_cast<std::uint8_t>(255 - v);
    }
    EXPECT_EQ(got, expected);
    terminal.finish();
    usleep(20000);
    EXPECT_EQ(hex(terminal.unexpected()), hex({}));
    vornCloseDevice(handle);
  }
}

// The 321's capture sequence broken off at each step: the call says how, and the caller's
// buffer (and with it the slot's image) holds the chunks that came over what it held.
TEST_F(Transfer, BrokenType321CaptureIsReportedAndKeepsWhatTheCallersBufferHeld) {
  vornDisableYellowLED();
  // 75 chunks make up the 76800-byte image of the 321.
  const Bytes sent = pattern(75 * kChunk, 81);
  struct Row {
    const char* name;
    Script script;
    int result;
    int new_chunks;
  };
  const Row rows[] = {
      {"start unanswered", [](DevicePeer& t) { t.expect({'I'}); }, VORN_NO_REPLY, 0},
      {"silent after five chunks",
       [&](DevicePeer& t) {
         t.expect({'I'}).reply({1});
         expect_chunks(t, {'D'}, sent, kChunk, 5);
         t.expect({'D'});
       },
       VORN_TIMEOUT, 5},
      {"end unanswered",
       [&](DevicePeer& t) {
         t.expect({'I'}).reply({1});
         expect_chunks(t, {'D'}, sent, kChunk, 75);
         t.expect({'S'});
       },
       VORN_NO_REPLY, 75},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DevicePeer terminal;
    const int handle = open_scripted(terminal, 321, row.script);
    // Prefilled with 0x5A so that the untouched tail of the caller's buffer is visible.
    const Bytes got = fetch(handle, vornGetImageV2, row.result, 76800, 0x5A);
    Bytes expected(76800, 0x5A);
    std::copy_n(sent.begin(), row.new_chunks * kChunk, expected.begin());
    EXPECT_EQ(got, expected);
    // A later plain call sends nothing and returns the same bytes, so the slot took the caller's
    // buffer contents, 0x5A tail included.
    EXPECT_EQ(fetch(handle, vornGetImage, 0, 76800), got) << "the slot took the caller's bytes";
    terminal.finish();
    vornCloseDevice(handle);
  }
}

TEST_F(Transfer, NullBufferIsRefusedBeforeAnythingIsSent) {
  DevicePeer terminal;
  const int handle = open_with_flag(terminal, 120, kRaw, [](DevicePeer&) {});
  // Both get-image entry points and the client-mode transmit return no-reply on a null buffer, and
  // the peer must receive nothing.
  EXPECT_EQ(vornGetImage(handle, nullptr), VORN_NO_REPLY);
  EXPECT_EQ(vornGetImageV2(handle, nullptr), VORN_NO_REPLY);
  EXPECT_EQ(vornTransmitImage(120, terminal.connect_client_socket(), nullptr), VORN_NO_REPLY);
  usleep(20000);
  EXPECT_EQ(hex(terminal.unexpected()), hex({}));
}

// ---- Client mode: a terminal that connected to the application ----

// A client-mode terminal on a socket the test holds, as an application would; the test
// closes it.
int start(DevicePeer& terminal, const Script& conversation) {
  // The script is set before the peer starts, and the peer stays silent apart from its scripted
  // replies; the returned socket belongs to the test, which must close it.
  conversation(terminal);
  terminal.stay_silent();
  terminal.start();
  return terminal.connect_client_socket();
}

TEST(ClientMode, CaptureIsRequestedFromTheModelsThatNeedIt) {
  struct Row {
    unsigned type;
    Bytes sent;
    int result;
  };
  // The 120 needs no capture request but still returns 0; the 121 and 130 have no client mode and
  // must send nothing.
  for (const Row& row : {Row{120, {}, 0}, Row{220, kCaptureRequest, 0},
                         Row{320, kCaptureRequest, 0}, Row{321, kCaptureRequest, 0},
                         Row{121, {}, VORN_NOT_SUPPORTED}, Row{130, {}, VORN_NOT_SUPPORTED}}) {
    SCOPED_TRACE(row.type);
    DevicePeer terminal;
    const int socket = start(terminal, [&](DevicePeer& t) {
      if (!row.sent.empty()) t.expect(row.sent);
    });
    EXPECT_EQ(vornGetImageFromClient(row.type, socket), row.result);
    terminal.finish();
    usleep(20000);  // for anything sent beyond the request
    // The peer must have received exactly the capture request, or nothing, and no further byte.
    EXPECT_EQ(hex(terminal.received()), hex(row.sent));
    ::close(socket);
  }
}

TEST(ClientMode, TransmitDeliversEachModelsImage) {
  const Bytes image120 = pattern(121 * kChunk, 51);
  const Bytes image220 = pattern(96 * kChunk, 52);
  const Bytes image320 = pattern(75 * kChunk, 53);
  const Bytes image321 = pattern(76800, 54);
  Bytes inverted220 = image220;
  for (auto& v : inverted220) v = static_cast<std::uint8_t>(255 - v);
  struct Row {
    unsigned type;
    Script conversation;
    Bytes delivered;
  };
  const std::vector<Row> rows = {
      {120, [&](DevicePeer& t) { expect_chunks(t, kChunkRequest, image120, 1024, 121); },
       slice(image120, 0, kImage440)},
      {220, [&](DevicePeer& t) { expect_chunks(t, kChunkRequest, image220, 1024, 96); },
       inverted220},
      {320, [&](DevicePeer& t) { expect_chunks(t, kChunkRequest, image320, 1024, 75); }, image320},
      {321,
       [&](DevicePeer& t) {
         t.expect({'I'});
         // In client mode the 321 is asked with 'D' for 100 chunks of 768, also 76800 bytes,
         // between an 'I' and an 'S'.
         expect_chunks(t, {'D'}, image321, 768, 100);
         t.expect({'S'});
       },
       image321},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    DevicePeer terminal;
    const int socket = start(terminal, row.conversation);
    // 16 guard bytes of 0xEE past the image catch any write beyond its end.
    Bytes got(row.delivered.size() + 16, 0xEE);
    EXPECT_EQ(vornTransmitImage(row.type, socket, got.data()), 0);
    EXPECT_EQ(slice(got, 0, row.delivered.size()), row.delivered);
    EXPECT_EQ(slice(got, row.delivered.size(), 16), Bytes(16, 0xEE)) << "nothing past the image";
    terminal.finish();
    usleep(20000);
    EXPECT_EQ(hex(terminal.unexpected()), hex({}));
    ::close(socket);
  }
}

TEST(ClientMode, TransmitOfAModelWithoutClientModeSendsNothing) {
  // Unknown types, up to the largest unsigned value, are refused like the models without client
  // mode.
  for (const unsigned type : {121u, 130u, 1000u, 0xFFFFFFFFu}) {
    DevicePeer terminal;
    const int socket = start(terminal, [](DevicePeer&) {});
    Bytes buffer(kImage440, 0);
    EXPECT_EQ(vornTransmitImage(type, socket, buffer.data()), VORN_NOT_SUPPORTED) << type;
    usleep(20000);
    EXPECT_EQ(hex(terminal.received()), hex({}));
    ::close(socket);
  }
}

// Late chunks in client mode, on the caller's blocking socket: the wait still ends at the
// limit. The 220 and 320 skip a late chunk (its bytes keep their old values); the 120 and
// 321 give up.
TEST(ClientMode, LateChunkByModel) {
  struct Row {
    unsigned type;
    // Chunk size in bytes; `chunks` is how many make a full image for the model.
    std::size_t chunk;
    int chunks;
    Bytes request;
    int result;
    double limit_ms;
  };
  const std::vector<Row> rows = {
      {120, 1024, 121, kChunkRequest, VORN_TIMEOUT, 1500},
      {320, 1024, 75, kChunkRequest, 0, 1000},
      {321, 768, 100, {'D'}, VORN_TIMEOUT, 1500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    const Bytes sent = pattern(row.chunk * 3, 61);
    // 121 chunks of 1024 give the 440 x 280 image; 75 x 1024 and 100 x 768 both give 76800.
    const std::size_t image = row.type == 120 ? kImage440 : 76800;
    DevicePeer terminal;
    const int socket = start(terminal, [&](DevicePeer& t) {
      if (row.type == 321) t.expect({'I'});
      expect_chunks(t, row.request, sent, row.chunk, 3);
      t.expect(row.request);
      // The 320 goes on asking after the late chunk; the rest come at once.
      if (row.result == 0) expect_chunks(t, row.request, {}, row.chunk, row.chunks - 4);
    });
    Bytes got(image, 0x11);
    const double took =
        elapsed_ms([&] { EXPECT_EQ(vornTransmitImage(row.type, socket, got.data()), row.result); });
    EXPECT_GE(took, row.limit_ms);
    // The upper bound shows the wait on the caller's blocking socket still ends near the limit.
    EXPECT_LT(took, row.limit_ms + 1000);
    if (row.type == 120) {
      // The 120 gives up and leaves the whole caller buffer at its 0x11 fill.
      EXPECT_EQ(got, Bytes(image, 0x11)) << "nothing delivered";
    } else {
      // The 320 and 321 keep the 3 chunks that came; the late chunk's bytes stay at 0x11.
      EXPECT_EQ(slice(got, 0, row.chunk * 3), sent);
      EXPECT_EQ(slice(got, row.chunk * 3, row.chunk), Bytes(row.chunk, 0x11)) << "the late chunk";
    }
    terminal.finish();
    usleep(20000);
    EXPECT_EQ(hex(terminal.unexpected()), hex({}));
    ::close(socket);
  }
}

// A 220 or 320 that stops answering in client mode: the skipping read would wait out
// every chunk left (96 or 75 seconds), so it ends once two chunks in a row brought no byte,
// with the same result, and asks for nothing more.
TEST(ClientMode, SkippingEndsOnceTheTerminalHasGoneSilent) {
  for (const unsigned type : {220u, 320u}) {
    SCOPED_TRACE(type);
    const Bytes sent = pattern(std::size_t{1024} * 3, 62);
    DevicePeer terminal;
    const int socket = start(terminal, [&](DevicePeer& t) {
      expect_chunks(t, kChunkRequest, sent, 1024, 3);
      // Two requests go unanswered; the read must end after the second with result 0 and ask for
      // no third chunk.
      t.expect(kChunkRequest).expect(kChunkRequest);
    });
    Bytes got(std::size_t{type == 220 ? 96u : 75u} * 1024, 0x11);
    const double took =
        elapsed_ms([&] { EXPECT_EQ(vornTransmitImage(type, socket, got.data()), 0); });
    // Two silent chunks of about 1000 ms each give at least 2000 ms, and far less than the 96 or
    // 75 seconds of waiting out every remaining chunk.
    EXPECT_GE(took, 2 * 1000);
    EXPECT_LT(took, 2 * 1000 + 2000) << "ended after the second silent chunk";
    terminal.finish();
    usleep(20000);
    EXPECT_EQ(hex(terminal.unexpected()), hex({})) << "no request after the second silent chunk";
    ::close(socket);
  }
}

}  // namespace
