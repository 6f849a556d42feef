// The gallery behind pendra_gallery: enrolled templates, each checked and unpacked once
// when added, and an identification that processes the image once and scores it against
// every template on several threads, each thread a slice of the gallery.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "pendra.h"
#include "recognition/gallery_scoring.h"

namespace pendra {

#define PENDRA_GALLERY_STATUS_ENUMERATOR(name, number) name = (number),
enum GalleryStatus : std::int32_t { PENDRA_GALLERY_STATUSES(PENDRA_GALLERY_STATUS_ENUMERATOR) };
#undef PENDRA_GALLERY_STATUS_ENUMERATOR

struct GalleryMatch {
  std::int64_t id = 0;
  std::int32_t score = 0;
};

class TemplateGallery {
 public:
  // Never more threads than this, whatever the caller asks for.
  static constexpr int kMaxThreads = 64;

  TemplateGallery(std::int16_t image_type, std::int16_t match_threshold);

  // 0, kTemplateRejected, kIdTaken; throws std::bad_alloc (the gallery then unchanged).
  std::int32_t add(std::int64_t id, const std::uint8_t* templ);
  // 0 or kUnknownId.
  std::int32_t remove(std::int64_t id);
  std::int64_t size() const;

  // Into `best` the best k matches (fewer when the gallery is smaller), best first, ties
  // in ascending id: kOk, kNoMemory, or kBadArgument when the image is not acceptable.
  // `threads` 0 means one per core. `scored` gets the number of templates scored. Throws
  // std::bad_alloc or std::system_error when memory or threads run out.
  std::int32_t identify(const std::uint8_t* image, int width, int height, int threads,
                        std::size_t k, std::vector<GalleryMatch>& best, std::int64_t& scored) const;

  // What identify does once the image is processed: `live` holds its nodes. The benchmarks
  // call it to time the scoring alone. kOk; throws as identify does.
  std::int32_t identify_nodes(const NodeList& live, int threads, std::size_t k,
                              std::vector<GalleryMatch>& best, std::int64_t& scored) const;

 private:
  struct Entry {
    std::int64_t id;
    GalleryTemplate packed;
  };
  // Entries stand in blocks of this many, so that the gallery grows without moving them and
  // holds no more than one block of spare room.
  static constexpr std::size_t kBlockEntries = 256;

  const Entry& entry(std::size_t index) const {
    return blocks_[index / kBlockEntries][index % kBlockEntries];
  }
  Entry& entry(std::size_t index) { return blocks_[index / kBlockEntries][index % kBlockEntries]; }

  std::int16_t image_type_;
  std::int16_t match_threshold_;
  mutable std::shared_mutex lock_;
  std::vector<std::unique_ptr<Entry[]>> blocks_;  // entries 0..count_ - 1, in no order
  std::size_t count_ = 0;
  std::unordered_map<std::int64_t, std::size_t> at_;  // id -> index of its entry
};

}  // namespace pendra
