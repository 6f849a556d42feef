// Identifications on several threads share one gallery while another thread adds and
// removes a template: each identification sees the gallery whole, before or after a
// change, with every score the one it has alone. (This suite runs under ThreadSanitizer.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "ProcTemp.h"
#include "pendra.h"
#include "tests/support/enrolment.h"
#include "tests/support/fingerprint_images.h"

namespace {

using test_images::centred_window;
using test_images::GreyImage;
using test_images::scan;

struct GalleryDeleter {
  void operator()(pendra_gallery* gallery) const { pendra_gallery_destroy(gallery); }
};

// Reference scores come from one identification with all three templates present; then a writer
// adds and removes id 99 in a loop while the readers identify.
TEST(GalleryConcurrency, IdentificationsRunBesideAddAndRemove) {
  std::vector<std::vector<unsigned char>> stored;
  for (const auto& [set, finger] : {std::pair{"fvc2002-db3b", 101}, std::pair{"fvc2002-db3b", 102},
                                    std::pair{"fvc2002-db2b", 101}}) {
    ProcTemp enroller(0, 40);
    const test_images::Enrolment e = test_images::enrol(enroller, set, finger);
    ASSERT_EQ(e.result, 1) << set << ' ' << finger;
    stored.push_back(e.stored);
  }
  std::unique_ptr<pendra_gallery, GalleryDeleter> gallery(pendra_gallery_create(0, 40));
  constexpr std::int64_t kChangingId = 99;  // the third template, added and removed
  for (std::int64_t id : {1, 2}) {
    ASSERT_EQ(
        pendra_gallery_add(gallery.get(), id, stored[static_cast<std::size_t>(id - 1)].data()), 0);
  }
  const GreyImage image = centred_window(scan("fvc2002-db3b", 102, 4), 300, 256);

  // The scores alone, with the changing template present.
  ASSERT_EQ(pendra_gallery_add(gallery.get(), kChangingId, stored[2].data()), 0);
  // With k of 3 and three entries, every entry comes back, so each id gets a reference score.
  pendra_match alone[3] = {};
  ASSERT_EQ(pendra_gallery_identify(gallery.get(), image.pixels.data(), image.width, image.height,
                                    1, alone, 3, nullptr),
            3);
  ASSERT_EQ(pendra_gallery_remove(gallery.get(), kChangingId), 0);
  auto score_alone = [&](std::int64_t id) {
    for (const pendra_match& m : alone) {
      if (m.id == id) return m.score;
    }
    return -1;
  };

  // Shared between the writer and the test thread; changes shows that at least one addition
  // overlapped the run.
  std::atomic<bool> reading{true};
  std::atomic<int> changes{0};
  // The remove runs whether or not the add succeeded, so the gallery returns to ids 1 and 2 after
  // every pass.
  std::thread writer([&] {
    do {  // at least once, however soon the readers finish
      if (pendra_gallery_add(gallery.get(), kChangingId, stored[2].data()) == 0) ++changes;
      pendra_gallery_remove(gallery.get(), kChangingId);
    } while (reading.load());
  });
  constexpr int kReaders = 3;
  constexpr int kIdentifications = 2;
  std::vector<std::vector<pendra_match>> seen(kReaders);
  std::vector<std::thread> readers;
  std::atomic<int> wrong_counts{0};
  for (int reader = 0; reader < kReaders; ++reader) {
    readers.emplace_back([&, reader] {
      for (int i = 0; i < kIdentifications; ++i) {
        pendra_match best[3] = {};
        std::int64_t scored = 0;
        // The gallery holds two or three entries and k is 3, so a whole view returns 2 or 3
        // matches with scored equal to that count.
        const std::int32_t n = pendra_gallery_identify(
            gallery.get(), image.pixels.data(), image.width, image.height, 2, best, 3, &scored);
        if (n < 2 || n > 3 || scored != n) ++wrong_counts;
        for (int m = 0; m < n && m < 3; ++m) {
          // Each reader appends only to its own vector, so the readers share no container.
          seen[static_cast<std::size_t>(reader)].push_back(best[m]);
        }
      }
    });
  }
  for (std::thread& t : readers) t.join();
  // Cleared only after all readers end, so the writer keeps changing the gallery throughout their
  // run.
  reading = false;
  writer.join();

  EXPECT_EQ(wrong_counts.load(), 0);
  EXPECT_GT(changes.load(), 0);
  for (const std::vector<pendra_match>& matches : seen) {
    // A score that differs from the reference for its id would show an identification saw the
    // gallery mid-change.
    for (const pendra_match& m : matches) EXPECT_EQ(m.score, score_alone(m.id)) << m.id;
  }
  // Every writer pass ends with a remove, leaving only ids 1 and 2.
  EXPECT_EQ(pendra_gallery_size(gallery.get()), 2);
}

}  // namespace
