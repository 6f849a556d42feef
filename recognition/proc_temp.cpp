// The exported ProcTemp: the calling orders, the working set and the status codes around
// the recognition chain. Processing one image is the chain of live_image.h, then one
// matcher step.
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "ProcTemp.h"
#include "recognition/enhancement.h"
#include "recognition/extraction.h"
#include "recognition/fp_code.h"
#include "recognition/image_variant.h"
#include "recognition/live_image.h"
#include "recognition/matcher.h"
#include "recognition/pair_geometry.h"
#include "recognition/template_format.h"

using pendra::MatchMode;
using pendra::MinutiaSet;
using pendra::NodeList;
using pendra::TemplateMatcher;
namespace template_format = pendra::template_format;

namespace {

// An enrolment ends on the third image that completes a template, so that the template
// has been confirmed by two more images.
constexpr std::int32_t kEnrolConfirmations = 2;

// The working set counts its images in 16 bits; an enrolment that never completes (blank
// images, a finger that never agrees with itself) must stop there instead of wrapping.
constexpr int kMaxWorkingSetImages = std::numeric_limits<std::int16_t>::max();

// Runs `body`; want of memory anywhere inside (std::bad_alloc, or std::length_error for a
// size beyond what can be allocated) ends the call with kNoMemory in `status` and
// `failure_result` as the result, since no exception may reach the application.
template <class Body>
short guarded(std::int16_t& status, short failure_result, Body&& body) {
  // Only the body's own result passes through. Any std::exception, not only the two memory ones,
  // is turned into kNoMemory here.
  try {
    return body();
  } catch (const std::exception&) {
    status = pendra::kNoMemory;
    return failure_result;
  }
}

}  // namespace

// Only the enhancer is allocated here, and without throwing. If that fails, enhancer stays null
// and every process_image call reports kNoMemory. The working set, matcher and session start
// empty, so IdentifyFind and a CreateTemplate with a non-zero counter are refused until a call
// starts a session.
ProcTemp::ProcTemp(short imageType, short matchThreshold)
    : status(pendra::kOk),
      imageType(imageType),
      blockSize(pendra::kBlockSize),
      segmentationDivisor(pendra::image_variant(imageType).segmentation_divisor),
      matchThreshold(matchThreshold),
      enrolSuccesses(0),
      enhancer(new (std::nothrow) pendra::RidgeEnhancer(imageType)),
      outImage(nullptr),
      minutiaSets(nullptr),
      nodeLists(nullptr),
      imageCount(0),
      currentNodes(nullptr),
      currentSet(nullptr),
      currentMinutiae(nullptr),
      currentCount(0),
      matcher(nullptr),
      session(Session::kNone) {}

// The enhancer lives as long as the object and is deleted only here. Everything else is released
// through free_working_set.
ProcTemp::~ProcTemp() {
  delete enhancer;
  free_working_set();
}

// Each minutia set is deleted on its own before the pointer array, and only the first imageCount
// entries are, since the array may hold unused slots up to the next power of two. Afterwards every
// current pointer is null and the session is kNone, which IdentifyFind checks.
void ProcTemp::free_working_set() {
  delete[] outImage;
  outImage = nullptr;
  for (int i = 0; i < imageCount; ++i) delete minutiaSets[i];
  delete[] minutiaSets;
  minutiaSets = nullptr;
  delete[] nodeLists;
  nodeLists = nullptr;
  delete matcher;
  matcher = nullptr;
  imageCount = 0;
  currentNodes = nullptr;
  currentSet = nullptr;
  currentMinutiae = nullptr;
  currentCount = 0;
  session = Session::kNone;
}

// Every session-starting call goes through here: the previous working set and matcher are dropped,
// then a fresh matcher with the stored threshold is made. If that allocation fails, the session
// stays kNone and kNoMemory is both stored and returned.
short ProcTemp::reset(Session started) {
  free_working_set();
  status = pendra::kOk;
  matcher = new (std::nothrow) TemplateMatcher(matchThreshold);
  if (matcher == nullptr) return status = pendra::kNoMemory;
  session = started;
  return pendra::kOk;
}

// Ownership of `set` is taken at once, so a throwing growth step below still frees it. At the end
// the current pointers are aimed at the new entry, which process_image and the matcher runs read.
void ProcTemp::add_to_working_set(MinutiaSet* set, NodeList&& nodes) {
  std::unique_ptr<MinutiaSet> owned(set);
  // The arrays hold bit_ceil(imageCount) entries and double when full, so that a long
  // enrolment does not copy the whole working set for every image.
  if (imageCount == 0 || std::has_single_bit(static_cast<unsigned>(imageCount))) {
    // Growth happens only at 0 or a power of two: at 0 room is 1, at 1 it is 2, at 2 it is 4, at 4
    // it is 8. At 3 the array of 4 still has a free slot.
    const std::size_t room = std::bit_ceil(static_cast<std::size_t>(imageCount) + 1);
    auto sets = std::make_unique<MinutiaSet*[]>(room);
    auto lists = std::make_unique<NodeList[]>(room);
    // Moving keeps the node and relation storage in place: matcher cells stay valid.
    for (int i = 0; i < imageCount; ++i) {
      sets[i] = minutiaSets[i];
      lists[i] = std::move(nodeLists[i]);
    }
    // Only the pointer arrays are freed here; the MinutiaSet objects they pointed to now belong to
    // the new array.
    delete[] minutiaSets;
    delete[] nodeLists;
    minutiaSets = sets.release();
    nodeLists = lists.release();
  }
  minutiaSets[imageCount] = owned.release();
  nodeLists[imageCount] = std::move(nodes);
  ++imageCount;
  // currentNodes points into nodeLists, so it must be taken again after every growth, which
  // reallocates that array.
  currentNodes = &nodeLists[imageCount - 1];
  currentSet = minutiaSets[imageCount - 1];
  currentMinutiae = currentSet->minutiae.data();
  currentCount = static_cast<std::int16_t>(currentSet->minutiae.size());
}

// The step shared by all image calls. A zeroed width × height output buffer replaces the last one,
// the chain turns the image into minutiae and nodes, the result joins the working set, and the
// matcher runs once on it in `mode`. The status is stored and returned; a failed chain is reported
// as kNoMemory.
short ProcTemp::process_image(unsigned char* image, int width, int height, MatchMode mode) {
  // Both sides are widened to size_t before multiplying, so the product is not formed in int.
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  delete[] outImage;
  // The old buffer is deleted first, so after a failed allocation outImage is null rather than
  // dangling.
  outImage = new (std::nothrow) unsigned char[pixels]();
  if (outImage == nullptr || enhancer == nullptr) return status = pendra::kNoMemory;

  auto set = std::make_unique<MinutiaSet>();
  NodeList nodes;
  if (pendra::image_to_nodes(*enhancer, blockSize, segmentationDivisor, image, width, height,
                             outImage, *set, nodes) != pendra::kOk) {
    return status = pendra::kNoMemory;
  }
  add_to_working_set(set.release(), std::move(nodes));
  return status = matcher->run(*currentNodes, mode);
}

// `counter` drives the enrolment. The caller passes 0 for the first image, which starts a new
// session, and each accepted call increments it. The result stays kOk until a completing image
// finds enrolSuccesses already at 2. Completions 1 and 2 raise it to 1 and 2; the third returns
// kTemplateComplete.
short ProcTemp::CreateTemplate(unsigned char* image, int width, int height, unsigned char* templ,
                               short& counter) {
  if (!pendra::image_acceptable(image, width, height) || templ == nullptr)
    return status = pendra::kBadArgument;
  // Clearing here keeps confirmations from carrying over from an earlier enrolment.
  if (counter == 0) {
    enrolSuccesses = 0;
    if (reset(Session::kEnrolment) != pendra::kOk) return status;
  } else if (session != Session::kEnrolment) {
    return status = pendra::kNoEnrolment;
  } else if (imageCount >= kMaxWorkingSetImages) {
    return status = pendra::kWorkingSetFull;
  }
  // The counter rises before processing, so an image that fails still counts.
  ++counter;
  // On an exception the call returns kOk but leaves kNoMemory in status.
  return guarded(status, pendra::kOk, [&]() -> short {
    // Any other matcher status, errors included, gives kOk while status keeps the matcher's value.
    if (process_image(image, width, height, MatchMode::kEnrol) != pendra::kTemplateComplete) {
      return pendra::kOk;
    }
    // The template is copied on every completing image, so templ holds the latest complete
    // template even before the final result.
    std::memcpy(templ, matcher->template_bytes(),
                static_cast<std::size_t>(matcher->template_size()));
    if (enrolSuccesses >= kEnrolConfirmations) return pendra::kTemplateComplete;
    ++enrolSuccesses;
    return pendra::kOk;
  });
}

// One image is extracted alone in a fresh working set, and its nodes are written as an FP code; no
// comparison is made. The result is fp_code::write's value or the first failing status.
short ProcTemp::CreateFPCode(unsigned char* image, int width, int height, unsigned char* code) {
  if (!pendra::image_acceptable(image, width, height) || code == nullptr)
    return status = pendra::kBadArgument;
  if (reset(Session::kOther) != pendra::kOk) return status;
  return guarded(status, pendra::kNoMemory, [&]() -> short {
    if (process_image(image, width, height, MatchMode::kExtractOnly) != pendra::kOk) {
      return status;
    }
    return status = static_cast<short>(pendra::fp_code::write(*currentNodes, code));
  });
}

// The template is loaded before the image is processed, so a rejected template costs no image
// processing. The result is the matcher's comparison status.
short ProcTemp::Verify(unsigned char* image, int width, int height, unsigned char* templ) {
  if (!pendra::image_acceptable(image, width, height)) return status = pendra::kBadArgument;
  // A null template counts as a rejected template, not as a bad argument.
  if (templ == nullptr) return status = pendra::kTemplateRejected;
  if (reset(Session::kOther) != pendra::kOk) return status;
  return guarded(status, pendra::kNoMemory, [&]() -> short {
    if ((status = matcher->load_template(templ)) != pendra::kOk) return status;
    return process_image(image, width, height, MatchMode::kCompare);
  });
}

// Compares a stored FP code with a template without any image. The code's minutiae are read and
// relations are built among them without minutia kinds. The result enters the working set like an
// image's nodes before one compare run.
short ProcTemp::VerifyFPCode(unsigned char* code, unsigned char* templ) {
  if (templ == nullptr) return status = pendra::kTemplateRejected;
  if (reset(Session::kOther) != pendra::kOk) return status;
  return guarded(status, pendra::kNoMemory, [&]() -> short {
    if ((status = matcher->load_template(templ)) != pendra::kOk) return status;
    // The code is checked only after the template has loaded, so a bad template is reported ahead
    // of a bad code.
    if (code == nullptr || pendra::fp_code::check(code) != pendra::fp_code::CodeCheck::kValid) {
      return status = pendra::kCodeRejected;
    }
    auto set = std::make_unique<MinutiaSet>();
    set->minutiae = pendra::fp_code::read_minutiae(code);
    NodeList nodes =
        pendra::build_relations(set->minutiae.data(), static_cast<int>(set->minutiae.size()),
                                /*kindless=*/true);
    add_to_working_set(set.release(), std::move(nodes));
    return status = matcher->run(*currentNodes, MatchMode::kCompare);
  });
}

// The first half of identification: the live image is extracted once and its nodes are kept for
// IdentifyFind. Any failure leaves the session something other than kIdentification, so
// IdentifyFind then returns kNoIdentifyImage.
short ProcTemp::IdentifyInit(unsigned char* image, int width, int height) {
  if (!pendra::image_acceptable(image, width, height)) {
    // The live image of the previous identification must not be matched in its place.
    if (session == Session::kIdentification) session = Session::kNone;
    return status = pendra::kBadArgument;
  }
  if (reset(Session::kIdentification) != pendra::kOk) return status;
  const short result = guarded(status, pendra::kNoMemory, [&]() -> short {
    return process_image(image, width, height, MatchMode::kExtractOnly);
  });
  if (result != pendra::kOk) session = Session::kNone;
  return result;
}

// Needs a successful IdentifyInit with no session-starting call since. Each call clears only the
// matcher, loads templ and compares the kept live nodes with it. Trying many templates in turn
// therefore reuses one extraction.
short ProcTemp::IdentifyFind(unsigned char* templ) {
  if (session != Session::kIdentification || currentNodes == nullptr)
    return status = pendra::kNoIdentifyImage;
  if (templ == nullptr) return status = pendra::kTemplateRejected;
  return guarded(status, pendra::kNoMemory, [&]() -> short {
    // The live image's nodes and relations are kept; only the matcher starts again.
    matcher->clear();
    if ((status = matcher->load_template(templ)) != pendra::kOk) return status;
    return status = matcher->run(*currentNodes, MatchMode::kCompare);
  });
}

// Once header and check value pass, the length is the fixed 828 bytes. Every other outcome, a null
// pointer included, is kTemplateRejected.
short ProcTemp::GetLengthTemplate(unsigned char* templ) {
  if (templ == nullptr ||
      template_format::check_template(templ) != template_format::TemplateCheck::kValid) {
    return status = pendra::kTemplateRejected;
  }
  return static_cast<short>(template_format::kTemplateSize);
}

// Unlike GetLengthTemplate, this reports the reason: wrong version and wrong record count get
// their own status codes, and a null pointer is treated like a wrong check value. The quality is
// the truncated mean of the first byte of each of the 12 records. For example, bytes summing to
// 905 give 905 / 12 = 75.
short ProcTemp::GetQualityTemplate(unsigned char* templ) {
  using template_format::TemplateCheck;
  switch (templ == nullptr ? TemplateCheck::kWrongCrc : template_format::check_template(templ)) {
    case TemplateCheck::kWrongVersion:
      return status = pendra::kWrongVersion;
    case TemplateCheck::kWrongRecordCount:
      return status = pendra::kWrongRecordCount;
    case TemplateCheck::kWrongBodyLength:
    case TemplateCheck::kWrongCrc:
      return status = pendra::kTemplateRejected;
    case TemplateCheck::kValid:
      break;
  }
  std::int16_t sum = 0;
  for (int i = 0; i < template_format::kRecordCount; ++i) {
    sum = static_cast<std::int16_t>(
        sum + templ[template_format::kHeaderSize + i * template_format::kRecordSize]);
  }
  return static_cast<short>(sum / template_format::kRecordCount);
}

// Returns the output buffer of the last processed image. It is null before any image and after a
// reset, and it is freed by the next image, reset or destruction.
unsigned char* ProcTemp::GetOutPointer() { return outImage; }
