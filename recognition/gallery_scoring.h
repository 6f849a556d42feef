// Scoring for the gallery: the same score as TemplateMatcher::score_decoded (and so as
// IdentifyFind), turned around so that the live image is arranged once per identification
// and each template costs a handful of range lookups.
//
// score_decoded asks, for every live node p and template row q, how many of q's relations
// have a partner among p's (distance and both angles each within 9). Here every relation of
// every live node goes into a grid over (distance, angle here), once per identification;
// one of q's relations then finds all live nodes that have a partner for it by looking at
// the few grid cells its tolerance box touches, checking each entry exactly. Per row, the
// nodes still able to reach the needed count are kept as bits, so that a row stops as soon
// as no node can join it any more.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "recognition/pair_geometry.h"
#include "recognition/template_format.h"

namespace pendra {

// One stored relation, as the template holds it.
struct StoredRelation {
  std::int16_t distance;
  std::int16_t angle_here;
  std::int16_t angle_there;
};

// A stored template as the gallery keeps it: per record the minutia kind and its relations,
// in the template's order (804 bytes; the record's percentage plays no part in a score).
struct GalleryTemplate {
  std::array<std::array<StoredRelation, template_format::kRelationsPerRecord>,
             template_format::kRecordCount>
      relations;
  std::array<std::uint8_t, template_format::kRecordCount> kinds;
};

// Checks and unpacks a stored template: 0, or kTemplateRejected (-3) with `out` unchanged.
std::int16_t pack_template(const std::uint8_t* bytes, GalleryTemplate& out);

// The live image's relations arranged for scoring, and the per-thread working bits.
class ProbeIndex {
 public:
  // Working memory of one scoring thread, made by scratch(). Sets of nodes; all but the
  // first are empty whenever no row is being scored, so that rows without a partner for
  // any node (most of them) clear nothing.
  struct Scratch {
    std::vector<std::uint64_t> bits;
  };

  // `nodes` (of an image or an FP code) must outlive the index. Throws std::bad_alloc.
  ProbeIndex(const NodeList& nodes, std::int16_t match_threshold);

  Scratch scratch() const;

  // score_decoded(template_nodes(t), nodes) for the template `t` was unpacked from.
  std::int16_t score(const GalleryTemplate& t, Scratch& scratch) const;

 private:
  // Nodes with a partner for `q` among `alive` get one more agreeing relation: their bit
  // moves up one level of `at_least` (level c: c agreeing relations or more). Nodes that
  // reach their needed count leave `alive` and enter `joined`.
  // True when some node got one.
  [[gnu::always_inline]] inline bool count_partners(const StoredRelation& q, std::uint64_t* alive,
                                                    std::uint64_t* at_least, std::uint64_t* seen,
                                                    std::uint64_t* joined) const;
  // Whether any node of `candidates` joins a row of these relations.
  bool row_joined(const std::array<StoredRelation, template_format::kRelationsPerRecord>& row,
                  const std::uint64_t* candidates, std::uint64_t* work,
                  std::uint64_t* joined) const;

  std::size_t cell(int band, int angle_cell) const {
    return static_cast<std::size_t>(band) * static_cast<std::size_t>(angle_cells_) +
           static_cast<std::size_t>(angle_cell);
  }

  std::size_t words_ = 0;  // 64-bit words of a set of nodes
  // Agreeing relations a node needs to join a row (one per node), and the most any needs.
  std::vector<std::uint8_t> needed_;
  int most_needed_ = 0;
  bool same_need_ = true;  // every node needs the same count: rows may drop hopeless nodes
  // Per minutia kind, the nodes that may join a row of that kind (words_ each).
  std::vector<std::uint64_t> kind_nodes_;
  // The grid: cells 2^distance_shift_ wide in distance and 2^angle_shift_ in angle here,
  // distance-major, so that the cells of one distance band that a tolerance box touches
  // lie side by side. A cell's entries are [cell_start_[c], cell_start_[c + 1]) of the
  // columns below, which run kLanes past the last entry so that a band is read kLanes at
  // a time.
  int distance_low_ = 0;
  int distance_high_ = -1;
  int angle_low_ = 0;
  int angle_high_ = -1;
  int distance_shift_ = 0;
  int angle_shift_ = 0;
  int angle_cells_ = 0;
  std::vector<std::uint32_t> cell_start_;
  std::vector<std::int16_t> distances_;
  std::vector<std::int16_t> angles_here_;
  std::vector<std::int16_t> angles_there_;
  std::vector<std::uint16_t> entry_nodes_;
};

}  // namespace pendra
