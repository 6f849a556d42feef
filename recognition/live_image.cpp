/*
 * Accepts images within the side limits and turns one into minutia nodes. The enhancer is set up
 * for the image size, enhances the image into the caller's skeleton buffer and is then released.
 * Minutiae are extracted from that skeleton, and their pair relations become the node list.
 */
#include "recognition/live_image.h"

#include "ProcTemp.h"
#include "recognition/enhancement.h"
#include "recognition/thinning.h"

namespace pendra {

static_assert(kMaxImageSide <= thinning::kTrackedRows,
              "the thinning tracks the rows of every acceptable image");

bool image_acceptable(const unsigned char* image, int width, int height) {
  return image != nullptr && width >= kMinImageSide && width <= kMaxImageSide &&
         height >= kMinImageSide && height <= kMaxImageSide;
}

std::int16_t image_to_nodes(RidgeEnhancer& enhancer, std::int32_t block_size,
                            double segmentation_divisor, unsigned char* image, int width,
                            int height, unsigned char* skeleton, MinutiaSet& set, NodeList& nodes) {
  // release runs whether or not set_up succeeded.
  const bool blocks_ready = enhancer.set_up(width, height, block_size, segmentation_divisor);
  if (blocks_ready) enhancer.enhance(image, skeleton);
  enhancer.release();
  if (!blocks_ready) return kNoMemory;

  set.width = static_cast<std::int16_t>(width);
  set.height = static_cast<std::int16_t>(height);
  set.image = skeleton;
  if (!extract_minutiae(set)) return kNoMemory;
  // Kept for the rest of a working set: without the extraction's spare room.
  set.minutiae.shrink_to_fit();

  // shrink_to_fit may move the minutiae, so it precedes handing their address on. With kindless
  // false, each node keeps its minutia's kind.
  nodes = build_relations(set.minutiae.data(), static_cast<int>(set.minutiae.size()),
                          /*kindless=*/false);
  return kOk;
}

}  // namespace pendra
