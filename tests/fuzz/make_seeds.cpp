// Writes the seed corpus of the fuzz targets from real scans:
//   make_seeds DIR   ->  DIR/template/*, DIR/fp_code/*, DIR/image/*, DIR/strip_stream/*
// Each seed starts with the targets' leading byte(s); see the targets' comments. The strip
// streams are the first lines of streams encoded from scans.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ProcTemp.h"
#include "emulators/terminal/strip_stream.h"
#include "tests/support/enrolment.h"
#include "tests/support/fingerprint_images.h"

namespace {

void write(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> with_lead(std::vector<unsigned char> lead,
                                     const std::vector<unsigned char>& body) {
  lead.insert(lead.end(), body.begin(), body.end());
  return lead;
}

// A scan's centre in the geometry of the strip-streaming terminals.
std::vector<std::uint8_t> terminal_window(const char* set, int finger, int impression) {
  return test_images::centred_window(test_images::scan(set, finger, impression),
                                     emulator::strips::kColumns, emulator::strips::kImageRows)
      .pixels;
}

// The first lines of a scan's strip stream: enough for a few dozen strips.
constexpr std::size_t kStripSeedBytes = std::size_t{24} * 1024;

std::vector<unsigned char> strip_stream_of(const std::vector<std::uint8_t>& picture,
                                           const std::vector<int>& advances) {
  emulator::strips::Bytes stream =
      emulator::strips::encode(picture, emulator::strips::kImageRows, advances).stream;
  stream.resize(kStripSeedBytes);
  return {stream.begin(), stream.end()};
}

// Lines at the edges of the framing: one byte short, one byte long, a marker pair inside,
// a marker as the last byte, each after a whole line.
std::vector<unsigned char> framing_edges(const std::vector<std::uint8_t>& picture) {
  namespace ts = emulator::strips;
  auto line_at = [&](int top) {
    return ts::pack_line(
        std::span(picture).subspan(static_cast<std::size_t>(top) * ts::kColumns, ts::kStripBytes));
  };
  ts::Bytes short_line = line_at(400);
  short_line.pop_back();
  ts::Bytes long_line = line_at(396);
  long_line.push_back(0x77);
  ts::Bytes with_pair = line_at(392);
  with_pair[500] = 0xF0;
  with_pair[501] = 0xF1;
  ts::Bytes marker_last = line_at(388);
  marker_last.back() = 0xF1;
  ts::StreamBuilder stream;
  stream.line(line_at(404)).line(short_line).line(line_at(400)).line(long_line);
  stream.line(line_at(396)).line(with_pair).line(marker_last).line(line_at(384));
  const ts::Bytes bytes = stream.finish(stream.size());
  return {bytes.begin(), bytes.end()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  ProcTemp p(0, 40);
  for (int finger : {102, 103}) {
    const std::string name = "db2b_" + std::to_string(finger);
    const test_images::Enrolment e = test_images::enrol(p, "fvc2002-db2b", finger);
    if (e.result == 1) write(dir / "template" / name, with_lead({1}, e.stored));
  }
  for (int finger : {101, 103}) {
    const std::string name = "db3b_" + std::to_string(finger) + "_3";
    test_images::GreyImage image =
        test_images::centred_window(test_images::scan("fvc2002-db3b", finger, 3), 300, 256);
    std::vector<unsigned char> code(12 + 8 * 4096);
    const short length = p.CreateFPCode(image.pixels.data(), 300, 256, code.data());
    if (length > 0) {
      code.resize(static_cast<std::size_t>(length));
      write(dir / "fp_code" / name, with_lead({1}, code));
    }
  }
  // Windows of odd sizes; the two size bytes are the sides less 16.
  struct Window {
    int finger;
    int width;
    int height;
  };
  for (const Window& w : {Window{101, 63, 47}, Window{102, 16, 79}, Window{103, 48, 48}}) {
    const std::string name = "db3b_" + std::to_string(w.finger) + "_" + std::to_string(w.width) +
                             "x" + std::to_string(w.height);
    test_images::GreyImage image = test_images::centred_window(
        test_images::scan("fvc2002-db3b", w.finger, 1), w.width, w.height);
    write(dir / "image" / name, with_lead({static_cast<unsigned char>(w.width - 16),
                                           static_cast<unsigned char>(w.height - 16), 0},
                                          image.pixels));
  }
  const std::vector<std::uint8_t> dark = terminal_window("fvc2002-db2b", 101, 5);
  const std::vector<std::uint8_t> other = terminal_window("fvc2002-db2b", 102, 3);
  std::mt19937 random(1);
  std::uniform_int_distribution<int> advance(0, 6);
  std::vector<int> mixed(100);
  for (int& a : mixed) a = advance(random);
  write(dir / "strip_stream" / "db2b_101_5_advance_4",
        strip_stream_of(dark, std::vector<int>(90, 4)));
  write(dir / "strip_stream" / "db2b_102_3_advances_0_to_6", strip_stream_of(other, mixed));
  write(dir / "strip_stream" / "db2b_101_5_framing_edges", framing_edges(dark));
  return 0;
}
