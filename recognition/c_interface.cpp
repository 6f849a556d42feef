// The C functions of pendra.h: each checks its handle and pointers, then calls ProcTemp or
// the gallery; no exception crosses into C.
#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "ProcTemp.h"
#include "pendra.h"
#include "recognition/gallery.h"

// The opaque handle behind pendra_recogniser; it owns one ProcTemp, which
// pendra_recogniser_destroy deletes with it.
struct pendra_recogniser {
  ProcTemp proc;
};

// The opaque handle behind pendra_gallery; it owns one TemplateGallery.
struct pendra_gallery {
  pendra::TemplateGallery gallery;
};

namespace {

// ProcTemp takes templates and codes writable but only reads them.
unsigned char* read_only(const unsigned char* bytes) { return const_cast<unsigned char*>(bytes); }

// Runs `body`; running out of memory or threads inside gives kNoMemory.
template <class Body>
auto guarded(Body&& body) -> decltype(body()) {
  // Any std::exception from body is caught, not only bad_alloc, so every such failure reports
  // kNoMemory, converted to body's return type.
  try {
    return body();
  } catch (const std::exception&) {
    return pendra::kNoMemory;
  }
}

}  // namespace

extern "C" {

// Either the allocation or the ProcTemp constructor throwing gives nullptr instead of an exception
// into C.
pendra_recogniser* pendra_recogniser_create(int16_t image_type, int16_t match_threshold) {
  try {
    return new pendra_recogniser{ProcTemp(image_type, match_threshold)};
  } catch (const std::exception&) {
    return nullptr;
  }
}

void pendra_recogniser_destroy(pendra_recogniser* recogniser) { delete recogniser; }

int16_t pendra_create_template(pendra_recogniser* recogniser, unsigned char* image, int32_t width,
                               int32_t height, unsigned char* template_828, int16_t* counter) {
  // counter is dereferenced here, so it is checked; the image and template pointers are passed to
  // ProcTemp unchecked.
  if (recogniser == nullptr || counter == nullptr) return pendra::kBadArgument;
  return recogniser->proc.CreateTemplate(image, width, height, template_828, *counter);
}

int16_t pendra_create_fp_code(pendra_recogniser* recogniser, unsigned char* image, int32_t width,
                              int32_t height, unsigned char* code) {
  if (recogniser == nullptr) return pendra::kBadArgument;
  return recogniser->proc.CreateFPCode(image, width, height, code);
}

int16_t pendra_verify(pendra_recogniser* recogniser, unsigned char* image, int32_t width,
                      int32_t height, const unsigned char* template_828) {
  if (recogniser == nullptr) return pendra::kBadArgument;
  // read_only only removes const; it depends on Verify not writing the template.
  return recogniser->proc.Verify(image, width, height, read_only(template_828));
}

int16_t pendra_verify_fp_code(pendra_recogniser* recogniser, const unsigned char* code,
                              const unsigned char* template_828) {
  if (recogniser == nullptr) return pendra::kBadArgument;
  return recogniser->proc.VerifyFPCode(read_only(code), read_only(template_828));
}

int16_t pendra_identify_init(pendra_recogniser* recogniser, unsigned char* image, int32_t width,
                             int32_t height) {
  if (recogniser == nullptr) return pendra::kBadArgument;
  return recogniser->proc.IdentifyInit(image, width, height);
}

int16_t pendra_identify_find(pendra_recogniser* recogniser, const unsigned char* template_828) {
  if (recogniser == nullptr) return pendra::kBadArgument;
  return recogniser->proc.IdentifyFind(read_only(template_828));
}

int16_t pendra_get_length_template(pendra_recogniser* recogniser,
                                   const unsigned char* template_828) {
  if (recogniser == nullptr) return pendra::kBadArgument;
  return recogniser->proc.GetLengthTemplate(read_only(template_828));
}

int16_t pendra_get_quality_template(pendra_recogniser* recogniser,
                                    const unsigned char* template_828) {
  if (recogniser == nullptr) return pendra::kBadArgument;
  return recogniser->proc.GetQualityTemplate(read_only(template_828));
}

unsigned char* pendra_get_out_pointer(pendra_recogniser* recogniser) {
  // A null handle gives nullptr, the same value ProcTemp can return when it has no processed
  // image.
  return recogniser == nullptr ? nullptr : recogniser->proc.GetOutPointer();
}

int16_t pendra_status_of(const pendra_recogniser* recogniser) {
  // A null handle reads as kBadArgument, so the result cannot tell a null handle from a recogniser
  // whose status holds that value.
  return recogniser == nullptr ? static_cast<int16_t>(pendra::kBadArgument)
                               : recogniser->proc.status;
}

pendra_gallery* pendra_gallery_create(int16_t image_type, int16_t match_threshold) {
  // nothrow new gives nullptr when the allocation fails.
  return new (std::nothrow) pendra_gallery{pendra::TemplateGallery(image_type, match_threshold)};
}

void pendra_gallery_destroy(pendra_gallery* gallery) { delete gallery; }

int32_t pendra_gallery_add(pendra_gallery* gallery, int64_t id, const unsigned char* template_828) {
  // Unlike the recogniser calls, the gallery calls check the template pointer themselves.
  if (gallery == nullptr || template_828 == nullptr) return pendra::kBadArgument;
  return guarded([&] { return gallery->gallery.add(id, template_828); });
}

int32_t pendra_gallery_remove(pendra_gallery* gallery, int64_t id) {
  if (gallery == nullptr) return pendra::kBadArgument;
  return gallery->gallery.remove(id);
}

int64_t pendra_gallery_size(const pendra_gallery* gallery) {
  // A null handle gives kBadArgument widened to 64 bits, a negative size that no real gallery
  // reports.
  return gallery == nullptr ? static_cast<int64_t>(pendra::kBadArgument) : gallery->gallery.size();
}

int32_t pendra_gallery_identify(pendra_gallery* gallery, const unsigned char* image, int32_t width,
                                int32_t height, int32_t threads, pendra_match* best, int32_t k,
                                int64_t* scored) {
  // With k = 0, best may be null; threads = 0 passes the check.
  if (gallery == nullptr || image == nullptr || threads < 0 || k < 0 ||
      (best == nullptr && k > 0)) {
    return pendra::kBadArgument;
  }
  return guarded([&]() -> int32_t {
    std::vector<pendra::GalleryMatch> found;
    int64_t count = 0;
    // The gallery is given k as the limit on matches; count receives the number of templates
    // scored.
    const int32_t result = gallery->gallery.identify(image, width, height, threads,
                                                     static_cast<std::size_t>(k), found, count);
    // On failure neither best nor scored is touched.
    if (result != pendra::kOk) return result;
    // Copies the matches into best in the gallery's order, which the Python layer reports as best
    // first.
    std::transform(found.begin(), found.end(), best, [](const pendra::GalleryMatch& match) {
      return pendra_match{match.id, match.score};
    });
    // scored is optional: a caller passing null gets only the match count.
    if (scored != nullptr) *scored = count;
    // Success returns the number of entries written to best.
    return static_cast<int32_t>(found.size());
  });
}

}  // extern "C"
