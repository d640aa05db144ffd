// Colour image of three 8-bit components held as float planes, its colour
// decorrelation, and its 9/7 wavelet pyramids (transform/wavelet.h).
#ifndef PYRA_IMAGE_COLOUR_IMAGE_H
#define PYRA_IMAGE_COLOUR_IMAGE_H

#include <cstdint>
#include <functional>

#include "base/image_coord.h"
#include "base/parallel.h"
#include "base/progress.h"
#include "transform/wavelet.h"

namespace pyra {

// ------------------------------------------------------------ colour image

// Fills `rgb` with `lines` lines from line `first` on, laid out as
// Image_3C::load takes them. A load asks for every line once, in order.
using RGB_Line_Reader = std::function<void(int first, int lines, uint8_t* rgb)>;

class Image_3C {
 public:
  Image_Coord dim;      // lines and pixels of the image itself
  Image_Coord pyr_dim;  // padded size of every plane
  // -1: neither pixels nor a pyramid (storage may be held, as assign_mem
  // leaves it); 0: pixels; L > 0: L-level pyramid.
  int levels;
  pyra::Progress* progress = nullptr;  // told of transforms, if set
  // Finest levels that recover() leaves out: the image is then 2^reduce
  // times smaller on each side (rounded up).
  int reduce = 0;
  // Threads that the transforms, load and store may use (0 or 1: the
  // calling thread alone), and the kernels' instructions; neither changes
  // a value.
  int threads = 1;
  pyra::Vector vector = pyra::Vector::automatic;
  int average[3];  // integer component means, removed before the matrix
  float colour_matrix[3][3];  // row k: transformed component k
  float** current = nullptr;  // plane chosen by set_colour
  float** plane[3] = {nullptr, nullptr, nullptr};

  Image_3C() : levels(-1) {}
  ~Image_3C() { free_mem(); }
  Image_3C(const Image_3C&) = delete;
  Image_3C& operator=(const Image_3C&) = delete;

  int max_levels(int n) const { return Wavelet_Levels(n); }
  // Wavelet levels of an image of size d (the levels of its padded size).
  static int levels_for(Image_Coord d);
  // Refuses (Fault::argument) a size that no image takes.
  static void check_size(Image_Coord d);
  // Storage for an image of size d, refused as check_size refuses, and kept
  // when it is held for that size already.
  void assign_mem(Image_Coord d);
  void free_mem();
  void set_colour(int k);
  // Samples from memory: d.x lines of d.y pixels, each pixel its R, G and B
  // bytes. Takes the colour statistics and extends the planes.
  void load(Image_Coord d, const uint8_t* rgb);
  // The same, from lines read in bands into a buffer of its own: the caller
  // need not hold the whole image.
  void load(Image_Coord d, const RGB_Line_Reader& read_lines);
  // The pixels as load takes them, each sample rounded and cut to a byte;
  // only an image of pixels (levels 0) is stored.
  void store(uint8_t* rgb) const;
  // Lines [first, first + lines) of what store() gives, into `rgb`.
  void store_lines(int first, int lines, uint8_t* rgb) const;
  // Lines and pixels that store() gives: dim, or dim reduced.
  Image_Coord stored_size() const;
  void extend_image(int k);
  // An empty pyramid of size d.
  void reset(Image_Coord d);
  // An empty pyramid from the fields of a coded stream's header: a size
  // that the image refuses is a Fault::stream.
  void reset(Image_Coord d, const int mean[3], const int matrix[3][3]);

  void w_transform(float** p);
  void w_recover(float** p);
  void transform();
  void recover();

  void Jacobi(double S[3], double X[3][3]);
  void averages(int mean[3]) const;
  void colour_transform(int matrix[3][3]) const;

 private:
  struct Statistics;
  int wavelet_levels() const;
  void add_line(int i, const uint8_t* rgb, uint8_t* components,
                Statistics& statistics);
  void add_lines(int first, int end, const uint8_t* rgb,
                 Statistics& statistics);
  void finish_load(const Statistics& statistics);
  void store_line(int i, uint8_t* rgb, int pixels) const;
};

}  // namespace pyra

#endif
