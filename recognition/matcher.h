// The template matcher decides which minutiae of different images (or of an image and a
// template) are the same minutia by comparing their neighbourhoods: the distances and
// angles to all other minutiae of their own image. Its occurrence table has one row per
// minutia followed across images and one column per image.
//  - Enrolment: images of one finger are added column by column; once twelve rows were seen
//    often enough and together, a template is written from their averaged relations.
//  - Comparison: a template is unpacked into twelve rows of one column, the live image is
//    added as the second column; the score is the share of template rows that found a
//    partner.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "recognition/minutia.h"
#include "recognition/pair_geometry.h"
#include "recognition/template_format.h"

namespace pendra {

// Two relations agree when distance and both angles each differ by at most this much
// (plain differences: angles of 359 and 2 do not agree).
inline constexpr int kDistanceTolerance = 9;
inline constexpr int kAngleHereTolerance = 9;
inline constexpr int kAngleThereTolerance = 9;
// A row joined on three agreeing relations or fewer would be chance.
inline constexpr int kMinAgreement = 4;

// The agreeing relations a node needs to join a row when `compared` (> 0) relations are
// compared: the lesser relation count of the two nodes.
int agreement_needed(int match_threshold, int compared);

enum class MatchMode { kLoad = 0, kEnrol = 1, kCompare = 2, kExtractOnly = 3 };

// A stored template unpacked for matching: per record a minutia of the stored kind at
// (0, 0) and its 11 relations, here sorted by distance (only the matching reads them, and
// the order of relations does not change which of them agree). Record i's relations are
// relations[i x 11, (i + 1) x 11).
struct DecodedTemplate {
  std::array<Minutia, template_format::kRecordCount> minutiae{};
  std::array<PairRelation, static_cast<std::size_t>(template_format::kRecordCount) *
                               template_format::kRelationsPerRecord>
      relations{};
};

// Checks and unpacks a stored template: 0, or kTemplateRejected (-3) with `out` unchanged.
std::int16_t decode_template(const std::uint8_t* bytes, DecodedTemplate& out);

// The nodes of a decoded template, pointing into it.
using TemplateNodes = std::array<MinutiaNode, template_format::kRecordCount>;
TemplateNodes template_nodes(const DecodedTemplate& decoded);

class TemplateMatcher {
 public:
  explicit TemplateMatcher(std::int16_t match_threshold) : match_threshold_(match_threshold) {}

  // Adds `list` as the next column (kEnrol, kCompare, or kLoad for a template's rows).
  // kEnrol: 1 when a template could be written, else 0; kCompare: the score 0..100;
  // kExtractOnly: 0, nothing changes. Cells keep pointers into `list`, which must outlive
  // the table. Throws std::bad_alloc when memory runs out.
  std::int16_t run(const NodeList& list, MatchMode mode);

  // Unpacks a stored template into rows 0..11 of an empty matcher: 0, or kTemplateRejected
  // (-3) when it fails its checks, with nothing loaded.
  std::int16_t load_template(const std::uint8_t* bytes);

  // The score run(list, kCompare) gives after load_template of the template `decoded` came
  // from, without building the table: a template row has a partner when it is the first
  // row some node of `list` joins. Reads nothing but its arguments and the threshold, so
  // that any number of threads may call it at once. The gallery scores with a faster
  // arrangement (gallery_scoring.h) that is tested against this plain one.
  std::int16_t score_decoded(const TemplateNodes& decoded, const NodeList& list) const;

  // Back to empty: table, working arrays and loaded template.
  void clear();

  // The template written by the last successful enrolment step: header and body.
  const std::uint8_t* template_bytes() const { return template_bytes_.data(); }
  int template_size() const { return template_format::kHeaderSize + body_length_; }

  // Whether `p` agrees with `q` closely enough to join q's row. Both nodes' relations must
  // be sorted by distance.
  bool joins(const MinutiaNode& q, const MinutiaNode& p) const;

  std::size_t rows() const { return rows_; }
  std::size_t columns() const { return column_count_; }

 private:
  const MinutiaNode* cell(std::size_t row, std::size_t column) const {
    const std::vector<const MinutiaNode*>& cells = columns_[column];
    return row < cells.size() ? cells[row] : nullptr;
  }
  std::vector<const MinutiaNode*>& new_column(std::size_t rows);
  int find_row(const MinutiaNode& p) const;
  void add_column(const NodeList& list);
  bool select12();
  bool coexists(std::size_t row) const;
  void build_template();
  std::int16_t score() const;

  std::int16_t match_threshold_;  // neighbourhood agreement in percent, strictly exceeded
  // While a column is added: per node, the row it joined or -1. During the selection: per
  // row, its occurrence percentage when chosen, else 0.
  std::vector<int> row_work_;
  std::vector<int> row_occurrences_;  // during the selection: non-empty cells per row
  std::vector<bool> chosen_;          // during the selection: rows chosen so far
  std::array<std::uint8_t, template_format::kTemplateSize> template_bytes_{};
  int body_length_ = 0;
  DecodedTemplate loaded_template_;
  NodeList loaded_;  // the nodes of loaded_template_
  int loaded_count_ = 0;
  bool has_table_ = false;
  std::size_t rows_ = 0;
  // The table by columns; a column shorter than rows_ is empty below its end. Columns
  // beyond column_count_ are kept for reuse, so that identification allocates nothing per
  // candidate.
  std::vector<std::vector<const MinutiaNode*>> columns_;
  std::size_t column_count_ = 0;
};

}  // namespace pendra
