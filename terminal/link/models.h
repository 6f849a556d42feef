// The terminal models: one row per device type, holding everything that differs between
// them. An open looks the row up once and the slot keeps it; the operations read the
// row, never a type number. A new model is a row here, plus the rows of any command it
// adds to its family's variants.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "terminal/link/dispatch.h"

namespace vornc::models {

using dispatch::Cell;
using dispatch::Family;

// An image in chunks: chunk i lands at i x chunk_bytes.
struct ChunkPlan {
  int chunks = 0;
  std::size_t chunk_bytes = 0;

  constexpr std::size_t total_bytes() const {
    return static_cast<std::size_t>(chunks) * chunk_bytes;
  }
};

// Most models send an image in chunks of this size.
inline constexpr std::size_t kChunkBytes = 1024;

// How an image comes from a terminal opened on a handle.
enum class Transfer : std::uint8_t {
  None,
  Buffered,     // into the receive buffer, raw or as a strip stream by the raw-image flag
  Framed,       // the same in CRC frames
  Direct,       // raw, straight into the slot's image; a late chunk ends it
  PlainChunks,  // the picture last taken on "GG": "TT" per chunk, sends unchecked
  Capture,      // the capture sequence: "I" acknowledged, "D" per chunk, "S" acknowledged
};

// How an image comes from a terminal in client mode, on the caller's socket.
enum class ClientTransfer : std::uint8_t {
  None,
  Scratch,   // "TT" per chunk through a scratch area; a late chunk ends it
  Skipping,  // "TT" per chunk into the caller's buffer; a late chunk keeps its old bytes
  Capture,   // "I", "D" per chunk, "S"; nothing acknowledged
};

// How new firmware goes to the terminal (the handle's update and the M4 steps).
enum class FirmwareUpdate : std::uint8_t { Stream, EchoPlain, EchoFrame, None };

// Where the library itself judges a captured picture: which pixels are looked at, which
// count as dark, and how many dark ones make a finger.
struct DarkPixelTest {
  int first_row;
  int end_row;  // one past the last row looked at
  int first_column;
  int end_column;
  std::uint8_t dark_below;
  bool uses_detect_level;  // else `threshold` holds
  std::int32_t threshold;
};

// The 220 looks at its whole (still inverted) picture.
inline constexpr DarkPixelTest kWholePictureTest = {.first_row = 0,
                                                    .end_row = 384,
                                                    .first_column = 0,
                                                    .end_column = 256,
                                                    .dark_below = 200,
                                                    .uses_detect_level = false,
                                                    .threshold = 1500};
// The 320 and 321 leave out the rim of the sensor window, where the housing shows.
inline constexpr DarkPixelTest kSensorWindowTest = {.first_row = 10,
                                                    .end_row = 290,
                                                    .first_column = 29,
                                                    .end_column = 226,
                                                    .dark_below = 160,
                                                    .uses_detect_level = true,
                                                    .threshold = 0};

// What the opens and the close do besides connecting.
struct Opens {
  bool reads_raw_image_flag = false;  // reads the parameter block for its byte 40
  bool yellow_led = false;            // lit at open, cleared at close, unless disabled
  // Opened on a caller's socket, the close first has the terminal drop the connection:
  // a terminal in client mode calls again only after it did so itself.
  bool dropped_by_terminal = false;
};

// The cells of the operations that depend on the model, in the order of
// dispatch::Operation.
using Operations = std::array<Cell, dispatch::kOperationCount>;
// The same for the operations on a caller's socket, in the order of SocketOperation.
using SocketOperations = std::array<Cell, dispatch::kSocketOperationCount>;

struct Model {
  std::int32_t deviceType = 0;
  Family family = Family::None;
  int imageHeight = 0;
  int imageWidth = 0;
  bool receiveBuffer = false;  // the 440 x 280 models keep one for raw chunks and strips
  // Its image on a handle: how, and the chunks of one raw image.
  Transfer transfer = Transfer::None;
  ChunkPlan image_chunks{};
  // Its image in client mode.
  ClientTransfer client = ClientTransfer::None;
  ChunkPlan client_chunks{};
  bool sends_inverted = false;  // ridges light: the library hands the picture out inverted
  int settle_ms = 0;            // after "GG", until the picture is taken
  std::optional<DarkPixelTest> dark_pixels{};  // where the library judges the picture
  Opens opens{};
  // Early firmware answers the type query with this small code instead (0: none).
  std::uint8_t early_answer = 0;
  // The type the open that asks the terminal records for this answer (0: this type):
  // the early series-120 models are all driven as a 121.
  std::int32_t queried_opens_as = 0;
  FirmwareUpdate firmware = FirmwareUpdate::None;
  Operations operations{};
  SocketOperations socket_operations{};

  constexpr std::size_t image_bytes() const {
    return static_cast<std::size_t>(imageHeight) * static_cast<std::size_t>(imageWidth);
  }
  // Sized as the first hosts sized it: room for three images and 2000 spare (the
  // direct raw transfer writes its last chunk past the image).
  constexpr std::size_t image_buffer_bytes() const { return image_bytes() * 3 + 2000; }
  constexpr Cell cell(dispatch::Operation op) const {
    return operations[static_cast<std::size_t>(op)];
  }
  constexpr Cell cell(dispatch::SocketOperation op) const {
    return socket_operations[static_cast<std::size_t>(op)];
  }
};

inline constexpr std::size_t kReceiveBufferBytes = 500000;

// A row's cells are written as letters, one per operation, blanks between them for the
// eye. None of the last three sends anything.
struct CellLetter {
  char letter;
  Cell cell;
};
inline constexpr CellLetter kCellLetters[] = {
    {'P', Cell::Plain},         // runs, in plain commands
    {'F', Cell::Frame},         // runs, in CRC frames
    {'L', Cell::Local},         // runs on data held in the slot
    {'Z', Cell::ReturnsZero},   // answers 0
    {'W', Cell::NoWatchdog},    // answers -4
    {'U', Cell::NotSupported},  // answers -3
};

// A letter outside the table, or a count of letters other than N, fails to compile.
template <std::size_t N>
consteval std::array<Cell, N> cells(std::string_view letters) {
  std::array<Cell, N> out{};
  std::size_t n = 0;
  for (const char letter : letters) {
    if (letter == ' ') continue;
    // Indices, not pointers: with -fsanitize=undefined GCC cannot test a pointer for
    // null at compile time.
    std::size_t found = std::size(kCellLetters);
    for (std::size_t i = 0; i < std::size(kCellLetters); ++i) {
      if (kCellLetters[i].letter == letter) found = i;
    }
    if (found == std::size(kCellLetters)) throw "not a cell letter";
    if (n == N) throw "more cells than operations";
    out[n++] = kCellLetters[found].cell;
  }
  if (n != N) throw "fewer cells than operations";
  return out;
}
consteval Operations operations(std::string_view letters) {
  return cells<dispatch::kOperationCount>(letters);
}
consteval SocketOperations socket_operations(std::string_view letters) {
  return cells<dispatch::kSocketOperationCount>(letters);
}

inline constexpr Opens kTerminalOpens = {.reads_raw_image_flag = true, .yellow_led = true};
// A raw 440 x 280 image takes 121 chunks, its last one partly filled.
inline constexpr ChunkPlan kRaw440Chunks = {.chunks = 121, .chunk_bytes = kChunkBytes};

// The columns of the cells, in the order of dispatch::Operation:
//   Vr GetVersion, Pr GetParam, Sp SetParam, Rc ReadConfiguration, Wc WriteConfiguration,
//   Rb Reboot, Nt NetworkSetting, Wd ActivityWatchdog, On LedOn, Of LedOff, Lt LedTimer,
//   Rt RelayTimer, Ic InitConfiguration, Ss StartupSensor, Fp IsFingerPresent,
//   F2 IsFingerPresentV2, Gi GetImage, G2 GetImageV2, Fw UpdateFirmware, Wb UpdateWeb,
//   M3 UpdateFirmwareM3, Bm ConvertToBmp24V2;
// and of dispatch::SocketOperation: Ti TransmitImage, Gc GetImageFromClient,
//   Cc CloseConnection.
// clang-format off
inline constexpr Model kModels[] = {
    {.deviceType = 120, .family = Family::Series120,
     .imageHeight = 440, .imageWidth = 280, .receiveBuffer = true,
     .transfer = Transfer::Buffered, .image_chunks = kRaw440Chunks,
     .client = ClientTransfer::Scratch, .client_chunks = kRaw440Chunks,
     .opens = kTerminalOpens, .early_answer = 1, .queried_opens_as = 121,
     .firmware = FirmwareUpdate::Stream,
     //                         Vr Pr Sp Rc Wc Rb Nt Wd On Of Lt Rt Ic Ss Fp F2 Gi G2 Fw Wb M3 Bm
     .operations = operations( "P  P  P  P  P  P  L  W  P  P  P  P  P  P  P  P  P  P  P  Z  U  P"),
     //                                       Ti Gc Cc
     .socket_operations = socket_operations( "P  Z  P")},
    {.deviceType = 121, .family = Family::Series120,
     .imageHeight = 440, .imageWidth = 280, .receiveBuffer = true,
     .transfer = Transfer::Buffered, .image_chunks = kRaw440Chunks,
     .opens = kTerminalOpens, .firmware = FirmwareUpdate::EchoPlain,
     //                         Vr Pr Sp Rc Wc Rb Nt Wd On Of Lt Rt Ic Ss Fp F2 Gi G2 Fw Wb M3 Bm
     .operations = operations( "P  P  P  P  P  P  L  P  P  P  P  Z  P  P  P  P  P  P  P  P  U  U"),
     .socket_operations = socket_operations("U U U")},
    {.deviceType = 122, .family = Family::Type122,
     .imageHeight = 440, .imageWidth = 280, .receiveBuffer = true,
     .transfer = Transfer::Framed, .image_chunks = kRaw440Chunks,
     .opens = kTerminalOpens, .queried_opens_as = 121,
     .firmware = FirmwareUpdate::EchoFrame,
     //                         Vr Pr Sp Rc Wc Rb Nt Wd On Of Lt Rt Ic Ss Fp F2 Gi G2 Fw Wb M3 Bm
     .operations = operations( "F  F  F  P  P  F  L  W  F  F  Z  Z  F  F  F  F  F  F  F  Z  U  U"),
     .socket_operations = socket_operations("U U U")},
    {.deviceType = 130, .family = Family::Series120,
     .imageHeight = 440, .imageWidth = 280, .receiveBuffer = true,
     .transfer = Transfer::Direct, .image_chunks = kRaw440Chunks,
     .opens = kTerminalOpens, .firmware = FirmwareUpdate::Stream,
     //                         Vr Pr Sp Rc Wc Rb Nt Wd On Of Lt Rt Ic Ss Fp F2 Gi G2 Fw Wb M3 Bm
     .operations = operations( "P  P  P  Z  Z  Z  Z  W  P  P  P  Z  P  P  P  P  P  P  P  Z  U  U"),
     .socket_operations = socket_operations("U U U")},
    {.deviceType = 131, .family = Family::Series120,
     .imageHeight = 440, .imageWidth = 280, .receiveBuffer = true,
     .transfer = Transfer::Buffered, .image_chunks = kRaw440Chunks,
     .opens = kTerminalOpens, .firmware = FirmwareUpdate::EchoPlain,
     //                         Vr Pr Sp Rc Wc Rb Nt Wd On Of Lt Rt Ic Ss Fp F2 Gi G2 Fw Wb M3 Bm
     .operations = operations( "P  P  P  P  P  P  L  W  P  P  P  Z  P  P  P  P  P  P  P  Z  U  U"),
     .socket_operations = socket_operations("U U U")},
    {.deviceType = 220, .family = Family::Series220,
     .imageHeight = 384, .imageWidth = 256,
     .transfer = Transfer::PlainChunks, .image_chunks = {.chunks = 96, .chunk_bytes = kChunkBytes},
     .client = ClientTransfer::Skipping, .client_chunks = {.chunks = 96, .chunk_bytes = kChunkBytes},
     .sends_inverted = true, .settle_ms = 500, .dark_pixels = kWholePictureTest,
     .opens = kTerminalOpens, .firmware = FirmwareUpdate::Stream,
     //                         Vr Pr Sp Rc Wc Rb Nt Wd On Of Lt Rt Ic Ss Fp F2 Gi G2 Fw Wb M3 Bm
     .operations = operations( "P  P  P  Z  Z  Z  Z  W  P  P  Z  Z  Z  Z  P  P  L  P  P  Z  U  P"),
     //                                       Ti Gc Cc
     .socket_operations = socket_operations( "P  P  P")},
    {.deviceType = 320, .family = Family::Series220,
     .imageHeight = 300, .imageWidth = 256,
     .transfer = Transfer::PlainChunks, .image_chunks = {.chunks = 75, .chunk_bytes = kChunkBytes},
     .client = ClientTransfer::Skipping, .client_chunks = {.chunks = 75, .chunk_bytes = kChunkBytes},
     .settle_ms = 333, .dark_pixels = kSensorWindowTest,
     .opens = {.yellow_led = true}, .firmware = FirmwareUpdate::Stream,
     //                         Vr Pr Sp Rc Wc Rb Nt Wd On Of Lt Rt Ic Ss Fp F2 Gi G2 Fw Wb M3 Bm
     .operations = operations( "P  P  P  Z  Z  Z  Z  W  P  P  Z  Z  Z  Z  P  P  L  P  P  Z  U  U"),
     //                                       Ti Gc Cc
     .socket_operations = socket_operations( "P  P  P")},
    {.deviceType = 321, .family = Family::Type321,
     .imageHeight = 300, .imageWidth = 256,
     .transfer = Transfer::Capture, .image_chunks = {.chunks = 75, .chunk_bytes = kChunkBytes},
     .client = ClientTransfer::Capture, .client_chunks = {.chunks = 100, .chunk_bytes = 768},
     .dark_pixels = kSensorWindowTest,
     .opens = {.yellow_led = true, .dropped_by_terminal = true}, .early_answer = 2,
     //                         Vr Pr Sp Rc Wc Rb Nt Wd On Of Lt Rt Ic Ss Fp F2 Gi G2 Fw Wb M3 Bm
     .operations = operations( "P  P  P  Z  Z  P  Z  W  P  P  P  Z  Z  Z  P  P  L  P  Z  Z  P  U"),
     //                                       Ti Gc Cc
     .socket_operations = socket_operations( "P  P  P")},
    // A connection without terminal functions: only what every model shares runs on it.
    {.deviceType = 1000, .imageHeight = 100, .imageWidth = 100,
     .operations = operations( "U  U  U  U  U  U  U  U  U  U  U  U  U  U  U  U  U  U  U  U  U  U"),
     .socket_operations = socket_operations("U U U")},
};
// clang-format on

// Any other device type: no picture, nothing that depends on the model.
inline constexpr Model kUnknownModel = {
    .operations = operations("U U U U U U U U U U U U U U U U U U U U U U"),
    .socket_operations = socket_operations("U U U")};

// The type a terminal's early firmware means by its small answer code; 0 for none.
constexpr std::int32_t type_of_early_answer(std::uint8_t answer) {
  for (const Model& m : kModels) {
    if (m.early_answer != 0 && m.early_answer == answer) return m.deviceType;
  }
  return 0;
}

// The row of a device type; kUnknownModel for a type not in the table.
constexpr const Model& find(std::int32_t deviceType) {
  for (const Model& m : kModels) {
    if (m.deviceType == deviceType) return m;
  }
  return kUnknownModel;
}

// What a row must agree with itself on; every row of the table is checked when it
// compiles.
constexpr bool runs(Cell cell) {
  return cell == Cell::Plain || cell == Cell::Frame || cell == Cell::Local;
}
// A plan that fills an image, its last chunk at most partly past it.
constexpr bool covers(const ChunkPlan& plan, std::size_t image_bytes) {
  return plan.chunk_bytes > 0 && plan.total_bytes() >= image_bytes &&
         plan.total_bytes() - image_bytes < plan.chunk_bytes;
}
constexpr bool fits(const DarkPixelTest& t, const Model& m) {
  return t.first_row < t.end_row && t.end_row <= m.imageHeight && t.first_column < t.end_column &&
         t.end_column <= m.imageWidth;
}
constexpr bool consistent(const Model& m) {
  using dispatch::Operation;
  using dispatch::SocketOperation;
  const std::size_t image = m.image_bytes();
  const bool host_captures = m.transfer == Transfer::PlainChunks || m.transfer == Transfer::Capture;
  // Chunks that land in the caller's buffer or the slot's image must fit there.
  if (m.transfer != Transfer::None && !covers(m.image_chunks, image)) return false;
  if (m.transfer == Transfer::Capture && m.image_chunks.total_bytes() != image) return false;
  if (m.image_chunks.total_bytes() > m.image_buffer_bytes()) return false;
  if ((m.transfer == Transfer::Buffered || m.transfer == Transfer::Framed) &&
      (!m.receiveBuffer || m.image_chunks.total_bytes() > kReceiveBufferBytes)) {
    return false;
  }
  if (m.client != ClientTransfer::None && !covers(m.client_chunks, image)) return false;
  if (m.client != ClientTransfer::None && m.client != ClientTransfer::Scratch &&
      m.client_chunks.total_bytes() != image) {
    return false;
  }
  // Only a picture taken on "GG" needs to settle, or comes inverted.
  if ((m.settle_ms > 0) != (m.transfer == Transfer::PlainChunks)) return false;
  if (m.sends_inverted && m.transfer != Transfer::PlainChunks) return false;
  // The library judges exactly the pictures it captures itself, and keeps them for
  // GetImage.
  if (m.dark_pixels.has_value() != host_captures) return false;
  if (m.dark_pixels.has_value() && !fits(*m.dark_pixels, m)) return false;
  if ((m.cell(Operation::GetImage) == Cell::Local) != host_captures) return false;
  // An operation runs only where the row says how.
  if (runs(m.cell(Operation::GetImageV2)) != (m.transfer != Transfer::None)) return false;
  if (runs(m.cell(SocketOperation::TransmitImage)) != (m.client != ClientTransfer::None)) {
    return false;
  }
  if (runs(m.cell(Operation::UpdateFirmware)) != (m.firmware != FirmwareUpdate::None)) {
    return false;
  }
  if (m.opens.reads_raw_image_flag && !runs(m.cell(Operation::GetParam))) return false;
  // CRC frames are the 122's; a model of no family runs nothing of its own.
  for (const Cell cell : m.operations) {
    if (cell == Cell::Frame && m.family != Family::Type122) return false;
    if (m.family == Family::None && cell != Cell::NotSupported) return false;
  }
  for (const Cell cell : m.socket_operations) {
    if (m.family == Family::None && cell != Cell::NotSupported) return false;
  }
  return true;
}

constexpr bool consistent_table() {
  for (std::size_t i = 0; i < std::size(kModels); ++i) {
    const Model& m = kModels[i];
    if (m.deviceType == 0 || !consistent(m)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kModels[j].deviceType == m.deviceType) return false;
    }
    if (m.queried_opens_as != 0 && find(m.queried_opens_as).deviceType != m.queried_opens_as) {
      return false;
    }
  }
  return consistent(kUnknownModel);
}
static_assert(consistent_table());

}  // namespace vornc::models
