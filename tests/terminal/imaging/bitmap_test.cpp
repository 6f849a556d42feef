// Bitmap files of a slot's image: the writer on memory buffers, the exports on slots of
// scripted terminals, and every file written from real scans read back by PIL in a child
// process (bitmap_check.py) and compared pixel by pixel with its source.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/byte_order.h"
#include "terminal/imaging/bitmap_file.h"
#include "tests/support/fingerprint_images.h"
#include "tests/terminal/link/terminal_script.h"
#include "vornc.h"

extern char** environ;  // the environment the checker inherits

namespace {

using namespace terminal_script;
using test_images::GreyImage;
using test_support::text;
using vornc::bitmap_file::Depth;
namespace bitmap_file = vornc::bitmap_file;

// The file layout, as a reader of BMP files knows it.
constexpr std::size_t kFileSizeAt = 2;
constexpr std::size_t kWidthAt = 18;
constexpr std::size_t kHeightAt = 22;
constexpr std::size_t kHeadersBytes = 54;  // file header and info header
constexpr std::size_t kPaletteAt = kHeadersBytes;
constexpr std::size_t kPaletteEntryBytes = 4;
constexpr std::size_t kGrey8PixelsAt = 1078;  // behind a palette of 256 entries
constexpr std::size_t kTrue24PixelsAt = kHeadersBytes;

// Bytes the writer must not touch, behind every file it is given room for.
constexpr std::uint8_t kGuard = 0xEE;
constexpr std::size_t kGuardBytes = 64;

// What the terminals say when asked for an image.
constexpr std::size_t kChunkBytes = 1024;
const Bytes kChunkRequest = {'T', 'T', 0};
constexpr std::uint8_t kCaptureStart = 'I';
constexpr std::uint8_t kCaptureChunk = 'D';
constexpr std::uint8_t kCaptureStop = 'S';
constexpr std::uint8_t kCaptureAck = 0x01;
// Fills the last chunk of a raw 440 x 280 image past the image's own bytes.
constexpr std::uint8_t kChunkTail = 0x77;
constexpr std::uint8_t kRawImagesOn = 1;

// Written by a test on a terminal's socket after a call: the peer, whose script expects
// it next, shows that the call sent nothing more than the script had room for.
constexpr std::uint8_t kMarker = '!';

// How a geometry's image reaches a slot in these tests.
enum class Fetch : std::uint8_t {
  FreshBitmap,  // vornConvertToBmp24V2
  ImageV2,      // vornGetImageV2
  None,         // the blank image the open gives the slot
};

struct Geometry {
  int deviceType;
  int width;
  int height;
  int grey8Length;
  int true24Length;
  const char* scans;  // a set of scans larger than the geometry, so no padding shows
  Fetch fetch;
};
constexpr Geometry kGeometries[] = {
    {.deviceType = 120,
     .width = 280,
     .height = 440,
     .grey8Length = 124278,
     .true24Length = 369654,
     .scans = "fvc2002-db2b",
     .fetch = Fetch::FreshBitmap},
    {.deviceType = 220,
     .width = 256,
     .height = 384,
     .grey8Length = 99382,
     .true24Length = 294966,
     .scans = "fvc2002-db2b",
     .fetch = Fetch::FreshBitmap},
    {.deviceType = 320,
     .width = 256,
     .height = 300,
     .grey8Length = 77878,
     .true24Length = 230454,
     .scans = "fvc2002-db3b",
     .fetch = Fetch::ImageV2},
    {.deviceType = 1000,
     .width = 100,
     .height = 100,
     .grey8Length = 11078,
     .true24Length = 30054,
     .scans = "fvc2002-db3b",
     .fetch = Fetch::None},
};
constexpr const Geometry& kGeometry120 = kGeometries[0];
constexpr const Geometry& kGeometry220 = kGeometries[1];
constexpr const Geometry& kGeometry320 = kGeometries[2];
constexpr const Geometry& kGeometry1000 = kGeometries[3];

constexpr Depth kDepths[] = {Depth::Grey8, Depth::True24};

std::string name_of(Depth depth) { return depth == Depth::Grey8 ? "8-bit" : "24-bit"; }

std::string name_of(const Geometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height);
}

// A real scan cut to a geometry.
GreyImage scanned(const Geometry& g, int finger) {
  const GreyImage scan = test_images::scan(g.scans, finger, 1);
  EXPECT_FALSE(scan.pixels.empty())
      << g.scans << " " << finger << " is missing in " << test_images::data_directory();
  return test_images::centred_window(scan, g.width, g.height);
}

GreyImage blank(const Geometry& g) {
  return {g.width, g.height, Bytes(static_cast<std::size_t>(g.width) * g.height, 0)};
}

bool all_are(const Bytes& bytes, std::size_t from, std::size_t to, std::uint8_t value) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to),
                     [value](std::uint8_t b) { return b == value; });
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
          bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// A caller's buffer: `length` bytes of room, guard bytes behind.
Bytes guarded(std::size_t length) { return Bytes(length + kGuardBytes, kGuard); }

// The file in a guarded buffer, once nothing past it was written.
Bytes file_in(Bytes buffer, std::size_t length) {
  EXPECT_TRUE(all_are(buffer, length, buffer.size(), kGuard)) << "written past the file";
  buffer.resize(length);
  return buffer;
}

// The writer's file of a picture.
Bytes written(Depth depth, const GreyImage& picture) {
  const std::size_t length = bitmap_file::length(depth, picture.width, picture.height);
  Bytes buffer = guarded(length);
  bitmap_file::write(depth, picture.pixels, picture.width, picture.height, buffer);
  return file_in(std::move(buffer), length);
}

// The exports of a depth.
int length_of(int handle, Depth depth) {
  return depth == Depth::Grey8 ? vornGetLengthBmp8(handle) : vornGetLengthBmp24(handle);
}

int convert(int handle, Depth depth, std::uint8_t* buffer) {
  return depth == Depth::Grey8 ? vornConvertToBmp8(handle, buffer)
                               : vornConvertToBmp24(handle, buffer);
}

// A conversion of a slot's image, into a buffer of the length the library asks for.
Bytes converted(int handle, Depth depth) {
  const int length = length_of(handle, depth);
  Bytes buffer = guarded(static_cast<std::size_t>(length));
  EXPECT_EQ(convert(handle, depth, buffer.data()), length);
  return file_in(std::move(buffer), static_cast<std::size_t>(length));
}

// The terminal answers each "TT" with the next 1024 bytes of `image`; the last chunk is
// filled up behind the image.
void serve_chunks(DevicePeer& terminal, const Bytes& image) {
  for (std::size_t at = 0; at < image.size(); at += kChunkBytes) {
    Bytes chunk(kChunkBytes, kChunkTail);
    const std::size_t n = std::min(kChunkBytes, image.size() - at);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), n, chunk.begin());
    terminal.expect(kChunkRequest).reply(std::move(chunk));
  }
}

// A type 321 capture: start, a "D" per chunk, stop, each end acknowledged.
void serve_capture_321(DevicePeer& terminal, const Bytes& image) {
  terminal.expect({kCaptureStart}).reply({kCaptureAck});
  for (std::size_t at = 0; at < image.size(); at += kChunkBytes) {
    terminal.expect({kCaptureChunk}).reply(slice(image, at, kChunkBytes));
  }
  terminal.expect({kCaptureStop}).reply({kCaptureAck});
}

// A terminal of `type` opened on a socket: the open's own conversation (a parameter block
// with raw images on, for the models that read one), then `script`, then silence.
// Returns the handle; `socket` is the connection's end that the library holds.
template <typename Script>
int open_terminal(DevicePeer& terminal, int type, Script script, int& socket) {
  expect_open_block_read(terminal, type, parameter_block(kRawImagesOn));
  script(terminal);
  terminal.stay_silent();
  terminal.start();
  socket = terminal.connect_client_socket();
  return vornOpenDeviceBySocket(type, socket);
}

// Closes a handle without the LED command, which some models would make it wait for.
void close_quietly(int handle) {
  vornDisableYellowLED();
  EXPECT_EQ(vornCloseDevice(handle), 0);
  vornEnableYellowLED();
}

void send_marker(int socket) {
  EXPECT_EQ(::send(socket, &kMarker, 1, MSG_NOSIGNAL), 1) << "marker";
}

// Bitmaps with the pictures they were made of, for the independent decoder; they live in
// a fresh directory that goes with the object.
class DecoderCheck {
 public:
  DecoderCheck() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vornc-bitmap-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) directory_ = pattern;
  }
  ~DecoderCheck() {
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }
  DecoderCheck(const DecoderCheck&) = delete;
  DecoderCheck& operator=(const DecoderCheck&) = delete;

  void add(const std::string& name, const Bytes& bitmap, const GreyImage& source, Depth depth) {
    const std::string bitmap_name = name + ".bmp";
    const std::string source_name = name + ".grey";
    save(bitmap_name, bitmap);
    save(source_name, source.pixels);
    manifest_ << bitmap_name << ' ' << source_name << ' ' << source.width << ' ' << source.height
              << ' ' << (depth == Depth::Grey8 ? 8 : 24) << '\n';
  }

  // Whether the decoder reads every bitmap as its source.
  ::testing::AssertionResult passes() const {
    if (directory_.empty()) return ::testing::AssertionFailure() << "no temporary directory";
    const std::string manifest = manifest_.str();
    save("manifest.txt", Bytes(manifest.begin(), manifest.end()));
    const int status = run_checker();
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << kChecker << " exit status " << status << " (its complaints are above)";
  }

 private:
  static constexpr const char* kPython = "/usr/bin/python3";  // Debian's, with PIL
  static constexpr const char* kChecker = BITMAP_CHECKER;

  void save(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(directory_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << "writing " << (directory_ / name);
  }

  // The checker's exit status; -1 when it did not start or did not exit.
  int run_checker() const {
    std::string python = kPython;
    std::string checker = kChecker;
    std::string directory = directory_.string();
    char* const argv[] = {python.data(), checker.data(), directory.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, kPython, nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path directory_;
  std::ostringstream manifest_;
};

// ---- The writer ----

// Every field of both headers, against the format's own values, for a 256 x 300 picture.
TEST(BitmapFile, HeaderFieldsOfEachDepth) {
  const GreyImage picture = blank(kGeometry320);
  const Bytes grey8 = written(Depth::Grey8, picture);
  const Bytes true24 = written(Depth::True24, picture);
  const struct {
    const char* field;
    std::size_t offset;
    std::size_t size;
    std::uint32_t grey8;
    std::uint32_t true24;
  } rows[] = {
      {"file size", 2, 4, 77878, 230454},
      {"reserved", 6, 4, 0, 0},
      {"pixel offset", 10, 4, 1078, 54},
      {"header size", 14, 4, 40, 40},
      {"width", 18, 4, 256, 256},
      {"height", 22, 4, 300, 300},
      {"planes", 26, 2, 1, 1},
      {"bits per pixel", 28, 2, 8, 24},
      {"compression", 30, 4, 0, 0},
      {"image size", 34, 4, 76800, 0},
      {"horizontal resolution", 38, 4, 0, 0},
      {"vertical resolution", 42, 4, 0, 0},
      {"colours used", 46, 4, 0, 0},
      {"important colours", 50, 4, 0, 0},
  };
  const auto field = [](const Bytes& file, std::size_t offset, std::size_t size) {
    return size == 2 ? std::uint32_t{byte_order::load_le16(&file[offset])}
                     : byte_order::load_le32(&file[offset]);
  };
  EXPECT_EQ(slice(grey8, 0, 2), text("BM"));
  EXPECT_EQ(slice(true24, 0, 2), text("BM"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    EXPECT_EQ(field(grey8, row.offset, row.size), row.grey8);
    EXPECT_EQ(field(true24, row.offset, row.size), row.true24);
  }
}

TEST(BitmapFile, EightBitPaletteIsTheGreyRamp) {
  const Bytes file = written(Depth::Grey8, blank(kGeometry1000));
  EXPECT_EQ(slice(file, kPaletteAt + 0x80 * kPaletteEntryBytes, kPaletteEntryBytes),
            (Bytes{0x80, 0x80, 0x80, 0x00}));
  for (std::size_t level = 0; level < 256; ++level) {
    const auto grey = static_cast<std::uint8_t>(level);
    ASSERT_EQ(slice(file, kPaletteAt + level * kPaletteEntryBytes, kPaletteEntryBytes),
              (Bytes{grey, grey, grey, 0}))
        << "entry " << level;
  }
}

TEST(BitmapFile, RowsAreStoredBottomUp) {
  // 8-bit, 256 x 300: image row 0 black, the others white.
  GreyImage picture = blank(kGeometry320);
  std::fill(picture.pixels.begin() + picture.width, picture.pixels.end(), 255);
  const Bytes grey8 = written(Depth::Grey8, picture);
  ASSERT_EQ(grey8.size(), 77878U);
  const std::size_t row_bytes = 256;
  EXPECT_TRUE(all_are(grey8, grey8.size() - row_bytes, grey8.size(), 0)) << "row 0 comes last";
  EXPECT_TRUE(all_are(grey8, kGrey8PixelsAt, grey8.size() - row_bytes, 255));

  // 24-bit, 280 x 440: the last row (439) comes first; within a row, column 0 first.
  GreyImage tall = blank(kGeometry120);
  const std::size_t last_row = 439;
  const std::size_t row_pixels = 280;
  tall.pixels[last_row * row_pixels] = 0x5A;
  tall.pixels[0] = 0xA5;
  tall.pixels[1] = 0x11;
  const Bytes true24 = written(Depth::True24, tall);
  ASSERT_EQ(true24.size(), 369654U);
  EXPECT_EQ(slice(true24, kTrue24PixelsAt, 6), (Bytes{0x5A, 0x5A, 0x5A, 0, 0, 0}));
  const std::size_t file_last_row = kTrue24PixelsAt + 3 * row_pixels * last_row;
  EXPECT_EQ(slice(true24, file_last_row, 6), (Bytes{0xA5, 0xA5, 0xA5, 0x11, 0x11, 0x11}));
}

TEST(BitmapFile, FilesOfScansOpenInAnIndependentDecoder) {
  DecoderCheck check;
  for (const Geometry& g : kGeometries) {
    const GreyImage picture = scanned(g, 102);
    for (const Depth depth : kDepths) {
      check.add(name_of(g) + "-" + name_of(depth), written(depth, picture), picture, depth);
    }
  }
  EXPECT_TRUE(check.passes());
}

// ---- Conversions of a slot's image, through the exports ----

using Bitmap = TerminalTest;

TEST_F(Bitmap, LengthsFollowTheSlotGeometry) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE("device type " + std::to_string(g.deviceType));
    DevicePeer terminal;
    int socket = -1;
    const int handle = open_terminal(
        terminal, g.deviceType, [](DevicePeer&) {}, socket);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(vornGetWidth(handle) % 4, 0) << "the writer pads no rows";
    EXPECT_EQ(vornGetLengthBmp8(handle), g.grey8Length);
    EXPECT_EQ(vornGetLengthBmp24(handle), g.true24Length);
    terminal.finish();
    close_quietly(handle);
  }
  const int free_slot = 7;
  EXPECT_EQ(vornGetLengthBmp8(free_slot), 1078);
  EXPECT_EQ(vornGetLengthBmp24(free_slot), 54);
  for (const int outside : {-1, 64}) {
    EXPECT_EQ(vornGetLengthBmp8(outside), 0) << outside;
    EXPECT_EQ(vornGetLengthBmp24(outside), 0) << outside;
  }
}

// A slot without an image buffer converts as a 0 x 0 picture, whatever geometry it still
// names (a closed slot keeps its own, and so its lengths): headers (and palette) alone.
TEST_F(Bitmap, ASlotWithoutAnImageConvertsToHeadersAlone) {
  int closed = -1;
  {
    DevicePeer terminal;
    int socket = -1;
    closed = open_terminal(
        terminal, 1000, [](DevicePeer&) {}, socket);
    ASSERT_GE(closed, 0);
    close_quietly(closed);
  }
  const int never_opened = 9;
  for (const int handle : {never_opened, closed}) {
    for (const Depth depth : kDepths) {
      SCOPED_TRACE("handle " + std::to_string(handle) + ", " + name_of(depth));
      const std::size_t headers = depth == Depth::Grey8 ? kGrey8PixelsAt : kTrue24PixelsAt;
      Bytes buffer = guarded(static_cast<std::size_t>(length_of(handle, depth)));
      ASSERT_EQ(convert(handle, depth, buffer.data()), static_cast<int>(headers));
      const Bytes file = file_in(std::move(buffer), headers);
      EXPECT_EQ(slice(file, 0, 2), text("BM"));
      EXPECT_EQ(byte_order::load_le32(&file[kFileSizeAt]), headers);
      EXPECT_EQ(byte_order::load_le32(&file[kWidthAt]), 0U);
      EXPECT_EQ(byte_order::load_le32(&file[kHeightAt]), 0U);
    }
  }
  Bytes buffer = guarded(0);
  EXPECT_EQ(vornConvertToBmp8(64, buffer.data()), 0) << "handle outside the table";
  EXPECT_EQ(vornConvertToBmp24(-1, buffer.data()), 0) << "handle outside the table";
  EXPECT_TRUE(all_are(buffer, 0, buffer.size(), kGuard));
  EXPECT_EQ(vornConvertToBmp8(never_opened, nullptr), VORN_NO_REPLY);
  EXPECT_EQ(vornConvertToBmp24(never_opened, nullptr), VORN_NO_REPLY);
}

// The bitmap goes to the caller alone: the slot still hands out the raw image, and a
// second conversion gives the same file.
TEST_F(Bitmap, AConversionLeavesTheImageInTheSlot) {
  const GreyImage picture = scanned(kGeometry320, 103);
  for (const int type : {320, 321}) {
    SCOPED_TRACE("device type " + std::to_string(type));
    DevicePeer terminal;
    int socket = -1;
    const int handle = open_terminal(
        terminal, type,
        [&](DevicePeer& t) {
          if (type == 320) serve_chunks(t, picture.pixels);
          if (type == 321) serve_capture_321(t, picture.pixels);
        },
        socket);
    ASSERT_GE(handle, 0);
    Bytes image(picture.pixels.size());
    ASSERT_EQ(vornGetImageV2(handle, image.data()), 0);
    ASSERT_TRUE(image == picture.pixels) << "the image as the terminal sent it";
    for (const Depth depth : kDepths) {
      SCOPED_TRACE(name_of(depth));
      const Bytes first = converted(handle, depth);
      EXPECT_TRUE(converted(handle, depth) == first) << "a second conversion";
      Bytes again(picture.pixels.size());
      EXPECT_EQ(vornGetImage(handle, again.data()), 0);
      EXPECT_TRUE(again == picture.pixels) << "vornGetImage after a conversion";
    }
    terminal.finish();
    close_quietly(handle);
  }
}

// Type 120 fetches a raw image (121 chunks, the image their first 123200 bytes), type 220
// reads its 96 chunks with no capture request first and no inversion; then each converts.
TEST_F(Bitmap, FreshBitmapFetchesTheImageFirst) {
  for (const Geometry* g : {&kGeometry120, &kGeometry220}) {
    SCOPED_TRACE("device type " + std::to_string(g->deviceType));
    const GreyImage picture = scanned(*g, 101);
    DevicePeer terminal;
    int socket = -1;
    const int handle = open_terminal(
        terminal, g->deviceType,
        [&](DevicePeer& t) {
          serve_chunks(t, picture.pixels);
          t.expect({kMarker});
        },
        socket);
    ASSERT_GE(handle, 0);
    Bytes buffer = guarded(static_cast<std::size_t>(g->true24Length));
    EXPECT_EQ(vornConvertToBmp24V2(handle, buffer.data()), g->true24Length);
    send_marker(socket);
    terminal.finish();
    EXPECT_TRUE(file_in(buffer, buffer.size() - kGuardBytes) == written(Depth::True24, picture))
        << "the bitmap of the image as the terminal sent it";
    close_quietly(handle);
  }
}

TEST_F(Bitmap, FreshBitmapOnOtherTypesIsRefusedWithoutTraffic) {
  for (const int type : {121, 122, 130, 131, 320, 321, 1000}) {
    SCOPED_TRACE("device type " + std::to_string(type));
    DevicePeer terminal;
    int socket = -1;
    const int handle = open_terminal(
        terminal, type, [](DevicePeer& t) { t.expect({kMarker}); }, socket);
    ASSERT_GE(handle, 0);
    Bytes buffer = guarded(static_cast<std::size_t>(vornGetLengthBmp24(handle)));
    EXPECT_EQ(vornConvertToBmp24V2(handle, buffer.data()), VORN_NOT_SUPPORTED);
    EXPECT_TRUE(all_are(buffer, 0, buffer.size(), kGuard)) << "nothing written";
    send_marker(socket);
    terminal.finish();
    close_quietly(handle);
  }
  Bytes buffer = guarded(0);
  EXPECT_EQ(vornConvertToBmp24V2(64, buffer.data()), VORN_SEND_FAILED) << "outside the table";
  EXPECT_EQ(vornConvertToBmp24V2(0, nullptr), VORN_NO_REPLY);
}

// Every file the library writes of a scanned image, each geometry and depth, reads back
// through the independent decoder as the image the terminal sent.
TEST_F(Bitmap, BitmapsOfScansFromTerminalsOpenInAnIndependentDecoder) {
  DecoderCheck check;
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE("device type " + std::to_string(g.deviceType));
    // Type 1000 has no transfer: its slot keeps the blank image of the open.
    const GreyImage picture = g.fetch == Fetch::None ? blank(g) : scanned(g, 103);
    DevicePeer terminal;
    int socket = -1;
    const int handle = open_terminal(
        terminal, g.deviceType,
        [&](DevicePeer& t) {
          if (g.fetch != Fetch::None) serve_chunks(t, picture.pixels);
        },
        socket);
    ASSERT_GE(handle, 0);
    const std::string name = name_of(g) + "-type" + std::to_string(g.deviceType);
    if (g.fetch == Fetch::FreshBitmap) {
      Bytes buffer = guarded(static_cast<std::size_t>(g.true24Length));
      EXPECT_EQ(vornConvertToBmp24V2(handle, buffer.data()), g.true24Length);
      check.add(name + "-fresh-24-bit", file_in(buffer, static_cast<std::size_t>(g.true24Length)),
                picture, Depth::True24);
    }
    if (g.fetch == Fetch::ImageV2) {
      Bytes image(picture.pixels.size());
      EXPECT_EQ(vornGetImageV2(handle, image.data()), 0);
    }
    for (const Depth depth : kDepths) {
      check.add(name + "-" + name_of(depth), converted(handle, depth), picture, depth);
    }
    terminal.finish();
    close_quietly(handle);
  }
  EXPECT_TRUE(check.passes());
}

}  // namespace
