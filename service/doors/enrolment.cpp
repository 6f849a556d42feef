/*
 * Keeps one enrolment's status behind lock_ and builds its template on the terminal's thread.
 * add_image creates the recogniser with the first image and feeds every image into the same
 * template and counter. The deadline is applied lazily by settle, which status, active and finish
 * each run under the lock before reading the state.
 */
#include "service/doors/enrolment.h"

namespace accessd {

EnrolmentRun::EnrolmentRun(EnrolmentStatus status, std::chrono::steady_clock::time_point deadline)
    : status_(std::move(status)), deadline_(deadline) {
  status_.state = EnrolmentState::kWaitingForFinger;
  status_.images_most = kMostEnrolmentImages;
  status_.prompt = EnrolmentPrompt::kPlaceFinger;
  status_.message = kPlaceFinger;
}

void EnrolmentRun::settle() {
  if (status_.state == EnrolmentState::kWaitingForFinger &&
      std::chrono::steady_clock::now() >= deadline_) {
    status_.state = EnrolmentState::kTimedOut;
    status_.prompt = EnrolmentPrompt::kNone;
    status_.message = "no template before the enrolment's time ran out";
  }
}

EnrolmentStatus EnrolmentRun::status() {
  std::lock_guard hold(lock_);
  settle();
  return status_;
}

bool EnrolmentRun::active() {
  std::lock_guard hold(lock_);
  settle();
  return status_.state == EnrolmentState::kWaitingForFinger;
}

bool EnrolmentRun::cancel() { return finish(EnrolmentState::kCancelled, "cancelled"); }

bool EnrolmentRun::finish(EnrolmentState state, const std::string& message,
                          std::optional<Id> finger) {
  std::lock_guard hold(lock_);
  settle();
  // Only the first finish from the waiting state takes effect, so when a cancel races the
  // terminal's completion, whichever comes first stands.
  if (status_.state != EnrolmentState::kWaitingForFinger) return false;
  status_.state = state;
  status_.prompt = EnrolmentPrompt::kNone;
  status_.message = message;
  status_.finger = finger;
  return true;
}

void EnrolmentRun::progress(int images, EnrolmentPrompt prompt) {
  std::lock_guard hold(lock_);
  // The image count is updated even after the run ended; prompt and message change only while it
  // waits.
  status_.images = images;
  if (status_.state != EnrolmentState::kWaitingForFinger) return;
  status_.prompt = prompt;
  status_.message = prompt == EnrolmentPrompt::kLiftFinger ? kLiftFinger : kPlaceFinger;
}

int EnrolmentRun::add_image(std::uint8_t* image, int width, int height, std::int16_t image_type,
                            std::int16_t match_threshold) {
  if (!recogniser_) {
    recogniser_.reset(pendra_recogniser_create(image_type, match_threshold));
    if (!recogniser_) return PENDRA_kNoMemory;
  }
  return pendra_create_template(recogniser_.get(), image, width, height, template_.data(),
                                &counter_);
}

int EnrolmentRun::quality() {
  // 0 until the first image has created the recogniser.
  return recogniser_ ? pendra_get_quality_template(recogniser_.get(), template_.data()) : 0;
}

}  // namespace accessd
