/*
 * Pairs the recogniser's gallery, which holds templates by finger id, with owners_, which maps
 * each finger id to its user under lock_. identify scores an image against the gallery and
 * resolves the best id to its user through owners_.
 */
#include "service/doors/finger_gallery.h"

#include <vector>

namespace accessd {

FingerGallery::FingerGallery(std::int16_t image_type, std::int16_t match_threshold, int threads)
    : gallery_(image_type, match_threshold), threads_(threads) {}

int FingerGallery::add(Id finger, Id user, const Template& bytes) {
  const int added = gallery_.add(finger, bytes.data());
  // The owner is recorded only when the recogniser accepted the template.
  if (added == 0) {
    std::lock_guard hold(lock_);
    owners_[finger] = user;
  }
  return added;
}

void FingerGallery::remove_finger(Id finger) {
  gallery_.remove(finger);
  std::lock_guard hold(lock_);
  owners_.erase(finger);
}

void FingerGallery::remove_user(Id user) {
  std::vector<Id> fingers;
  {
    std::lock_guard hold(lock_);
    for (const auto& [finger, owner] : owners_) {
      if (owner == user) fingers.push_back(finger);
    }
  }
  // Removed after the lock is released, because remove_finger takes the same lock_ again.
  for (const Id finger : fingers) remove_finger(finger);
}

bool FingerGallery::contains(Id finger) {
  std::lock_guard hold(lock_);
  return owners_.count(finger) != 0;
}

std::vector<Id> FingerGallery::fingers() {
  std::lock_guard hold(lock_);
  std::vector<Id> fingers;
  fingers.reserve(owners_.size());
  for (const auto& [finger, owner] : owners_) fingers.push_back(finger);
  return fingers;
}

std::optional<FingerMatch> FingerGallery::identify(const std::uint8_t* image, int width,
                                                   int height) {
  std::vector<pendra_match> best;
  // Asks for a single best candidate; a count of zero or a negative status yields nothing.
  if (gallery_.identify(image, width, height, threads_, 1, best) <= 0) return std::nullopt;
  std::lock_guard hold(lock_);
  const auto owner = owners_.find(best.front().id);
  // Removed while the image was scored: as if it had never been there.
  if (owner == owners_.end()) return std::nullopt;
  return FingerMatch{best.front().id, owner->second, best.front().score};
}

}  // namespace accessd
