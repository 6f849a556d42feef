/*
 * Keeps enrolled templates in fixed-size blocks addressed by a dense index, with a map from id to
 * index, under one shared mutex. add and remove take it exclusively, while size and identify_nodes
 * share it. identify copies the image, turns it into nodes and hands them to identify_nodes.
 * identify_nodes builds one ProbeIndex, splits the entries into contiguous slices scored on worker
 * threads and the calling thread, keeps each slice's best k, then merges the slices and keeps the
 * best k again. Because better is a total order, the merged result equals the top k over the whole
 * gallery.
 */
#include "recognition/gallery.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "ProcTemp.h"
#include "recognition/enhancement.h"
#include "recognition/image_variant.h"
#include "recognition/live_image.h"

namespace pendra {
namespace {

// Best first, ties in ascending id: a total order, so that the result does not depend on
// how the gallery was sliced.
bool better(const GalleryMatch& a, const GalleryMatch& b) {
  // For example, score 80 with id 7 precedes score 80 with id 9, which precedes score 60 with id
  // 1.
  return a.score != b.score ? a.score > b.score : a.id < b.id;
}

// Keeps the best `k` of `matches`, sorted.
void keep_best(std::vector<GalleryMatch>& matches, std::size_t k) {
  // k may exceed the number of matches, so the sort's middle is clamped to the vector's end.
  const std::size_t kept = std::min(k, matches.size());
  std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(kept),
                    matches.end(), better);
  matches.resize(kept);
}

// hardware_concurrency may report 0, hence the floor of 1. Capping at the template count leaves no
// slice empty: asked 0 on 8 cores with 3 templates gives 3. An empty gallery gives 0, which
// identify_nodes raises to one slice.
int thread_count(int asked, std::size_t templates) {
  const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  const int wanted = std::min(asked == 0 ? cores : asked, TemplateGallery::kMaxThreads);
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(wanted), templates));
}

}  // namespace

TemplateGallery::TemplateGallery(std::int16_t image_type, std::int16_t match_threshold)
    : image_type_(image_type), match_threshold_(match_threshold) {}

std::int32_t TemplateGallery::add(std::int64_t id, const std::uint8_t* templ) {
  GalleryTemplate packed{};
  // The template is checked and unpacked before the lock is taken, so a rejected template leaves
  // the gallery unchanged.
  if (pack_template(templ, packed) != kOk) return kTemplateRejected;
  const std::unique_lock writing(lock_);
  if (at_.contains(id)) return kIdTaken;
  // A new block may throw; an empty one left behind changes nothing.
  if (count_ == blocks_.size() * kBlockEntries)
    blocks_.push_back(std::make_unique_for_overwrite<Entry[]>(kBlockEntries));
  // The id is mapped before count_ moves, so a throw here leaves count_ as it was, and any new
  // block is only spare room.
  at_.emplace(id, count_);  // may throw: nothing changed yet
  entry(count_) = Entry{id, packed};
  ++count_;
  return kOk;
}

std::int32_t TemplateGallery::remove(std::int64_t id) {
  const std::unique_lock writing(lock_);
  const auto found = at_.find(id);
  if (found == at_.end()) return kUnknownId;
  const std::size_t index = found->second;
  at_.erase(found);
  // The last entry takes the removed one's place.
  const std::size_t last = count_ - 1;
  if (index != last) {
    // The last entry moves into the gap, which keeps indices 0..count_-1 dense at constant cost;
    // the moved entry's map index follows it.
    entry(index) = entry(last);
    at_[entry(index).id] = index;
  }
  count_ = last;
  // With 2 blocks, going from 257 entries to 256 frees the second block, which is now empty.
  if (count_ % kBlockEntries == 0 && blocks_.size() > count_ / kBlockEntries) blocks_.pop_back();
  return kOk;
}

std::int64_t TemplateGallery::size() const {
  const std::shared_lock reading(lock_);
  return static_cast<std::int64_t>(count_);
}

std::int32_t TemplateGallery::identify(const std::uint8_t* image, int width, int height,
                                       int threads, std::size_t k, std::vector<GalleryMatch>& best,
                                       std::int64_t& scored) const {
  scored = 0;
  best.clear();
  if (!image_acceptable(image, width, height)) return kBadArgument;
  // size() locks on its own, and identify_nodes reads count_ again under its own lock.
  if (k == 0 || size() == 0) return kOk;

  // The enhancement may use its input as working memory when short of it: a copy keeps
  // the caller's image untouched.
  std::vector<unsigned char> grey(
      image, image + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::vector<unsigned char> skeleton(grey.size(), 0);
  RidgeEnhancer enhancer(image_type_);
  MinutiaSet set;
  NodeList live;
  if (image_to_nodes(enhancer, kBlockSize, image_variant(image_type_).segmentation_divisor,
                     grey.data(), width, height, skeleton.data(), set, live) != kOk) {
    return kNoMemory;
  }
  return identify_nodes(live, threads, k, best, scored);
}

std::int32_t TemplateGallery::identify_nodes(const NodeList& live, int threads, std::size_t k,
                                             std::vector<GalleryMatch>& best,
                                             std::int64_t& scored) const {
  scored = 0;
  best.clear();
  if (k == 0) return kOk;
  // The index is built before the lock is taken, so building it does not hold writers back.
  const ProbeIndex probe(live, match_threshold_);
  const std::shared_lock reading(lock_);
  // The shared lock is held until return, so no entry moves while the workers read.
  const std::size_t count = count_;
  const int slices = thread_count(threads, count);
  std::vector<std::vector<GalleryMatch>> found(static_cast<std::size_t>(std::max(slices, 1)));
  std::vector<ProbeIndex::Scratch> scratch;
  // The slices' room is made here, so that the workers allocate nothing and cannot throw.
  for (std::size_t slice = 0; slice < found.size(); ++slice) {
    // Slice s covers [count·s/n, count·(s+1)/n): with 10 entries in 3 slices that is 3, 3 and 4
    // entries. Each vector gets exactly its slice's room.
    found[slice].reserve(count * (slice + 1) / found.size() - count * slice / found.size());
    scratch.push_back(probe.scratch());
  }
  auto score_slice = [&](int slice) {
    const std::size_t begin = count * static_cast<std::size_t>(slice) / found.size();
    const std::size_t end = count * static_cast<std::size_t>(slice + 1) / found.size();
    std::vector<GalleryMatch>& mine = found[static_cast<std::size_t>(slice)];
    ProbeIndex::Scratch& working = scratch[static_cast<std::size_t>(slice)];
    for (std::size_t i = begin; i < end; ++i) {
      const Entry& e = entry(i);
      mine.push_back({e.id, probe.score(e.packed, working)});
    }
    keep_best(mine, k);
  };
  {
    // If starting a thread throws, the jthreads already started join when this scope unwinds. The
    // calling thread scores slice 0 itself.
    std::vector<std::jthread> workers;
    workers.reserve(found.size() - 1);
    for (int slice = 1; slice < static_cast<int>(found.size()); ++slice)
      workers.emplace_back(score_slice, slice);
    score_slice(0);
  }  // joined here

  for (const std::vector<GalleryMatch>& slice : found)
    best.insert(best.end(), slice.begin(), slice.end());
  keep_best(best, k);
  // Every entry present under the lock was scored.
  scored = static_cast<std::int64_t>(count);
  return kOk;
}

}  // namespace pendra
