#include "recognition/gallery_scoring.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ProcTemp.h"
#include "recognition/matcher.h"

namespace pendra {
namespace {

using template_format::kRecordCount;
using template_format::kRelationsPerRecord;

// Grid cells are 2^shift wide: a tolerance box (19 wide) falls into one or two bands of 32
// distances, each read kLanes entries at a time; cells of 4 angles keep what a band's read
// takes in beside the box small (on synthetic fingers, narrower bands or wider cells cost
// more instructions). Both grow when the values spread so far that the grid would outgrow
// kMostCells.
constexpr int kDistanceShift = 5;
constexpr int kAngleShift = 2;
constexpr std::size_t kMostCells = std::size_t{1} << 20;
// Entries compared at once: a 128-bit vector of 16-bit values, read as two 64-bit halves
// of four 16-bit lanes.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kLanesPerHalf = kLanes / 2;
constexpr int kLaneBits = 16;
constexpr std::uint64_t kLaneMask = 0xFFFF;
using Lanes = std::uint16_t __attribute__((vector_size(kLanes * sizeof(std::uint16_t))));
// Lane i is read as bits 16 i .. 16 i + 15 of the halves.
static_assert(std::endian::native == std::endian::little);
constexpr std::size_t kKinds = std::numeric_limits<std::uint8_t>::max() + 1;
constexpr std::size_t kWordBits = 64;

std::uint64_t bit_of(std::size_t node) { return std::uint64_t{1} << (node % kWordBits); }

bool any(const std::uint64_t* bits, std::size_t words) {
  std::uint64_t all = 0;
  for (std::size_t w = 0; w < words; ++w) all |= bits[w];
  return all != 0;
}

void clear(std::uint64_t* bits, std::size_t words) {
  for (std::size_t w = 0; w < words; ++w) bits[w] = 0;
}

bool within(int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; }

}  // namespace

std::int16_t pack_template(const std::uint8_t* bytes, GalleryTemplate& out) {
  using namespace template_format;
  if (check_template(bytes) != TemplateCheck::kValid) return kTemplateRejected;
  const std::uint8_t* record = bytes + kHeaderSize;
  for (std::size_t i = 0; i < kRecordCount; ++i, record += kRecordSize) {
    out.kinds[i] = record[1];  // record[0], the percentage, plays no part in a score
    for (std::size_t j = 0; j < kRelationsPerRecord; ++j) {
      const std::uint8_t* field = record + 2 + j * kRelationSize;
      out.relations[i][j] = {static_cast<std::int16_t>(byte_order::load_le16(field)),
                             static_cast<std::int16_t>(byte_order::load_le16(field + 2)),
                             static_cast<std::int16_t>(byte_order::load_le16(field + 4))};
    }
  }
  return kOk;
}

ProbeIndex::ProbeIndex(const NodeList& nodes, std::int16_t match_threshold)
    : words_((nodes.nodes.size() + kWordBits - 1) / kWordBits),
      needed_(nodes.nodes.size(), 0),
      kind_nodes_(kKinds * words_, 0) {
  // Which nodes can join a row at all, and on how many agreeing relations. A template row
  // has kRelationsPerRecord relations, so no node needs more.
  std::size_t relation_total = 0;
  bool first_relation = true;
  for (std::size_t p = 0; p < nodes.nodes.size(); ++p) {
    const MinutiaNode& node = nodes.nodes[p];
    const int compared = std::min<int>(kRelationsPerRecord, node.relation_count);
    if (compared <= 0) continue;
    const int needed = agreement_needed(match_threshold, compared);
    if (needed > kRelationsPerRecord) continue;
    if (most_needed_ != 0 && needed != most_needed_) same_need_ = false;
    most_needed_ = std::max(most_needed_, needed);
    needed_[p] = static_cast<std::uint8_t>(needed);
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
      if (node.kindless || kind == node.minutia->kind)
        kind_nodes_[kind * words_ + p / kWordBits] |= bit_of(p);
    }
    relation_total += static_cast<std::size_t>(node.relation_count);
    for (int i = 0; i < node.relation_count; ++i) {
      const PairRelation& r = node.relations[i];
      if (first_relation) {
        distance_low_ = distance_high_ = r.distance;
        angle_low_ = angle_high_ = r.angle_here;
        first_relation = false;
      }
      distance_low_ = std::min<int>(distance_low_, r.distance);
      distance_high_ = std::max<int>(distance_high_, r.distance);
      angle_low_ = std::min<int>(angle_low_, r.angle_here);
      angle_high_ = std::max<int>(angle_high_, r.angle_here);
    }
  }
  if (relation_total == 0) return;

  distance_shift_ = kDistanceShift;
  angle_shift_ = kAngleShift;
  auto cells_across = [](int low, int high, int shift) {
    return static_cast<std::size_t>((high - low) >> shift) + 1;
  };
  while (cells_across(distance_low_, distance_high_, distance_shift_) *
             cells_across(angle_low_, angle_high_, angle_shift_) >
         kMostCells) {
    ++distance_shift_;
    ++angle_shift_;
  }
  angle_cells_ = static_cast<int>(cells_across(angle_low_, angle_high_, angle_shift_));
  const std::size_t cells = cells_across(distance_low_, distance_high_, distance_shift_) *
                            static_cast<std::size_t>(angle_cells_);

  // Entries by cell: counted, then placed.
  auto cell_of = [this](const PairRelation& r) {
    return cell((r.distance - distance_low_) >> distance_shift_,
                (r.angle_here - angle_low_) >> angle_shift_);
  };
  cell_start_.assign(cells + 1, 0);
  for (std::size_t p = 0; p < nodes.nodes.size(); ++p) {
    if (needed_[p] == 0) continue;
    const MinutiaNode& node = nodes.nodes[p];
    for (int i = 0; i < node.relation_count; ++i) ++cell_start_[cell_of(node.relations[i]) + 1];
  }
  for (std::size_t c = 1; c <= cells; ++c) cell_start_[c] += cell_start_[c - 1];
  std::vector<std::uint32_t> next(cell_start_.begin(), cell_start_.end() - 1);
  distances_.assign(relation_total + kLanes, 0);
  angles_here_.assign(relation_total + kLanes, 0);
  angles_there_.assign(relation_total + kLanes, 0);
  entry_nodes_.assign(relation_total + kLanes, 0);
  for (std::size_t p = 0; p < nodes.nodes.size(); ++p) {
    if (needed_[p] == 0) continue;
    const MinutiaNode& node = nodes.nodes[p];
    for (int i = 0; i < node.relation_count; ++i) {
      const PairRelation& r = node.relations[i];
      const std::uint32_t at = next[cell_of(r)]++;
      distances_[at] = r.distance;
      angles_here_[at] = r.angle_here;
      angles_there_[at] = r.angle_there;
      entry_nodes_[at] = static_cast<std::uint16_t>(p);
    }
  }
}

ProbeIndex::Scratch ProbeIndex::scratch() const {
  // already, candidates, alive, seen, joined, and the levels 1 .. most_needed_ - 1.
  constexpr std::size_t kSets = 5;
  return Scratch{std::vector<std::uint64_t>(
      (kSets + static_cast<std::size_t>(std::max(most_needed_, 1))) * words_, 0)};
}

bool ProbeIndex::count_partners(const StoredRelation& q, std::uint64_t* alive,
                                std::uint64_t* at_least, std::uint64_t* seen,
                                std::uint64_t* joined) const {
  const int distance_from = std::max(q.distance - kDistanceTolerance, distance_low_);
  const int distance_to = std::min(q.distance + kDistanceTolerance, distance_high_);
  const int angle_from = std::max(q.angle_here - kAngleHereTolerance, angle_low_);
  const int angle_to = std::min(q.angle_here + kAngleHereTolerance, angle_high_);
  if (distance_from > distance_to || angle_from > angle_to) return false;

  // The lanes' test: the 16-bit difference from the box's low end, unsigned (so that it
  // wraps), within the box's width. Differences that wrap around can pass it falsely, never
  // fail it falsely: every entry that passes is tested again exactly.
  auto lanes_of = [](int value) { return Lanes{} + static_cast<std::uint16_t>(value); };
  const Lanes distance_low = lanes_of(q.distance - kDistanceTolerance);
  const Lanes here_low = lanes_of(q.angle_here - kAngleHereTolerance);
  const Lanes there_low = lanes_of(q.angle_there - kAngleThereTolerance);
  const Lanes distance_width = lanes_of(2 * kDistanceTolerance);
  const Lanes here_width = lanes_of(2 * kAngleHereTolerance);
  const Lanes there_width = lanes_of(2 * kAngleThereTolerance);
  auto load = [](const std::vector<std::int16_t>& column, std::size_t at) {
    Lanes lanes;
    std::memcpy(&lanes, column.data() + at, sizeof(lanes));
    return lanes;
  };

  bool counted = false;
  const int first_angle_cell = (angle_from - angle_low_) >> angle_shift_;
  const int last_angle_cell = (angle_to - angle_low_) >> angle_shift_;
  const int last_band = (distance_to - distance_low_) >> distance_shift_;
  for (int band = (distance_from - distance_low_) >> distance_shift_; band <= last_band; ++band) {
    const std::size_t from = cell_start_[cell(band, first_angle_cell)];
    const std::size_t to = cell_start_[cell(band, last_angle_cell) + 1];
    for (std::size_t at = from; at < to; at += kLanes) {
      const auto passing = ((load(distances_, at) - distance_low) <= distance_width) &
                           ((load(angles_here_, at) - here_low) <= here_width) &
                           ((load(angles_there_, at) - there_low) <= there_width);
      std::array<std::uint64_t, 2> halves{};  // four lanes of 16 bits each
      std::memcpy(halves.data(), &passing, sizeof(halves));
      if ((halves[0] | halves[1]) == 0) continue;  // mostly: nothing in the box
      for (std::size_t half = 0; half < halves.size(); ++half) {
        for (std::uint64_t lanes = halves[half]; lanes != 0;) {
          const int lane_bit = std::countr_zero(lanes);
          lanes &= ~(kLaneMask << lane_bit);
          const std::size_t e =
              at + half * kLanesPerHalf + static_cast<std::size_t>(lane_bit / kLaneBits);
          if (e >= to || !within(distances_[e], q.distance, kDistanceTolerance) ||
              !within(angles_here_[e], q.angle_here, kAngleHereTolerance) ||
              !within(angles_there_[e], q.angle_there, kAngleThereTolerance))
            continue;
          const std::size_t p = entry_nodes_[e];
          const std::size_t word = p / kWordBits;
          const std::uint64_t bit = bit_of(p);
          // One agreeing relation per node and stored relation, however many it has.
          if ((alive[word] & bit) == 0 || (seen[word] & bit) != 0) continue;
          seen[word] |= bit;
          counted = true;
          int count = 1;  // the node's agreeing relations with this one
          while (count < most_needed_ && (at_least[count * words_ + word] & bit) != 0) ++count;
          if (count >= needed_[p]) {
            joined[word] |= bit;
            alive[word] &= ~bit;
          } else {
            at_least[count * words_ + word] |= bit;
          }
        }
      }
    }
  }
  if (counted) clear(seen, words_);
  return counted;
}

bool ProbeIndex::row_joined(
    const std::array<StoredRelation, template_format::kRelationsPerRecord>& row,
    const std::uint64_t* candidates, std::uint64_t* work, std::uint64_t* joined) const {
  std::uint64_t* const alive = work;
  std::uint64_t* const seen = work + words_;
  std::uint64_t* const at_least = work + 2 * words_;  // level c at c x words_, c >= 1
  for (std::size_t w = 0; w < words_; ++w) alive[w] = candidates[w];
  bool counted = false;
  for (int i = 0; i < kRelationsPerRecord; ++i) {
    counted |= count_partners(row[static_cast<std::size_t>(i)], alive, at_least, seen, joined);
    // A node that cannot reach the count any more with the relations left is dropped.
    const int fewest = most_needed_ - (kRelationsPerRecord - 1 - i);
    if (same_need_ && fewest >= 1 && fewest < most_needed_) {
      const std::uint64_t* level = at_least + static_cast<std::size_t>(fewest) * words_;
      for (std::size_t w = 0; w < words_; ++w) alive[w] &= level[w];
    }
    if (!any(alive, words_)) break;
  }
  if (counted) clear(at_least + words_, static_cast<std::size_t>(most_needed_ - 1) * words_);
  return any(joined, words_);
}

std::int16_t ProbeIndex::score(const GalleryTemplate& t, Scratch& scratch) const {
  if (distances_.empty()) return 0;
  std::uint64_t* const already = scratch.bits.data();  // nodes that joined an earlier row
  std::uint64_t* const candidates = already + words_;
  std::uint64_t* const joined = candidates + words_;
  std::uint64_t* const work = joined + words_;
  clear(already, words_);
  int partnered = 0;
  for (std::size_t r = 0; r < kRecordCount; ++r) {
    // A node counts only for the first row it joins: rows left to it are those of its kind.
    const std::uint64_t* kind = kind_nodes_.data() + t.kinds[r] * words_;
    for (std::size_t w = 0; w < words_; ++w) candidates[w] = kind[w] & ~already[w];
    if (!any(candidates, words_)) continue;
    if (!row_joined(t.relations[r], candidates, work, joined)) continue;
    ++partnered;
    for (std::size_t w = 0; w < words_; ++w) already[w] |= joined[w];
    clear(joined, words_);
  }
  return static_cast<std::int16_t>(partnered * 100 / kRecordCount);
}

}  // namespace pendra
