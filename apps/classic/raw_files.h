// The classic programs' files. The library works on memory alone; here the
// programs read and write theirs:
// - raw images: headerless samples, lines from the top and pixels from the
//   left, 2-byte samples most significant byte first, colour pixels as
//   their R, G and B bytes. A greyscale raw file is read whole into memory
//   for an image's load (or an encoder), written whole from what an image's
//   store gives, and compared with it by mean squared error; a colour one
//   is read, written and compared in bands of lines, so that a program
//   never holds a whole copy of it beside the image's planes;
// - coded files, through stdio streams that are sinks and sources of the
//   library's coders.
// Failures are those the programs have always reported, in the same order:
// a size the image refuses before the file is opened, a file that cannot be
// opened or ends early ("< Image_BW > cannot read from file"), one that
// goes on past the size ("< Image_BW > larger than specified dimension"),
// "< Image_3C > ..." for colour files, and "< Encoder > cannot write to
// file" or "< Decoder > cannot read from file" for coded files.
#ifndef PYRA_APPS_RAW_FILES_H
#define PYRA_APPS_RAW_FILES_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/byte_stream.h"
#include "base/failure.h"
#include "base/image_coord.h"
#include "common/safe_output.h"
#include "image/colour_image.h"
#include "image/grey_image.h"

namespace pyra::classic {

// ---------------------------------------------------- raw images in memory

// The samples of the raw greyscale file `name` of d.x lines of d.y samples
// of `bytes` bytes, as Grey_Image::load and the greyscale encoders take
// them: a byte each, or a uint16_t in host order each (2 x d.x x d.y bytes).
// A size or sample size that the image refuses is refused first.
std::vector<uint8_t> Read_Grey_Raw(const char* name, Image_Coord d, int bytes);
// The texts of one kind of raw file's failures (raw_files.cpp has them).
struct Raw_Texts;

// A stdio stream, closed when the object goes, a failure on the way
// included.
class Stdio_File {
 public:
  Stdio_File(const char* name, const char* mode, const char* refusal)
      : file_(fopen(name, mode)) {
    if (file_ == nullptr) Error(Fault::io, refusal);
  }
  ~Stdio_File() {
    if (file_ != nullptr) fclose(file_);
  }
  Stdio_File(const Stdio_File&) = delete;
  Stdio_File& operator=(const Stdio_File&) = delete;
  FILE* get() const { return file_; }
  // Closes the stream; false when its last writes failed.
  bool close() {
    const int status = fclose(file_);
    file_ = nullptr;
    return status == 0;
  }

 private:
  FILE* file_;
};

// A raw file read from its start in parts of exactly the sizes asked for:
// a file that cannot be opened or ends before is the kind's read failure.
class Raw_Reader {
 public:
  Raw_Reader(const char* name, const Raw_Texts& texts);
  void read(uint8_t* bytes, size_t size);
  // Refuses a file that goes on past what was read.
  void check_end();

 private:
  Stdio_File file_;
  const Raw_Texts& texts_;
};

// The raw colour file `name` of d.x lines of d.y pixels, handed out in
// bands of lines in order, as Image_3C::load and the colour encoder take
// them (an RGB_Line_Reader). Each failure comes once the lines it concerns
// are asked for: a size the image refuses before the file is opened, a file
// that cannot be opened or ends early, a file that goes on past the size
// once the last line is read.
class Colour_Raw_Lines {
 public:
  Colour_Raw_Lines(const char* name, Image_Coord d);
  void read(int first, int lines, uint8_t* rgb);

 private:
  Image_Coord size_;
  Raw_Reader file_;
};

// Writes samples laid out as Read_Grey_Raw gives them (as store gives them)
// to the raw file `name`. 2-byte samples are put in the file's byte order
// where they lie: a second copy of a large image would raise the peak.
void Write_Grey_Raw(const char* name, std::vector<uint8_t> samples,
                    Image_Coord size, int bytes);
// Writes an image of `size` whose lines `lines` gives band after band.
void Write_Colour_Raw(const char* name, Image_Coord size,
                      const RGB_Line_Reader& lines);

// Mean squared error between the raw file `name` and samples laid out as
// store gives them, per sample (per component for colour, in the programs'
// arithmetic: the sum over three components times 0.333333; the lines come
// from `lines` band after band).
float Grey_Raw_Squared_Error(const char* name, const void* samples,
                             Image_Coord size, int bytes);
float Colour_Raw_Squared_Error(const char* name, Image_Coord size,
                               const RGB_Line_Reader& lines);

// --------------------------------------------------------- raw image files

// Reads the raw file into the image, through load: the image's refusals
// and its storage first, as the programs have always had them.
template <typename Sample>
void Read_Raw_Image(Grey_Image<Sample>& image, Image_Coord d, const char* name,
                    int bytes);
void Read_Raw_Image(Image_3C& image, Image_Coord d, const char* name);

// Writes what the image's store gives; only an image of pixels (levels 0)
// is written ("cannot write < Image_BW >" before any file is made).
template <typename Sample>
void Write_Raw_Image(const Grey_Image<Sample>& image, const char* name);
void Write_Raw_Image(const Image_3C& image, const char* name);

// Mean squared error between the raw file and the image's stored samples;
// only an image of pixels is compared ("cannot compare < Image_BW >").
template <typename Sample>
float Compare_Raw_Image(const Grey_Image<Sample>& image, const char* name);
float Compare_Raw_Image(const Image_3C& image, const char* name);

// ------------------------------------------------------------ coded files

// Writes a coder's bytes to an open stdio stream, which stays the caller's
// to close; a failed write is "< Encoder > cannot write to file" (Fault::io).
class File_Sink final : public pyra::Byte_Sink {
 public:
  explicit File_Sink(FILE* file);
  void flush() override;

 private:
  FILE* file_;
  uint8_t block_[1 << 16];
  void make_room() override;
};

// Reads an open stdio stream, which stays the caller's to close; a read
// error counts as the end of the stream.
class File_Source final : public pyra::Byte_Source {
 public:
  explicit File_Source(FILE* file) : file_(file) {}

 private:
  FILE* file_;
  uint8_t block_[1 << 16];
  bool refill() override;
};

// The coded file, written through a stdio stream to a file beside its name
// and put in place by close(); gone if the run fails before.
class Coded_File_Output {
 public:
  explicit Coded_File_Output(const char* name);
  Coded_File_Output(const Coded_File_Output&) = delete;
  Coded_File_Output& operator=(const Coded_File_Output&) = delete;
  pyra::Byte_Sink& sink() { return *sink_; }
  // Puts the file in place once the coder has flushed its sink.
  void close();

 private:
  pyra_apps::Output_File output_;
  std::unique_ptr<File_Sink> sink_;
};

// The coded file read through a stdio stream that closes with it.
class Coded_File_Input {
 public:
  explicit Coded_File_Input(const char* name);
  ~Coded_File_Input();
  Coded_File_Input(const Coded_File_Input&) = delete;
  Coded_File_Input& operator=(const Coded_File_Input&) = delete;
  pyra::Byte_Source& source() { return *source_; }

 private:
  FILE* file_;
  std::unique_ptr<File_Source> source_;
};

}  // namespace pyra::classic

#endif
