#include "terminal/imaging/detection.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <span>

#include "terminal/imaging/capture.h"
#include "terminal/link/dispatch.h"
#include "terminal/link/exchange.h"
#include "terminal/link/identity.h"
#include "vornc.h"

namespace vornc::detection {
namespace {

using dispatch::Family;
using dispatch::Operation;
using exchange::Framing;
using exchange::Variant;
using exchange::Wait;
using wire::request::byte;

constexpr std::int32_t kFinger = 0;
constexpr std::int32_t kNoFinger = 1;

// A terminal's answer byte: zero means no finger.
std::int32_t judged_by_terminal(std::uint8_t answer) { return answer == 0 ? kNoFinger : kFinger; }

constexpr int kAnswerLimitMs = 2000;
// The series-120 sensor needs a moment to come up after 'B'.
constexpr int kAfterSensorStartMs = 100;
// The series-120 firmware drops a query that follows another command too closely.
constexpr int kBeforeSeries120QueryMs = 50;
constexpr int kSeries220AnswerLimitMs = 1000;
constexpr int kType321AnswerLimitMs = 1500;
constexpr int kType122AnswerBytes = wire::frame::kHeaderLength + 1;
constexpr std::size_t kType122AnswerAt = wire::frame::kHeaderBytes;
constexpr int kType321AnswerBytes = 2;

constexpr exchange::Variants kStartupSensor = {
    Variant{.family = Family::Series120,
            .command = {.request = {byte('B'), byte(0)}, .pause_after_ms = kAfterSensorStartMs}},
    Variant{.family = Family::Type122,
            .command = {.request = {byte('B')},
                        .framing = Framing::Crc,
                        .wait = Wait::DataFirst,
                        .reply_length = wire::frame::kHeaderLength,
                        .limit_ms = kAnswerLimitMs},
            .unanswered = VORN_TIMEOUT},
    // These sensors need no start; the dispatch answers for them.
    Variant{.family = Family::Series220, .command = {}},
    Variant{.family = Family::Type321, .command = {}},
};
static_assert(exchange::covers_the_families(kStartupSensor));

constexpr wire::Command kSeries120FingerQuery = {.request = {byte('I'), byte('I'), byte(0)},
                                                 .pause_before_ms = kBeforeSeries120QueryMs,
                                                 .wait = Wait::DeadlineFirst,
                                                 .reply_length = 1,
                                                 .limit_ms = kAnswerLimitMs};
constexpr wire::Command kType122FingerQuery = {.request = {byte('I')},
                                               .framing = Framing::Crc,
                                               .wait = Wait::DataFirst,
                                               .reply_length = kType122AnswerBytes,
                                               .limit_ms = kAnswerLimitMs};
// After a picture, "II" asks the 220 or 320 whether a finger was on it.
constexpr wire::Command kSeries220FingerQuery = {.request = {byte('I'), byte('I'), byte(0)}};
constexpr wire::Command kSeries220FingerAnswer = {
    .wait = Wait::DeadlineFirst, .reply_length = 1, .limit_ms = kSeries220AnswerLimitMs};
constexpr wire::Command kType321FingerQuery = {.request = {byte('F')},
                                               .wait = Wait::DeadlineFirst,
                                               .reply_length = kType321AnswerBytes,
                                               .limit_ms = kType321AnswerLimitMs};

// Whether the image holds more dark pixels than the test allows.
// The model's row says which pixels it looks at.
bool shows_a_finger(std::span<const std::uint8_t> image, const models::Model& model) {
  const models::DarkPixelTest& t = *model.dark_pixels;
  const auto width = static_cast<std::size_t>(model.imageWidth);
  std::int32_t dark = 0;
  for (int row = t.first_row; row < t.end_row; ++row) {
    const auto line = image.subspan(static_cast<std::size_t>(row) * width, width);
    dark += static_cast<std::int32_t>(
        std::count_if(line.begin() + t.first_column, line.begin() + t.end_column,
                      [&](std::uint8_t v) { return v < t.dark_below; }));
  }
  const std::int32_t threshold = t.uses_detect_level ? library().detectLevel.load() : t.threshold;
  return dark > threshold;
}

std::int32_t series120_finger(TerminalSlot& slot) {
  std::array<std::uint8_t, 1> answer{};
  const wire::Outcome o = exchange::run(kSeries120FingerQuery, slot, {}, answer);
  if (!o.sent) return VORN_SEND_FAILED;
  if (o.timed_out) return VORN_TIMEOUT;
  // A receive error, or the terminal closing the connection: no answer to judge.
  if (o.last.error != 0 || o.last.count == 0) return VORN_SEND_FAILED;
  return judged_by_terminal(answer[0]);
}

std::int32_t type122_finger(TerminalSlot& slot) {
  std::array<std::uint8_t, kType122AnswerBytes> answer{};
  const wire::Outcome o = exchange::run(kType122FingerQuery, slot, {}, answer);
  if (!o.sent) return VORN_SEND_FAILED;
  if (o.timed_out) return VORN_TIMEOUT;
  return judged_by_terminal(answer[kType122AnswerAt]);
}

// 220 and 320: the host takes the picture and counts its dark pixels. A late chunk is
// not an error here: the buffer is judged as it stands.
std::int32_t judged_capture(TerminalSlot& slot) {
  if (!capture::take_picture(slot)) return VORN_SEND_FAILED;
  capture::read_plain_chunks(slot);
  if (!shows_a_finger(slot.image(), *slot.model)) return kNoFinger;
  if (slot.model->sends_inverted) capture::invert(slot.image());
  return kFinger;
}

// 321: a capture that fails in any way counts as no finger; only an image with a finger
// replaces the one the slot holds.
std::int32_t type321_judged_capture(TerminalSlot& slot) {
  const std::size_t bytes = slot.model->image_chunks.total_bytes();
  const std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[bytes]());
  if (!scratch) return kNoFinger;
  const std::span<std::uint8_t> image(scratch.get(), bytes);
  if (capture::capture_sequence(slot, image) != VORN_OK) return kNoFinger;
  if (!shows_a_finger(image, *slot.model)) return kNoFinger;
  std::copy_n(image.begin(), slot.imageSize, slot.imageBuffer.get());
  return kFinger;
}

// 220 and 320 asked to judge for themselves. Nothing (a receive error, a closed
// connection) counts as a zero answer.
std::int32_t series220_answer(TerminalSlot& slot) {
  if (!capture::take_picture(slot)) return VORN_SEND_FAILED;
  exchange::run(kSeries220FingerQuery, slot);
  std::array<std::uint8_t, 1> answer{};
  if (exchange::run(kSeries220FingerAnswer, slot, {}, answer).timed_out) return VORN_TIMEOUT;
  return judged_by_terminal(answer[0]);
}

std::int32_t type321_answer(TerminalSlot& slot) {
  std::array<std::uint8_t, kType321AnswerBytes> answer{};
  const wire::Outcome o = exchange::run(kType321FingerQuery, slot, {}, answer);
  if (!o.sent) return VORN_SEND_FAILED;
  if (o.timed_out) return VORN_TIMEOUT;
  return judged_by_terminal(answer[0]);
}

using Detection = std::int32_t (*)(TerminalSlot&);

// Types 220, 320 and 321 are judged here; the others judge for themselves.
constexpr dispatch::FamilyVariants<Detection> kIsFingerPresent = {
    {Family::Series120, series120_finger},
    {Family::Type122, type122_finger},
    {Family::Series220, judged_capture},
    {Family::Type321, type321_judged_capture},
};
static_assert(dispatch::covers_the_families(kIsFingerPresent));

constexpr dispatch::FamilyVariants<Detection> kIsFingerPresentV2 = {
    {Family::Series120, series120_finger},
    {Family::Type122, type122_finger},
    {Family::Series220, series220_answer},
    {Family::Type321, type321_answer},
};
static_assert(dispatch::covers_the_families(kIsFingerPresentV2));

}  // namespace

std::int32_t startup_sensor(TerminalSlot& slot) {
  if (auto r = dispatch::immediate_result(Operation::StartupSensor, *slot.model)) return *r;
  return exchange::play(kStartupSensor, slot);
}

std::int32_t is_finger_present(TerminalSlot& slot) {
  if (auto r = dispatch::immediate_result(Operation::IsFingerPresent, *slot.model)) return *r;
  return exchange::run_variant(kIsFingerPresent, slot);
}

std::int32_t is_finger_present_v2(TerminalSlot& slot) {
  if (auto r = dispatch::immediate_result(Operation::IsFingerPresentV2, *slot.model)) return *r;
  return exchange::run_variant(kIsFingerPresentV2, slot);
}

std::int32_t init_configuration(TerminalSlot& slot) {
  if (auto r = dispatch::immediate_result(Operation::InitConfiguration, *slot.model)) return *r;
  return identity::read_raw_image_flag(slot);
}

}  // namespace vornc::detection
