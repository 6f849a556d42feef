/*
 * Loads fingerprint pictures from binary grey-map files and fits them to a sensor's size.
 * read_file checks a file's size before reading it. HeaderReader then walks the P5 header in a
 * fixed order: magic, three numbers, then the single separator byte. read_pgm stretches the pixels
 * to 0..255. A Fingers built from a folder holds the decoded files in sorted path order; one with
 * no files asks the synthetic generator instead, and either way impression centres the result with
 * fitted.
 */
#include "emulators/terminal/fingers.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace emulator::terminal {
namespace {

// Larger pictures than any sensor's are refused before their pixels are allocated.
constexpr int kLargestSide = 8192;
// A grey-map of the largest picture, with room for a header and its comments: a larger
// file is refused before it is read.
constexpr std::uintmax_t kLargestFile =
    static_cast<std::uintmax_t>(kLargestSide) * kLargestSide + std::uintmax_t{64} * 1024;
constexpr int kFullScale = 255;

// The header of a grey-map: magic, width, height, maxval, separated by white space and
// comments ('#' to the end of the line), then exactly one white-space byte.
class HeaderReader {
 public:
  explicit HeaderReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Checking the bound inside the digit loop keeps value from overflowing: "9000" throws at its
  // fourth digit. A maxval above 8192 is refused here as too large, before read_pgm's 1..255 check
  // sees it.
  int number(const char* what) {
    skip_space_and_comments();
    long value = 0;
    std::size_t digits = 0;
    while (at_ < bytes_.size() && std::isdigit(bytes_[at_]) != 0) {
      value = value * 10 + (bytes_[at_] - '0');
      if (value > kLargestSide) throw std::runtime_error(std::string("PGM ") + what + " too large");
      ++at_;
      ++digits;
    }
    if (digits == 0) throw std::runtime_error(std::string("PGM header: no ") + what);
    return static_cast<int>(value);
  }
  void magic() {
    if (bytes_.size() < 2 || bytes_[0] != 'P' || bytes_[1] != '5') {
      throw std::runtime_error("not a binary PGM (P5) file");
    }
    // Later reads start from at_, so magic must run before the first number.
    at_ = 2;
  }
  // The single white-space byte that ends the header.
  std::size_t pixels_start() {
    // Nothing is skipped here, so the separator must follow maxval's last digit directly; a '#'
    // there throws.
    if (at_ >= bytes_.size() || std::isspace(bytes_[at_]) == 0) {
      throw std::runtime_error("PGM header not ended by white space");
    }
    return at_ + 1;
  }

 private:
  void skip_space_and_comments() {
    while (at_ < bytes_.size()) {
      if (bytes_[at_] == '#') {
        while (at_ < bytes_.size() && bytes_[at_] != '\n') ++at_;
      } else if (std::isspace(bytes_[at_]) != 0) {
        ++at_;
      } else {
        break;
      }
    }
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw std::runtime_error("cannot read " + path.string());
  if (size > kLargestFile) {
    throw std::runtime_error("larger than " + std::to_string(kLargestFile) +
                             " bytes, not a finger's picture");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // The buffer is one byte over the measured size, and the vector is shrunk to what was actually
  // read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));  // a file that grew is cut at its size
  return bytes;
}

}  // namespace

GreyImage read_pgm(std::span<const std::uint8_t> bytes) {
  HeaderReader header(bytes);
  header.magic();
  GreyImage image;
  image.width = header.number("width");
  image.height = header.number("height");
  const int maxval = header.number("maxval");
  if (image.width == 0 || image.height == 0) throw std::runtime_error("PGM of no pixels");
  if (maxval == 0 || maxval > kFullScale) throw std::runtime_error("PGM maxval not 1..255");
  const std::size_t start = header.pixels_start();
  const std::size_t count =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  // start never exceeds bytes.size(), because pixels_start found a byte at at_, so the subtraction
  // cannot wrap; bytes past the pixels are ignored.
  if (bytes.size() - start < count) throw std::runtime_error("PGM shorter than its pixels");
  const auto pixels = bytes.subspan(start, count);
  image.pixels.reserve(count);
  std::transform(pixels.begin(), pixels.end(), std::back_inserter(image.pixels),
                 [maxval](std::uint8_t v) {
                   // With maxval 15, a pixel of 7 becomes 7 * 255 / 15 = 119; a pixel above maxval
                   // is clamped to it and reads 255.
                   const int scaled = std::min<int>(v, maxval) * kFullScale / maxval;
                   return static_cast<std::uint8_t>(scaled);
                 });
  return image;
}

GreyImage fitted(const GreyImage& image, int width, int height) {
  GreyImage out{
      .width = width,
      .height = height,
      .pixels = std::vector<std::uint8_t>(
          static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kBareSensor)};
  // Offsets of the picture's corner in the sensor's frame: negative crops, positive pads.
  const int dx = (width - image.width) / 2;
  const int dy = (height - image.height) / 2;
  for (int y = 0; y < height; ++y) {
    const int sy = y - dy;
    // Sensor rows outside the picture keep kBareSensor from the initial fill.
    if (sy < 0 || sy >= image.height) continue;
    for (int x = 0; x < width; ++x) {
      const int sx = x - dx;
      if (sx < 0 || sx >= image.width) continue;
      out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)] =
          image.pixels[static_cast<std::size_t>(sy) * static_cast<std::size_t>(image.width) +
                       static_cast<std::size_t>(sx)];
    }
  }
  return out;
}

Fingers Fingers::from_folder(const std::string& folder) {
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  // If the folder cannot be opened, the iterator is empty and the error is reported after the
  // loop.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".pgm")
      paths.push_back(entry.path());
  }
  if (error) throw std::runtime_error("cannot read the folder " + folder + ": " + error.message());
  if (paths.empty()) throw std::runtime_error("no .pgm file in " + folder);
  // Sorting makes finger numbers follow name order, whatever order the directory lists its entries
  // in.
  std::sort(paths.begin(), paths.end());
  Fingers fingers;
  fingers.folder_ = folder;
  for (const auto& path : paths) {
    try {
      fingers.files_.push_back(read_pgm(read_file(path)));
    } catch (const std::runtime_error& e) {
      // The file's path is put before the reason, so the user can tell which picture failed.
      throw std::runtime_error(path.string() + ": " + e.what());
    }
  }
  return fingers;
}

GreyImage Fingers::impression(int id, int impression, int width, int height) const {
  if (files_.empty()) {
    if (id < 1) throw std::out_of_range("finger numbers start at 1");
    // Only the lower bound is checked, because any positive number names a synthetic finger. The
    // generated image is fitted too, so it comes back at width x height.
    return fitted(fingerprints::impression(id, impression, seed_, width, height), width, height);
  }
  if (id < 1 || static_cast<std::size_t>(id) > files_.size()) {
    throw std::out_of_range("finger " + std::to_string(id) + " not in " + folder_ + " (1.." +
                            std::to_string(files_.size()) + ")");
  }
  // A file finger ignores the impression number: finger 1 is files_[0] at every placement.
  return fitted(files_[static_cast<std::size_t>(id) - 1], width, height);
}

std::string Fingers::describe() const {
  if (files_.empty()) return "synthetic fingerprints, seed " + std::to_string(seed_);
  return std::to_string(files_.size()) + " PGM files in " + folder_;
}

}  // namespace emulator::terminal
