// One enrolment: a finger of a user captured at a door's terminal until the recogniser
// completes its template. Its status is read and cancelled from any thread; its images
// are taken by the terminal's thread alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pendra.h"
#include "service/site/control.h"
#include "service/site/model.h"

namespace accessd {

// What the status tells the person, as the enrolment goes.
inline constexpr const char* kPlaceFinger = "place the finger on the sensor";
inline constexpr const char* kLiftFinger = "lift the finger";
// The recogniser usually completes a template from three to five images; one that has
// none after this many will not make one from these impressions.
inline constexpr int kMostEnrolmentImages = 8;

class EnrolmentRun {
 public:
  EnrolmentRun(EnrolmentStatus status, std::chrono::steady_clock::time_point deadline);

  // The status now; an enrolment past its deadline is timed out by reading it.
  EnrolmentStatus status();
  // Whether it still waits for images (settling the deadline first).
  bool active();
  bool cancel();  // false when it was over already
  // Ends it unless it is over already; false then.
  bool finish(EnrolmentState state, const std::string& message, std::optional<Id> finger = {});
  // The images taken so far and what the person is asked now; the message says it too.
  void progress(int images, EnrolmentPrompt prompt);

  // On the terminal's thread only: one image into the template. 1 complete, 0 more images
  // wanted, negative the recogniser's status.
  int add_image(std::uint8_t* image, int width, int height, std::int16_t image_type,
                std::int16_t match_threshold);
  const Template& bytes() const { return template_; }
  int quality();

 private:
  void settle();  // under lock_

  std::mutex lock_;
  EnrolmentStatus status_;
  const std::chrono::steady_clock::time_point deadline_;

  struct RecogniserDeleter {
    void operator()(pendra_recogniser* r) const { pendra_recogniser_destroy(r); }
  };
  std::unique_ptr<pendra_recogniser, RecogniserDeleter> recogniser_;
  Template template_{};
  std::int16_t counter_ = 0;
};

}  // namespace accessd
