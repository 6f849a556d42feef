/*
 * Tests field_text's conversions between field text and bytes. They cover two integer readers, one
 * lenient like the C library and one strict, and parsers that split dot or colon groups into a
 * byte buffer. They also cover formatters for versions, dotted quads, MAC text and big-endian
 * 16-bit numbers. For the group parsers, each row gives the buffer's bytes before the call, so
 * bytes left without a group are seen keeping their value.
 */
#include "tools/common/field_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Leading spaces and one sign are taken, and reading stops at the first non-digit; text with no
// digits gives 0. 4294967297 is 2^32 + 1, so 32-bit wrapping leaves 1.
TEST(ReadInteger, ReadsAsTheCLibraryDoes) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"5000", 5000}, {"  42", 42}, {"-7", -7}, {"+9", 9},  {"12abc", 12},
      {"abc", 0},     {"", 0},      {"07", 7},  {"- 3", 0}, {"4294967297", 1},  // wraps to 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(field_text::read_integer(c.text), c.value) << c.text;
}

// The whole text, spaces around it aside, must be one number, so "12abc" and "1 2" give 0. 65536
// shows there is no 16-bit limit.
TEST(ReadWholeNumber, AnythingButAWholeNumberReadsAsZero) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {{"5000", 5000}, {" 42 ", 42}, {"-7", -7}, {"12abc", 0},    {"abc", 0},
               {"", 0},        {"-", 0},     {"1 2", 0}, {"65536", 65536}};
  for (const auto& c : cases) EXPECT_EQ(field_text::read_whole_number(c.text), c.value) << c.text;
}

// In the decimal rows, 300 keeps its low byte 44 (300 - 256), -1 gives 255 and x gives 0, while
// the fifth group 6 has no byte left.
TEST(GroupParsers, SplitAtDotsAndColonsAndKeepBytesWithoutToken) {
  const struct {
    const char* text;
    bool hexadecimal;
    Bytes before;
    Bytes after;
  } cases[] = {
      {"00:0A:ff:1:2:3", true, Bytes(6, 0), {0x00, 0x0A, 0xFF, 0x01, 0x02, 0x03}},
      {"0:0:7:dc:0:0", true, Bytes(6, 9), {0, 0, 7, 0xDC, 0, 0}},
      {"1dc", true, Bytes(6, 0), {0xDC, 0, 0, 0, 0, 0}},          // last two digits count
      {"a:b:c", true, Bytes(6, 0), {0x0A, 0x0B, 0x0C, 0, 0, 0}},  // three groups: rest stays
      {"g", true, Bytes(6, 0), {'g', 0, 0, 0, 0, 0}},             // a non-digit's own code
      {"1g", true, Bytes(6, 0), {0x10 | 'g', 0, 0, 0, 0, 0}},     // folded into the last
      {"192.168.100.2", false, Bytes(4, 0), {192, 168, 100, 2}},
      {"1..2:3", false, Bytes(4, 7), {1, 2, 3, 7}},           // separators run together
      {"300.-1.x.5.6", false, Bytes(4, 0), {44, 255, 0, 5}},  // low bytes; extra ignored
      {"", false, Bytes(4, 5), Bytes(4, 5)},
  };
  // out starts as before, so each row shows which bytes the parser leaves alone.
  for (const auto& c : cases) {
    Bytes out = c.before;
    if (c.hexadecimal) {
      field_text::read_hexadecimal_groups(c.text, out);
    } else {
      field_text::read_decimal_groups(c.text, out);
    }
    EXPECT_EQ(out, c.after) << c.text;
  }
}

TEST(Formatting, AddressesMacsVersionsAndBigEndianNumbers) {
  const std::array<std::uint8_t, 8> version{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(field_text::version_text(version), "ver:01020304/5/6/0708");
  const std::array<std::uint8_t, 4> quad{192, 168, 100, 255};
  EXPECT_EQ(field_text::dotted_quad(quad), "192.168.100.255");
  const std::array<std::uint8_t, 6> mac{0, 0, 7, 0xDC, 0, 0xFF};
  EXPECT_EQ(field_text::mac_text(mac), "0:0:7:dc:0:ff");

  // write_be16 puts the high byte first at the offset: 5000 = 0x1388 gives 0x13 at 1 and 0x88 at
  // 2, leaving bytes 0 and 3.
  Bytes block(4, 0);
  field_text::write_be16(block, 1, 5000);
  EXPECT_EQ(block, (Bytes{0, 0x13, 0x88, 0}));
  EXPECT_EQ(field_text::read_be16(block, 1), 5000U);
  // 70000 keeps 70000 - 65536 = 4464.
  field_text::write_be16(block, 1, 70000);  // low 16 bits
  EXPECT_EQ(field_text::read_be16(block, 1), 70000U & 0xFFFFU);
}

}  // namespace
