/* Pendra for C and every foreign-function interface: the recogniser of ProcTemp.h behind an
   opaque handle, and a gallery that identifies an image among many enrolled templates on
   several cores. Compiles as C99 and as C++. Buffers belong to the caller and must be
   whole: 828 bytes for a template, 12 + 8 x n bytes for an FP code of n minutiae, width x
   height bytes for an image (row 0 first, one grey value per byte, dark ridges). Every
   function refuses a null handle with PENDRA_kBadArgument; the recogniser functions give
   exactly the results and statuses of the ProcTemp methods of the same name (see
   ProcTemp.h for the calling orders). */
#ifndef PENDRA_H
#define PENDRA_H

#include <stdint.h>

#if defined(__GNUC__)
#define PENDRA_EXPORT __attribute__((visibility("default")))
#define PENDRA_INTERNAL __attribute__((visibility("hidden")))
#else
#define PENDRA_EXPORT
#define PENDRA_INTERNAL
#endif

/* Every status of the recogniser once, as X(name, number): pendra::Status and the C enum
   below are made from this list, and so is the Python package's table of names, generated
   from it when the package is built. Where two names share a number, the first is the
   name a table gives it. */
#define PENDRA_STATUSES(X)                                                                         \
  X(kOk, 0)                                                                                        \
  X(kTemplateComplete, 1) /* CreateTemplate: the output holds the final template */                \
  /* an allocation failed, or an image had more minutiae than can be kept */                       \
  X(kNoMemory, -1)                                                                                 \
  X(kBadArgument, -2) /* null image or buffer, or width or height outside 16..4096 */              \
  /* version not 1, record count not 12, body length not 816, CRC, or null */                      \
  X(kTemplateRejected, -3)                                                                         \
  /* FP code: version not 1, length not 12 + 8 x n, n above 4096, CRC, or null */                  \
  X(kCodeRejected, -4)                                                                             \
  X(kWrongRecordCount, -4) /* GetQualityTemplate: record count not 12 */                           \
  X(kWrongVersion, -5)     /* GetQualityTemplate: version not 1 */                                 \
  X(kNoEnrolment, -6)      /* CreateTemplate with a non-zero counter and no enrolment under way */ \
  X(kNoIdentifyImage, -7)  /* IdentifyFind without a successful IdentifyInit */                    \
  X(kWorkingSetFull, -8)   /* CreateTemplate: the enrolment already holds 32767 images */

/* The statuses only the gallery gives. */
#define PENDRA_GALLERY_STATUSES(X)                                        \
  X(kIdTaken, -9)    /* pendra_gallery_add: the id is already enrolled */ \
  X(kUnknownId, -10) /* pendra_gallery_remove: no template has this id */

#define PENDRA_C_STATUS(name, number) PENDRA_##name = (number),
typedef enum pendra_status {
  PENDRA_STATUSES(PENDRA_C_STATUS) PENDRA_GALLERY_STATUSES(PENDRA_C_STATUS)
} pendra_status;
#undef PENDRA_C_STATUS

#define PENDRA_TEMPLATE_SIZE 828

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The recogniser: one ProcTemp. Calls on one handle must not overlap; different
   handles may work at the same time on different threads. Images are taken writable, as
   ProcTemp takes them: they are only read, except when memory runs short. */
typedef struct pendra_recogniser pendra_recogniser;

/* image_type and match_threshold as for ProcTemp; NULL: no memory. */
PENDRA_EXPORT pendra_recogniser* pendra_recogniser_create(int16_t image_type,
                                                          int16_t match_threshold);
PENDRA_EXPORT void pendra_recogniser_destroy(pendra_recogniser* recogniser); /* NULL: nothing */

/* A null counter is refused with PENDRA_kBadArgument. */
PENDRA_EXPORT int16_t pendra_create_template(pendra_recogniser* recogniser, unsigned char* image,
                                             int32_t width, int32_t height,
                                             unsigned char* template_828, int16_t* counter);
PENDRA_EXPORT int16_t pendra_create_fp_code(pendra_recogniser* recogniser, unsigned char* image,
                                            int32_t width, int32_t height, unsigned char* code);
PENDRA_EXPORT int16_t pendra_verify(pendra_recogniser* recogniser, unsigned char* image,
                                    int32_t width, int32_t height,
                                    const unsigned char* template_828);
PENDRA_EXPORT int16_t pendra_verify_fp_code(pendra_recogniser* recogniser,
                                            const unsigned char* code,
                                            const unsigned char* template_828);
PENDRA_EXPORT int16_t pendra_identify_init(pendra_recogniser* recogniser, unsigned char* image,
                                           int32_t width, int32_t height);
PENDRA_EXPORT int16_t pendra_identify_find(pendra_recogniser* recogniser,
                                           const unsigned char* template_828);
PENDRA_EXPORT int16_t pendra_get_length_template(pendra_recogniser* recogniser,
                                                 const unsigned char* template_828);
PENDRA_EXPORT int16_t pendra_get_quality_template(pendra_recogniser* recogniser,
                                                  const unsigned char* template_828);
/* NULL for a null handle or when no image was processed (see GetOutPointer). */
PENDRA_EXPORT unsigned char* pendra_get_out_pointer(pendra_recogniser* recogniser);
/* The result of the last call (ProcTemp::status). */
PENDRA_EXPORT int16_t pendra_status_of(const pendra_recogniser* recogniser);

/* ---- The gallery: enrolled templates under caller-chosen 64-bit ids. A template is
   checked once when added (the check IdentifyFind applies) and kept unpacked; identify
   processes the image once and scores it against every template, each score exactly the
   one IdentifyInit + IdentifyFind give with the same image type and match threshold.
   Threads: pendra_gallery_identify calls may run at the same time on one gallery (and
   pendra_gallery_size beside them); pendra_gallery_add and pendra_gallery_remove wait
   until no identification runs, and identifications wait for them. Destroy only a gallery
   no other thread uses. */
typedef struct pendra_gallery pendra_gallery;
typedef struct {
  int64_t id;
  int32_t score;
} pendra_match;

/* NULL: no memory. */
PENDRA_EXPORT pendra_gallery* pendra_gallery_create(int16_t image_type, int16_t match_threshold);
PENDRA_EXPORT void pendra_gallery_destroy(pendra_gallery* gallery); /* NULL: nothing */

/* 0; PENDRA_kBadArgument (null gallery or template), PENDRA_kTemplateRejected (fails its
   check), PENDRA_kIdTaken (the id is enrolled already: remove it first to replace it),
   PENDRA_kNoMemory. Refused, the gallery is unchanged. */
PENDRA_EXPORT int32_t pendra_gallery_add(pendra_gallery* gallery, int64_t id,
                                         const unsigned char* template_828);
/* 0; PENDRA_kBadArgument (null gallery), PENDRA_kUnknownId. */
PENDRA_EXPORT int32_t pendra_gallery_remove(pendra_gallery* gallery, int64_t id);
/* The number of templates; PENDRA_kBadArgument for a null gallery. */
PENDRA_EXPORT int64_t pendra_gallery_size(const pendra_gallery* gallery);

/* Scores the image against every template; writes the best min(k, size) matches into `best`,
   best first, ties in ascending id; `scored` (may be NULL) gets the number of templates scored.
   Returns the number of matches written, or a negative status.
   `threads`: 0 for one per core, else that many, at most one per template and at most 64.
   Once the arguments are checked, k of 0 returns 0 without processing the image (scored
   0; best may then be NULL), and so does an empty gallery. PENDRA_kBadArgument: null
   gallery, image or best, width or height outside 16..4096, threads or k below 0;
   PENDRA_kNoMemory. On a failure nothing is written. The image is only read. */
PENDRA_EXPORT int32_t pendra_gallery_identify(pendra_gallery* gallery, const unsigned char* image,
                                              int32_t width, int32_t height, int32_t threads,
                                              pendra_match* best, int32_t k, int64_t* scored);

#ifdef __cplusplus
}

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace pendra {

// The gallery for C++ callers: owns a pendra_gallery, with the same results, codes and
// thread safety as the functions above. A moved-from Gallery holds no gallery, and its
// calls return PENDRA_kBadArgument.
class Gallery {
 public:
  // Throws std::bad_alloc when there is no memory.
  Gallery(std::int16_t image_type, std::int16_t match_threshold)
      : handle_(pendra_gallery_create(image_type, match_threshold)) {
    if (handle_ == nullptr) throw std::bad_alloc();
  }
  ~Gallery() { pendra_gallery_destroy(handle_); }
  Gallery(Gallery&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Gallery& operator=(Gallery&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  Gallery(const Gallery&) = delete;
  Gallery& operator=(const Gallery&) = delete;

  std::int32_t add(std::int64_t id, const unsigned char* template_828) {
    return pendra_gallery_add(handle_, id, template_828);
  }
  std::int32_t remove(std::int64_t id) { return pendra_gallery_remove(handle_, id); }
  std::int64_t size() const { return pendra_gallery_size(handle_); }

  // The best k matches into `best` (resized to their number): that number, or a negative
  // status with `best` empty.
  std::int32_t identify(const unsigned char* image, std::int32_t width, std::int32_t height,
                        std::int32_t threads, std::int32_t k, std::vector<pendra_match>& best,
                        std::int64_t* scored = nullptr) {
    best.resize(k > 0 ? static_cast<std::size_t>(k) : 0);
    const std::int32_t found =
        pendra_gallery_identify(handle_, image, width, height, threads, best.data(), k, scored);
    best.resize(found > 0 ? static_cast<std::size_t>(found) : 0);
    return found;
  }

  pendra_gallery* handle() const { return handle_; }

 private:
  pendra_gallery* handle_;
};

}  // namespace pendra
#endif

#endif /* PENDRA_H */
