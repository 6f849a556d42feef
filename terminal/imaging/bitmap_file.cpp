#include "terminal/imaging/bitmap_file.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "wire/enum_table.h"

namespace vornc::bitmap_file {
namespace {

constexpr std::uint32_t kFileType = 'B' | 'M' << 8;  // "BM" as a little-endian number
constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::size_t kHeadersBytes = kFileHeaderBytes + kInfoHeaderBytes;
constexpr std::uint32_t kPlanes = 1;
constexpr std::uint32_t kUncompressed = 0;
constexpr std::size_t kPaletteEntryBytes = 4;  // blue, green, red, reserved
constexpr std::size_t kGreyLevels = 256;

// What each depth puts in the file. Every pixel is `bytesPerPixel` copies of its grey
// value: in the 8-bit file an index into the grey palette, in the 24-bit file blue,
// green and red alike.
struct Format {
  Depth depth;
  std::uint32_t bitsPerPixel;
  std::size_t bytesPerPixel;
  std::size_t paletteEntries;
  // The 24-bit file leaves the image size 0, which an uncompressed file may.
  bool statesImageSize;
};
constexpr Format kFormats[] = {
    {.depth = Depth::Grey8,
     .bitsPerPixel = 8,
     .bytesPerPixel = 1,
     .paletteEntries = kGreyLevels,
     .statesImageSize = true},
    {.depth = Depth::True24,
     .bitsPerPixel = 24,
     .bytesPerPixel = 3,
     .paletteEntries = 0,
     .statesImageSize = false},
};
static_assert(wire::indexed_by(kFormats, &Format::depth, Depth::True24));

// The values of one file's header fields; the fixed ones carry theirs here.
struct HeaderValues {
  std::uint32_t fileType = kFileType;
  std::uint32_t fileSize = 0;
  std::uint32_t reserved = 0;
  std::uint32_t pixelOffset = 0;
  std::uint32_t infoHeaderSize = kInfoHeaderBytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // positive: the rows are stored bottom-up
  std::uint32_t planes = kPlanes;
  std::uint32_t bitsPerPixel = 0;
  std::uint32_t compression = kUncompressed;
  std::uint32_t imageSize = 0;
  std::uint32_t horizontalResolution = 0;  // unknown: readers take their default
  std::uint32_t verticalResolution = 0;
  std::uint32_t coloursUsed = 0;       // 0: the whole palette
  std::uint32_t importantColours = 0;  // 0: all of them
};

struct HeaderField {
  std::size_t offset;
  std::size_t size;  // 2 or 4 bytes, little-endian
  std::uint32_t HeaderValues::*value;
};

// The file header, then the info header.
constexpr HeaderField kHeaderFields[] = {
    {.offset = 0, .size = 2, .value = &HeaderValues::fileType},
    {.offset = 2, .size = 4, .value = &HeaderValues::fileSize},
    {.offset = 6, .size = 4, .value = &HeaderValues::reserved},
    {.offset = 10, .size = 4, .value = &HeaderValues::pixelOffset},
    {.offset = 14, .size = 4, .value = &HeaderValues::infoHeaderSize},
    {.offset = 18, .size = 4, .value = &HeaderValues::width},
    {.offset = 22, .size = 4, .value = &HeaderValues::height},
    {.offset = 26, .size = 2, .value = &HeaderValues::planes},
    {.offset = 28, .size = 2, .value = &HeaderValues::bitsPerPixel},
    {.offset = 30, .size = 4, .value = &HeaderValues::compression},
    {.offset = 34, .size = 4, .value = &HeaderValues::imageSize},
    {.offset = 38, .size = 4, .value = &HeaderValues::horizontalResolution},
    {.offset = 42, .size = 4, .value = &HeaderValues::verticalResolution},
    {.offset = 46, .size = 4, .value = &HeaderValues::coloursUsed},
    {.offset = 50, .size = 4, .value = &HeaderValues::importantColours},
};

constexpr bool fields_fill_the_headers() {
  std::size_t next = 0;
  for (const HeaderField& field : kHeaderFields) {
    if (field.offset != next) return false;
    next += field.size;
  }
  return next == kHeadersBytes;
}
static_assert(fields_fill_the_headers(), "header fields leave a gap or overlap");

const Format& format_of(Depth depth) { return kFormats[static_cast<std::size_t>(depth)]; }

struct Extent {
  std::size_t width;
  std::size_t height;
};

Extent extent_of(int width, int height) {
  return {static_cast<std::size_t>(std::max(width, 0)),
          static_cast<std::size_t>(std::max(height, 0))};
}

std::size_t pixel_offset(const Format& format) {
  return kHeadersBytes + format.paletteEntries * kPaletteEntryBytes;
}

std::size_t pixel_bytes(const Format& format, Extent extent) {
  return extent.width * extent.height * format.bytesPerPixel;
}

void write_headers(const Format& format, Extent extent, std::span<std::uint8_t> file) {
  HeaderValues values;
  values.fileSize = static_cast<std::uint32_t>(pixel_offset(format) + pixel_bytes(format, extent));
  values.pixelOffset = static_cast<std::uint32_t>(pixel_offset(format));
  values.width = static_cast<std::uint32_t>(extent.width);
  values.height = static_cast<std::uint32_t>(extent.height);
  values.bitsPerPixel = format.bitsPerPixel;
  if (format.statesImageSize) {
    values.imageSize = static_cast<std::uint32_t>(pixel_bytes(format, extent));
  }
  for (const HeaderField& field : kHeaderFields) {
    std::uint8_t* at = &file[field.offset];
    if (field.size == 2) {
      byte_order::store_le16(at, values.*field.value);
    } else {
      byte_order::store_le32(at, values.*field.value);
    }
  }
}

// Entry i is grey level i, so a pixel's byte is its own grey value.
void write_palette(const Format& format, std::span<std::uint8_t> palette) {
  for (std::size_t level = 0; level < format.paletteEntries; ++level) {
    std::uint8_t* entry = &palette[level * kPaletteEntryBytes];
    entry[0] = entry[1] = entry[2] = static_cast<std::uint8_t>(level);
    entry[3] = 0;  // reserved
  }
}

void write_rows(const Format& format, Extent extent, std::span<const std::uint8_t> pixels,
                std::span<std::uint8_t> rows) {
  auto out = rows.begin();
  // The file's first row is the picture's last.
  for (std::size_t row = extent.height; row-- > 0;) {
    for (const std::uint8_t grey : pixels.subspan(row * extent.width, extent.width)) {
      out = std::fill_n(out, format.bytesPerPixel, grey);
    }
  }
}

}  // namespace

std::size_t length(Depth depth, int width, int height) {
  const Format& format = format_of(depth);
  return pixel_offset(format) + pixel_bytes(format, extent_of(width, height));
}

void write(Depth depth, std::span<const std::uint8_t> pixels, int width, int height,
           std::span<std::uint8_t> file) {
  const Format& format = format_of(depth);
  const Extent extent = extent_of(width, height);
  write_headers(format, extent, file.first(kHeadersBytes));
  write_palette(format, file.subspan(kHeadersBytes, pixel_offset(format) - kHeadersBytes));
  write_rows(format, extent, pixels,
             file.subspan(pixel_offset(format), pixel_bytes(format, extent)));
}

}  // namespace vornc::bitmap_file
