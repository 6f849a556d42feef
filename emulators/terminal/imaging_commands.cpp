// Sensor start-up, finger detection and image transfer, as the terminals do them.
//
// One sensor, one picture at a time. A picture is taken from the finger on the sensor
// (or the bare sensor) when a transfer starts, and sent a chunk per request:
//
//   series 120, 122   "TT" (122: frame 'T') chunk after chunk; raw pixels when byte 40
//                     of the block is set, otherwise the strip stream of a sliding finger
//   type 130          raw pixels always
//   types 220, 320    "GG" takes the picture, "TT" sends it (the 220's host inverts it)
//   type 321          'I' takes it and answers one byte, 'D' sends a chunk, 'S' ends the
//                     capture with one byte; on its own connection to a server (client
//                     mode) chunks are 768 bytes and 'I' and 'S' are not answered
//
// A transfer starts over with a new picture when a chunk is asked for on another
// connection, after the last chunk, or after a pause longer than any host leaves between
// two chunks of one picture.
#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emulators/terminal/commands.h"
#include "emulators/terminal/strip_stream.h"

namespace emulator::terminal {
namespace {

constexpr std::size_t kChunkBytes = 1024;
constexpr std::size_t kClient321ChunkBytes = 768;
// The longest a host leaves between two chunks of one picture is the time it takes to
// read one; a longer pause means the host gave up or starts a new picture.
constexpr Milliseconds kPictureGap{1000};
// How far the finger slides between two strips of the sensor of the series 120.
constexpr int kSlideRowsPerStrip = 4;
constexpr std::uint8_t kNoFinger = 0;
constexpr std::uint8_t kFinger = 1;
// The 321's acknowledgements of 'I' and 'S', and the second byte of its answer to 'F'.
constexpr std::uint8_t kAcknowledge = 'A';
constexpr std::uint8_t kPresenceSpare = 0;

// Where the block keeps the server of client mode, per layout.
constexpr std::size_t kServerAddress321 = 25;
constexpr std::size_t kServerPort321 = 29;
constexpr std::size_t kDeviceMode321 = 31;
constexpr std::uint8_t kActiveMode = 1;
constexpr std::size_t kServerAddress = 20;
constexpr std::size_t kServerPort = 24;

struct Geometry {
  std::uint16_t models;
  int width;
  int height;
};
constexpr Geometry kGeometries[] = {
    {.models = kSeries120 | k122, .width = 280, .height = 440},
    {.models = k220, .width = 256, .height = 384},
    {.models = k320 | k321, .width = 256, .height = 300},
};

struct RouteRow {
  PictureRoute route;
  std::size_t chunks;
  std::size_t chunk_bytes;
};
constexpr RouteRow kRoutes[] = {
    {.route = PictureRoute::kRaw440, .chunks = 121, .chunk_bytes = kChunkBytes},
    {.route = PictureRoute::kStrips440, .chunks = 478, .chunk_bytes = kChunkBytes},
    {.route = PictureRoute::kClient120, .chunks = 121, .chunk_bytes = kChunkBytes},
    {.route = PictureRoute::kChunks220, .chunks = 96, .chunk_bytes = kChunkBytes},
    {.route = PictureRoute::kChunks320, .chunks = 75, .chunk_bytes = kChunkBytes},
    {.route = PictureRoute::kCapture321, .chunks = 75, .chunk_bytes = kChunkBytes},
    {.route = PictureRoute::kClient321, .chunks = 100, .chunk_bytes = kClient321ChunkBytes},
};
static_assert(kRoutes[1].chunks * kRoutes[1].chunk_bytes == strips::kStreamBytes);

const RouteRow& route_row(PictureRoute route) {
  for (const RouteRow& r : kRoutes) {
    if (r.route == route) return r;
  }
  throw std::logic_error("a picture route without a row");
}

const Geometry* geometry_of(int device_type) {
  for (const Geometry& g : kGeometries) {
    if ((g.models & model_bit(device_type)) != 0) return &g;
  }
  return nullptr;
}

bool is_client(const TerminalState& state, const Connection& link) {
  return state.imaging.client_connection == link.id();
}

// Raw pixels or strips: byte 40 of the block, on the models that have the choice.
bool sends_raw(const TerminalState& state) {
  if (state.device_type == 130) return true;
  return state.link.params[param::kRawImageFlag] != 0;
}

// The route a chunk request on `link` takes.
PictureRoute route_of(const TerminalState& state, const Connection& link) {
  switch (state.device_type) {
    case 220:
      return PictureRoute::kChunks220;
    case 320:
      return PictureRoute::kChunks320;
    case 321:
      return is_client(state, link) ? PictureRoute::kClient321 : PictureRoute::kCapture321;
    default:
      if (is_client(state, link)) return PictureRoute::kClient120;
      return sends_raw(state) ? PictureRoute::kRaw440 : PictureRoute::kStrips440;
  }
}

// What the sensor sees now: the finger, or the bare sensor.
GreyImage sensor_image(const TerminalState& state) {
  if (state.imaging.finger != 0) return state.imaging.finger_image;
  const Geometry* g = geometry_of(state.device_type);
  if (g == nullptr) return {};
  return {.width = g->width,
          .height = g->height,
          .pixels = Bytes(static_cast<std::size_t>(g->width) * static_cast<std::size_t>(g->height),
                          kBareSensor)};
}

// The strip stream of the picture under a finger sliding down over the sensor at a steady
// pace, its first strip at the bottom rows and its last at the top.
Bytes strip_stream(ImagingState& imaging, const GreyImage& picture) {
  const int slides = (picture.height - strips::kStripRows) / kSlideRowsPerStrip;
  const std::vector<int> advances(static_cast<std::size_t>(slides), kSlideRowsPerStrip);
  strips::Encoded encoded = strips::encode(picture.pixels, picture.height, advances);
  imaging.strips_top_row = encoded.top_row;
  return std::move(encoded.stream);
}

void start_picture(TerminalState& state, PictureRoute route, const Connection& link) {
  ImagingState& imaging = state.imaging;
  const RouteRow& row = route_row(route);
  imaging.pictured = sensor_image(state);
  ++imaging.pictures;
  PictureTransfer& t = imaging.transfer;
  t = PictureTransfer{};
  t.route = route;
  t.chunk_bytes = row.chunk_bytes;
  t.chunks = row.chunks;
  t.connection = link.id();
  t.last_request = Clock::now();
  t.wire = route == PictureRoute::kStrips440 ? strip_stream(imaging, imaging.pictured)
                                             : imaging.pictured.pixels;
  // Past the image the chunks carry zeros (the last raw chunk of the series 120).
  t.wire.resize(row.chunks * row.chunk_bytes, 0);
}

// The next chunk of the current picture, a new picture first when this request does not
// continue the current one.
Bytes next_chunk(TerminalState& state, const Connection& link) {
  const PictureRoute route = route_of(state, link);
  PictureTransfer& t = state.imaging.transfer;
  const auto now = Clock::now();
  if (t.route != route || t.connection != link.id() || t.next_chunk >= t.chunks ||
      now - t.last_request > kPictureGap) {
    start_picture(state, route, link);
  }
  t.last_request = now;
  const auto first = t.wire.begin() + static_cast<std::ptrdiff_t>(t.next_chunk * t.chunk_bytes);
  ++t.next_chunk;
  return {first, first + static_cast<std::ptrdiff_t>(t.chunk_bytes)};
}

std::string chunk_trace(const TerminalState& state) {
  const PictureTransfer& t = state.imaging.transfer;
  return "chunk " + std::to_string(t.next_chunk - 1) + " of " + std::to_string(t.chunks) + ", " +
         std::to_string(t.chunk_bytes) + " bytes";
}

std::uint8_t presence(TerminalState& state) {
  ++state.imaging.detections;
  return state.imaging.finger != 0 ? kFinger : kNoFinger;
}

std::string presence_trace(const TerminalState& state) {
  return state.imaging.finger != 0 ? "finger " + std::to_string(state.imaging.finger)
                                   : std::string("no finger");
}

// ---- Length rules

// "GG" and "TT" are the store's too while a template read is selected.
std::size_t unless_store_reads(std::span<const std::uint8_t> /*pending*/,
                               const TerminalState& state) {
  return state.link.store.reading == Store::Reading::kNone ? 3 : kNotThisCommand;
}

// A one-letter request of the 321; a longer request that starts with the same letter is
// another row's, tried first.
std::size_t one_letter(std::span<const std::uint8_t> /*pending*/, const TerminalState& /*state*/) {
  return 1;
}

// 'D' and 'S' are the 321's only while it captures ('D' 0 and 'D' 3, "S?" and "SS" are
// other commands).
std::size_t while_capturing(std::span<const std::uint8_t> /*pending*/, const TerminalState& state) {
  return state.imaging.transfer.capturing ? 1 : kNotThisCommand;
}

// ---- Handlers

std::string start_sensor(const Request& r) {
  ++r.state.imaging.sensor_startups;
  return "sensor started";
}

std::string start_sensor_framed(const Request& r) {
  ++r.state.imaging.sensor_startups;
  r.link.reply("StartSensor", crc_frame('B', {}));
  return "sensor started";
}

std::string finger_present(const Request& r) {
  r.link.reply("FingerPresent", Bytes{presence(r.state)});
  return presence_trace(r.state);
}

std::string finger_present_framed(const Request& r) {
  const std::array<std::uint8_t, 1> payload = {presence(r.state)};
  r.link.reply("FingerPresent", crc_frame('I', payload));
  return presence_trace(r.state);
}

std::string finger_present_321(const Request& r) {
  r.link.reply("FingerPresent", Bytes{presence(r.state), kPresenceSpare});
  return presence_trace(r.state);
}

std::string take_picture(const Request& r) {
  start_picture(r.state, route_of(r.state, r.link), r.link);
  return presence_trace(r.state);
}

std::string image_chunk(const Request& r) {
  r.link.reply("ImageChunk", next_chunk(r.state, r.link));
  return chunk_trace(r.state);
}

std::string image_chunk_framed(const Request& r) {
  const Bytes chunk = next_chunk(r.state, r.link);
  r.link.reply("ImageChunk", crc_frame('T', chunk));
  return chunk_trace(r.state);
}

std::string capture_start(const Request& r) {
  start_picture(r.state, route_of(r.state, r.link), r.link);
  r.state.imaging.transfer.capturing = true;
  if (!is_client(r.state, r.link)) r.link.reply("CaptureStart", Bytes{kAcknowledge});
  return presence_trace(r.state);
}

std::string capture_chunk(const Request& r) {
  PictureTransfer& t = r.state.imaging.transfer;
  if (t.next_chunk >= t.chunks) {
    // Chunks past the picture: the sensor has nothing more, the host waits in vain.
    return "no chunk left";
  }
  t.last_request = Clock::now();
  const auto first = t.wire.begin() + static_cast<std::ptrdiff_t>(t.next_chunk * t.chunk_bytes);
  ++t.next_chunk;
  r.link.reply("ImageChunk", Bytes(first, first + static_cast<std::ptrdiff_t>(t.chunk_bytes)));
  return chunk_trace(r.state);
}

std::string capture_end(const Request& r) {
  r.state.imaging.transfer.capturing = false;
  if (!is_client(r.state, r.link)) r.link.reply("CaptureEnd", Bytes{kAcknowledge});
  return "capture ended";
}

constexpr std::uint16_t kPlainSensors = kSeries120;
constexpr std::uint16_t kChunkedPictures = kSeries120 | k220 | k320;

constexpr CommandRow kRows[] = {
    {.name = "StartSensor",
     .models = kPlainSensors,
     .prefix = {"B\0", 2},
     .fixed_length = 2,
     .handle = start_sensor},
    {.name = "StartSensor",
     .models = k122,
     .prefix = "*B",
     .length = crc_frame_length,
     .handle = start_sensor_framed},
    {.name = "FingerPresent",
     .models = kSeries120 | k220 | k320,
     .prefix = {"II\0", 3},
     .fixed_length = 3,
     .handle = finger_present},
    {.name = "FingerPresent",
     .models = k122,
     .prefix = "*I",
     .length = crc_frame_length,
     .handle = finger_present_framed},
    {.name = "FingerPresent",
     .models = k321,
     .prefix = "F",
     .length = one_letter,
     .handle = finger_present_321},
    {.name = "TakePicture",
     .models = k220 | k320 | k321,
     .prefix = {"GG\0", 3},
     .length = unless_store_reads,
     .handle = take_picture},
    {.name = "ImageChunk",
     .models = kChunkedPictures,
     .prefix = {"TT\0", 3},
     .length = unless_store_reads,
     .handle = image_chunk},
    {.name = "ImageChunk",
     .models = k122,
     .prefix = "*T",
     .length = crc_frame_length,
     .handle = image_chunk_framed},
    {.name = "CaptureStart",
     .models = k321,
     .prefix = "I",
     .length = one_letter,
     .handle = capture_start},
    {.name = "ImageChunk",
     .models = k321,
     .prefix = "D",
     .length = while_capturing,
     .handle = capture_chunk},
    {.name = "CaptureEnd",
     .models = k321,
     .prefix = "S",
     .length = while_capturing,
     .handle = capture_end},
};

// ---- Client mode

struct ServerAddress {
  std::string address;
  std::uint16_t port = 0;
};

ServerAddress block_server(const TerminalState& state) {
  const ParamBlock& p = state.link.params;
  const bool is321 = state.device_type == 321;
  const std::size_t a = is321 ? kServerAddress321 : kServerAddress;
  const std::size_t port = is321 ? kServerPort321 : kServerPort;
  return {.address = std::to_string(p[a]) + "." + std::to_string(p[a + 1]) + "." +
                     std::to_string(p[a + 2]) + "." + std::to_string(p[a + 3]),
          .port = static_cast<std::uint16_t>(p[port] | (p[port + 1] << 8))};
}

bool active_mode(const TerminalState& state) {
  if (state.link.active_mode) return true;
  return state.device_type == 321 && state.link.params[kDeviceMode321] == kActiveMode;
}

bool has_connection(Host& host, int id) {
  const auto live = host.connections();
  return std::any_of(live.begin(), live.end(), [id](Connection* c) { return c->id() == id; });
}

std::string connect_to_server(TerminalState& state, Host& host, const ServerAddress& server) {
  ImagingState& imaging = state.imaging;
  if (imaging.client_connection >= 0 && has_connection(host, imaging.client_connection)) {
    return "already connected to the server";
  }
  std::vector<int> before;
  for (Connection* c : host.connections()) before.push_back(c->id());
  const std::string where = server.address + ":" + std::to_string(server.port);
  if (!host.connect_out(server.address, server.port)) {
    imaging.client_connect_failed = true;
    host.trace("client mode: cannot connect to " + where);
    return "cannot connect to " + where;
  }
  imaging.client_connect_failed = false;
  imaging.client_connection = -1;
  for (Connection* c : host.connections()) {
    if (std::find(before.begin(), before.end(), c->id()) == before.end()) {
      imaging.client_connection = c->id();
    }
  }
  ++imaging.client_connects;
  host.trace("client mode: connected to " + where);
  return "connected to " + where;
}

// ---- Control lines

std::optional<int> number(std::string_view word) {
  int value = 0;
  const auto* end = word.data() + word.size();
  const auto [ptr, error] = std::from_chars(word.data(), end, value);
  if (error != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = line.find_first_of(" \t", start);
    out.push_back(
        line.substr(start, end == std::string_view::npos ? line.size() - start : end - start));
    at = end == std::string_view::npos ? line.size() : end;
  }
  return out;
}

std::string place_finger(TerminalState& state, Host& host, int id) {
  const Geometry* g = geometry_of(state.device_type);
  if (g == nullptr) return "error: this device has no sensor";
  ImagingState& imaging = state.imaging;
  const int impression = imaging.impressions[id] + 1;
  try {
    imaging.finger_image = imaging.fingers.impression(id, impression, g->width, g->height);
  } catch (const std::out_of_range& e) {
    return std::string("error: ") + e.what();
  }
  imaging.impressions[id] = impression;
  imaging.finger = id;
  std::string answer =
      "finger " + std::to_string(id) + " placed, impression " + std::to_string(impression);
  // A terminal in client mode reports to its server when a finger comes.
  if (active_mode(state)) answer += "; " + connect_to_server(state, host, block_server(state));
  return answer;
}

std::string client_status(const TerminalState& state) {
  const ServerAddress server = block_server(state);
  std::string line =
      std::string(active_mode(state) ? "active (client) mode" : "passive (server) mode") +
      ", server " + server.address + ":" + std::to_string(server.port);
  line += state.imaging.client_connection >= 0
              ? ", connection " + std::to_string(state.imaging.client_connection)
              : ", not connected";
  return line;
}

// The sensor's and the updates' share of the "state" answer.
std::string state_lines(const TerminalState& state) {
  const ImagingState& imaging = state.imaging;
  const FirmwareState& firmware = state.firmware;
  std::string out = "finger ";
  out += imaging.finger == 0 ? std::string("none")
                             : std::to_string(imaging.finger) + ", impression " +
                                   std::to_string(imaging.impressions.at(imaging.finger));
  out += " (" + imaging.fingers.describe() + ")\n";
  out += "pictures " + std::to_string(imaging.pictures) + ", chunk " +
         std::to_string(imaging.transfer.next_chunk) + " of " +
         std::to_string(imaging.transfer.chunks) + " sent, sensor starts " +
         std::to_string(imaging.sensor_startups) + "\n";
  out += "client " + client_status(state) + "\n";
  out += "firmware " + std::to_string(firmware.firmware_updates) + " updates, " +
         std::to_string(firmware.firmware.size()) + " bytes; web content " +
         std::to_string(firmware.web_updates) + " updates, " + std::to_string(firmware.web.size()) +
         " bytes; " + (firmware.updating == UpdateKind::kNone ? "no update" : "an update") +
         " in progress\n";
  return out;
}

}  // namespace

std::span<const CommandRow> imaging_commands() { return kRows; }

void imaging_tick(TerminalState& state, Clock::time_point /*now*/, Host& host) {
  ImagingState& imaging = state.imaging;
  if (imaging.client_connection >= 0 && !has_connection(host, imaging.client_connection)) {
    imaging.client_connection = -1;
  }
  // A capture whose host went away is over.
  if (imaging.transfer.connection >= 0 && !has_connection(host, imaging.transfer.connection)) {
    imaging.transfer = PictureTransfer{};
  }
}

std::optional<std::string> imaging_control(std::string_view line, TerminalState& state,
                                           Host& host) {
  const auto w = words(line);
  if (w.empty()) return std::nullopt;
  if (w.size() == 1 && w[0] == "state") return state_lines(state);
  if (w[0] == "finger") {
    if (w.size() == 3 && w[1] == "place") {
      const auto id = number(w[2]);
      if (!id || *id < 1) return "error: finger numbers start at 1";
      return place_finger(state, host, *id);
    }
    if (w.size() == 2 && w[1] == "lift") {
      const int was = state.imaging.finger;
      state.imaging.finger = 0;
      return was == 0 ? std::string("no finger was on the sensor")
                      : "finger " + std::to_string(was) + " lifted";
    }
    if (w.size() == 1) {
      return state.imaging.finger == 0
                 ? std::string("no finger on the sensor")
                 : "finger " + std::to_string(state.imaging.finger) +
                       " on the sensor; fingers: " + state.imaging.fingers.describe();
    }
    return "error: finger place ID | finger lift | finger";
  }
  if (w[0] == "client") {
    if (w.size() == 1) return client_status(state);
    if (w[1] == "connect" && w.size() == 2)
      return connect_to_server(state, host, block_server(state));
    if (w[1] == "connect" && w.size() == 4) {
      const auto port = number(w[3]);
      if (!port || *port < 1 || *port > 0xFFFF) return "error: a port is 1..65535";
      return connect_to_server(
          state, host, {.address = std::string(w[2]), .port = static_cast<std::uint16_t>(*port)});
    }
    return "error: client | client connect [ADDRESS PORT]";
  }
  return std::nullopt;
}

std::string imaging_and_firmware_choices() {
  return "What the emulated sensor and firmware do where a real terminal has its own ways:\n"
         "  fingers             --images: finger ID is the ID-th .pgm file (P5, maxval up to\n"
         "                      255) in name order, cropped or padded centred to the picture;\n"
         "                      synthetic: a new impression of the finger at every placement\n"
         "  bare sensor         reads 255 (white) everywhere\n"
         "  finger answers      \"II\" and frame 'I': 1 finger, 0 none; type 321 'F': that\n"
         "                      byte, then 0\n"
         "  pictures            taken when a transfer starts (\"GG\", 321 'I', or a first\n"
         "                      chunk); a chunk asked for more than 1000 ms after the one before,\n"
         "                      or on another connection, starts a new picture\n"
         "  raw chunks          past the image they carry zeros\n"
         "  type 220            sends the picture as its sensor sees it (ridges dark on light);\n"
         "                      its host inverts it\n"
         "  type 321 capture    'I' and 'S' answered with 'A'; in client mode not answered,\n"
         "                      and chunks are 768 bytes\n"
         "  strip stream        (series 120, byte 40 of the block 0) the finger slides down 4\n"
         "                      rows per strip, first strip at the bottom rows; the host hears\n"
         "                      611 bytes of a light line first; light lines (0xEE) after it\n"
         "  client mode         on after 'K' 1, or (321) with block byte 31 = 1; the server is\n"
         "                      at block bytes 25-30 (321) or 20-25 (others); the terminal\n"
         "                      connects when a finger is placed, or on \"client connect\"\n"
         "  firmware updates    stored when the end command comes; type 122 frames answered\n"
         "                      with a frame of the same letter; the last, short echo chunk is\n"
         "                      taken once no byte followed it for 50 ms\n"
         "  M4 web-content end  answered 'O' 'K' 0\n"
         "  data flash (321)    writes answered 'O' 'K'; bytes past the flash read 0xFF\n"
         "  '*' 'U' (321)       starts the image in the data flash (its length at address 0,\n"
         "                      the image from 256); the new firmware reports the image's\n"
         "                      first 8 bytes as its version; connections refused for 500 ms\n";
}

std::string imaging_control_help() {
  return "finger place ID        put finger ID on the sensor (a new impression each time;\n"
         "                       with --images, ID is the ID-th .pgm file in name order)\n"
         "finger lift            take the finger off the sensor\n"
         "finger                 the finger on the sensor\n"
         "client                 client mode: the server in the block, the connection made\n"
         "client connect [ADDRESS PORT]\n"
         "                       connect to the server now (default: the block's server)\n";
}

}  // namespace emulator::terminal
