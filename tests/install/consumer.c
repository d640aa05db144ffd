/* A caller that knows only <pyra/pyra.h>: codes and decodes each kind in
 * memory, in threads at once, and from a prefix of each stream. Exits 0
 * when every check holds. */
#include <pthread.h>
#include <pyra/pyra.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(PYRA_EXPECT_STATIC) && !defined(PYRA_STATIC)
#error "pyra::pyra_static did not define PYRA_STATIC for its users"
#endif

#define LINES 256
#define PIXELS 256

static uint8_t grey[LINES * PIXELS];
static uint8_t rgb[LINES * PIXELS * 3];

/* Returns 1 so that a caller can report and leave in one statement. Checks made by the caller
   itself pass NULL, which prints an empty message. */
static int fail(const char* what, const pyra_error* error) {
  fprintf(stderr, "%s: %s\n", what, error ? error->message : "");
  return 1;
}

/* Codes one kind, decodes it whole and from its first half. */
static int round_trip(pyra_kind kind) {
  pyra_encode_options options;
  pyra_encode_options_init(&options);
  /* Rate 0 makes the grey stream lossless, which the memcmp below relies on; the other two kinds
     are coded at a rate of 1.0 and are not compared. */
  options.rate = kind == PYRA_GREY ? 0 : 1.0;
  uint8_t* coded = NULL;
  size_t size = 0;
  pyra_error error;
  pyra_status status =
      kind == PYRA_GREY ? pyra_encode_grey(grey, LINES, PIXELS, 1, &options, &coded, &size, &error)
      : kind == PYRA_COLOUR ? pyra_encode_colour(rgb, LINES, PIXELS, &options, &coded, &size, &error)
      : pyra_encode_plain(grey, LINES, PIXELS, 1, &options, &coded, &size, &error);
  if (status != PYRA_OK) return fail("encode", &error);

  pyra_header header;
  if (pyra_read_header(coded, size, PYRA_ANY, &header, &error) != PYRA_OK)
    return fail("header", &error);
  if (header.kind != kind || header.lines != LINES) return fail("header fields", NULL);

  pyra_image image;
  if (pyra_decode(coded, size, NULL, &image, &error) != PYRA_OK) return fail("decode", &error);
  if (kind == PYRA_GREY && memcmp(image.samples, grey, sizeof grey) != 0)
    return fail("lossless round trip", NULL);
  /* The second decode writes into the same image struct, so the first sample buffer must be
     released before its pointer is overwritten. */
  pyra_free(image.samples);

  pyra_decode_options arriving;  /* the first half of a download */
  pyra_decode_options_init(&arriving);
  /* With partial set, a stream cut at size / 2 must decode with PYRA_OK, and image.complete must
     then be 0. */
  arriving.partial = 1;
  if (pyra_decode(coded, size / 2, &arriving, &image, &error) != PYRA_OK)
    return fail("prefix", &error);
  if (image.complete) return fail("prefix said complete", NULL);
  pyra_free(image.samples);
  pyra_free(coded);
  return 0;
}

static void* worker(void* kind) {
  /* The kind and the result travel as integers inside the thread pointers. Going through size_t
     matches the pointer's width, so no memory has to outlive the call. */
  return (void*)(size_t)round_trip((pyra_kind)(size_t)kind);
}

int main(void) {
  /* Both sample arrays are filled before a thread starts and are only read afterwards, so the
     workers share them without a lock. */
  for (int i = 0; i < LINES; ++i)
    for (int j = 0; j < PIXELS; ++j) {
      grey[i * PIXELS + j] = (uint8_t)((i * j) / 64 + (i ^ j) % 17);
      for (int k = 0; k < 3; ++k)
        rgb[(i * PIXELS + j) * 3 + k] = (uint8_t)(i + k * j / 3);
    }
  pthread_t threads[6];
  /* 1 + t % 3 gives 1, 2, 3, 1, 2, 3, so two threads code the same kind while others code
     different ones. */
  for (int t = 0; t < 6; ++t)
    pthread_create(&threads[t], NULL, worker, (void*)(size_t)(1 + t % 3));
  int failed = 0;
  for (int t = 0; t < 6; ++t) {
    void* result;
    pthread_join(threads[t], &result);
    /* Or-ing the results keeps an early failure from being hidden by a later success, and the loop
       still joins the remaining threads. */
    failed |= (int)(size_t)result;
  }
  printf("pyra %s: %s\n", pyra_version(), failed ? "FAILED" : "all kinds coded and decoded");
  return failed;
}
