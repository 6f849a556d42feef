// The gallery's scoring (a grid over the live image's relations, rows ended early) against
// TemplateMatcher::score_decoded, the plain comparison IdentifyFind makes, on probes and
// templates made to sit on the edges the grid and the early ends bring: tolerances met
// exactly and missed by one, cell borders, values far outside the live image's, probes with
// no relations, more than 64 nodes, kindless nodes and uneven relation counts. And the
// gallery's blocks of entries through additions and removals.
#include "recognition/gallery_scoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ProcTemp.h"
#include "recognition/gallery.h"
#include "recognition/matcher.h"
#include "recognition/template_format.h"
#include "tests/support/enrolment.h"
#include "tests/support/fingerprint_images.h"

namespace {

namespace tf = pendra::template_format;
using pendra::MinutiaNode;
using pendra::NodeList;
using pendra::PairRelation;
using Bytes = std::vector<std::uint8_t>;

// A probe made by hand: per node its kind, whether it is kindless, and its relations.
struct ProbeNode {
  std::uint8_t kind = pendra::kRidgeEnding;
  bool kindless = false;
  std::vector<PairRelation> relations;
};

// The nodes of `probe`, each node's relations sorted by distance as an image's are.
struct Probe {
  std::vector<pendra::Minutia> minutiae;
  NodeList list;

  explicit Probe(const std::vector<ProbeNode>& nodes) : minutiae(nodes.size()) {
    std::size_t total = 0;
    for (const ProbeNode& node : nodes) total += node.relations.size();
    list.relations.reserve(total);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      minutiae[i].kind = nodes[i].kind;
      const std::size_t first = list.relations.size();
      list.relations.insert(list.relations.end(), nodes[i].relations.begin(),
                            nodes[i].relations.end());
      std::stable_sort(
          list.relations.begin() + static_cast<std::ptrdiff_t>(first), list.relations.end(),
          [](const PairRelation& a, const PairRelation& b) { return a.distance < b.distance; });
      list.nodes.push_back(MinutiaNode{&minutiae[i], list.relations.data() + first,
                                       static_cast<std::int16_t>(nodes[i].relations.size()),
                                       nodes[i].kindless});
    }
  }
};

// A valid stored template: per record its kind and 11 relations.
struct Record {
  std::uint8_t kind = pendra::kRidgeEnding;
  std::array<PairRelation, tf::kRelationsPerRecord> relations{};
};

Bytes template_of(const std::array<Record, tf::kRecordCount>& records) {
  Bytes bytes(tf::kTemplateSize, 0);
  std::uint8_t* record = bytes.data() + tf::kHeaderSize;
  for (const Record& r : records) {
    record[0] = 100;
    record[1] = r.kind;
    for (std::size_t j = 0; j < r.relations.size(); ++j) {
      std::uint8_t* field = record + 2 + j * tf::kRelationSize;
      byte_order::store_le16(field, static_cast<std::uint16_t>(r.relations[j].distance));
      byte_order::store_le16(field + 2, static_cast<std::uint16_t>(r.relations[j].angle_here));
      byte_order::store_le16(field + 4, static_cast<std::uint16_t>(r.relations[j].angle_there));
    }
    record += tf::kRecordSize;
  }
  tf::write_header(bytes.data(), tf::kBodyLength);
  return bytes;
}

// The score IdentifyFind's comparison gives, and the gallery's.
struct Scores {
  int plain;
  int gallery;
};

Scores scores(const Bytes& stored, const NodeList& probe, std::int16_t threshold) {
  pendra::DecodedTemplate decoded;
  pendra::GalleryTemplate packed{};
  EXPECT_EQ(pendra::decode_template(stored.data(), decoded), 0);
  EXPECT_EQ(pendra::pack_template(stored.data(), packed), 0);
  const pendra::TemplateMatcher matcher(threshold);
  const pendra::ProbeIndex index(probe, threshold);
  pendra::ProbeIndex::Scratch scratch = index.scratch();
  return {matcher.score_decoded(pendra::template_nodes(decoded), probe),
          index.score(packed, scratch)};
}

// Every record of the template is the same row, whose relations are `base` moved by
// (dd, dh, dt); a probe node holds `base` itself. The row joins exactly when the moves are
// within the tolerances, whatever cell the values fall into.
TEST(GalleryScoring, ToleranceEdgesAndCellBordersAsTheMatcher) {
  struct Move {
    const char* what;
    int dd, dh, dt;
    int score;  // what both give: 100 when the moved row still agrees, else 0
  };
  const Move moves[] = {
      {"unmoved", 0, 0, 0, 100},         {"distance +9", 9, 0, 0, 100},
      {"distance -9", -9, 0, 0, 100},    {"distance +10", 10, 0, 0, 0},
      {"distance -10", -10, 0, 0, 0},    {"angle here +9", 0, 9, 0, 100},
      {"angle here -9", 0, -9, 0, 100},  {"angle here +10", 0, 10, 0, 0},
      {"angle here -10", 0, -10, 0, 0},  {"angle there +9", 0, 0, 9, 100},
      {"angle there -10", 0, 0, -10, 0}, {"all +9", 9, 9, 9, 100},
      {"all -9", -9, -9, -9, 100},       {"distance +9, angle -10", 9, -10, 0, 0},
  };
  // Starting values on, just below and just above multiples of the cell width, so that
  // tolerance boxes begin and end on cell borders.
  for (const int start : {0, 7, 8, 9, 15, 16, 17, 63, 64}) {
    std::vector<PairRelation> base;
    for (int j = 0; j < tf::kRelationsPerRecord; ++j) {
      const auto at = static_cast<std::int16_t>(start + 24 * j);
      base.push_back({at, static_cast<std::int16_t>(1 + at % 360),
                      static_cast<std::int16_t>(360 - at % 359), 0});
    }
    const Probe probe({ProbeNode{pendra::kRidgeEnding, false, base}});
    for (const Move& move : moves) {
      SCOPED_TRACE(std::string(move.what) + ", start " + std::to_string(start));
      std::array<Record, tf::kRecordCount> records{};
      for (Record& record : records) {
        for (std::size_t j = 0; j < record.relations.size(); ++j) {
          record.relations[j] = {static_cast<std::int16_t>(base[j].distance + move.dd),
                                 static_cast<std::int16_t>(base[j].angle_here + move.dh),
                                 static_cast<std::int16_t>(base[j].angle_there + move.dt), 0};
        }
      }
      // The one node joins the first row only.
      const int expected = move.score == 100 ? 100 / tf::kRecordCount : 0;
      const Scores s = scores(template_of(records), probe.list, 40);
      EXPECT_EQ(s.plain, expected);
      EXPECT_EQ(s.gallery, s.plain);
    }
  }
}

TEST(GalleryScoring, ProbesWithoutRelationsAndFarValuesScoreAsTheMatcher) {
  std::array<Record, tf::kRecordCount> far{};
  for (std::size_t r = 0; r < far.size(); ++r) {
    for (std::size_t j = 0; j < far[r].relations.size(); ++j) {
      const bool low = (r + j) % 2 == 0;
      far[r].relations[j] = {static_cast<std::int16_t>(low ? -32768 : 32767),
                             static_cast<std::int16_t>(low ? -32768 : 32767),
                             static_cast<std::int16_t>(low ? 0 : 361), 0};
    }
  }
  const std::vector<PairRelation> near = {
      {5, 10, 10, 0}, {6, 11, 12, 0}, {7, 12, 9, 0}, {8, 13, 13, 0}, {9, 14, 14, 0}};
  struct Case {
    const char* what;
    std::vector<ProbeNode> nodes;
    const std::array<Record, tf::kRecordCount>* records;
  };
  const std::array<Record, tf::kRecordCount> plain{};
  const Case cases[] = {
      {"no nodes", {}, &plain},
      {"one node without relations", {ProbeNode{}}, &plain},
      {"two nodes, one relation each",
       {ProbeNode{1, false, {{0, 0, 0, 1}}}, ProbeNode{1, false, {{0, 0, 0, 0}}}},
       &plain},
      {"template values at the int16 ends",
       {ProbeNode{1, false, near}, ProbeNode{3, true, near}},
       &far},
      {"live values at the int16 ends",
       {ProbeNode{
           1,
           false,
           {{-32768, -32768, -32768, 0}, {32767, 32767, 32767, 0}, {0, 0, 0, 0}, {1, 1, 1, 0}}}},
       &plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Probe probe(c.nodes);
    for (const std::int16_t threshold : std::initializer_list<std::int16_t>{-100, 0, 40}) {
      const Scores s = scores(template_of(*c.records), probe.list, threshold);
      EXPECT_EQ(s.gallery, s.plain) << "threshold " << threshold;
    }
  }
}

// Probes of up to 150 nodes (three words of node bits), some kindless, some with fewer
// relations than the rest; templates whose rows are probe nodes' relations moved by up to
// 11 each way, so that rows join, nearly join, and compete for the same nodes.
TEST(GalleryScoring, RandomProbesAndTemplatesScoreAsTheMatcher) {
  std::mt19937 random(20);
  auto uniform = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  int partial = 0;  // scores strictly between 0 and 100: the rows competed
  for (const int node_count : {2, 5, 12, 40, 64, 65, 150}) {
    for (int round = 0; round < 6; ++round) {
      std::vector<ProbeNode> nodes(static_cast<std::size_t>(node_count));
      const bool uneven = round % 3 == 2;
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].kind = uniform(0, 1) == 0 ? pendra::kRidgeEnding : pendra::kBifurcation;
        nodes[i].kindless = uniform(0, 9) == 0;
        const int count = uneven ? uniform(0, node_count - 1) : node_count - 1;
        for (int j = 0; j < count; ++j) {
          nodes[i].relations.push_back({static_cast<std::int16_t>(uniform(0, 120)),
                                        static_cast<std::int16_t>(uniform(1, 60)),
                                        static_cast<std::int16_t>(uniform(1, 60)), 0});
        }
      }
      const Probe probe(nodes);
      std::array<Record, tf::kRecordCount> records{};
      for (Record& record : records) {
        const ProbeNode& source = nodes[static_cast<std::size_t>(uniform(0, node_count - 1))];
        record.kind = uniform(0, 3) == 0 ? std::uint8_t{pendra::kBifurcation} : source.kind;
        for (PairRelation& relation : record.relations) {
          const PairRelation from = source.relations.empty()
                                        ? PairRelation{}
                                        : source.relations[static_cast<std::size_t>(uniform(
                                              0, static_cast<int>(source.relations.size()) - 1))];
          relation = {static_cast<std::int16_t>(from.distance + uniform(-11, 11)),
                      static_cast<std::int16_t>(from.angle_here + uniform(-11, 11)),
                      static_cast<std::int16_t>(from.angle_there + uniform(-11, 11)), 0};
        }
      }
      const Bytes stored = template_of(records);
      for (const std::int16_t threshold : std::initializer_list<std::int16_t>{0, 40, 50, 90}) {
        const Scores s = scores(stored, probe.list, threshold);
        ASSERT_EQ(s.gallery, s.plain)
            << node_count << " nodes, round " << round << ", threshold " << threshold;
        partial += s.plain > 0 && s.plain < 100 ? 1 : 0;
      }
    }
  }
  EXPECT_GT(partial, 20);  // the cases reach the interesting scores
}

// Entries stand in blocks; removals move the last entry into the gap and give back blocks
// left empty. Through additions and removals across block borders, identify still scores
// exactly the entries present.
TEST(GalleryScoring, EntriesSurviveAdditionsAndRemovalsAcrossBlocks) {
  ProcTemp enroller(0, 40);
  test_images::Enrolment e = test_images::enrol(enroller, test_images::kSets[0], 101);
  ASSERT_EQ(e.result, 1);
  test_images::GreyImage image =
      test_images::centred_window(test_images::scan(test_images::kSets[0], 101, 6), 300, 256);
  ASSERT_EQ(enroller.IdentifyInit(image.pixels.data(), image.width, image.height), 0);
  const short expected = enroller.IdentifyFind(e.stored.data());

  pendra::TemplateGallery gallery(0, 40);
  std::set<std::int64_t> present;
  auto check = [&](const char* after) {
    SCOPED_TRACE(after);
    std::vector<pendra::GalleryMatch> best;
    std::int64_t scored = 0;
    ASSERT_EQ(gallery.identify(image.pixels.data(), image.width, image.height, 2,
                               present.size() + 1, best, scored),
              0);
    EXPECT_EQ(scored, static_cast<std::int64_t>(present.size()));
    std::set<std::int64_t> found;
    for (const pendra::GalleryMatch& match : best) {
      EXPECT_EQ(match.score, expected);
      found.insert(match.id);
    }
    EXPECT_EQ(found, present);
  };
  for (std::int64_t id = 0; id < 600; ++id) {
    ASSERT_EQ(gallery.add(id * 7, e.stored.data()), 0);
    present.insert(id * 7);
  }
  check("600 added");
  for (std::int64_t id = 0; id < 600; id += 3) {
    ASSERT_EQ(gallery.remove(id * 7), 0);
    present.erase(id * 7);
  }
  check("every third removed");
  for (std::int64_t id = 1; id < 600; ++id) {
    if (id % 3 == 0) continue;
    ASSERT_EQ(gallery.remove(id * 7), 0);
    present.erase(id * 7);
    if (present.size() == 256 || present.size() == 255) check("at a block border");
  }
  check("all removed");
  ASSERT_EQ(gallery.add(5, e.stored.data()), 0);
  present.insert(5);
  check("one added to the emptied gallery");
}

}  // namespace
