// What a terminal's sensor side keeps: the finger on the sensor, the picture it is sending
// and where, and the connection it made itself in client mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "emulators/core/device.h"
#include "emulators/terminal/fingers.h"

namespace emulator::terminal {

// The ways a picture leaves a terminal; each has its chunk size and count.
enum class PictureRoute : std::uint8_t {
  kNone,
  kRaw440,      // series 120 (raw flag set), type 130: raw pixels, 121 chunks
  kStrips440,   // series 120 (raw flag cleared): the sliding-finger strip stream
  kClient120,   // series 120 in client mode: raw pixels, 121 chunks
  kChunks220,   // type 220: 96 chunks of the sensor's picture, which the host inverts
  kChunks320,   // type 320: 75 chunks
  kCapture321,  // type 321 between 'I' and 'S': 75 chunks
  kClient321,   // type 321 in client mode: 100 chunks of 768 bytes, no acknowledgements
};

// The picture being sent: the bytes as they go out, chunk after chunk.
struct PictureTransfer {
  PictureRoute route = PictureRoute::kNone;
  Bytes wire;  // chunks x chunk_bytes
  std::size_t chunk_bytes = 0;
  std::size_t chunks = 0;
  std::size_t next_chunk = 0;  // the chunk the next request gets
  int connection = -1;         // the connection it is sent on
  Clock::time_point last_request{};
  bool capturing = false;  // type 321: between 'I' and 'S'
};

struct ImagingState {
  Fingers fingers;                 // where finger images come from
  int finger = 0;                  // the finger on the sensor; 0: none
  std::map<int, int> impressions;  // impressions taken of each finger so far
  GreyImage finger_image;          // the finger on the sensor at the sensor's geometry
  int sensor_startups = 0;         // 'B' commands
  int detections = 0;              // presence questions answered
  // The picture being sent, and the sensor's image it was made from: what the host must
  // end up with (inverted by a type 220's host; quantised and stitched from strips).
  PictureTransfer transfer;
  GreyImage pictured;
  int strips_top_row = 0;  // strip stream: the topmost image row a strip showed
  int pictures = 0;        // pictures taken
  // Client mode: the connection the terminal made to its server (-1: none).
  int client_connection = -1;
  int client_connects = 0;  // connections made to the server
  bool client_connect_failed = false;
};

}  // namespace emulator::terminal
