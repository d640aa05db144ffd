/* Native decode time through the C API, to set beside decode_time.mjs:
 *   decode_time FILE RATE RUNS    prints the median milliseconds of RUNS decodes */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "pyra/pyra.h"

static double now_ms(void) {
  struct timespec t;
  /* A monotonic clock is unaffected by changes to the system's date, so differences between two
     readings stay meaningful. */
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  /* Yields -1, 0 or 1; returning the difference as an int would turn 0.4 ms into 0 and call
     unequal times equal. */
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: decode_time FILE RATE RUNS\n");
    return 2;
  }
  FILE* file = fopen(argv[1], "rb");
  if (file == NULL) return 1;
  static uint8_t data[1 << 26];
  const size_t size = fread(data, 1, sizeof data, file);
  fclose(file);
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.rate = atof(argv[2]);
  const int runs = atoi(argv[3]);
  double* times = malloc(sizeof(double) * runs);
  for (int run = 0; run < runs; run++) {
    pyra_image image;
    pyra_error error;
    const double start = now_ms();
    if (pyra_decode(data, size, &options, &image, &error) != PYRA_OK) {
      fprintf(stderr, "%s\n", error.message);
      return 1;
    }
    /* The time is taken before the samples are freed, so only the decode is measured. */
    times[run] = now_ms() - start;
    pyra_free(image.samples);
  }
  qsort(times, runs, sizeof *times, by_value);
  /* With 5 runs this is the third smallest time; with 4, the upper of the two middle ones. */
  printf("%.3f\n", times[runs / 2]);
  free(times);
  return 0;
}
