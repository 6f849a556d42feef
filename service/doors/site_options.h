// How a site runs: the recogniser's settings, the score at which a finger is taken as
// recognised, and how long an enrolment may take.
#pragma once

#include <chrono>
#include <cstdint>

namespace accessd {

// The score (0..100) from which the best match counts as recognised. Scores move in steps
// of one of the template's twelve records (8 or 9 points). On the repository's real scans
// no impostor pair scored above 0 and on a hundred-odd synthetic fingers none above 8 (one
// record), while genuine pairs scored 25 to 91 (median 91 on the emulator's synthetic
// fingers): three records agreeing leaves two records of margin over every impostor seen
// and keeps the genuine matches bench/recognition/evaluate and synthetic_evaluation report.
inline constexpr int kDefaultAcceptScore = 25;

struct SiteOptions {
  int identify_threads = 0;  // per identification; 0: one per core
  std::chrono::milliseconds enrolment_timeout{60000};
  std::int16_t image_type = 0;
  std::int16_t match_threshold = 40;
  int accept_score = kDefaultAcceptScore;
};

}  // namespace accessd
