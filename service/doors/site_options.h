// How a site runs: the recogniser's settings, the score at which a finger is taken as
// recognised, and how long an enrolment may take.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "service/devices/supervisor.h"

namespace accessd {

// The score (0..100) from which the best match counts as recognised. Scores move in steps
// of one of the template's twelve records (8 or 9 points). No impostor pair scored above 0
// on the repository's real scans (bench/recognition/evaluate, both image types) nor above 8,
// one record, on 40 synthetic fingers (synthetic_evaluation 40), while genuine pairs that
// matched at all scored 8 to 83 on the scans and a median of 91 on the synthetic fingers.
// Three records agreeing keeps two records of margin over every impostor seen.
inline constexpr int kDefaultAcceptScore = 25;

// Each client library keeps its devices in a table of 64 slots, one per open device, for
// the whole process.
inline constexpr int kMostTerminals = 64;
inline constexpr int kMostControllers = 64;

// Leases of the site's doors among the hosts sharing one database. A host renews every
// period; a lease runs out `length` after its last renewal, on the database's clock. A host
// whose renewals fail stops its doors `margin` before its leases could have run out, so that
// no door is ever run by two hosts; the others take a dead host's doors at most one length
// and one period after its last renewal: the stated takeover time.
inline constexpr std::chrono::milliseconds kLeaseLength{10'000};
inline constexpr std::chrono::milliseconds kLeaseRenewal{3'000};
// Covers a device call under way (up to its 2 s reply limit) and the closing of every
// device, all at once.
inline constexpr std::chrono::milliseconds kLeaseMargin{4'000};
// How long the site waits for change notices at a time: also how long it takes to stop.
inline constexpr std::chrono::milliseconds kNoticeWait{250};

struct LeaseOptions {
  std::string host_id;  // empty: this machine's name and the process id, see default_host_id
  bool shared = false;  // other hosts may use the database (PostgreSQL); false: this one only
  std::chrono::milliseconds length = kLeaseLength;
  std::chrono::milliseconds renewal = kLeaseRenewal;
  std::chrono::milliseconds margin = kLeaseMargin;
  // What this host takes at most: the libraries' tables, or less for a host told so.
  int most_terminals = kMostTerminals;
  int most_controllers = kMostControllers;
};

// "<host name>:<pid>": never the same for two processes alive at once. A restarted host is
// a new one; what its predecessor held comes free when those leases run out.
std::string default_host_id();

struct SiteOptions {
  int identify_threads = 0;  // per identification; 0: one per core
  std::chrono::milliseconds enrolment_timeout{60000};
  std::int16_t image_type = 0;
  std::int16_t match_threshold = 40;
  int accept_score = kDefaultAcceptScore;
  // How often a door's terminal is asked for a finger while none lies on it: each ask is a
  // capture, a whole image on some models, so a slower pace spends less of the host on idle
  // doors and adds up to that much to a finger's wait.
  std::chrono::milliseconds finger_poll = kWorkPace;
  LeaseOptions leases;
};

}  // namespace accessd
