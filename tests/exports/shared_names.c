/* A program linked to both client libraries, which both export eight relay-board functions
   under the same names. Each name must reach the library first on the program's link
   line, whichever of the two the loader met first: the names carry that library's version
   node, and the loader binds a versioned reference to that version only.
     shared_names <library the names must come from> <library loaded first>
   with vornc or tamr11xc for each; the test preloads a library to change the order. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <string.h>

#include "tamr11xc.h"
#include "vornc.h"

typedef void (*Function)(void);

/* What tells the libraries apart. */
typedef struct {
  const char* name;
  Function own_export;  /* a name only this library exports, to find it in memory */
  int free_slot_answer; /* tamrGetAnswer on a slot never opened, with no buffer */
} Library;

static const Library kLibraries[] = {
    {"vornc", (Function)vornGetSDKVersion, VORN_NO_REPLY},
    {"tamr11xc", (Function)tamrGetSDKVersion, TAMR_ERR_SEND},
};

static const struct {
  const char* name;
  Function address;
} kSharedNames[] = {
    {"tamrRelayOn", (Function)tamrRelayOn},
    {"tamrRelayOff", (Function)tamrRelayOff},
    {"tamrAllRelayOff", (Function)tamrAllRelayOff},
    {"tamrSendInputStatusOn", (Function)tamrSendInputStatusOn},
    {"tamrSendInputStatusOff", (Function)tamrSendInputStatusOff},
    {"tamrGetStatusRelay", (Function)tamrGetStatusRelay},
    {"tamrGetStatusInput", (Function)tamrGetStatusInput},
    {"tamrGetAnswer", (Function)tamrGetAnswer},
};

enum { kLibraryCount = sizeof kLibraries / sizeof kLibraries[0] };
enum { kFreeSlot = 5 };

static const Library* library_named(const char* name) {
  for (int i = 0; i < kLibraryCount; ++i) {
    if (strcmp(kLibraries[i].name, name) == 0) return &kLibraries[i];
  }
  return NULL;
}

/* The loaded object a function lies in, by its load address. */
static const void* object_of(Function function, const char** file) {
  Dl_info info;
  if (dladdr((void*)function, &info) == 0) return NULL;
  *file = info.dli_fname;
  return info.dli_fbase;
}

typedef struct {
  const void* base;
  int position;
} Search;

static int find_position(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  Search* search = data;
  if ((const void*)info->dlpi_addr == search->base) return 1;
  ++search->position;
  return 0;
}

/* Where an object stands in the loader's list, which is the order of symbol search. */
static int load_position(const void* base) {
  Search search = {base, 0};
  return dl_iterate_phdr(find_position, &search) != 0 ? search.position : -1;
}

int main(int argc, char** argv) {
  const Library* linked = argc == 3 ? library_named(argv[1]) : NULL;
  const Library* loaded_first = argc == 3 ? library_named(argv[2]) : NULL;
  if (linked == NULL || loaded_first == NULL) {
    fprintf(stderr, "usage: shared_names vornc|tamr11xc vornc|tamr11xc\n");
    return 2;
  }
  const void* bases[kLibraryCount];
  const char* files[kLibraryCount];
  for (int i = 0; i < kLibraryCount; ++i) {
    bases[i] = object_of(kLibraries[i].own_export, &files[i]);
    if (bases[i] == NULL) {
      fprintf(stderr, "%s is not loaded\n", kLibraries[i].name);
      return 1;
    }
  }
  const void* expected = bases[linked - kLibraries];
  const void* other = bases[linked == &kLibraries[0] ? 1 : 0];
  const int expected_first = loaded_first == linked;
  if ((load_position(expected) < load_position(other)) != expected_first) {
    fprintf(stderr, "%s was not loaded first: the test does not test the order it names\n",
            loaded_first->name);
    return 1;
  }

  int failures = 0;
  for (size_t i = 0; i < sizeof kSharedNames / sizeof kSharedNames[0]; ++i) {
    const char* file = "?";
    if (object_of(kSharedNames[i].address, &file) != expected) {
      fprintf(stderr, "%s comes from %s, not from %s\n", kSharedNames[i].name, file,
              files[linked - kLibraries]);
      ++failures;
    }
  }
  /* The call itself, answered as only the linked library answers it. */
  const int answer = tamrGetAnswer(kFreeSlot, NULL);
  if (answer != linked->free_slot_answer) {
    fprintf(stderr, "tamrGetAnswer on a free slot answered %d, %s answers %d\n", answer,
            linked->name, linked->free_slot_answer);
    ++failures;
  }
  if (failures == 0) {
    printf("the shared names come from %s, %s loaded first\n", files[linked - kLibraries],
           loaded_first->name);
  }
  return failures == 0 ? 0 : 1;
}
