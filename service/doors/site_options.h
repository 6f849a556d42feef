// How a site runs: the recogniser's settings, the score at which a finger is taken as
// recognised, and how long an enrolment may take.
#pragma once

#include <chrono>
#include <cstdint>

namespace accessd {

// The score (0..100) from which the best match counts as recognised. Scores move in steps
// of one of the template's twelve records (8 or 9 points). No impostor pair scored above 0
// on the repository's real scans (bench/recognition/evaluate, both image types) nor above 8,
// one record, on 40 synthetic fingers (synthetic_evaluation 40), while genuine pairs that
// matched at all scored 8 to 83 on the scans and a median of 91 on the synthetic fingers.
// Three records agreeing keeps two records of margin over every impostor seen.
inline constexpr int kDefaultAcceptScore = 25;

struct SiteOptions {
  int identify_threads = 0;  // per identification; 0: one per core
  std::chrono::milliseconds enrolment_timeout{60000};
  std::int16_t image_type = 0;
  std::int16_t match_threshold = 40;
  int accept_score = kDefaultAcceptScore;
};

}  // namespace accessd
