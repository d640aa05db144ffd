// Greyscale image held as a padded plane of samples addressed [line][pixel],
// its raw file input and output, and the reversible S+P integer pyramid.
// Also home of the small geometry helpers that every tree coder shares.
#ifndef PYRA_IMAGE_GREY_IMAGE_H
#define PYRA_IMAGE_GREY_IMAGE_H

#include "base/general.h"
#include "base/parallel.h"

// Line and pixel offsets of member k of a 2 x 2 group, and the places of the
// bands 1, 2, 3 (top-right, bottom-left, bottom-right) of a pyramid level.
constexpr int SHF_x[4] = {0, 0, 1, 1};
constexpr int SHF_y[4] = {0, 1, 0, 1};

// Largest number of lines or pixels an image may have: beyond it the padded
// size no longer fits the 14-bit rounding of the padding rule.
constexpr int MAX_IMAGE_DIM = 16368;

// Tree-coder levels for a padded size n > 0: the root band stays even and
// holds at least 4 samples along n.
int Max_Levels(int n);

// Tree levels of the coders for a padded size: the fewer of both sides'.
inline int Tree_Levels(Image_Coord size) {
  const int lines = Max_Levels(size.x), pixels = Max_Levels(size.y);
  return lines < pixels ? lines : pixels;
}

// offset + number of significant bits of |v| (0 bits for v = 0). Inline:
// the coders ask for it once per coefficient.
inline unsigned Magnitude(int v) {
  return v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
}

// Magn_Val of a coefficient of this magnitude. Classes grow with
// magnitudes: the largest magnitude of a set has the set's largest class.
inline int Magnitude_Class(unsigned magnitude, int offset) {
  // 2 |v| + 1 has one bit more than |v| and is never 0: no branch.
  return offset + 63 - __builtin_clzll(2ull * magnitude + 1);
}

inline int Magn_Val(int v, int offset) {
  return Magnitude_Class(Magnitude(v), offset);
}

// One forward S+P step: 2n samples of x into n averages and n predicted
// differences (n >= 2). x must not overlap low or high.
void SP_Transform(int n, const int* x, int* low, int* high);
// Exact inverse of SP_Transform; high is modified in place.
void SP_Recover(int n, const int* low, int* high, int* x);

// Storage, padding, raw-file input and output shared by the greyscale images
// of every sample type. levels: -1 without storage, 0 holding pixels, L > 0
// holding an L-level pyramid. The rows stay where allocation put them until
// the storage is released.
template <typename Sample>
class Grey_Image {
 public:
  Image_Coord dim = {0, 0};      // image size as read or reset
  Image_Coord pyr_dim = {0, 0};  // padded size: the size of the plane
  int levels = -1;
  int pixel_bytes = 0;           // 1 or 2 bytes per sample in the raw file
  int mean = 0;                  // removed from the lowest band ...
  int mean_shift = 0;            // ... as mean * 4^mean_shift
  int smoothing = 0;             // 0-7, carried in the coded-file header
  Sample** row = nullptr;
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

  void assign_mem(Image_Coord d, int bytes);
  void free_mem();
  void extend();
  // Samples from memory: d.x lines of d.y samples, uint8_t for 1 byte,
  // uint16_t in host order for 2.
  void load(Image_Coord d, const void* samples, int bytes);
  // The samples as load takes them, clipped to the sample size (float
  // samples rounded first), as the raw files hold them.
  void store(void* samples) const;
  // Lines and pixels that store() gives: dim, or dim reduced.
  Image_Coord stored_size() const;
  void read_pic(Image_Coord d, const char* name, int bytes);
  float compare(const char* name);
  void write_pic(const char* name);
  void reset(Image_Coord d);
  void reset(Image_Coord d, int bytes, int mean, int mean_shift,
             int smoothing);
  void transform(int smoothing);
  void recover();

 private:
  void begin_transform(int smoothing_factor);
};

// The integer image of the S+P codec.
using Image_BW = Grey_Image<int>;

// The floating-point image of the plain-bit codec: the 9/7 pyramid with
// low-band weights set by the smoothing factor, samples rounded on output.
using Float_Image_BW = Grey_Image<float>;

#endif
