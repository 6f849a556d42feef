// How the configuration programs read and write the texts of their fields: numbers as the
// C library's integer conversion reads them, groups of numbers split at '.' and ':'
// (addresses, MAC addresses), and the texts the programs print for block bytes.
//
// The readers are lenient on purpose: they store what an installer typed the way the
// devices' own tools always have, low bytes included, and never refuse a text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace field_text {

// The text as a signed integer: leading blanks, an optional sign, then digits up to the
// first non-digit; no digits gives 0. Out-of-range values wrap to 32 bits (only their low
// bytes are ever stored).
std::int32_t read_integer(std::string_view text);

// Splits `text` into tokens at every '.' and ':' (consecutive separators count as one)
// and stores the first `out.size()` tokens, one byte each; bytes without a token keep
// their value, tokens beyond them are ignored.
//   decimal: each token read by read_integer, its low 8 bits stored
//   hexadecimal: each character folded into an 8-bit accumulator, acc = (acc << 4) | digit,
//     where 0-9, A-F and a-f give their values and any other character its own code: only
//     a token's last two hexadecimal digits count ("1dc" gives 0xDC)
void read_decimal_groups(std::string_view text, std::span<std::uint8_t> out);
void read_hexadecimal_groups(std::string_view text, std::span<std::uint8_t> out);

// "192.168.100.2": each byte in decimal, joined by '.'.
std::string dotted_quad(std::span<const std::uint8_t, 4> bytes);
// "0:0:7:dc:0:0": each byte in lower-case hexadecimal without leading zeros, joined by ':'.
std::string mac_text(std::span<const std::uint8_t, 6> bytes);

// The text of a device's eight version bytes: "ver:01020304/5/6/0708" for 1..8.
std::string version_text(std::span<const std::uint8_t, 8> version);
// What the version field shows when the device did not tell its version.
inline constexpr std::size_t kUnknownVersionWidth = 17;

// The text as a whole number: blanks around it and a sign allowed, nothing else; any
// other text reads as 0. Wraps to 32 bits like read_integer.
std::int32_t read_whole_number(std::string_view text);

// Big-endian unsigned numbers in a block.
std::uint32_t read_be16(std::span<const std::uint8_t> block, std::size_t offset);
void write_be16(std::span<std::uint8_t> block, std::size_t offset, std::int32_t value);

}  // namespace field_text
