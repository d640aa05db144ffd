/*
 * pyra: embedded wavelet image codecs, as a C library.
 *
 * Three kinds of coded stream:
 *   PYRA_GREY    greyscale, 1 or 2 bytes per sample, lossy at any rate or
 *                lossless (rate 0): integer S+P pyramid, arithmetic coding
 *   PYRA_COLOUR  8-bit RGB: colour decorrelation, 9/7 wavelet, arithmetic
 *                coding; lossy only
 *   PYRA_PLAIN   greyscale, 1 or 2 bytes per sample, 9/7 wavelet, a stream
 *                of plain bits; lossy only
 *
 * Every stream is embedded: any prefix of it decodes to the whole image at
 * the quality those bytes allow. A rate is in bits per pixel; a decode at a
 * rate reads only the bytes that rate allows.
 *
 * Conventions
 * - Images are held line after line from the top, pixels from the left.
 *   `lines` is the height, `pixels` the width. Greyscale samples are
 *   uint8_t (1 byte) or uint16_t in the host's byte order (2 bytes); colour
 *   samples are interleaved R, G, B bytes.
 * - Every function that can fail returns a pyra_status; PYRA_OK is 0. When
 *   `error` is not NULL it receives the status and the library's message
 *   (the text the programs print). On failure no output is produced: the
 *   caller's buffers and out-pointers are left as they were.
 * - Memory the library allocates for the caller (coded streams, decoded
 *   samples) is released with pyra_free and nothing else.
 * - The library keeps no global state: any number of calls may run at once
 *   in different threads.
 */
#ifndef PYRA_PYRA_H
#define PYRA_PYRA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define PYRA_API __declspec(dllexport)
#elif defined(__GNUC__)
#define PYRA_API __attribute__((visibility("default")))
#else
#define PYRA_API
#endif

#define PYRA_VERSION_MAJOR 1
#define PYRA_VERSION_MINOR 0
#define PYRA_VERSION_PATCH 0

typedef enum pyra_status {
  PYRA_OK = 0,
  PYRA_ERROR_ARGUMENT = 1,  /* a null pointer, a size or rate out of range */
  PYRA_ERROR_STREAM = 2,    /* not a coded stream of the kind, or corrupt */
  PYRA_ERROR_TRUNCATED = 3, /* the stream ends inside its header */
  PYRA_ERROR_MEMORY = 4,    /* out of memory */
  PYRA_ERROR_LIMIT = 5,     /* the image exceeds the caller's pixel limit */
  PYRA_ERROR_IO = 6,        /* a sink or source failed */
  PYRA_ERROR_INTERNAL = 7
} pyra_status;

typedef enum pyra_kind {
  PYRA_ANY = 0, /* decode and header: find the kind from the stream */
  PYRA_GREY = 1,
  PYRA_COLOUR = 2,
  PYRA_PLAIN = 3
} pyra_kind;

/* Largest image side the codecs take; the smallest side is per kind
 * (PYRA_MIN_SIDE_GREY, PYRA_MIN_SIDE_COLOUR, PYRA_MIN_SIDE_PLAIN). */
#define PYRA_MAX_SIDE 8192
#define PYRA_MIN_SIDE_GREY 121
#define PYRA_MIN_SIDE_COLOUR 32
#define PYRA_MIN_SIDE_PLAIN 64

/* A prefix of N bytes decoded with pyra_decode_options.partial gives the
 * image of the whole stream at a byte budget of N - PYRA_PREFIX_MARGIN. */
#define PYRA_PREFIX_MARGIN 32

/* Most threads a coding run takes (the options' `threads`). */
#define PYRA_MAX_THREADS 256

typedef struct pyra_error {
  pyra_status status;
  char message[160]; /* NUL-terminated; "" when status is PYRA_OK */
} pyra_error;

/* What a stream's header says. */
typedef struct pyra_header {
  pyra_kind kind;
  int lines;           /* image height */
  int pixels;          /* image width */
  int bytes_per_sample;/* 1 or 2 (grey, plain); 1 (colour) */
  int channels;        /* 1, or 3 for colour */
  int levels;          /* pyramid levels of the coder's trees */
  int threshold_bits;  /* exponent of the first threshold */
  int smoothing;       /* 0-7; 0 for colour */
  int mean;            /* grey and plain: the mean the header carries */
  int mean_shift;      /* grey and plain */
  int colour_mean[3];  /* colour only: the mean of each component */
  int colour_matrix[3][3]; /* colour only: the coded transform, x 2^14 */
  size_t header_bytes; /* bytes the header takes, first byte included */
} pyra_header;

typedef struct pyra_encode_options {
  double rate;   /* bits per pixel; 0 = lossless (grey only) */
  int smoothing; /* 0-7, grey and plain */
  int threads;   /* 0 or 1: one thread; up to PYRA_MAX_THREADS: the
                    transforms, maxima and sample conversions split their
                    lines between that many threads (the coder itself is
                    sequential). The bytes never depend on it. */
} pyra_encode_options;

typedef struct pyra_decode_options {
  pyra_kind kind;    /* PYRA_ANY: from the stream */
  double rate;       /* bits per pixel; 0 = all the bytes given */
  uint64_t max_pixels; /* 0: no limit; else refuse larger headers with
                          PYRA_ERROR_LIMIT before allocating */
  int reduce;        /* 0: full size; N (at most the header's levels): the
                        N finest inverse levels are skipped and the image
                        is 2^N times smaller on each side, rounded up. Its
                        samples keep the full image's range: greyscale
                        streams give averages of 2^N x 2^N blocks (rounded
                        down at each level), colour and plain-bit streams
                        their low band divided by its gain of 2 per level
                        (and by the smoothing weights), a smoothed and
                        subsampled image. */
  int threads;       /* as pyra_encode_options.threads */
  int partial;       /* 1: the buffer may be a prefix of a longer stream
                        (a download in progress): decode exactly what those
                        bytes determine, the image the whole stream gives at
                        a byte budget of size - PYRA_PREFIX_MARGIN. 0: the buffer is the
                        whole stream, read as the programs read a file. */
} pyra_decode_options;

/* A decoded image. The library allocates `samples` (free it with
 * pyra_free); `size` is its length in bytes. */
typedef struct pyra_image {
  int lines;
  int pixels;
  int channels;          /* 1 or 3 */
  int bytes_per_sample;  /* 1 or 2 */
  void* samples;
  size_t size;
  size_t bytes_used;     /* coded bytes the decode read */
  int complete;          /* 1 when the decoder stopped at the rate's budget
                            or the last bit plane, 0 when the data ended
                            first (a prefix, or a stream coded at a rate
                            decoded at rate 0) */
} pyra_image;

/* "1.0.0". */
PYRA_API const char* pyra_version(void);
/* A short fixed text for a status. Never NULL. */
PYRA_API const char* pyra_strerror(pyra_status status);

PYRA_API void pyra_encode_options_init(pyra_encode_options* options);
PYRA_API void pyra_decode_options_init(pyra_decode_options* options);

/* Encoding. `samples` holds lines * pixels samples (times 3 for colour).
 * On success *out points to a buffer of *out_size bytes that the caller
 * frees with pyra_free. `options` may be NULL: rate 0, smoothing 0. */
PYRA_API pyra_status pyra_encode_grey(const void* samples, int lines,
                                      int pixels, int bytes_per_sample,
                                      const pyra_encode_options* options,
                                      uint8_t** out, size_t* out_size,
                                      pyra_error* error);
PYRA_API pyra_status pyra_encode_colour(const uint8_t* rgb, int lines,
                                        int pixels,
                                        const pyra_encode_options* options,
                                        uint8_t** out, size_t* out_size,
                                        pyra_error* error);
PYRA_API pyra_status pyra_encode_plain(const void* samples, int lines,
                                       int pixels, int bytes_per_sample,
                                       const pyra_encode_options* options,
                                       uint8_t** out, size_t* out_size,
                                       pyra_error* error);

/* Reads the header alone. `kind` PYRA_ANY tries each kind and takes the
 * one whose header is consistent; PYRA_ERROR_STREAM when none or several
 * are. */
PYRA_API pyra_status pyra_read_header(const uint8_t* data, size_t size,
                                      pyra_kind kind, pyra_header* header,
                                      pyra_error* error);

/* Decodes `size` bytes. A buffer that is a prefix of a coded stream decodes
 * as far as it goes with no error (image->complete is then 0); with
 * options->partial set, exactly as far as its bytes determine. `options`
 * may be NULL: any kind, whole stream, no limit. The library allocates
 * image->samples. */
PYRA_API pyra_status pyra_decode(const uint8_t* data, size_t size,
                                 const pyra_decode_options* options,
                                 pyra_image* image, pyra_error* error);

/* As pyra_decode, into the caller's buffer of `capacity` bytes, which must
 * hold the whole image (see pyra_decoded_size). `image` may be NULL; when
 * not, its samples point to `samples` and nothing needs freeing. */
PYRA_API pyra_status pyra_decode_into(const uint8_t* data, size_t size,
                                      const pyra_decode_options* options,
                                      void* samples, size_t capacity,
                                      pyra_image* image, pyra_error* error);

/* Bytes a decode of this header with `reduce` writes. */
PYRA_API size_t pyra_decoded_size(const pyra_header* header, int reduce);

/* Releases what the library allocated; NULL is ignored. */
PYRA_API void pyra_free(void* pointer);

#ifdef __cplusplus
}
#endif

#endif
