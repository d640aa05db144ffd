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
 * A pyra file (see "The pyra file" below) holds an image of any size cut
 * into tiles, each a stream of one kind, ordered in layers so that every
 * prefix of the file is still the whole image; its tiles are coded on many
 * threads and a region decodes alone.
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

/* PYRA_API marks the exported functions. The shared library's build
 * defines PYRA_BUILDING_SHARED; users of the static library define
 * PYRA_STATIC (CMake's pyra::pyra_static and `pkg-config --static` do). */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(PYRA_BUILDING_SHARED)
#define PYRA_API __declspec(dllexport)
#elif defined(PYRA_STATIC)
#define PYRA_API
#else
#define PYRA_API __declspec(dllimport)
#endif
#elif defined(PYRA_BUILDING_SHARED) && defined(__GNUC__)
#define PYRA_API __attribute__((visibility("default")))
#else
#define PYRA_API
#endif

#if defined(__cplusplus) || \
    (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define PYRA_INLINE inline
#elif defined(__GNUC__)
#define PYRA_INLINE __inline__
#elif defined(_MSC_VER)
#define PYRA_INLINE __inline
#else
#define PYRA_INLINE
#endif

#define PYRA_VERSION_MAJOR 2
#define PYRA_VERSION_MINOR 2
#define PYRA_VERSION_PATCH 0

/* The layout of the option structs this header describes: major in the
 * high byte, minor in the low one. The major follows the shared library's
 * SONAME and changes when a field moves or a struct changes size; the minor
 * grows when a field is taken from a struct's `reserved` room. A library
 * refuses options set up for a major it does not know. */
#define PYRA_ABI_VERSION 0x0202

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

/* Limits, all in one place. */
#define PYRA_MAX_SIDE 8192     /* largest image side, every kind */
#define PYRA_MIN_SIDE_GREY 121 /* smallest side to encode, per kind */
#define PYRA_MIN_SIDE_COLOUR 32
#define PYRA_MIN_SIDE_PLAIN 64
#define PYRA_MAX_THREADS 256 /* most threads one call takes */
#define PYRA_MAX_SMOOTHING 7 /* pyra_encode_options.smoothing: 0 to this */
#define PYRA_MAX_REDUCE 8    /* pyra_decode_options.reduce: 0 to this */
#define PYRA_MAX_METADATA_BLOCKS 256 /* metadata blocks of a pyra file */
/* A prefix of N bytes decoded with pyra_decode_options.partial gives the
 * image of the whole stream at a byte budget of N - PYRA_PREFIX_MARGIN. */
#define PYRA_PREFIX_MARGIN 32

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

/* Option structs. Set one up with its _init function, which gives every
 * field its default, then change the fields you need. Later versions take
 * new fields from `reserved`, so the size stays that of this major and a
 * new field left at 0 behaves as before it existed. */
typedef struct pyra_encode_options {
  uint32_t abi;  /* set by _init; first in every version: leave it alone */
  int smoothing; /* 0 to PYRA_MAX_SMOOTHING, grey and plain */
  double rate;   /* bits per pixel; 0 = lossless (grey only) */
  int threads;   /* 0 or 1: one thread; up to PYRA_MAX_THREADS: the
                    transforms, maxima and sample conversions split their
                    lines between that many threads, and the greyscale
                    encoder walks its trees in a thread beside its coder
                    (the arithmetic coding itself is sequential); a pyra
                    file codes its tiles on them. The bytes never depend
                    on it. */
  /* Since ABI 0x0201, pyra files only: */
  int tile;       /* tile side in pixels: a multiple of PYRA_TILE_STEP up to
                     PYRA_MAX_SIDE; 0: PYRA_DEFAULT_TILE */
  pyra_kind kind; /* the tiles' kind; PYRA_ANY: grey for one channel,
                     colour for three */
  uint32_t reserved[9]; /* 0: room for later fields */
} pyra_encode_options;

typedef struct pyra_decode_options {
  uint32_t abi;        /* set by _init; first in every version */
  pyra_kind kind;      /* PYRA_ANY: from the stream */
  double rate;         /* bits per pixel; 0 = all the bytes given */
  uint64_t max_pixels; /* 0: no limit; else refuse larger headers with
                          PYRA_ERROR_LIMIT before allocating. Counted on
                          the header's full size even with `reduce`: the
                          decoder holds the whole pyramid to follow the
                          stream, so that is what it allocates. */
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
                        a byte budget of size - PYRA_PREFIX_MARGIN. 0: the
                        buffer is the whole stream, read as the programs
                        read a file. */
  /* Since ABI 0x0201, pyra files only: a region in the full image's
     pixels, `region_x` from the left and `region_y` from the top. A width
     or height of 0 means the whole image. With `reduce` the region is the
     part of the reduced image that it touches: from region_x >> reduce to
     ceil((region_x + region_width) / 2^reduce), and likewise down. */
  int region_x, region_y, region_width, region_height;
  /* Since ABI 0x0202, pyra files only: 1 (what _init gives) smooths the
     seams between tiles decoded at low rates: at each tile edge, the offset
     between the two tiles is taken away over 4 pixels on each side, no more
     than the coarser tile's bits per pixel allow (nothing from 1.5 bits per
     pixel up, nothing at all beside a tile decoded exactly); doc/format.md
     states the filter. 0: every tile exactly as its stream decodes. */
  int smooth_edges;
  uint32_t reserved[10]; /* 0: room for later fields */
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

/* "2.2.0". */
PYRA_API const char* pyra_version(void);
/* A short fixed text for a status. Never NULL. */
PYRA_API const char* pyra_strerror(pyra_status status);

/* The pixel limit the command and the Python package apply by default to
 * a decode from `coded_bytes` of coded data (the bytes at hand): at least
 * PYRA_DEFAULT_MAX_PIXELS, and PYRA_DEFAULT_PIXELS_PER_BYTE for each coded
 * byte beyond that. A real image at any useful rate passes; a forged head
 * of a few bytes that asks for gigapixels does not. */
#define PYRA_DEFAULT_MAX_PIXELS 268435456u /* 2^28 */
#define PYRA_DEFAULT_PIXELS_PER_BYTE 4096u
PYRA_API uint64_t pyra_default_max_pixels(uint64_t coded_bytes);

/* Set up option structs laid out as ABI `abi_version` (PYRA_ABI_VERSION of
 * the caller's header): the defaults everywhere (rate 0, smoothing 0, one
 * thread, any kind, no limit, full size, whole stream, and from ABI 0x0202
 * smooth_edges 1), `reserved` zero.
 * For a major this library does not know, only `abi` is written, the
 * result is PYRA_ERROR_ARGUMENT and the coding calls refuse the struct with
 * a message naming both versions. Call them through the _init wrappers. */
PYRA_API pyra_status pyra_encode_options_init_version(
    pyra_encode_options* options, unsigned abi_version);
PYRA_API pyra_status pyra_decode_options_init_version(
    pyra_decode_options* options, unsigned abi_version);

static PYRA_INLINE pyra_status
pyra_encode_options_init(pyra_encode_options* options) {
  return pyra_encode_options_init_version(options, PYRA_ABI_VERSION);
}
static PYRA_INLINE pyra_status
pyra_decode_options_init(pyra_decode_options* options) {
  return pyra_decode_options_init_version(options, PYRA_ABI_VERSION);
}

/* Encoding. `samples` holds lines * pixels samples (times 3 for colour).
 * On success *out points to a buffer of *out_size bytes that the caller
 * frees with pyra_free. `options` may be NULL: the defaults (rate 0,
 * smoothing 0); when not, pyra_encode_options_init must have set it up. */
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
 * are. Of a pyra file it gives the kind, sides, channels, bytes per sample
 * and header_bytes (see pyra_file_info_read for the rest; the other fields
 * are 0), so that pyra_decoded_size serves files too. */
PYRA_API pyra_status pyra_read_header(const uint8_t* data, size_t size,
                                      pyra_kind kind, pyra_header* header,
                                      pyra_error* error);

/* Decodes `size` bytes. A buffer that is a prefix of a coded stream decodes
 * as far as it goes with no error (image->complete is then 0); with
 * options->partial set, exactly as far as its bytes determine. `options`
 * may be NULL: the defaults (any kind, whole stream, no limit); when not,
 * pyra_decode_options_init must have set it up. The library allocates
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

/* Quality targets.
 *
 * PSNR, in dB, of a decoded image against its original: 10 log10(peak^2 /
 * MSE), the mean taken over every sample (all three channels of colour),
 * +infinity (HUGE_VAL) when the two are equal. The peak is 255 for 1-byte
 * samples; for 2-byte samples it is 2^b - 1, where b is the bit length of
 * the original's largest sample (at least 1), so that a 12-bit image held
 * in 16 bits is measured against 4095, not 65535. Sides from 1 to
 * PYRA_FILE_MAX_SIDE: the images of pyra files too. */
PYRA_API pyra_status pyra_psnr(const void* original, const void* decoded,
                               int lines, int pixels, int channels,
                               int bytes_per_sample, double* psnr_db,
                               pyra_error* error);

/* The shortest prefix of a coded stream whose decode reaches `target_db`
 * against `original` (laid out as the stream's header says: lines, pixels,
 * channels, bytes per sample). `stream` is a whole stream coded well beyond
 * the target: lossless for greyscale, for colour and plain bits at a rate
 * beyond what the image can use. Each prefix is decoded as pyra_decode
 * reads a whole buffer (not `partial`). The search keeps a length that
 * misses below one that reaches, guessing where the target lies between
 * them from the PSNRs measured: on return the first *prefix_size bytes
 * reach the target and one byte less misses it. Quality grows with the
 * bytes on the whole, though not strictly byte by byte: where it crosses
 * the target more than once within a few bytes, the answer is one of those
 * crossings, the same whatever the threads. When even the whole stream
 * misses, *prefix_size is `size`, *reached_db what it reaches (below the
 * target) and the status PYRA_OK: compare *reached_db with the target.
 * `options` may be NULL; its kind, threads and max_pixels are used, and it
 * must ask for the whole image (rate 0, reduce 0, not partial). */
PYRA_API pyra_status pyra_prefix_for_psnr(
    const uint8_t* stream, size_t size, const void* original, double target_db,
    const pyra_decode_options* options, size_t* prefix_size, double* reached_db,
    pyra_error* error);

/* Codes an image as pyra_encode_grey, pyra_encode_colour or
 * pyra_encode_plain would (`kind` names which, checking the arguments as it
 * does; colour takes RGB bytes and ignores bytes_per_sample) and gives, for
 * each of the `count` targets, what pyra_prefix_for_psnr gives for that
 * stream: prefix_sizes[i] and reached_db[i] for targets_db[i]. The coding
 * stops once every prefix is found, so that a stream coded far beyond the
 * targets is never coded whole, and the search measures prefixes while the
 * coding goes on (`options->threads` also measures that many prefixes at
 * once). *out receives the first bytes of the stream, as many as the
 * longest prefix found (free them with pyra_free). */
PYRA_API pyra_status pyra_encode_for_psnr(
    pyra_kind kind, const void* samples, int lines, int pixels,
    int bytes_per_sample, const double* targets_db, size_t count,
    const pyra_encode_options* options, uint8_t** out, size_t* out_size,
    size_t* prefix_sizes, double* reached_db, pyra_error* error);

/* The pyra file.
 *
 * Layout (doc/format.md): the signature, a header, optional metadata
 * blocks, a table of segment lengths and a checksum over all of them, then
 * the tiles' segments layer by layer. Tile t's segments joined, in layer
 * order, are one stream of the file's kind, which pyra_decode reads as it
 * reads any stream. Tiles are cut from the image on a grid of `tile` x
 * `tile` pixels; tiles below the kind's smallest side are padded for coding
 * and cropped back, so every size from 1 x 1 to PYRA_FILE_MAX_SIDE on each
 * side codes.
 *
 * Reading: pyra_decode and pyra_decode_into read a pyra file in memory as
 * they read a stream: whole, cut short (each tile decodes what its bytes
 * hold; tiles with no byte yet are mid-grey, and image->complete is 0), at
 * a rate (the prefix of rate * lines * pixels / 8 bytes, head included:
 * complete is 1 when the bytes hold that prefix; a rate whose prefix ends
 * inside the head gives mid-grey), reduced, or a region alone (the decode
 * options' region_ fields). max_pixels counts every sample a file decode
 * holds: those returned, the band being put together, the decoded tiles of
 * its row (of two rows, and the neighbours a region needs, when tile edges
 * are smoothed), and one whole tile per thread (the stream decoder rebuilds a
 * tile at full size, reduced or not). A pyra_reader reads a
 * file through a callback, taking only the segments of the tiles a region
 * needs, and can give the image band by band.
 *
 * Writing: pyra_file_encode codes an image in memory; a pyra_writer takes
 * the image band by band and holds only the coded tiles, which a
 * pyra_store may keep outside memory. A rate > 0 applies to the whole
 * file, its header included: the tiles share the budget, each stopping at
 * the same bit plane as far as the bytes allow. Tiles are coded on
 * options->threads threads; the bytes never depend on the count. */
#define PYRA_FILE_SIGNATURE "\x8APYR\r\n\x1A\n"
#define PYRA_FILE_SIGNATURE_SIZE 8
#define PYRA_FILE_MAX_SIDE 1048576 /* largest side of a pyra file */
#define PYRA_TILE_STEP 256         /* tile sides are multiples of this */
#define PYRA_DEFAULT_TILE 512      /* the side that scales best on two cores */

typedef struct pyra_file_info {
  pyra_kind kind;        /* the tiles' kind */
  int lines;             /* image height */
  int pixels;            /* image width */
  int channels;          /* 1 or 3 */
  int bytes_per_sample;  /* 1 or 2 */
  int significant_bits;  /* bits of the samples (8, or 1 to 16 for 2-byte
                            samples: the bit length of the largest) */
  int tile;              /* tile side */
  int tiles_down;        /* tile rows */
  int tiles_across;      /* tile columns */
  int layers;
  int metadata_blocks;
  double rate;           /* bits per pixel asked of the encoder; 0 lossless */
  uint64_t header_bytes; /* signature to checksum: a prefix shorter than
                            this decodes nothing */
  uint64_t file_bytes;   /* length of the whole file */
} pyra_file_info;

/* 1 when `data` begins with the signature of a pyra file, else 0. */
PYRA_API int pyra_is_file(const uint8_t* data, size_t size);

/* Reads and checks the header and table of a pyra file (or a prefix of one
 * that holds them: PYRA_ERROR_TRUNCATED when it does not). */
PYRA_API pyra_status pyra_file_info_read(const uint8_t* data, size_t size,
                                         pyra_file_info* info,
                                         pyra_error* error);

/* 1 when `type` (4 characters) is a metadata type this version knows:
 * "icc ", "exif", "xmp ", "text" or "geo "; else 0. */
PYRA_API int pyra_metadata_type_known(const char* type);

/* Metadata block `index` (0 to metadata_blocks - 1) of a file in memory:
 * its 4-character type (NUL-terminated in `type`) and its bytes, which
 * point into `data`. Types in this version: "icc " (an ICC profile),
 * "exif", "xmp ", "text" (UTF-8) and "geo " (GeoTIFF tags). */
PYRA_API pyra_status pyra_file_metadata(const uint8_t* data, size_t size,
                                        int index, char type[5],
                                        const uint8_t** bytes, size_t* length,
                                        pyra_error* error);

/* Bytes a decode of a pyra file with these options (reduce and region)
 * writes; 0 when the options do not fit the file. */
PYRA_API size_t pyra_file_decoded_size(const pyra_file_info* info,
                                       const pyra_decode_options* options);

/* Codes an image in memory as a pyra file: `channels` 1 (grey or plain
 * kind) or 3 (colour), samples as pyra_encode_grey or pyra_encode_colour
 * take them. */
PYRA_API pyra_status pyra_file_encode(const void* samples, int lines,
                                      int pixels, int channels,
                                      int bytes_per_sample,
                                      const pyra_encode_options* options,
                                      uint8_t** out, size_t* out_size,
                                      pyra_error* error);

/* Where a writer keeps its coded tiles until pyra_writer_finish: `append`
 * adds bytes at the end of the store, `read_at` reads back `size` bytes
 * from `offset`. Each returns 0 on success. Without a store they stay in
 * memory. */
typedef struct pyra_store {
  int (*append)(void* user, const uint8_t* data, size_t size);
  int (*read_at)(void* user, uint64_t offset, uint8_t* buffer, size_t size);
  void* user;
} pyra_store;

/* Takes the file's bytes in order; returns 0 on success. */
typedef int (*pyra_write_fn)(void* user, const uint8_t* data, size_t size);

typedef struct pyra_writer pyra_writer;

/* A writer for an image of lines x pixels: `options` as for
 * pyra_file_encode, `store` may be NULL. */
PYRA_API pyra_status pyra_writer_create(int lines, int pixels, int channels,
                                        int bytes_per_sample,
                                        const pyra_encode_options* options,
                                        const pyra_store* store,
                                        pyra_writer** writer,
                                        pyra_error* error);
/* Adds a metadata block (type: 4 characters, as pyra_file_metadata). */
PYRA_API pyra_status pyra_writer_add_metadata(pyra_writer* writer,
                                              const char* type,
                                              const uint8_t* data, size_t size,
                                              pyra_error* error);
/* The next `lines` lines of the image, from the top; the writer codes each
 * row of tiles once it has all its lines. */
PYRA_API pyra_status pyra_writer_push(pyra_writer* writer, const void* samples,
                                      int lines, pyra_error* error);
/* Once every line was pushed: writes the whole file through `write`. */
PYRA_API pyra_status pyra_writer_finish(pyra_writer* writer,
                                        pyra_write_fn write, void* user,
                                        pyra_error* error);
/* Releases a writer (finished or not); NULL is ignored. */
PYRA_API void pyra_writer_free(pyra_writer* writer);

/* Reads `size` bytes at `offset` of a file into `buffer`; returns the bytes
 * read, fewer only where the file ends, or -1 on failure. */
typedef long long (*pyra_read_at_fn)(void* user, uint64_t offset,
                                     uint8_t* buffer, size_t size);

/* Takes decoded lines of a band in order: `lines` lines of the region from
 * line `first_line` of it, each of the region's width. Returns 0 to go on. */
typedef int (*pyra_band_fn)(void* user, int first_line, int lines,
                            const void* samples);

typedef struct pyra_reader pyra_reader;

/* Opens a file of `size` bytes (fewer than the file's own length for a file
 * cut short) read through `read_at`, reading its header and table. */
PYRA_API pyra_status pyra_reader_open(pyra_read_at_fn read_at, void* user,
                                      uint64_t size, pyra_reader** reader,
                                      pyra_error* error);
PYRA_API pyra_status pyra_reader_info(const pyra_reader* reader,
                                      pyra_file_info* info, pyra_error* error);
/* Metadata block `index` of the reader's file (see pyra_file_metadata): its
 * type, and a copy of its bytes that the caller frees with pyra_free. */
PYRA_API pyra_status pyra_reader_metadata(pyra_reader* reader, int index,
                                          char type[5], uint8_t** bytes,
                                          size_t* length, pyra_error* error);
/* Decodes as pyra_decode reads a file in memory, reading only the segments
 * of the tiles the region needs. */
PYRA_API pyra_status pyra_reader_decode(pyra_reader* reader,
                                        const pyra_decode_options* options,
                                        pyra_image* image, pyra_error* error);
/* As pyra_reader_decode, handing the image to `band` one row of tiles at a
 * time instead of holding it whole. */
PYRA_API pyra_status pyra_reader_decode_bands(
    pyra_reader* reader, const pyra_decode_options* options, pyra_band_fn band,
    void* user, pyra_error* error);
/* Bytes of the reader's `size` beyond the file's length (file_bytes of its
 * info: the head and the sum of its table), which no decode reads: 0 for a
 * whole file or a prefix of one, and for a NULL reader. More is something
 * appended to the file, which a tool may warn of. (In memory, it is `size`
 * less file_bytes.) */
PYRA_API uint64_t pyra_reader_bytes_past_end(const pyra_reader* reader);
/* Releases a reader; NULL is ignored. */
PYRA_API void pyra_reader_free(pyra_reader* reader);

/* Releases what the library allocated; NULL is ignored. */
PYRA_API void pyra_free(void* pointer);

#ifdef __cplusplus
}
#endif

#endif
