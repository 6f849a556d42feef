/*
 * Writes a minutia list as a little-endian code and reads one back. write fills the header
 * (version, length, count), four 16-bit values per minutia and a CRC over everything after the CRC
 * field. check tests a code's version, length, count and CRC. read_minutiae takes the stored count
 * without testing it.
 */
#include "recognition/fp_code.h"

#include "recognition/template_format.h"

namespace pendra::fp_code {
namespace {

constexpr int kCheckOffset = 0;
constexpr int kVersionOffset = 4;
constexpr int kLengthOffset = 6;
constexpr int kCountOffset = 8;
// The CRC covers byte 4 up to length, so it never includes its own four bytes.
constexpr int kCheckedFrom = 4;

}  // namespace

int write(const NodeList& list, std::uint8_t* out) {
  const int count = static_cast<int>(list.nodes.size());
  const int length = code_length(count);
  out[kVersionOffset] = kVersion;
  out[5] = 0;
  byte_order::store_le16(out + kLengthOffset, static_cast<std::uint16_t>(length));
  byte_order::store_le16(out + kCountOffset, static_cast<std::uint16_t>(count));
  out[10] = 0;
  out[11] = 0;
  std::uint8_t* record = out + kHeaderSize;
  for (const MinutiaNode& node : list.nodes) {
    const Minutia& m = *node.minutia;
    for (const std::int32_t value : {m.x, m.y, m.x2, m.y2}) {
      byte_order::store_le16(record, static_cast<std::uint16_t>(value));
      record += 2;
    }
  }
  // Computed last, once every covered byte is written, including the zeros at 5, 10 and 11.
  byte_order::store_le32(
      out + kCheckOffset,
      template_format::crc(out + kCheckedFrom, static_cast<std::size_t>(length - kCheckedFrom)));
  return length;
}

CodeCheck check(const std::uint8_t* code) {
  if (code[kVersionOffset] != kVersion) return CodeCheck::kWrongVersion;
  const int count = byte_order::load_le16(code + kCountOffset);
  const int length = byte_order::load_le16(code + kLengthOffset);
  // Length is matched against the length derived from count before the CRC runs over length bytes.
  if (length != code_length(count)) return CodeCheck::kWrongLength;
  if (count > kMaxMinutiae) return CodeCheck::kTooManyMinutiae;
  if (template_format::crc(code + kCheckedFrom, static_cast<std::size_t>(length - kCheckedFrom)) !=
      byte_order::load_le32(code + kCheckOffset)) {
    return CodeCheck::kWrongCrc;
  }
  return CodeCheck::kValid;
}

std::vector<Minutia> read_minutiae(const std::uint8_t* code) {
  const int count = byte_order::load_le16(code + kCountOffset);
  std::vector<Minutia> minutiae(static_cast<std::size_t>(count));
  const std::uint8_t* record = code + kHeaderSize;
  auto next = [&record] {
    // Sign-extended, so -1 written as 0xFFFF reads back as -1.
    const auto value = static_cast<std::int16_t>(byte_order::load_le16(record));
    record += 2;
    return static_cast<std::int32_t>(value);
  };
  for (Minutia& m : minutiae) {
    m.x = next();
    m.y = next();
    m.x2 = next();
    m.y2 = next();
    // The code stores no kind, so every minutia read gets kKindNone.
    m.kind = kKindNone;
  }
  return minutiae;
}

}  // namespace pendra::fp_code
