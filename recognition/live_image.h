// The chain from a grey image to the nodes the matcher compares, shared by ProcTemp and
// the gallery so that both score the same minutiae:
//   skeleton (enhancement and thinning) -> minutiae -> pair relations.
#pragma once

#include <cstdint>

#include "recognition/extraction.h"
#include "recognition/pair_geometry.h"

namespace pendra {

class RidgeEnhancer;

// One block is the least the enhancement can work on; 4096 bounds the working memory and
// keeps coordinates well inside the 16-bit fields of the FP code.
inline constexpr int kMinImageSide = 16;
inline constexpr int kMaxImageSide = 4096;
inline constexpr std::int32_t kBlockSize = 16;

bool image_acceptable(const unsigned char* image, int width, int height);

// Writes the skeleton of an acceptable image into `skeleton` (width x height bytes, zero),
// its minutiae into `set` (which keeps a pointer to `skeleton`) and returns their
// relations in `nodes`: kOk, or kNoMemory when the block arrays could not be allocated or
// the image has more minutiae than can be kept. The image is only read unless memory runs
// short (see RidgeEnhancer::enhance). Throws std::bad_alloc when memory runs out.
std::int16_t image_to_nodes(RidgeEnhancer& enhancer, std::int32_t block_size,
                            double segmentation_divisor, unsigned char* image, int width,
                            int height, unsigned char* skeleton, MinutiaSet& set, NodeList& nodes);

}  // namespace pendra
