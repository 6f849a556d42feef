// The gallery of pendra.h against the ProcTemp loop it stands for (IdentifyInit once, then
// IdentifyFind per template), on the real scans in the repository, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "ProcTemp.h"
#include "pendra.h"
#include "recognition/template_format.h"
#include "tests/support/enrolment.h"
#include "tests/support/fingerprint_images.h"

// pendra_match is a C struct of the global namespace: its comparison and printing too.
bool operator==(const pendra_match& a, const pendra_match& b) {
  // Equal when id and score both match; EXPECT_EQ on matches and on vectors of them relies on
  // this.
  return a.id == b.id && a.score == b.score;
}
// Found by gtest through argument lookup to print a match in failure messages as {id, score}.
void PrintTo(const pendra_match& match, std::ostream* out) {
  *out << '{' << match.id << ", " << match.score << '}';
}

namespace {

namespace tf = pendra::template_format;
using test_images::centred_window;
using test_images::GreyImage;
using test_images::scan;

using Bytes = std::vector<unsigned char>;

struct GalleryDeleter {
  void operator()(pendra_gallery* gallery) const { pendra_gallery_destroy(gallery); }
};
using GalleryHandle = std::unique_ptr<pendra_gallery, GalleryDeleter>;

struct Enrolled {
  std::int64_t id;
  Bytes stored;
};

// Moves every relation distance of a template by `shift` and writes a fresh header: a
// valid template near the original, whose scores fall between the finger's and others'.
Bytes shifted(Bytes stored, int shift) {
  // Each relation's distance sits 2 bytes into its slot after the record's two leading bytes; it
  // is read as little-endian 16 bits, moved, clamped at 0 and written back. For example, distance
  // 5 with shift -7 becomes 0.
  for (int record = 0; record < tf::kRecordCount; ++record) {
    for (int j = 0; j < tf::kRelationsPerRecord; ++j) {
      const std::size_t offset = tf::kHeaderSize +
                                 static_cast<std::size_t>(record) * tf::kRecordSize + 2 +
                                 static_cast<std::size_t>(j) * tf::kRelationSize;
      unsigned char* field = stored.data() + offset;
      const int distance = field[0] | (field[1] << 8);
      const int moved = std::max(0, distance + shift);
      field[0] = static_cast<unsigned char>(moved & 0xFF);
      field[1] = static_cast<unsigned char>(moved >> 8);
    }
  }
  // The header is rewritten after the body changes, so the template's check value matches again
  // and additions accept it.
  tf::write_header(stored.data(), tf::kBodyLength);
  return stored;
}

// Every finger of every set enrolled once, and two shifted copies of each, under ids that
// do not follow the order of addition.
const std::vector<Enrolled>& templates() {
  // Built once on the first call and shared by every later test.
  static const std::vector<Enrolled> all = [] {
    std::vector<Enrolled> out;
    // Ids count down from 1000 in steps of 37, giving 963, 926, 889 and on, so they fall while the
    // addition order rises.
    std::int64_t id = 1000;
    for (const char* set : test_images::kSets) {
      for (int finger : test_images::kFingers) {
        ProcTemp enroller(0, 40);
        const test_images::Enrolment e = test_images::enrol(enroller, set, finger);
        // Fingers whose enrolment fails add nothing; the first test asserts that at least 12
        // templates remain.
        if (e.result != 1) continue;
        // Three entries per finger: the template itself and copies with distances moved by 4 and
        // by -7.
        for (int shift : {0, 4, -7}) out.push_back({id -= 37, shifted(e.stored, shift)});
      }
    }
    return out;
  }();
  return all;
}

// Probes are 300 by 256 windows taken from the centre of a scan.
GreyImage probe(const char* set, int finger, int impression) {
  return centred_window(scan(set, finger, impression), 300, 256);
}

// Higher score first, ties broken by the smaller id; ids are unique, so the order is total and a
// sort of matches is fully determined.
bool better(const pendra_match& a, const pendra_match& b) {
  return a.score != b.score ? a.score > b.score : a.id < b.id;
}

// What the ProcTemp loop gives, ordered as the gallery orders its matches.
std::vector<pendra_match> loop_matches(short image_type, short threshold, GreyImage image) {
  // A fresh ProcTemp per call, with the gallery's image type and threshold.
  ProcTemp p(image_type, threshold);
  std::vector<pendra_match> out;
  // A failed IdentifyInit gives an empty list, which the callers' size assertions catch.
  if (p.IdentifyInit(image.pixels.data(), image.width, image.height) != pendra::kOk) return out;
  for (const Enrolled& t : templates()) {
    // IdentifyFind gets a copy, so the shared template bytes are never handed to it.
    Bytes stored = t.stored;
    out.push_back({t.id, p.IdentifyFind(stored.data())});
  }
  std::sort(out.begin(), out.end(), better);
  return out;
}

GalleryHandle filled_gallery(short image_type, short threshold) {
  GalleryHandle gallery(pendra_gallery_create(image_type, threshold));
  for (const Enrolled& t : templates()) {
    // EXPECT rather than ASSERT, because gtest's ASSERT can only be used in functions returning
    // void.
    EXPECT_EQ(pendra_gallery_add(gallery.get(), t.id, t.stored.data()), 0);
  }
  return gallery;
}

TEST(Gallery, EveryScoreIsTheProcTempLoopsOnEveryProbe) {
  ASSERT_GE(templates().size(), 12U);
  struct Setting {
    short image_type;
    short threshold;
    std::vector<int> threads;
  };
  // Image type 0 at threshold 40 with 1 and 3 identify threads, and type 1 at 60 with a thread
  // count of 0.
  const Setting settings[] = {{0, 40, {1, 3}}, {1, 60, {0}}};
  for (const Setting& setting : settings) {
    GalleryHandle gallery = filled_gallery(setting.image_type, setting.threshold);
    const auto size = static_cast<int32_t>(pendra_gallery_size(gallery.get()));
    ASSERT_EQ(size, static_cast<int32_t>(templates().size()));
    int strong = 0;
    for (const char* set : test_images::kSets) {
      for (int finger : test_images::kFingers) {
        for (int impression = 1; impression <= test_images::kImpressions; ++impression) {
          SCOPED_TRACE(testing::Message() << "type " << setting.image_type << ' ' << set << ' '
                                          << finger << '_' << impression);
          const GreyImage image = probe(set, finger, impression);
          const std::vector<pendra_match> expected =
              loop_matches(setting.image_type, setting.threshold, image);
          ASSERT_EQ(expected.size(), templates().size());
          // Counts probes whose best loop score is at least 50.
          strong += expected.front().score >= 50 ? 1 : 0;
          for (int threads : setting.threads) {
            // k equals the gallery size, so every template's match is returned and compared in
            // order against the loop.
            std::vector<pendra_match> best(static_cast<std::size_t>(size));
            // Starts at -1 so a missing write shows.
            std::int64_t scored = -1;
            ASSERT_EQ(pendra_gallery_identify(gallery.get(), image.pixels.data(), image.width,
                                              image.height, threads, best.data(), size, &scored),
                      size);
            EXPECT_EQ(scored, size);
            EXPECT_EQ(best, expected) << threads << " threads";
          }
        }
      }
    }
    // The probes include the enrolled impressions: the comparisons did find fingers.
    EXPECT_GT(strong, 6);
  }
}

// For k of 1 and 5 the buffer has one spare slot holding a sentinel, which must survive; the
// matches must equal the loop's first k.
TEST(Gallery, KeepsTheBestKAndWritesNothingBeyondThem) {
  GalleryHandle gallery = filled_gallery(0, 40);
  const GreyImage image = probe("fvc2002-db3b", 102, 3);
  const std::vector<pendra_match> expected = loop_matches(0, 40, image);
  constexpr pendra_match kUntouched{-99, -99};
  for (int32_t k : {1, 5}) {
    std::vector<pendra_match> best(static_cast<std::size_t>(k) + 1, kUntouched);
    ASSERT_EQ(pendra_gallery_identify(gallery.get(), image.pixels.data(), image.width, image.height,
                                      2, best.data(), k, nullptr),
              k);
    EXPECT_TRUE(std::equal(best.begin(), best.begin() + k, expected.begin())) << k;
    EXPECT_EQ(best.back(), kUntouched);
  }
  // More room than templates: as many matches as templates.
  std::vector<pendra_match> roomy(templates().size() + 3, kUntouched);
  EXPECT_EQ(pendra_gallery_identify(gallery.get(), image.pixels.data(), image.width, image.height,
                                    64, roomy.data(), static_cast<int32_t>(roomy.size()), nullptr),
            static_cast<int32_t>(templates().size()));
  EXPECT_EQ(roomy.back(), kUntouched);
}

TEST(Gallery, AddAndRemoveKeepTheGalleryWholeWhenTheyRefuse) {
  GalleryHandle gallery(pendra_gallery_create(0, 40));
  const Bytes& first = templates()[0].stored;
  const Bytes& second = templates()[3].stored;
  ASSERT_EQ(pendra_gallery_add(gallery.get(), 7, first.data()), 0);
  // A second add under a taken id is refused, even with a different template.
  EXPECT_EQ(pendra_gallery_add(gallery.get(), 7, second.data()), PENDRA_kIdTaken);
  Bytes broken = second;
  // Flips a bit in the first record, past the header, while the header's check value stays as it
  // was.
  broken[tf::kHeaderSize + 5] ^= 1;  // the CRC no longer holds
  EXPECT_EQ(pendra_gallery_add(gallery.get(), 8, broken.data()), PENDRA_kTemplateRejected);
  // Id 8 was refused, so it is unknown to remove.
  EXPECT_EQ(pendra_gallery_remove(gallery.get(), 8), PENDRA_kUnknownId);
  // Only the first addition stands: the refusals left nothing behind.
  EXPECT_EQ(pendra_gallery_size(gallery.get()), 1);

  // Id 7 still holds the first template: scored as the loop scores that one.
  const GreyImage image = probe("fvc2002-db2b", 101, 2);
  ProcTemp p(0, 40);
  // IdentifyInit takes a non-const pixel pointer, hence the const_cast.
  ASSERT_EQ(
      p.IdentifyInit(const_cast<unsigned char*>(image.pixels.data()), image.width, image.height),
      0);
  Bytes copy = first;
  const short first_score = p.IdentifyFind(copy.data());
  pendra_match best[2] = {};
  ASSERT_EQ(pendra_gallery_identify(gallery.get(), image.pixels.data(), image.width, image.height,
                                    1, best, 2, nullptr),
            1);
  // With k of 2 and one entry, exactly one match comes back, carrying id 7 and the loop's score
  // for the first template.
  EXPECT_EQ(best[0], (pendra_match{7, first_score}));

  // Removed, the id may be added again; an emptied gallery identifies nothing.
  EXPECT_EQ(pendra_gallery_remove(gallery.get(), 7), 0);
  EXPECT_EQ(pendra_gallery_remove(gallery.get(), 7), PENDRA_kUnknownId);
  std::int64_t scored = -1;
  // An empty gallery returns no matches and sets scored to 0.
  EXPECT_EQ(pendra_gallery_identify(gallery.get(), image.pixels.data(), image.width, image.height,
                                    1, best, 2, &scored),
            0);
  EXPECT_EQ(scored, 0);
  // Id 7 is accepted again after its removal, now with the second template.
  EXPECT_EQ(pendra_gallery_add(gallery.get(), 7, second.data()), 0);
  EXPECT_EQ(pendra_gallery_size(gallery.get()), 1);
}

TEST(Gallery, RefusesBadArgumentsWithoutWriting) {
  GalleryHandle gallery = filled_gallery(0, 40);
  const Bytes& stored = templates()[0].stored;
  const GreyImage image = probe("fvc2002-db3b", 101, 1);
  const unsigned char* pixels = image.pixels.data();
  const int32_t w = image.width;
  const int32_t h = image.height;
  pendra_gallery* g = gallery.get();
  constexpr pendra_match kUntouched{-99, -99};
  pendra_match best[2] = {kUntouched, kUntouched};
  std::int64_t scored = -99;
  struct Case {
    const char* name;
    std::int64_t result;
    std::int64_t expected;
  };
  // Every call runs while the array is built, before any expectation, so all the refused calls
  // share best and scored.
  const Case cases[] = {
      {"add to null", pendra_gallery_add(nullptr, 1, stored.data()), PENDRA_kBadArgument},
      {"add null template", pendra_gallery_add(g, 1, nullptr), PENDRA_kBadArgument},
      {"remove from null", pendra_gallery_remove(nullptr, 1), PENDRA_kBadArgument},
      {"size of null", pendra_gallery_size(nullptr), PENDRA_kBadArgument},
      {"identify on null", pendra_gallery_identify(nullptr, pixels, w, h, 1, best, 2, &scored),
       PENDRA_kBadArgument},
      {"null image", pendra_gallery_identify(g, nullptr, w, h, 1, best, 2, &scored),
       PENDRA_kBadArgument},
      {"null best", pendra_gallery_identify(g, pixels, w, h, 1, nullptr, 2, &scored),
       PENDRA_kBadArgument},
      {"negative k", pendra_gallery_identify(g, pixels, w, h, 1, best, -1, &scored),
       PENDRA_kBadArgument},
      {"negative threads", pendra_gallery_identify(g, pixels, w, h, -1, best, 2, &scored),
       PENDRA_kBadArgument},
      {"narrow image", pendra_gallery_identify(g, pixels, 15, h, 1, best, 2, &scored),
       PENDRA_kBadArgument},
      {"tall image", pendra_gallery_identify(g, pixels, 16, 4097, 1, best, 2, &scored),
       PENDRA_kBadArgument},
      {"k of 0", pendra_gallery_identify(g, pixels, w, h, 1, nullptr, 0, nullptr), 0},
      {"null recogniser", pendra_verify(nullptr, nullptr, w, h, stored.data()),
       PENDRA_kBadArgument},
      {"null counter", pendra_create_template(nullptr, nullptr, w, h, nullptr, nullptr),
       PENDRA_kBadArgument},
      {"status of null", pendra_status_of(nullptr), PENDRA_kBadArgument},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  // None of the refused calls wrote into best or scored; the k of 0 case passed null for both and
  // returned 0.
  EXPECT_EQ(best[0], kUntouched);
  EXPECT_EQ(best[1], kUntouched);
  EXPECT_EQ(scored, -99);
  // The null add and remove left the filled gallery's size unchanged.
  EXPECT_EQ(pendra_gallery_size(g), static_cast<std::int64_t>(templates().size()));
  // A null handle gives a null out pointer, and both destroy calls accept null handles.
  EXPECT_EQ(pendra_get_out_pointer(nullptr), nullptr);
  pendra_gallery_destroy(nullptr);
  pendra_recogniser_destroy(nullptr);
}

// The C++ class answers as the C functions it wraps, and lets go of its gallery when moved.
TEST(Gallery, TheCppClassAnswersAsTheCFunctions) {
  pendra::Gallery gallery(0, 40);
  // Every template goes in through the class; a second add of the first id is refused as with the
  // C function.
  for (const Enrolled& t : templates()) ASSERT_EQ(gallery.add(t.id, t.stored.data()), 0);
  EXPECT_EQ(gallery.add(templates()[0].id, templates()[0].stored.data()), PENDRA_kIdTaken);
  const GreyImage image = probe("fvc2002-db3b", 101, 6);
  const std::vector<pendra_match> expected = loop_matches(0, 40, image);
  std::vector<pendra_match> best;
  std::int64_t scored = 0;
  // With k of 4 the vector holds the loop's first four matches, and scored counts every template.
  ASSERT_EQ(gallery.identify(image.pixels.data(), image.width, image.height, 2, 4, best, &scored),
            4);
  EXPECT_EQ(best, std::vector<pendra_match>(expected.begin(), expected.begin() + 4));
  EXPECT_EQ(scored, static_cast<std::int64_t>(templates().size()));
  // Width 8 is refused as by the C function, and the refused call leaves best empty.
  EXPECT_EQ(gallery.identify(image.pixels.data(), 8, image.height, 2, 4, best),
            PENDRA_kBadArgument);
  EXPECT_TRUE(best.empty());

  // After the move the source holds no gallery, so its size answers as a null handle does.
  pendra::Gallery moved = std::move(gallery);
  EXPECT_EQ(moved.size(), static_cast<std::int64_t>(templates().size()));
  EXPECT_EQ(gallery.size(), PENDRA_kBadArgument);  // NOLINT(bugprone-use-after-move)
}

// The recogniser handle gives what ProcTemp gives, call for call.
TEST(Recogniser, AnswersAsProcTemp) {
  // The handle and a ProcTemp with the same image type and threshold are driven through the same
  // calls on separate copies of the image and template.
  std::unique_ptr<pendra_recogniser, void (*)(pendra_recogniser*)> r(
      pendra_recogniser_create(0, 40), pendra_recogniser_destroy);
  ProcTemp p(0, 40);
  const Bytes& stored = templates()[0].stored;
  GreyImage image = probe("fvc2002-db2b", 101, 4);
  GreyImage same = image;
  Bytes stored_copy = stored;
  EXPECT_EQ(pendra_verify(r.get(), image.pixels.data(), image.width, image.height, stored.data()),
            p.Verify(same.pixels.data(), same.width, same.height, stored_copy.data()));
  EXPECT_EQ(pendra_status_of(r.get()), p.status);
  // Room for 4094 records: 12 header bytes and 8 per record, as the code format lays out.
  Bytes code(12 + 8 * 4094);
  Bytes code_copy = code;
  const short length =
      pendra_create_fp_code(r.get(), image.pixels.data(), image.width, image.height, code.data());
  ASSERT_EQ(length, p.CreateFPCode(same.pixels.data(), same.width, same.height, code_copy.data()));
  ASSERT_GT(length, 12);
  // Both codes must match byte for byte over the whole buffer, not just the written length.
  EXPECT_EQ(code, code_copy);
  EXPECT_EQ(pendra_verify_fp_code(r.get(), code.data(), stored.data()),
            p.VerifyFPCode(code_copy.data(), stored_copy.data()));
  // Before identify_init the handle has no identify image and refuses the find.
  EXPECT_EQ(pendra_identify_find(r.get(), stored.data()), PENDRA_kNoIdentifyImage);
  ASSERT_EQ(pendra_identify_init(r.get(), image.pixels.data(), image.width, image.height), 0);
  ASSERT_EQ(p.IdentifyInit(same.pixels.data(), same.width, same.height), 0);
  EXPECT_EQ(pendra_identify_find(r.get(), stored.data()), p.IdentifyFind(stored_copy.data()));
  EXPECT_EQ(pendra_get_length_template(r.get(), stored.data()), PENDRA_TEMPLATE_SIZE);
  EXPECT_EQ(pendra_get_quality_template(r.get(), stored.data()),
            p.GetQualityTemplate(stored_copy.data()));
  EXPECT_NE(pendra_get_out_pointer(r.get()), nullptr);

  Bytes enrolled(PENDRA_TEMPLATE_SIZE, 0);
  int16_t counter = 0;
  // Enrolling from a single image succeeds and sets the counter to 1.
  EXPECT_EQ(pendra_create_template(r.get(), image.pixels.data(), image.width, image.height,
                                   enrolled.data(), &counter),
            0);
  EXPECT_EQ(counter, 1);
}

}  // namespace
