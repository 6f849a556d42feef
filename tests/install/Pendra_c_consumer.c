/* A C application of the installed recognition library: makes a gallery, has it refuse a
   template of zeros, and identifies against it while empty. */
#include <pendra.h>
#include <stdio.h>

int main(void) {
  static unsigned char blank[PENDRA_TEMPLATE_SIZE];
  static unsigned char image[32 * 32];
  pendra_match best[1];
  pendra_gallery* gallery = pendra_gallery_create(0, 40);
  int ok = gallery != NULL && pendra_gallery_add(gallery, 1, blank) == PENDRA_kTemplateRejected &&
           pendra_gallery_identify(gallery, image, 32, 32, 0, best, 1, NULL) == 0;
  pendra_gallery_destroy(gallery);
  if (!ok) return 1;
  puts("pendra.h");
  return 0;
}
