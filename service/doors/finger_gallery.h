// Every enrolled finger in the recogniser's gallery, under its finger id, with the user it
// belongs to: one identification scores an image against all of them on several cores.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "pendra.h"
#include "service/site/model.h"

namespace accessd {

struct FingerMatch {
  Id finger = 0;
  Id user = 0;
  int score = 0;
};

class FingerGallery {
 public:
  // `image_type` and `match_threshold` as the recogniser takes them; `threads` for each
  // identification (0: one per core).
  FingerGallery(std::int16_t image_type, std::int16_t match_threshold, int threads);

  // 0, or the recogniser's status (a template that fails its check, an id taken).
  int add(Id finger, Id user, const Template& bytes);
  void remove_finger(Id finger);
  void remove_user(Id user);
  std::int64_t size() const { return gallery_.size(); }
  bool contains(Id finger);
  std::vector<Id> fingers();

  // The best-scoring finger, or nothing when the gallery is empty or the image could not
  // be processed.
  std::optional<FingerMatch> identify(const std::uint8_t* image, int width, int height);

 private:
  pendra::Gallery gallery_;
  const int threads_;
  std::mutex lock_;  // guards owners_; the gallery has its own
  std::unordered_map<Id, Id> owners_;
};

}  // namespace accessd
