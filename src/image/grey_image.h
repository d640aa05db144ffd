// Greyscale image held as a padded plane of samples addressed [line][pixel],
// its samples in and out of memory, and its pyramids: the reversible S+P
// integer one and the floating-point 9/7 one.
#ifndef PYRA_IMAGE_GREY_IMAGE_H
#define PYRA_IMAGE_GREY_IMAGE_H

#include <cstdint>
#include <type_traits>

#include "base/image_coord.h"
#include "base/parallel.h"
#include "base/progress.h"

namespace pyra {

// Largest number of lines or pixels an image may have: beyond it the padded
// size no longer fits the 14-bit rounding of the padding rule.
constexpr int MAX_IMAGE_DIM = 16368;

// Width of the plane of an integer image: 32-bit samples, or 16-bit ones
// where every value the plane must hold fits them.
enum class Plane_Width { wide, narrow };

// Largest sample for which every value the S+P pyramid stores (each pass's
// outputs, the final coefficients, the lowest band less its mean) fits 16
// bits: 13-bit samples fit. The proof is beside Narrow_Plane_Fits.
constexpr int NARROW_SAMPLE_LIMIT = 8665;

// Whether the forward S+P pyramid of these samples (d.x lines of d.y, as
// Grey_Image::load takes them) may run in a 16-bit plane: 1-byte samples
// always, 2-byte ones when none exceeds NARROW_SAMPLE_LIMIT.
bool Narrow_Plane_Fits(Image_Coord d, const void* samples, int bytes);

// Storage, padding, and samples in and out shared by the greyscale images
// of every sample type. levels: -1 without pixels or a pyramid (storage may
// be held, as assign_mem leaves it), 0 holding pixels, L > 0 holding an
// L-level pyramid. The rows stay where allocation put them until the storage
// is released.
template <typename Sample>
class Grey_Image {
 public:
  Image_Coord dim = {0, 0};      // image size as read or reset
  Image_Coord pyr_dim = {0, 0};  // padded size: the size of the plane
  int levels = -1;
  int bytes_per_sample = 0;  // 1 or 2 bytes per sample
  int mean = 0;              // removed from the lowest band ...
  int mean_shift = 0;        // ... as mean * 4^mean_shift
  int smoothing = 0;         // 0-7, carried in the coded-file header
  Sample** row = nullptr;
  // Integer images: the plane in 16 bits instead, row then null (see
  // Plane_Width). The coders reach it through plane<Coefficient>().
  int16_t** narrow_row = nullptr;
  pyra::Progress* progress = nullptr;  // told of transforms, if set
  // Threads that the transforms, load and store may use (0 or 1: the
  // calling thread alone), and the kernels' instructions; neither changes
  // a value.
  int threads = 1;
  pyra::Vector vector = pyra::Vector::automatic;
  // Finest levels that recover() leaves out: the image is then 2^reduce
  // times smaller on each side (rounded up), its samples in the range of
  // the full image's.
  int reduce = 0;

  Grey_Image() = default;
  Grey_Image(const Grey_Image&) = delete;
  Grey_Image& operator=(const Grey_Image&) = delete;
  ~Grey_Image() { free_mem(); }

  // Pyramid levels that a padded size n allows.
  static int max_levels(int n);
  // Pyramid levels of an image of size d (the levels of its padded size).
  static int levels_for(Image_Coord d);

  // Refuses (Fault::argument) a size or a sample size that no image takes.
  static void check_size(Image_Coord d, int bytes);
  // Storage for an image of size d with `bytes`-byte samples in a plane of
  // `width`, refused as check_size refuses, and kept when it is held for
  // that size and width already.
  void assign_mem(Image_Coord d, int bytes,
                  Plane_Width width = Plane_Width::wide);
  void free_mem();
  void extend();
  // Samples from memory: d.x lines of d.y samples, uint8_t for 1 byte,
  // uint16_t in host order for 2. A narrow plane must hold whatever the
  // transform makes of them (Narrow_Plane_Fits).
  void load(Image_Coord d, const void* samples, int bytes,
            Plane_Width width = Plane_Width::wide);
  // The samples as load takes them, clipped to the sample size (float
  // samples rounded first); only an image of pixels (levels 0) is stored.
  void store(void* samples) const;
  // Lines and pixels that store() gives: dim, or dim reduced.
  Image_Coord stored_size() const;
  // An empty pyramid of size d with 1-byte samples.
  void reset(Image_Coord d, Plane_Width width = Plane_Width::wide);
  // A copy of `other`: its fields, and its plane in the width it has.
  void copy_from(const Grey_Image& other);
  // An empty pyramid from the fields of a coded stream's header: a size or
  // mean shift that the image refuses is a Fault::stream.
  void reset(Image_Coord d, int bytes, int mean, int mean_shift, int smoothing,
             Plane_Width width = Plane_Width::wide);
  void transform(int smoothing);
  // The inverse pyramid; a narrow plane is widened on the first strip whose
  // results do not fit it, and rebuilds the samples the wide one would.
  void recover();

  bool narrow() const { return narrow_row != nullptr; }
  // Moves a narrow plane into a wide one, value by value.
  void widen();
  // The rows of the plane as coefficients of a width the caller knows it
  // has: int16_t for a narrow plane, int for a wide one.
  template <typename Coefficient>
  Coefficient** plane() const {
    if constexpr (std::is_same_v<Coefficient, int16_t>)
      return narrow_row;
    else
      return row;
  }

 private:
  void begin_transform(int smoothing_factor);
  // body(rows) with the rows of the plane held, of its width.
  template <class Body>
  void with_plane(Body body) const {
    if constexpr (std::is_integral_v<Sample>)
      if (narrow_row != nullptr) return body(narrow_row);
    body(row);
  }
};

// The integer image of the S+P codec.
using Image_BW = Grey_Image<int>;

// The floating-point image of the plain-bit codec: the 9/7 pyramid with
// low-band weights set by the smoothing factor, samples rounded on output.
using Float_Image_BW = Grey_Image<float>;

}  // namespace pyra

#endif
