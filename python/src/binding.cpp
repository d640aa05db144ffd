// The Python module pyra._pyra: a thin layer over the C API. Arrays arrive
// already checked and made contiguous by pyra/__init__.py; this layer checks
// again whatever would make it read or write the wrong memory, and releases
// the interpreter lock around every call into the library.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/safe_output.h"
#include "pyra/pyra.h"

namespace py = pybind11;

namespace {

// Raised as pyra.PyraError, a ValueError, with the library's message.
struct Failure {
  std::string message;
};

void Raise_Failure(const std::string& message) { throw Failure{message}; }

void Raise_Status(pyra_status status, const pyra_error& error) {
  if (status == PYRA_ERROR_MEMORY) throw std::bad_alloc();
  Raise_Failure(error.message[0] != '\0' ? error.message
                                         : pyra_strerror(status));
}

void Check_Rate(double rate) {
  if (!std::isfinite(rate) || rate < 0)
    Raise_Failure(
        "rate must be a finite number of bits per pixel, 0 or more, not " +
        std::string(py::str(py::float_(rate))));
}

// Sizes are told width x height, as users write them; arrays hold them
// (height, width).
std::string Size_Text(py::ssize_t height, py::ssize_t width) {
  return std::to_string(width) + " x " + std::to_string(height) +
         " pixels (width x height)";
}

std::string Shape_Text(const py::array& array) {
  std::string shape;
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis)
    shape += (axis ? ", " : "") + std::to_string(array.shape(axis));
  return "(" + shape + (array.ndim() == 1 ? ",)" : ")");
}

// Sides the library could not even be told about; it checks the rest.
void Check_Sides(py::ssize_t height, py::ssize_t width,
                 int max_side = PYRA_MAX_SIDE) {
  if (height < 1 || width < 1 || height > max_side || width > max_side)
    Raise_Failure("image of " + Size_Text(height, width) +
                  ": sides must be 1 to " + std::to_string(max_side));
}

// Most levels a decode may skip (the options' `reduce`).
constexpr int kMaxReduce = PYRA_MAX_REDUCE;

// pybind11 converts Python integers without a range check of ours, so every
// count is checked here too, with a message naming it.
void Check_Count(long long value, const char* name, long long low,
                 long long high) {
  if (value < low || value > high)
    Raise_Failure(std::string(name) + " must be " + std::to_string(low) +
                  " to " + std::to_string(high) + ", not " +
                  std::to_string(value));
}

// Exports the buffer protocol's plain contiguous bytes of any object, and
// keeps the export (so the object cannot be resized) until destroyed.
class Byte_View {
 public:
  explicit Byte_View(const py::object& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      throw py::type_error(
          "data must be a contiguous bytes-like object (bytes, bytearray, "
          "memoryview or numpy array), not " +
          std::string(py::str(py::type::of(object).attr("__name__"))));
    }
  }
  ~Byte_View() { PyBuffer_Release(&view_); }
  Byte_View(const Byte_View&) = delete;
  Byte_View& operator=(const Byte_View&) = delete;
  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

py::bytes Take_Coded(uint8_t* coded, size_t size) {
  py::bytes result;
  try {
    result = py::bytes(reinterpret_cast<const char*>(coded), size);
  } catch (...) {
    pyra_free(coded);
    throw;
  }
  pyra_free(coded);
  return result;
}

// An image as the library lays it out: its sides, channels and sample
// width.
struct Sample_Shape {
  int lines;
  int pixels;
  int channels;
  int bytes_per_sample;

  std::vector<py::ssize_t> axes() const {
    std::vector<py::ssize_t> sides{lines, pixels};
    if (channels == 3) sides.push_back(3);
    return sides;
  }
  py::dtype dtype() const {
    return bytes_per_sample == 2 ? py::dtype::of<uint16_t>()
                                 : py::dtype::of<uint8_t>();
  }
  uint64_t pixel_count() const { return static_cast<uint64_t>(lines) * pixels; }
  uint64_t bytes() const {
    return pixel_count() * static_cast<uint64_t>(channels) * bytes_per_sample;
  }
};

// An image array checked as a codec of `kind` takes it.
Sample_Shape Check_Image(int kind, const py::array& image, int max_side) {
  const bool colour = kind == PYRA_COLOUR;
  const py::ssize_t rank = colour ? 3 : 2;
  if (image.ndim() != rank || (colour && image.shape(2) != 3))
    Raise_Failure(std::string(colour ? "colour images are arrays of shape "
                                       "(height, width, 3)"
                                     : "greyscale images are 2-D arrays") +
                  ", not of shape " + Shape_Text(image));
  if (!(image.flags() & py::array::c_style))
    Raise_Failure("the image array must be C-contiguous");
  const py::ssize_t item = image.itemsize();
  const char type = image.dtype().kind();
  if (type != 'u' || (item != 1 && (colour || item != 2)))
    throw py::type_error(
        std::string(colour ? "colour images are uint8 arrays"
                           : "greyscale images are uint8 or uint16 arrays") +
        ", not " + std::string(py::str(image.dtype())));
  Check_Sides(image.shape(0), image.shape(1), max_side);
  return {static_cast<int>(image.shape(0)), static_cast<int>(image.shape(1)),
          colour ? 3 : 1, static_cast<int>(item)};
}

pyra_encode_options Encode_Options(double rate, int smoothing, int threads) {
  Check_Rate(rate);
  Check_Count(smoothing, "smoothing", 0, PYRA_MAX_SMOOTHING);
  Check_Count(threads, "threads", 0, PYRA_MAX_THREADS);
  pyra_encode_options options;
  pyra_encode_options_init(&options);
  options.rate = rate;
  options.smoothing = smoothing;
  options.threads = threads;
  return options;
}

py::bytes Encode(int kind, const py::array& image, double rate, int smoothing,
                 int threads) {
  const pyra_encode_options options = Encode_Options(rate, smoothing, threads);
  const Sample_Shape layout = Check_Image(kind, image, PYRA_MAX_SIDE);
  uint8_t* coded = nullptr;
  size_t coded_size = 0;
  pyra_error error{};
  pyra_status status;
  {
    py::gil_scoped_release unlocked;
    const void* samples = image.data();
    const int lines = layout.lines, pixels = layout.pixels;
    const int item = layout.bytes_per_sample;
    if (kind == PYRA_GREY)
      status = pyra_encode_grey(samples, lines, pixels, item, &options, &coded,
                                &coded_size, &error);
    else if (kind == PYRA_PLAIN)
      status = pyra_encode_plain(samples, lines, pixels, item, &options, &coded,
                                 &coded_size, &error);
    else if (kind == PYRA_COLOUR)
      status = pyra_encode_colour(static_cast<const uint8_t*>(samples), lines,
                                  pixels, &options, &coded, &coded_size, &error);
    else
      status = PYRA_ERROR_ARGUMENT;
  }
  if (status != PYRA_OK) Raise_Status(status, error);
  return Take_Coded(coded, coded_size);
}

const char* Kind_Name(pyra_kind kind) {
  switch (kind) {
    case PYRA_GREY: return "grey";
    case PYRA_COLOUR: return "colour";
    case PYRA_PLAIN: return "plain";
    default: return "unknown";
  }
}

// A stream refused as the kind asked for is named for what it is: the
// library's message for it is the one the programs print about a file.
void Raise_Other_Kind(const Byte_View& bytes, int kind) {
  const std::string asked = Kind_Name(static_cast<pyra_kind>(kind));
  pyra_header header{};
  if (pyra_read_header(bytes.data(), bytes.size(), PYRA_ANY, &header,
                       nullptr) != PYRA_OK)
    Raise_Failure("not a " + asked + " stream (nor one of another kind)");
  Raise_Failure(std::string("a ") + Kind_Name(header.kind) + " stream, not " +
                asked);
}

pyra_header Read_Header(const Byte_View& bytes, int kind) {
  pyra_header header{};
  pyra_error error{};
  const pyra_status status =
      pyra_read_header(bytes.data(), bytes.size(), static_cast<pyra_kind>(kind),
                       &header, &error);
  if (status == PYRA_ERROR_STREAM && kind != PYRA_ANY)
    Raise_Other_Kind(bytes, kind);
  if (status != PYRA_OK) Raise_Status(status, error);
  return header;
}

py::dict Header(const py::object& data, int kind) {
  const Byte_View bytes(data);
  const pyra_header header = Read_Header(bytes, kind);
  py::dict result;
  result["kind"] = Kind_Name(header.kind);
  result["width"] = header.pixels;
  result["height"] = header.lines;
  result["lines"] = header.lines;
  result["pixels"] = header.pixels;
  result["bytes_per_sample"] = header.bytes_per_sample;
  result["channels"] = header.channels;
  result["levels"] = header.levels;
  result["threshold_bits"] = header.threshold_bits;
  result["smoothing"] = header.smoothing;
  result["mean"] = header.mean;
  result["mean_shift"] = header.mean_shift;
  if (header.kind == PYRA_COLOUR) {
    result["colour_mean"] = py::make_tuple(
        header.colour_mean[0], header.colour_mean[1], header.colour_mean[2]);
    py::list matrix;
    for (const auto& row : header.colour_matrix)
      matrix.append(py::make_tuple(row[0], row[1], row[2]));
    result["colour_matrix"] = py::tuple(matrix);
  }
  result["header_bytes"] = header.header_bytes;
  return result;
}

int Reduced_Side(int side, int reduce) {
  return (side + (1 << reduce) - 1) >> reduce;
}

Sample_Shape Stream_Shape(const pyra_header& header, int reduce) {
  return {Reduced_Side(header.lines, reduce),
          Reduced_Side(header.pixels, reduce), header.channels,
          header.bytes_per_sample};
}

std::string Shape_Text(const std::vector<py::ssize_t>& axes) {
  std::string shape;
  for (size_t axis = 0; axis < axes.size(); ++axis)
    shape += (axis ? ", " : "") + std::to_string(axes[axis]);
  return "(" + shape + (axes.size() == 1 ? ",)" : ")");
}

// The caller's `out` must be exactly what the decode writes: never a view
// the library could overrun or that a caller would read half-filled.
void Check_Out(const py::array& out, const Sample_Shape& wanted,
               const uint8_t* data, size_t size) {
  const std::vector<py::ssize_t> axes = wanted.axes();
  bool same = out.dtype().equal(wanted.dtype()) &&
              out.ndim() == static_cast<py::ssize_t>(axes.size());
  for (py::ssize_t axis = 0; same && axis < out.ndim(); ++axis)
    same = out.shape(axis) == axes[static_cast<size_t>(axis)];
  if (!same)
    Raise_Failure("out must be a " + std::string(py::str(wanted.dtype())) +
                  " array of shape " + Shape_Text(axes) + ", not " +
                  std::string(py::str(out.dtype())) + " " + Shape_Text(out));
  if (!(out.flags() & py::array::c_style) || !out.writeable())
    Raise_Failure("out must be a writeable C-contiguous array");
  // Samples written over the coded bytes would be read back as code.
  const auto* first = static_cast<const uint8_t*>(out.data());
  const uint8_t* last = first + out.nbytes();
  if (first < data + size && data < last)
    Raise_Failure("out must not share memory with the coded data");
}

// The array a decode fills: the caller's `out`, checked, or a new one.
py::array Target_Array(const py::object& out, const Sample_Shape& shape,
                       const Byte_View& bytes) {
  if (out.is_none()) return py::array(shape.dtype(), shape.axes());
  py::array image = out.cast<py::array>();
  Check_Out(image, shape, bytes.data(), bytes.size());
  return image;
}

void Check_Out_Type(const py::object& out) {
  if (!out.is_none() && !py::isinstance<py::array>(out))
    throw py::type_error(
        "out must be a numpy array, not " +
        std::string(py::str(py::type::of(out).attr("__name__"))));
}

// The most pixels a decode may return: the caller's, none (0), or by
// default the library's limit for the coded bytes at hand.
struct Pixel_Limit {
  uint64_t most = 0;
  bool by_default = false;
  uint64_t coded_bytes = 0;
};

Pixel_Limit Limit_For(uint64_t max_pixels, bool by_default,
                      uint64_t coded_bytes) {
  if (!by_default) return {max_pixels, false, coded_bytes};
  return {pyra_default_max_pixels(coded_bytes), true, coded_bytes};
}

// The default limit as a refusal names it, and how to lift it.
std::string Default_Limit_Text(const Pixel_Limit& limit) {
  return "the default limit of " + std::to_string(limit.most) + " pixels for " +
         std::to_string(limit.coded_bytes) + " coded bytes (2^28, or " +
         std::to_string(PYRA_DEFAULT_PIXELS_PER_BYTE) +
         " per coded byte beyond); max_pixels=None lifts it";
}

// The pixels a decode returns against the limit, before anything the size
// of the image is allocated.
void Check_Limit(int lines, int pixels, const Pixel_Limit& limit) {
  const uint64_t count = static_cast<uint64_t>(lines) * pixels;
  if (limit.most == 0 || count <= limit.most) return;
  const std::string image = "image of " + Size_Text(lines, pixels) + ", " +
                            std::to_string(count) + " in all: above ";
  if (!limit.by_default)
    Raise_Failure(image + "max_pixels " + std::to_string(limit.most));
  Raise_Failure(image + Default_Limit_Text(limit));
}

// A decode the library refused: by the default limit, saying how to lift
// it.
void Raise_Decode_Status(pyra_status status, const pyra_error& error,
                         const Pixel_Limit& limit) {
  if (status == PYRA_ERROR_LIMIT && limit.by_default)
    Raise_Failure(std::string(error.message) + ", " +
                  Default_Limit_Text(limit));
  Raise_Status(status, error);
}

pyra_decode_options Decode_Options(double rate, int threads, int reduce) {
  Check_Rate(rate);
  Check_Count(threads, "threads", 0, PYRA_MAX_THREADS);
  Check_Count(reduce, "reduce", 0, kMaxReduce);
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.rate = rate;
  options.threads = threads;
  options.reduce = reduce;
  return options;
}

// A part of the full image in pixels, (x, y, width, height) from the top
// left; None is the whole image.
struct Region {
  int x = 0;
  int y = 0;
  int width = 0;  // 0: the whole image
  int height = 0;
};

Region Read_Region(const py::object& given) {
  Region region;
  if (given.is_none()) return region;
  const py::tuple sides = py::tuple(given);
  if (sides.size() != 4)
    Raise_Failure("region must be (x, y, width, height), not " +
                  std::string(py::repr(given)));
  const auto side = [&](size_t index, const char* name, long long low,
                        long long high) {
    const long long value = sides[index].cast<long long>();
    Check_Count(value, name, low, high);
    return static_cast<int>(value);
  };
  region.x = side(0, "region x", 0, PYRA_FILE_MAX_SIDE - 1);
  region.y = side(1, "region y", 0, PYRA_FILE_MAX_SIDE - 1);
  region.width = side(2, "region width", 1, PYRA_FILE_MAX_SIDE);
  region.height = side(3, "region height", 1, PYRA_FILE_MAX_SIDE);
  return region;
}

std::string Region_Text(const Region& region) {
  return "(" + std::to_string(region.x) + ", " + std::to_string(region.y) +
         ", " + std::to_string(region.width) + ", " +
         std::to_string(region.height) + ")";
}

// A stream refused as the kind asked for is named for what it is: the
// library's message for it is the one the programs print about a file.
void Check_File_Kind(const pyra_file_info& info, int kind) {
  if (kind != PYRA_ANY && kind != info.kind)
    Raise_Failure(std::string("a ") + Kind_Name(info.kind) +
                  " pyra file, not " + Kind_Name(static_cast<pyra_kind>(kind)));
}

pyra_file_info Read_File_Info(const uint8_t* data, size_t size) {
  pyra_file_info info{};
  pyra_error error{};
  const pyra_status status = pyra_file_info_read(data, size, &info, &error);
  if (status != PYRA_OK) Raise_Status(status, error);
  return info;
}

// The largest `reduce` a decode of the file takes, as the library sizes
// it.
int Most_File_Reduce(const pyra_file_info& info) {
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  int reduce = 0;
  while (reduce < kMaxReduce) {
    options.reduce = reduce + 1;
    if (pyra_file_decoded_size(&info, &options) == 0) break;
    ++reduce;
  }
  return reduce;
}

// Puts a region inside the image into the options; refuses one that is
// not.
void Set_Region(pyra_decode_options& options, const Region& region,
                const pyra_file_info& info) {
  if (region.width == 0) return;
  if (static_cast<long long>(region.x) + region.width > info.pixels ||
      static_cast<long long>(region.y) + region.height > info.lines)
    Raise_Failure("region (x, y, width, height) " + Region_Text(region) +
                  " reaches outside the image of " +
                  Size_Text(info.lines, info.pixels));
  options.region_x = region.x;
  options.region_y = region.y;
  options.region_width = region.width;
  options.region_height = region.height;
}

// The reduced image's samples a region from `start` of `length` covers:
// from start >> reduce to its end rounded up.
int Reduced_Span(int start, int length, int reduce) {
  return Reduced_Side(start + length, reduce) - (start >> reduce);
}

// What a decode of a file with these options returns: the region (or the
// image), 2^reduce times smaller, as the library sizes it.
Sample_Shape File_Shape(const pyra_file_info& info,
                        const pyra_decode_options& options) {
  const int reduce = options.reduce;
  const bool whole = options.region_width == 0;
  const Sample_Shape shape{
      whole ? Reduced_Side(info.lines, reduce)
            : Reduced_Span(options.region_y, options.region_height, reduce),
      whole ? Reduced_Side(info.pixels, reduce)
            : Reduced_Span(options.region_x, options.region_width, reduce),
      info.channels, info.bytes_per_sample};
  const size_t size = pyra_file_decoded_size(&info, &options);
  if (size == 0)
    Raise_Failure("reduce must be 0 to " +
                  std::to_string(Most_File_Reduce(info)) +
                  " for this pyra file, not " + std::to_string(reduce));
  if (size != shape.bytes())
    Raise_Failure("the library decodes " + std::to_string(size) +
                  " bytes, not the " + std::to_string(shape.bytes()) +
                  " of a " + std::string(py::str(shape.dtype())) +
                  " array of shape " + Shape_Text(shape.axes()));
  return shape;
}

// A decoded image with what the decode says of it.
py::tuple Decoded(const py::array& image, const pyra_image& result) {
  return py::make_tuple(image, result.complete != 0, result.bytes_used);
}

// A pyra file, or a prefix too short to hold all its signature: no
// stream begins with those bytes either.
bool Begins_File(const Byte_View& bytes) {
  const size_t size = bytes.size();
  if (size > 0 && size < PYRA_FILE_SIGNATURE_SIZE)
    return std::memcmp(bytes.data(), PYRA_FILE_SIGNATURE, size) == 0;
  return pyra_is_file(bytes.data(), size) != 0;
}

// Decodes a stream or a pyra file (known by its signature); returns
// (image, complete, bytes used).
// (image, complete, bytes used). `default_limit`: the pixel limit is the
// default for the bytes given, not `max_pixels`.
py::tuple Decode_Any(const py::object& data, double rate, int kind,
                     const py::object& out, bool partial, int threads,
                     int reduce, uint64_t max_pixels, bool default_limit,
                     const py::object& region) {
  pyra_decode_options options = Decode_Options(rate, threads, reduce);
  options.partial = partial ? 1 : 0;
  Check_Out_Type(out);
  const Region part = Read_Region(region);
  const Byte_View bytes(data);
  const Pixel_Limit limit = Limit_For(max_pixels, default_limit, bytes.size());
  options.max_pixels = limit.most;
  Sample_Shape shape{};
  if (Begins_File(bytes)) {
    const pyra_file_info info = Read_File_Info(bytes.data(), bytes.size());
    Check_File_Kind(info, kind);
    options.kind = info.kind;
    Set_Region(options, part, info);
    shape = File_Shape(info, options);
    Check_Limit(shape.lines, shape.pixels, limit);
  } else {
    if (part.width != 0)
      Raise_Failure(
          "a region decodes from pyra files only, not from a stream: "
          "decode the whole image and slice it");
    const pyra_header header = Read_Header(bytes, kind);
    if (reduce > header.levels)
      Raise_Failure("reduce must be 0 to " + std::to_string(header.levels) +
                    " (the stream's levels), not " + std::to_string(reduce));
    Check_Limit(header.lines, header.pixels, limit);
    options.kind = header.kind;
    shape = Stream_Shape(header, reduce);
    const size_t decoded_size = pyra_decoded_size(&header, reduce);
    if (decoded_size != shape.bytes())
      Raise_Failure("the stream's header gives " +
                    std::to_string(decoded_size) + " bytes of image, not the " +
                    std::to_string(shape.bytes()) + " of the array");
  }
  py::array image = Target_Array(out, shape, bytes);
  pyra_image result{};
  pyra_error error{};
  pyra_status status;
  {
    py::gil_scoped_release unlocked;
    status = pyra_decode_into(
        bytes.data(), bytes.size(), &options, image.mutable_data(),
        static_cast<size_t>(image.nbytes()), &result, &error);
  }
  if (status != PYRA_OK) Raise_Decode_Status(status, error, limit);
  return Decoded(image, result);
}

py::array Decode(const py::object& data, double rate, int kind,
                 const py::object& out, bool partial, int threads, int reduce,
                 uint64_t max_pixels) {
  return Decode_Any(data, rate, kind, out, partial, threads, reduce, max_pixels,
                    false, py::none())[0]
      .cast<py::array>();
}

// --- Pyra files on disk, read through a file descriptor -----------------

// An open file the library reads with pread, from any of its threads;
// counts the bytes it reads.
struct File_Source {
  int fd;
  std::atomic<uint64_t> bytes_read{0};
};

long long Read_At(void* user, uint64_t offset, uint8_t* buffer, size_t size) {
  auto* source = static_cast<File_Source*>(user);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(source->fd, buffer + done, size - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;  // the end of the file
    done += static_cast<size_t>(got);
  }
  source->bytes_read += done;
  return static_cast<long long>(done);
}

struct Reader_Free {
  void operator()(pyra_reader* reader) const { pyra_reader_free(reader); }
};
using Reader_Handle = std::unique_ptr<pyra_reader, Reader_Free>;

Reader_Handle Open_Reader(File_Source& source, uint64_t size) {
  pyra_reader* reader = nullptr;
  pyra_error error{};
  pyra_status status;
  {
    py::gil_scoped_release unlocked;
    status = pyra_reader_open(Read_At, &source, size, &reader, &error);
  }
  if (status != PYRA_OK) Raise_Status(status, error);
  return Reader_Handle(reader);
}

pyra_file_info Reader_Info(const Reader_Handle& reader) {
  pyra_file_info info{};
  pyra_error error{};
  const pyra_status status = pyra_reader_info(reader.get(), &info, &error);
  if (status != PYRA_OK) Raise_Status(status, error);
  return info;
}

// The library's samples as a numpy array that frees them with pyra_free.
py::array Take_Samples(pyra_image& result, const Sample_Shape& shape) {
  std::unique_ptr<void, void (*)(void*)> samples(result.samples, pyra_free);
  const bool same = result.lines == shape.lines &&
                    result.pixels == shape.pixels &&
                    result.channels == shape.channels &&
                    result.bytes_per_sample == shape.bytes_per_sample &&
                    result.size == shape.bytes();
  if (!same)
    Raise_Failure("the library decoded " +
                  Size_Text(result.lines, result.pixels) + ", not the " +
                  Size_Text(shape.lines, shape.pixels) + " asked for");
  py::capsule owner(samples.get(), [](void* pointer) { pyra_free(pointer); });
  samples.release();
  return py::array(shape.dtype(), shape.axes(), {}, result.samples, owner);
}

// Decodes a pyra file of `size` bytes open on `fd`, reading only the
// segments of the tiles the region needs; returns (image, complete, bytes
// used, bytes read from the file).
py::tuple Read_File(int fd, uint64_t size, double rate, int kind, int threads,
                    int reduce, uint64_t max_pixels, bool default_limit,
                    const py::object& region) {
  pyra_decode_options options = Decode_Options(rate, threads, reduce);
  const Pixel_Limit limit = Limit_For(max_pixels, default_limit, size);
  options.max_pixels = limit.most;
  const Region part = Read_Region(region);
  File_Source source{fd};
  const Reader_Handle reader = Open_Reader(source, size);
  const pyra_file_info info = Reader_Info(reader);
  Check_File_Kind(info, kind);
  options.kind = info.kind;
  Set_Region(options, part, info);
  const Sample_Shape shape = File_Shape(info, options);
  Check_Limit(shape.lines, shape.pixels, limit);
  pyra_image result{};
  pyra_error error{};
  pyra_status status;
  {
    py::gil_scoped_release unlocked;
    status = pyra_reader_decode(reader.get(), &options, &result, &error);
  }
  if (status != PYRA_OK) Raise_Decode_Status(status, error, limit);
  const py::array image = Take_Samples(result, shape);
  return py::make_tuple(image, result.complete != 0, result.bytes_used,
                        source.bytes_read.load());
}

// --- What a pyra file says of itself ------------------------------------

// Whether a block's type is one of those pyra_file_metadata names. Any
// other type the library lets through may be skipped by a reader that does
// not know it (its first character is lower case; the library refuses the
// others), and need not be text at all.
// A file's metadata blocks of the known types, as (type, bytes) pairs.
py::list Metadata_Blocks(const uint8_t* data, size_t size, int blocks) {
  py::list found;
  for (int index = 0; index < blocks; ++index) {
    char type[5] = {};
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    pyra_error error{};
    const pyra_status status =
        pyra_file_metadata(data, size, index, type, &bytes, &length, &error);
    if (status != PYRA_OK) Raise_Status(status, error);
    if (!pyra_metadata_type_known(type)) continue;
    found.append(py::make_tuple(
        std::string(type, 4),
        py::bytes(reinterpret_cast<const char*>(bytes), length)));
  }
  return found;
}

py::dict File_Info_Dict(const pyra_file_info& info, uint64_t bytes_given,
                        const py::list& metadata) {
  py::dict result;
  result["container"] = true;
  result["kind"] = Kind_Name(info.kind);
  result["width"] = info.pixels;
  result["height"] = info.lines;
  result["lines"] = info.lines;
  result["pixels"] = info.pixels;
  result["channels"] = info.channels;
  result["bytes_per_sample"] = info.bytes_per_sample;
  result["significant_bits"] = info.significant_bits;
  result["tile"] = info.tile;
  result["tiles_down"] = info.tiles_down;
  result["tiles_across"] = info.tiles_across;
  result["layers"] = info.layers;
  result["rate"] = info.rate;
  result["max_reduce"] = Most_File_Reduce(info);
  result["header_bytes"] = info.header_bytes;
  result["file_bytes"] = info.file_bytes;
  result["bytes_given"] = bytes_given;
  result["complete"] = bytes_given >= info.file_bytes;
  result["metadata"] = metadata;
  return result;
}

// The info of a pyra file in memory; None when `allow_cut_header` and the
// bytes end before the table does (a caller reading more then retries).
py::object File_Info(const py::object& data, bool allow_cut_header) {
  const Byte_View bytes(data);
  if (!pyra_is_file(bytes.data(), bytes.size()))
    Raise_Failure("not a pyra file: it does not begin with the signature");
  pyra_file_info info{};
  pyra_error error{};
  const pyra_status status =
      pyra_file_info_read(bytes.data(), bytes.size(), &info, &error);
  if (status == PYRA_ERROR_TRUNCATED && allow_cut_header) return py::none();
  if (status != PYRA_OK) Raise_Status(status, error);
  return File_Info_Dict(
      info, bytes.size(),
      Metadata_Blocks(bytes.data(), bytes.size(), info.metadata_blocks));
}

// The info of a pyra file of `size` bytes open on `fd`: its header and
// table alone are read.
py::dict File_Info_At(int fd, uint64_t size) {
  File_Source source{fd};
  const Reader_Handle reader = Open_Reader(source, size);
  const pyra_file_info info = Reader_Info(reader);
  std::vector<uint8_t> head(
      static_cast<size_t>(std::min<uint64_t>(info.header_bytes, size)));
  if (Read_At(&source, 0, head.data(), head.size()) !=
      static_cast<long long>(head.size()))
    Raise_Failure("the file changed while its header was read");
  return File_Info_Dict(
      info, size,
      Metadata_Blocks(head.data(), head.size(), info.metadata_blocks));
}

// --- Pyra files written ---------------------------------------------------

// Metadata blocks as (type, bytes) pairs, copied while the interpreter lock
// is held.
using Blocks = std::vector<std::pair<std::string, std::string>>;

Blocks Read_Blocks(const py::object& metadata) {
  Blocks blocks;
  for (const py::handle item : metadata) {
    const py::tuple pair = py::reinterpret_borrow<py::object>(item);
    if (pair.size() != 2)
      Raise_Failure("metadata blocks are (type, bytes) pairs");
    const std::string type = pair[0].cast<std::string>();
    if (type.size() != 4)
      Raise_Failure("a metadata type has 4 characters, not " +
                    std::string(py::repr(pair[0])));
    const Byte_View bytes(py::reinterpret_borrow<py::object>(pair[1]));
    blocks.emplace_back(
        type,
        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return blocks;
}

pyra_encode_options File_Encode_Options(int kind, double rate, int smoothing,
                                        int tile, int threads) {
  pyra_encode_options options = Encode_Options(rate, smoothing, threads);
  Check_Count(tile, "tile", 0, PYRA_MAX_SIDE);
  if (tile % PYRA_TILE_STEP != 0)
    Raise_Failure("tile must be a multiple of " +
                  std::to_string(PYRA_TILE_STEP) + " up to " +
                  std::to_string(PYRA_MAX_SIDE) + ", not " +
                  std::to_string(tile));
  options.tile = tile;
  options.kind = static_cast<pyra_kind>(kind);
  return options;
}

struct Writer_Free {
  void operator()(pyra_writer* writer) const { pyra_writer_free(writer); }
};
using Writer_Handle = std::unique_ptr<pyra_writer, Writer_Free>;

// Codes an image through a writer: its metadata first, then every line;
// the writer then holds the whole file. Runs without the interpreter lock.
pyra_status Code_File(const void* samples, const Sample_Shape& layout,
                      const pyra_encode_options& options, const Blocks& blocks,
                      Writer_Handle& writer, pyra_error* error) {
  pyra_writer* created = nullptr;
  pyra_status status = pyra_writer_create(
      layout.lines, layout.pixels, layout.channels, layout.bytes_per_sample,
      &options, nullptr, &created, error);
  if (status != PYRA_OK) return status;
  writer.reset(created);
  for (const auto& block : blocks) {
    status = pyra_writer_add_metadata(
        writer.get(), block.first.c_str(),
        reinterpret_cast<const uint8_t*>(block.second.data()),
        block.second.size(), error);
    if (status != PYRA_OK) return status;
  }
  return pyra_writer_push(writer.get(), samples, layout.lines, error);
}

struct Memory_Sink {
  std::string bytes;
  bool out_of_memory = false;
};

int Append_To_Memory(void* user, const uint8_t* data, size_t size) {
  auto* sink = static_cast<Memory_Sink*>(user);
  try {
    sink->bytes.append(reinterpret_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    sink->out_of_memory = true;
    return 1;
  }
  return 0;
}

// Codes an image as a pyra file in memory.
py::bytes Encode_File(int kind, const py::array& image, double rate,
                      int smoothing, int tile, int threads,
                      const py::object& metadata) {
  const pyra_encode_options options =
      File_Encode_Options(kind, rate, smoothing, tile, threads);
  const Sample_Shape layout = Check_Image(kind, image, PYRA_FILE_MAX_SIDE);
  const Blocks blocks = Read_Blocks(metadata);
  Memory_Sink sink;
  pyra_error error{};
  pyra_status status;
  {
    py::gil_scoped_release unlocked;
    Writer_Handle writer;
    status = Code_File(image.data(), layout, options, blocks, writer, &error);
    if (status == PYRA_OK)
      status =
          pyra_writer_finish(writer.get(), Append_To_Memory, &sink, &error);
  }
  if (sink.out_of_memory) throw std::bad_alloc();
  if (status != PYRA_OK) Raise_Status(status, error);
  return py::bytes(sink.bytes);
}

struct Stream_Sink {
  FILE* stream;
  uint64_t written = 0;
  int error_number = 0;
};

int Append_To_Stream(void* user, const uint8_t* data, size_t size) {
  auto* sink = static_cast<Stream_Sink*>(user);
  errno = 0;
  if (std::fwrite(data, 1, size, sink->stream) != size) {
    sink->error_number = errno != 0 ? errno : EIO;
    return 1;
  }
  sink->written += size;
  return 0;
}

// What writing a coded file to its name came to: the library's status and
// the system's error (errno), 0 when none.
struct Written {
  pyra_status status = PYRA_OK;
  int error_number = 0;
  uint64_t bytes = 0;
};

int Errno_Or_Io() { return errno != 0 ? errno : EIO; }

// Writes the file a writer holds to `name` as the pyra command writes its
// outputs: a regular file (through a symbolic link, the file it leads to)
// is replaced at once, once complete and on disk, with the permissions of
// the file it replaces; a device or a pipe is written in place. Runs
// without the interpreter lock.
Written Write_To_Name(pyra_writer* writer, const std::string& name,
                      pyra_error* error) {
  Written result;
  pyra_apps::Output_File output;
  errno = 0;
  FILE* stream = output.open(name.c_str());
  if (stream == nullptr) {
    result.error_number = Errno_Or_Io();
    return result;
  }
  Stream_Sink sink{stream};
  result.status = pyra_writer_finish(writer, Append_To_Stream, &sink, error);
  result.error_number = sink.error_number;
  if (result.status != PYRA_OK || result.error_number != 0) return result;
  errno = 0;
  if (!output.commit()) result.error_number = Errno_Or_Io();
  result.bytes = sink.written;
  return result;
}

// The bytes of a file name (str, bytes or path-like) as the system takes
// them.
std::string File_System_Name(const py::object& path) {
  PyObject* converted = nullptr;
  if (!PyUnicode_FSConverter(path.ptr(), &converted))
    throw py::error_already_set();
  const py::bytes bytes = py::reinterpret_steal<py::bytes>(converted);
  return std::string(bytes);
}

// Codes an image as a pyra file written to `path` (str, bytes or
// path-like);
// returns the bytes written. An image the library refuses raises
// PyraError with nothing written; a failed write OSError naming `path`.
uint64_t Write_File(const py::object& path, int kind, const py::array& image,
                    double rate, int smoothing, int tile, int threads,
                    const py::object& metadata) {
  const pyra_encode_options options =
      File_Encode_Options(kind, rate, smoothing, tile, threads);
  const Sample_Shape layout = Check_Image(kind, image, PYRA_FILE_MAX_SIDE);
  const Blocks blocks = Read_Blocks(metadata);
  const std::string name = File_System_Name(path);
  pyra_error error{};
  Written written;
  {
    py::gil_scoped_release unlocked;
    Writer_Handle writer;
    // Coded before the output is opened: a refused image makes no file,
    // and a pipe is not opened for nothing.
    written.status =
        Code_File(image.data(), layout, options, blocks, writer, &error);
    if (written.status == PYRA_OK)
      written = Write_To_Name(writer.get(), name, &error);
  }
  if (written.error_number != 0) {
    // Named as Python's own file functions name it: str or bytes.
    const py::object shown =
        py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
    if (!shown) throw py::error_already_set();
    errno = written.error_number;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, shown.ptr());
    throw py::error_already_set();
  }
  if (written.status != PYRA_OK) Raise_Status(written.status, error);
  return written.bytes;
}

bool Native(const py::array& array) {
  return array.dtype().attr("isnative").cast<bool>();
}

// The original a quality is measured against must be laid out exactly as
// the stream's header says: the library reads it by the header alone.
void Check_Original(const py::array& original, const pyra_header& header) {
  const bool same =
      original.ndim() == (header.channels == 3 ? 3 : 2) &&
      original.shape(0) == header.lines && original.shape(1) == header.pixels &&
      (original.ndim() == 2 || original.shape(2) == 3) &&
      original.dtype().kind() == 'u' &&
      original.itemsize() == header.bytes_per_sample && Native(original);
  if (!same)
    Raise_Failure("the original must be the stream's image: " +
                  Size_Text(header.lines, header.pixels) + ", " +
                  std::to_string(header.channels) + " channel(s) of " +
                  std::to_string(header.bytes_per_sample) + " byte(s), not a " +
                  std::string(py::str(original.dtype())) + " array of shape " +
                  Shape_Text(original));
  if (!(original.flags() & py::array::c_style))
    Raise_Failure("the original array must be C-contiguous");
}

void Check_Target(double target_db) {
  if (!(target_db > 0 && target_db <= 1000))
    Raise_Failure("psnr must be a number of dB above 0, up to 1000, not " +
                  std::string(py::str(py::float_(target_db))));
}

// The shortest prefix of a whole stream that reaches a PSNR against its
// original: (its length, the PSNR it reaches). Out of reach, the whole
// stream and what it reaches, below the target.
py::tuple Prefix_For_Psnr(const py::object& data, const py::array& original,
                          double target_db, int threads) {
  Check_Target(target_db);
  Check_Count(threads, "threads", 0, PYRA_MAX_THREADS);
  const Byte_View bytes(data);
  const pyra_header header = Read_Header(bytes, PYRA_ANY);
  Check_Original(original, header);
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.kind = header.kind;
  options.threads = threads;
  size_t prefix = 0;
  double reached = 0;
  pyra_error error{};
  pyra_status status;
  {
    py::gil_scoped_release unlocked;
    status =
        pyra_prefix_for_psnr(bytes.data(), bytes.size(), original.data(),
                             target_db, &options, &prefix, &reached, &error);
  }
  if (status != PYRA_OK) Raise_Status(status, error);
  return py::make_tuple(prefix, reached);
}

// The library's PSNR of two images of one shape and dtype.
double Psnr(const py::array& original, const py::array& decoded) {
  const bool colour = original.ndim() == 3;
  bool same = original.dtype().equal(decoded.dtype()) &&
              original.ndim() == decoded.ndim();
  for (py::ssize_t axis = 0; same && axis < original.ndim(); ++axis)
    same = original.shape(axis) == decoded.shape(axis);
  if (!same)
    Raise_Failure(
        "the images differ: " + std::string(py::str(original.dtype())) + " " +
        Shape_Text(original) + " against " +
        std::string(py::str(decoded.dtype())) + " " + Shape_Text(decoded));
  if ((original.ndim() != 2 && !colour) || (colour && original.shape(2) != 3))
    Raise_Failure("images are 2-D arrays or (height, width, 3), not of shape " +
                  Shape_Text(original));
  const py::ssize_t item = original.itemsize();
  if (original.dtype().kind() != 'u' || item > 2)
    throw py::type_error("images are uint8 or uint16 arrays, not " +
                         std::string(py::str(original.dtype())));
  if (!(original.flags() & decoded.flags() & py::array::c_style) ||
      !Native(original))
    Raise_Failure(
        "the image arrays must be C-contiguous, in native byte "
        "order");
  Check_Sides(original.shape(0), original.shape(1));
  double psnr = 0;
  pyra_error error{};
  pyra_status status;
  {
    py::gil_scoped_release unlocked;
    status = pyra_psnr(original.data(), decoded.data(),
                       static_cast<int>(original.shape(0)),
                       static_cast<int>(original.shape(1)), colour ? 3 : 1,
                       static_cast<int>(item), &psnr, &error);
  }
  if (status != PYRA_OK) Raise_Status(status, error);
  return psnr;
}

}  // namespace

PYBIND11_MODULE(_pyra, module) {
  module.doc() = "Binding of the pyra C library; use the package pyra.";
  // Created once and kept for the life of the interpreter.
  static PyObject* const pyra_error_type =
      PyErr_NewException("pyra.PyraError", PyExc_ValueError, nullptr);
  module.attr("PyraError") = py::handle(pyra_error_type);
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const Failure& failure) {
      // A message may quote bytes of a file that are not UTF-8.
      const std::string& text = failure.message;
      PyObject* message = PyUnicode_DecodeUTF8(
          text.data(), static_cast<Py_ssize_t>(text.size()),
          "backslashreplace");
      if (message == nullptr) return;  // the decode's own error stands
      PyErr_SetObject(pyra_error_type, message);
      Py_DECREF(message);
    }
  });
  module.attr("GREY") = static_cast<int>(PYRA_GREY);
  module.attr("COLOUR") = static_cast<int>(PYRA_COLOUR);
  module.attr("PLAIN") = static_cast<int>(PYRA_PLAIN);
  module.attr("ANY") = static_cast<int>(PYRA_ANY);
  module.attr("MAX_SIDE") = PYRA_MAX_SIDE;
  module.attr("MIN_SIDE_GREY") = PYRA_MIN_SIDE_GREY;
  module.attr("MIN_SIDE_COLOUR") = PYRA_MIN_SIDE_COLOUR;
  module.attr("MIN_SIDE_PLAIN") = PYRA_MIN_SIDE_PLAIN;
  module.attr("MAX_THREADS") = PYRA_MAX_THREADS;
  module.attr("MAX_REDUCE") = kMaxReduce;
  module.attr("FILE_MAX_SIDE") = PYRA_FILE_MAX_SIDE;
  module.attr("FILE_SIGNATURE") =
      py::bytes(PYRA_FILE_SIGNATURE, PYRA_FILE_SIGNATURE_SIZE);
  module.attr("TILE_STEP") = PYRA_TILE_STEP;
  module.attr("DEFAULT_TILE") = PYRA_DEFAULT_TILE;
  module.def("version", [] { return std::string(pyra_version()); });
  module.def("encode", &Encode, py::arg("kind"), py::arg("image"),
             py::arg("rate"), py::arg("smoothing"), py::arg("threads"));
  module.def("default_max_pixels", &pyra_default_max_pixels,
             py::arg("coded_bytes"));
  module.def("decode", &Decode, py::arg("data"), py::arg("rate"),
             py::arg("kind"), py::arg("out"), py::arg("partial"),
             py::arg("threads"), py::arg("reduce"), py::arg("max_pixels"));
  module.def("decode_any", &Decode_Any, py::arg("data"), py::arg("rate"),
             py::arg("kind"), py::arg("out"), py::arg("partial"),
             py::arg("threads"), py::arg("reduce"), py::arg("max_pixels"),
             py::arg("default_limit"), py::arg("region"));
  module.def("header", &Header, py::arg("data"), py::arg("kind"));
  module.def("is_file", [](const py::object& data) {
    const Byte_View bytes(data);
    return pyra_is_file(bytes.data(), bytes.size()) != 0;
  });
  module.def("file_info", &File_Info, py::arg("data"),
             py::arg("allow_cut_header"));
  module.def("file_info_at", &File_Info_At, py::arg("fd"), py::arg("size"));
  module.def("encode_file", &Encode_File, py::arg("kind"), py::arg("image"),
             py::arg("rate"), py::arg("smoothing"), py::arg("tile"),
             py::arg("threads"), py::arg("metadata"));
  module.def("write_file", &Write_File, py::arg("path"), py::arg("kind"),
             py::arg("image"), py::arg("rate"), py::arg("smoothing"),
             py::arg("tile"), py::arg("threads"), py::arg("metadata"));
  module.def("read_file", &Read_File, py::arg("fd"), py::arg("size"),
             py::arg("rate"), py::arg("kind"), py::arg("threads"),
             py::arg("reduce"), py::arg("max_pixels"), py::arg("default_limit"),
             py::arg("region"));
  module.def("prefix_for_psnr", &Prefix_For_Psnr, py::arg("data"),
             py::arg("original"), py::arg("target_db"), py::arg("threads"));
  module.def("psnr", &Psnr, py::arg("original"), py::arg("decoded"));
}
