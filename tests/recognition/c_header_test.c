/* pendra.h compiles as C, and libPendra.so answers through it: a gallery refuses what it
   must, and identifies an image among the templates it holds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pendra.h"

enum { kSide = 64 };

int main(void) {
  static unsigned char image[kSide * kSide];
  static unsigned char blank_template[PENDRA_TEMPLATE_SIZE];
  pendra_match best[2] = {{-1, -1}, {-1, -1}};
  int64_t scored = -1;
  int16_t counter = 0;
  unsigned char enrolled[PENDRA_TEMPLATE_SIZE];
  pendra_recogniser* recogniser = pendra_recogniser_create(0, 40);
  pendra_gallery* gallery = pendra_gallery_create(0, 40);
  int failures = 0;
  int i;
  if (recogniser == NULL || gallery == NULL) return 1;
  for (i = 0; i < kSide * kSide; ++i) image[i] = (unsigned char)((i % kSide) * 4);

  if (pendra_gallery_add(gallery, 1, blank_template) != PENDRA_kTemplateRejected) ++failures;
  if (pendra_get_length_template(recogniser, blank_template) != PENDRA_kTemplateRejected) {
    ++failures;
  }
  if (pendra_gallery_size(gallery) != 0) ++failures;
  /* An empty gallery identifies nothing; bad arguments are refused. */
  if (pendra_gallery_identify(gallery, image, kSide, kSide, 0, best, 2, &scored) != 0 ||
      scored != 0) {
    ++failures;
  }
  if (pendra_gallery_identify(gallery, image, kSide, kSide, -1, best, 2, &scored) !=
      PENDRA_kBadArgument) {
    ++failures;
  }
  if (pendra_gallery_remove(gallery, 5) != PENDRA_kUnknownId) ++failures;
  if (pendra_create_template(recogniser, image, kSide, kSide, enrolled, &counter) < 0 ||
      counter != 1) {
    ++failures;
  }
  if (best[0].id != -1 || best[1].score != -1) ++failures;

  pendra_gallery_destroy(gallery);
  pendra_recogniser_destroy(recogniser);
  if (failures != 0) fprintf(stderr, "%d failures\n", failures);
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
