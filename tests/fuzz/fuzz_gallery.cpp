// Stored templates from outside, handed to a gallery through pendra.h: added, identified
// against, removed. The first byte's low bit asks for a right header, so that mutated
// bodies reach the unpacking and the scoring, and its next two bits give the threads; the
// rest is the template, cut or zero-padded to 828 bytes. What the gallery answers must
// hold together and score as IdentifyFind, or the run stops.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pendra.h"
#include "tests/fuzz/fuzz_inputs.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<unsigned char> templ(PENDRA_TEMPLATE_SIZE, 0);
  std::copy_n(data + 1, std::min(size - 1, templ.size()), templ.begin());
  if ((data[0] & 1) != 0) fuzz_inputs::repair_template_crc(templ.data());
  const int threads = (data[0] >> 1) & 3;

  pendra_gallery* gallery = pendra_gallery_create(0, 40);
  require(gallery != nullptr);
  const std::int32_t added = pendra_gallery_add(gallery, 1, templ.data());
  require(added == 0 || added == PENDRA_kTemplateRejected);
  if (added == 0) {
    require(pendra_gallery_add(gallery, 1, templ.data()) == PENDRA_kIdTaken);
    require(pendra_gallery_add(gallery, -1, templ.data()) == 0);
  }
  const std::int64_t templates = pendra_gallery_size(gallery);
  require(templates == (added == 0 ? 2 : 0));

  const std::vector<unsigned char>& image = fuzz_inputs::small_scan();
  constexpr int side = fuzz_inputs::kSmallScanSide;
  pendra_match best[3] = {{0, -1}, {0, -1}, {0, -1}};
  std::int64_t scored = -1;
  const std::int32_t found =
      pendra_gallery_identify(gallery, image.data(), side, side, threads, best, 2, &scored);
  require(found == templates && scored == templates && best[2].score == -1);
  for (int i = 0; i < found; ++i) require(best[i].score >= 0 && best[i].score <= 100);
  // Both ids hold the same template: a tie, in ascending id.
  if (found == 2) require(best[0].id == -1 && best[1].id == 1 && best[0].score == best[1].score);
  // The gallery's scoring is its own; the score is IdentifyFind's.
  if (found > 0) {
    pendra_recogniser* recogniser = pendra_recogniser_create(0, 40);
    require(recogniser != nullptr);
    std::vector<unsigned char> grey = image;
    require(pendra_identify_init(recogniser, grey.data(), side, side) == 0);
    require(pendra_identify_find(recogniser, templ.data()) == best[0].score);
    pendra_recogniser_destroy(recogniser);
  }

  if (added == 0) require(pendra_gallery_remove(gallery, 1) == 0);
  pendra_gallery_destroy(gallery);
  return 0;
}
