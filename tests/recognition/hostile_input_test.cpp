// Templates, FP codes and images from outside the library, made to hurt: random bytes,
// all zero, huge counts, wild coordinates. Nothing may crash or read beyond the buffer the
// caller gave (the sanitizer build tells); results stay within their ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "ProcTemp.h"
#include "recognition/template_format.h"
#include "tests/support/enrolment.h"
#include "tests/support/fingerprint_images.h"

namespace {

namespace tf = pendra::template_format;
using Bytes = std::vector<unsigned char>;

// Exactly `size` bytes on the heap, so that any read past them is caught.
std::unique_ptr<unsigned char[]> exact_copy(const Bytes& bytes) {
  // A heap block of exactly the input's size, so the sanitizer build flags a read even one byte
  // past the end; the zero fill from make_unique is overwritten at once.
  auto copy = std::make_unique<unsigned char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return copy;
}

Bytes random_bytes(std::mt19937& rng, std::size_t size) {
  Bytes bytes(size);
  // The cast keeps only the low 8 bits of each 32-bit draw.
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
}

// An FP code of `n` records of random int16 values, with a right check value.
Bytes hostile_code(std::mt19937& rng, int n) {
  // A 12-byte header followed by 8 bytes per record: for n = 30 that is 12 + 240 = 252 bytes, with
  // the header fields overwritten below.
  Bytes code = random_bytes(rng, 12 + 8 * static_cast<std::size_t>(n));
  code[4] = 1;
  // Bytes 6..7 hold the total length and bytes 8..9 the record count, both little-endian and made
  // to agree (length = 12 + 8n), so only the record contents are hostile.
  byte_order::store_le16(code.data() + 6, static_cast<std::uint16_t>(12 + 8 * n));
  byte_order::store_le16(code.data() + 8, static_cast<std::uint16_t>(n));
  // The check value goes in last, over bytes 4 to the end, so it covers the fields just written;
  // set earlier it would be stale, and the code would be refused with -4 before its records reach
  // the matcher.
  byte_order::store_le32(code.data(), tf::crc(code.data() + 4, code.size() - 4));
  return code;
}

// A template of random records (wild kinds, distances and angles), with a right header.
Bytes hostile_template(std::mt19937& rng) {
  Bytes t = random_bytes(rng, tf::kTemplateSize);
  // The header and its check value are made right over the random body, so the template passes the
  // format checks and its wild records reach the comparison.
  tf::write_header(t.data(), tf::kBodyLength);
  return t;
}

// Scores lie in 0..100; negative returns are status codes.
bool is_score(short s) { return s >= 0 && s <= 100; }

class HostileInput : public ::testing::Test {
 protected:
  HostileInput() {
    image_ = test_images::centred_window(test_images::scan("fvc2002-db3b", 101, 2), 300, 256);
  }
  // A fixed seed makes every run see the same hostile bytes, so a failure repeats.
  std::mt19937 rng_{20240611};
  test_images::GreyImage image_;
  ProcTemp p_{0, 40};
};

TEST_F(HostileInput, RandomAndZeroTemplatesAreRejected) {
  std::vector<Bytes> templates = {Bytes(tf::kTemplateSize, 0), Bytes(tf::kTemplateSize, 0xFF)};
  for (int i = 0; i < 50; ++i) templates.push_back(random_bytes(rng_, tf::kTemplateSize));
  Bytes claims_long = hostile_template(rng_);
  // The check value is not rewritten, so both the claimed length and the CRC are wrong; the
  // library must refuse the template without reading the claimed 65535 bytes.
  byte_order::store_le16(claims_long.data() + 6, 0xFFFF);  // a body far beyond the 828 bytes
  templates.push_back(claims_long);
  // IdentifyFind needs a prepared image; without IdentifyInit it returns -7 and the template
  // checks would never be reached.
  ASSERT_EQ(p_.IdentifyInit(image_.pixels.data(), image_.width, image_.height), 0);
  for (const Bytes& t : templates) {
    auto exact = exact_copy(t);
    EXPECT_LT(p_.GetLengthTemplate(exact.get()), 0);
    EXPECT_LT(p_.GetQualityTemplate(exact.get()), 0);
    EXPECT_EQ(p_.IdentifyFind(exact.get()), -3);
  }
  // Each argument gets its own exact copy of the same bytes; the expected -3 means the template's
  // refusal is what gets reported, though bytes such as the all-zero ones would also fail as a
  // code.
  for (const Bytes& t : templates)
    EXPECT_EQ(p_.VerifyFPCode(exact_copy(t).get(), exact_copy(t).get()), -3);
}

TEST_F(HostileInput, TemplatesWithWildRecordsScoreWithinRange) {
  for (int i = 0; i < 20; ++i) {
    auto stored = exact_copy(hostile_template(rng_));
    ASSERT_EQ(p_.GetLengthTemplate(stored.get()), 828);
    // On the first pass no identification image exists yet, so Verify is checked here and one is
    // prepared right after it.
    if (i == 0) {
      EXPECT_TRUE(
          is_score(p_.Verify(image_.pixels.data(), image_.width, image_.height, stored.get())));
      ASSERT_EQ(p_.IdentifyInit(image_.pixels.data(), image_.width, image_.height), 0);
    }
    EXPECT_TRUE(is_score(p_.IdentifyFind(stored.get())));
    auto code = exact_copy(hostile_code(rng_, 30));
    EXPECT_TRUE(is_score(p_.VerifyFPCode(code.get(), stored.get())));
    // The next pass's IdentifyFind then starts from a freshly prepared image rather than from
    // whatever VerifyFPCode left behind.
    ASSERT_EQ(p_.IdentifyInit(image_.pixels.data(), image_.width, image_.height), 0);
  }
}

TEST_F(HostileInput, FpCodesWithWildCoordinatesOrFalseCountsNeverOverrun) {
  // A real enrolled template, so only the codes are hostile.
  Bytes stored = test_images::enrol(p_, "fvc2002-db3b", 101).stored;
  ASSERT_EQ(p_.GetLengthTemplate(stored.data()), 828);

  // From an empty code up to 200 records, each with random fields and a right check value.
  for (int n : {0, 1, 2, 12, 200}) {
    SCOPED_TRACE(testing::Message() << n << " wild records");
    auto code = exact_copy(hostile_code(rng_, n));
    EXPECT_TRUE(is_score(p_.VerifyFPCode(code.get(), stored.data())));
  }
  Bytes extremes = hostile_code(rng_, 4);
  // Record fields are 16-bit; the 16 writes cover all four records, cycling the eight values, so
  // records 0 and 2 start at x, y = (-32768, 32767) and records 1 and 3 at (32767, 32767),
  // differences of 65535 that wrap in 16 bits.
  const std::uint16_t corners[] = {0x8000, 0x7FFF, 0x8000, 0x8000, 0x7FFF, 0x7FFF, 0x0000, 0x8000};
  for (std::size_t i = 0; i < 16; ++i)
    byte_order::store_le16(extremes.data() + 12 + 2 * i, corners[i % 8]);
  // The fields changed, so the check value is computed again; otherwise -4 would end the call
  // before the coordinates are used.
  byte_order::store_le32(extremes.data(), tf::crc(extremes.data() + 4, extremes.size() - 4));
  EXPECT_TRUE(is_score(p_.VerifyFPCode(exact_copy(extremes).get(), stored.data())));

  // Headers that claim more than the 12 bytes given are refused before the check value
  // is computed over them.
  struct Claim {
    std::uint16_t length;
    std::uint16_t n;
  };
  // 12 + 8 x 8190 = 65532 and 12 + 8 x 4097 = 32788, so those claims agree with their counts yet
  // still exceed the 12 bytes given; {12, 1} and {20, 0} disagree, and {0, 0} and {4, 0} are
  // shorter than the header.
  const Claim claims[] = {{65535, 8190}, {65532, 8190}, {12 + 8 * 4097, 4097}, {12, 1}, {20, 0},
                          {0, 0},        {4, 0}};
  for (const Claim& c : claims) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << ", n " << c.n);
    Bytes header(12, 0);
    header[4] = 1;
    byte_order::store_le16(header.data() + 6, c.length);
    byte_order::store_le16(header.data() + 8, c.n);
    EXPECT_EQ(p_.VerifyFPCode(exact_copy(header).get(), stored.data()), -4);
  }
  // Random headers almost surely carry a wrong length, count or check value; each must give -4.
  for (int i = 0; i < 30; ++i) {
    Bytes code = random_bytes(rng_, 12);
    EXPECT_EQ(p_.VerifyFPCode(exact_copy(code).get(), stored.data()), -4);
  }
}

TEST_F(HostileInput, ImagesOfEveryKindAndShape) {
  struct Shape {
    int width;
    int height;
  };
  // Sizes at the accepted limits of 16 and 4096 (15 and 4097 are refused in the argument tests),
  // odd sizes, and the 300 x 256 window.
  const Shape shapes[] = {{16, 16}, {17, 23}, {300, 256}, {4096, 16}, {16, 4096}, {100, 100}};
  for (const Shape& s : shapes) {
    const std::size_t size = static_cast<std::size_t>(s.width) * s.height;
    std::vector<Bytes> images = {Bytes(size, 0), Bytes(size, 255), random_bytes(rng_, size)};
    Bytes stripes(size);
    for (std::size_t i = 0; i < size; ++i)
      stripes[i] = ((i % s.width) / 4 + (i / s.width) / 4) % 2 != 0 ? 230 : 20;
    images.push_back(stripes);
    for (const Bytes& image : images) {
      SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
      auto exact = exact_copy(image);
      // Room for 12 + 8 x 4094 = 32764 bytes, the code buffer size these tests always pass.
      Bytes code(12 + 8 * 4094);
      const short length = p_.CreateFPCode(exact.get(), s.width, s.height, code.data());
      EXPECT_GE(length, 12);
      // The length is the header plus whole 8-byte records.
      EXPECT_EQ((length - 12) % 8, 0);
      EXPECT_NE(p_.GetOutPointer(), nullptr);
      short counter = 0;
      Bytes stored(tf::kTemplateSize);
      // A counter of 0 starts a new enrolment each time, so a single image returns 0; a nonzero
      // counter without an enrolment under way would give -6.
      EXPECT_EQ(p_.CreateTemplate(exact.get(), s.width, s.height, stored.data(), counter), 0);
    }
  }
}

}  // namespace
