/*
 * Keeps an occurrence table of image nodes and turns it into either a template or a score. run
 * adds each node list as a column: the first list sets one row per node, and each later node goes
 * to the first row holding a node it joins, or else to a new row. Enrolment then picks rows seen
 * in many columns that also share columns with every row already picked, and writes their averaged
 * relations as template records. Comparison loads a template as column 0 and counts its rows that
 * gained a partner. row_work_ holds per-node rows while a column is placed, then per-row
 * percentages during selection.
 */
#include "recognition/matcher.h"

#include <algorithm>
#include <cstdlib>

#include "ProcTemp.h"

namespace pendra {
namespace {

// Selection stops as soon as this many rows are chosen, one per template record.
constexpr int kMinRowsForTemplate = template_format::kRecordCount;
// A row seen in only one image is never chosen.
constexpr int kMinColumnsForChoice = 2;

bool relations_agree(const PairRelation& p, const PairRelation& q) {
  return std::abs(p.angle_here - q.angle_here) <= kAngleHereTolerance &&
         std::abs(p.angle_there - q.angle_there) <= kAngleThereTolerance;
}

std::int16_t to_int16(int value) { return static_cast<std::int16_t>(value); }

}  // namespace

// Example: threshold 60 with 11 compared gives (61 x 11 + 99) / 100 = 7, and 7 is more than 6.6;
// threshold 30 with 5 compared gives 2, raised to 4.
int agreement_needed(int match_threshold, int compared) {
  // More than three, and more than the threshold in percent of the relations compared (the
  // percentage is truncated before it is compared).
  return std::max(kMinAgreement, ((match_threshold + 1) * compared + 99) / 100);
}

bool TemplateMatcher::joins(const MinutiaNode& q, const MinutiaNode& p) const {
  // A kindless node from an FP code may join a row of either kind; only two known, differing kinds
  // are refused.
  if (q.minutia->kind != p.minutia->kind && !q.kindless && !p.kindless) return false;
  const int m = std::min(q.relation_count, p.relation_count);
  // With no relations nothing can agree, and agreement_needed expects a positive count.
  if (m == 0) return false;
  const int needed = agreement_needed(match_threshold_, m);
  // Both lists are sorted by distance: the window of p's relations close enough in
  // distance to q's relation only moves forward.
  const PairRelation* window = p.relations;
  const PairRelation* const p_end = p.relations + p.relation_count;
  int agreeing = 0;
  for (int i = 0; i < q.relation_count; ++i) {
    // Stops early once even agreement on every remaining relation of q could not reach the count
    // needed.
    if (agreeing + (q.relation_count - i) < needed) return false;
    const PairRelation& r = q.relations[i];
    while (window != p_end && window->distance < r.distance - kDistanceTolerance) ++window;
    // Each relation of q counts at most once, but one relation of p may satisfy several of q's.
    for (const PairRelation* candidate = window;
         candidate != p_end && candidate->distance <= r.distance + kDistanceTolerance;
         ++candidate) {
      if (relations_agree(*candidate, r)) {
        ++agreeing;
        break;
      }
    }
  }
  return agreeing >= needed;
}

// Tests p against every member of each row, not only its first, and returns the lowest row joined,
// or -1.
int TemplateMatcher::find_row(const MinutiaNode& p) const {
  for (std::size_t r = 0; r < rows_; ++r) {
    for (std::size_t c = 0; c < column_count_; ++c) {
      const MinutiaNode* q = cell(r, c);
      if (q != nullptr && joins(*q, p)) return static_cast<int>(r);
    }
  }
  return -1;
}

// row_work_ grows by every list added and is only emptied by clear, so its size bounds rows_;
// row_occurrences_ follows it because select12 indexes both by row.
std::int16_t TemplateMatcher::run(const NodeList& list, MatchMode mode) {
  if (mode == MatchMode::kExtractOnly) return 0;
  const std::size_t count = list.nodes.size();
  row_work_.resize(row_work_.size() + count);
  row_occurrences_.resize(row_work_.size());
  // The first list only seeds the table and returns 0 whatever the mode; load_template relies on
  // this to place the template rows.
  if (!has_table_) {
    has_table_ = true;
    rows_ = count;
    std::vector<const MinutiaNode*>& column = new_column(count);
    for (std::size_t i = 0; i < count; ++i) column[i] = &list.nodes[i];
    return 0;
  }
  // Rows are looked up before the column is added, so nodes of one image never join each other.
  for (std::size_t i = 0; i < count; ++i) row_work_[i] = find_row(list.nodes[i]);
  add_column(list);
  switch (mode) {
    case MatchMode::kEnrol:
      // Fewer than twelve qualifying rows return 0 and keep the table, so the next image can be
      // added.
      if (!select12()) return 0;
      build_template();
      return 1;
    case MatchMode::kCompare:
      return score();
    default:
      return 0;
  }
}

std::vector<const MinutiaNode*>& TemplateMatcher::new_column(std::size_t rows) {
  if (column_count_ == columns_.size()) columns_.emplace_back();
  std::vector<const MinutiaNode*>& column = columns_[column_count_];
  column.assign(rows, nullptr);
  ++column_count_;
  return column;
}

void TemplateMatcher::add_column(const NodeList& list) {
  const std::size_t count = list.nodes.size();
  // New rows follow the old ones in node order: rows_ 10 with row_work_ {3, -1, -1} gives rows_
  // 12, and nodes 1 and 2 take rows 10 and 11.
  std::size_t next_new_row = rows_;
  rows_ += static_cast<std::size_t>(
      std::count(row_work_.begin(), row_work_.begin() + static_cast<std::ptrdiff_t>(count), -1));
  std::vector<const MinutiaNode*>& column = new_column(rows_);
  for (std::size_t i = 0; i < count; ++i) {
    // A later node of the same image that joined the same row replaces the earlier one.
    const std::size_t row =
        row_work_[i] >= 0 ? static_cast<std::size_t>(row_work_[i]) : next_new_row++;
    column[row] = &list.nodes[i];
  }
}

// True when every chosen row shares at least one column with `row`; with nothing chosen yet, any
// row qualifies.
bool TemplateMatcher::coexists(std::size_t row) const {
  if (column_count_ == 0) return false;
  for (std::size_t other = 0; other < rows_; ++other) {
    if (other == row || !chosen_[other]) continue;
    bool together = false;
    for (std::size_t c = 0; c < column_count_ && !together; ++c) {
      together = cell(row, c) != nullptr && cell(other, c) != nullptr;
    }
    if (!together) return false;
  }
  return true;
}

// Greedy in row order, from rows present in every column down to rows present in two; the stored
// percentage is truncated, e.g. 4 of 5 columns gives 80.
bool TemplateMatcher::select12() {
  const int columns = static_cast<int>(column_count_);
  chosen_.assign(rows_, false);
  for (std::size_t r = 0; r < rows_; ++r) {
    int occupied = 0;
    for (int c = 0; c < columns; ++c)
      occupied += cell(r, static_cast<std::size_t>(c)) != nullptr ? 1 : 0;
    row_occurrences_[r] = occupied;
    row_work_[r] = 0;
  }
  int chosen = 0;
  for (int k = columns; k >= kMinColumnsForChoice; --k) {
    for (std::size_t r = 0; r < rows_; ++r) {
      if (row_occurrences_[r] != k || !coexists(r)) continue;
      row_work_[r] = k * 100 / columns;
      // Chosen is kept apart from the percentage: beyond 200 images a row seen twice has
      // 0 percent, and must still count as chosen.
      chosen_[r] = true;
      if (++chosen == kMinRowsForTemplate) return true;
    }
  }
  return false;
}

void TemplateMatcher::build_template() {
  std::uint8_t* body = template_bytes_.data() + template_format::kHeaderSize;
  int length = 0;
  auto append16 = [&](std::int16_t value) {
    byte_order::store_le16(body + length, static_cast<std::uint16_t>(value));
    length += 2;
  };
  for (std::size_t r = 0; r < rows_; ++r) {
    if (!chosen_[r]) continue;
    const MinutiaNode* first = nullptr;
    for (std::size_t c = 0; c < column_count_ && first == nullptr; ++c) first = cell(r, c);
    // Each record is the percentage byte, the kind byte, then three little-endian 16-bit values
    // per other chosen row, in row order. `first` is set because a chosen row fills at least two
    // columns.
    body[length++] = static_cast<std::uint8_t>(row_work_[r]);
    body[length++] = first->minutia->kind;
    for (std::size_t j = 0; j < rows_; ++j) {
      if (j == r || !chosen_[j]) continue;
      int distance_sum = 0;
      int here_sum = 0;
      int there_sum = 0;
      int together = 0;
      for (std::size_t c = 0; c < column_count_; ++c) {
        const MinutiaNode* a = cell(r, c);
        const MinutiaNode* b = cell(j, c);
        // Two chosen rows always share a column through coexists, so `together` is at least 1 at
        // the division.
        if (a == nullptr || b == nullptr) continue;
        distance_sum += distance(*a->minutia, *b->minutia);
        here_sum += angle(*a->minutia, *b->minutia);
        there_sum += angle(*b->minutia, *a->minutia);
        ++together;
      }
      // The sums are 16-bit before the division, as the stored templates were made.
      append16(to_int16(to_int16(distance_sum) / together));
      append16(to_int16(to_int16(here_sum) / together));
      append16(to_int16(to_int16(there_sum) / together));
    }
  }
  body_length_ = length;
  template_format::write_header(template_bytes_.data(), static_cast<std::uint16_t>(length));
}

// Template rows are 0..loaded_count_-1 in column 0; any filled later column counts as a partner,
// e.g. 9 of 12 rows give 75.
std::int16_t TemplateMatcher::score() const {
  if (loaded_count_ == 0) return 0;
  int partnered = 0;
  for (int r = 0; r < loaded_count_; ++r) {
    bool found = false;
    for (std::size_t c = 1; c < column_count_ && !found; ++c)
      found = cell(static_cast<std::size_t>(r), c) != nullptr;
    partnered += found ? 1 : 0;
  }
  return to_int16(partnered * 100 / loaded_count_);
}

std::int16_t decode_template(const std::uint8_t* bytes, DecodedTemplate& out) {
  using namespace template_format;
  // The check comes before any write, so a rejected template leaves `out` as it was.
  if (check_template(bytes) != TemplateCheck::kValid) return pendra::kTemplateRejected;
  const std::uint8_t* record = bytes + kHeaderSize;
  for (int i = 0; i < kRecordCount; ++i, record += kRecordSize) {
    out.minutiae[i] = Minutia{};
    out.minutiae[i].kind = record[1];  // record[0], the percentage, plays no part here
    PairRelation* relations =
        out.relations.data() + static_cast<std::size_t>(i) * kRelationsPerRecord;
    for (int j = 0; j < kRelationsPerRecord; ++j) {
      // Distance, angle here and angle there sit at byte offsets 0, 2 and 4 of each relation.
      const std::uint8_t* field = record + 2 + static_cast<std::ptrdiff_t>(j) * kRelationSize;
      relations[j] = PairRelation{static_cast<std::int16_t>(byte_order::load_le16(field)),
                                  static_cast<std::int16_t>(byte_order::load_le16(field + 2)),
                                  static_cast<std::int16_t>(byte_order::load_le16(field + 4)), 0};
    }
    // joins needs relations sorted by distance; the order among equal distances does not matter
    // here.
    std::sort(relations, relations + kRelationsPerRecord,
              [](const PairRelation& a, const PairRelation& b) { return a.distance < b.distance; });
  }
  return pendra::kOk;
}

TemplateNodes template_nodes(const DecodedTemplate& decoded) {
  using namespace template_format;
  TemplateNodes nodes{};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Nodes point into `decoded`, which must outlive them; kindless is false, so stored kinds are
    // compared.
    nodes[i] = MinutiaNode{&decoded.minutiae[i], decoded.relations.data() + i * kRelationsPerRecord,
                           kRelationsPerRecord, false};
  }
  return nodes;
}

std::int16_t TemplateMatcher::load_template(const std::uint8_t* bytes) {
  // The nodes are copied into loaded_, which the matcher owns, so the cells run adds stay valid
  // after this returns.
  if (decode_template(bytes, loaded_template_) != pendra::kOk) return pendra::kTemplateRejected;
  const TemplateNodes nodes = template_nodes(loaded_template_);
  loaded_count_ = static_cast<int>(nodes.size());
  loaded_.nodes.assign(nodes.begin(), nodes.end());
  // On an empty matcher this takes run's seeding branch and makes the template rows 0..11 of
  // column 0.
  return run(loaded_, MatchMode::kLoad);
}

std::int16_t TemplateMatcher::score_decoded(const TemplateNodes& decoded,
                                            const NodeList& list) const {
  std::array<bool, template_format::kRecordCount> partnered{};
  for (const MinutiaNode& p : list.nodes) {
    for (std::size_t r = 0; r < decoded.size(); ++r) {
      // Taking only the first row joined mirrors find_row while only the template column exists.
      if (joins(decoded[r], p)) {
        partnered[r] = true;
        break;
      }
    }
  }
  const int count = static_cast<int>(std::count(partnered.begin(), partnered.end(), true));
  return to_int16(count * 100 / template_format::kRecordCount);
}

// Column vectors are kept for reuse and template_bytes_ is left as it is, so the last template
// stays readable.
void TemplateMatcher::clear() {
  row_work_.clear();
  row_occurrences_.clear();
  chosen_.clear();
  loaded_.nodes.clear();
  loaded_.relations.clear();
  loaded_count_ = 0;
  has_table_ = false;
  rows_ = 0;
  column_count_ = 0;
}

}  // namespace pendra
