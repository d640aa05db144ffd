// The Python module pyra._pyra: a thin layer over the C API. Arrays arrive
// already checked and made contiguous by pyra/__init__.py; this layer checks
// again whatever would make it read or write the wrong memory, and releases
// the interpreter lock around every call into the library.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <cmath>
#include <new>
#include <string>
#include <vector>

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
void Check_Sides(py::ssize_t height, py::ssize_t width) {
  if (height < 1 || width < 1 || height > PYRA_MAX_SIDE ||
      width > PYRA_MAX_SIDE)
    Raise_Failure("image of " + Size_Text(height, width) +
                  ": sides must be 1 to " + std::to_string(PYRA_MAX_SIDE));
}

// Most levels a decode may skip (the options' `reduce`).
constexpr int kMaxReduce = 8;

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

py::bytes Encode(int kind, const py::array& image, double rate, int smoothing,
                 int threads) {
  Check_Rate(rate);
  Check_Count(smoothing, "smoothing", 0, 7);
  Check_Count(threads, "threads", 0, PYRA_MAX_THREADS);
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
  Check_Sides(image.shape(0), image.shape(1));
  const int lines = static_cast<int>(image.shape(0));
  const int pixels = static_cast<int>(image.shape(1));

  pyra_encode_options options;
  pyra_encode_options_init(&options);
  options.rate = rate;
  options.smoothing = smoothing;
  options.threads = threads;
  uint8_t* coded = nullptr;
  size_t coded_size = 0;
  pyra_error error{};
  pyra_status status;
  {
    py::gil_scoped_release unlocked;
    const void* samples = image.data();
    if (kind == PYRA_GREY)
      status = pyra_encode_grey(samples, lines, pixels, static_cast<int>(item),
                                &options, &coded, &coded_size, &error);
    else if (kind == PYRA_PLAIN)
      status = pyra_encode_plain(samples, lines, pixels, static_cast<int>(item),
                                 &options, &coded, &coded_size, &error);
    else if (colour)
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
  if (status == PYRA_ERROR_TRUNCATED)
    Raise_Failure(std::string(error.message) + " (" +
                  std::to_string(bytes.size()) + " bytes given)");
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

py::array Empty_Image(const pyra_header& header, int reduce) {
  std::vector<py::ssize_t> shape{Reduced_Side(header.lines, reduce),
                                 Reduced_Side(header.pixels, reduce)};
  if (header.channels == 3) shape.push_back(3);
  if (header.bytes_per_sample == 2) return py::array_t<uint16_t>(shape);
  return py::array_t<uint8_t>(shape);
}

// The caller's `out` must be exactly what the decode writes: never a view
// the library could overrun or that a caller would read half-filled.
void Check_Out(const py::array& out, const py::array& wanted,
               const Byte_View& data) {
  bool same = out.dtype().equal(wanted.dtype()) && out.ndim() == wanted.ndim();
  for (py::ssize_t axis = 0; same && axis < out.ndim(); ++axis)
    same = out.shape(axis) == wanted.shape(axis);
  if (!same)
    Raise_Failure("out must be a " + std::string(py::str(wanted.dtype())) +
                  " array of shape " + Shape_Text(wanted) + ", not " +
                  std::string(py::str(out.dtype())) + " " + Shape_Text(out));
  if (!(out.flags() & py::array::c_style) || !out.writeable())
    Raise_Failure("out must be a writeable C-contiguous array");
  // Samples written over the coded bytes would be read back as code.
  const auto* first = static_cast<const uint8_t*>(out.data());
  const uint8_t* last = first + out.nbytes();
  if (first < data.data() + data.size() && data.data() < last)
    Raise_Failure("out must not share memory with the coded data");
}

// The header's pixels against the caller's limit, before anything the size
// of the image is allocated.
void Check_Limit(const pyra_header& header, uint64_t max_pixels) {
  const uint64_t pixels = static_cast<uint64_t>(header.lines) * header.pixels;
  if (max_pixels != 0 && pixels > max_pixels)
    Raise_Failure("image of " + Size_Text(header.lines, header.pixels) + ", " +
                  std::to_string(pixels) + " in all: above max_pixels " +
                  std::to_string(max_pixels));
}

py::array Decode(const py::object& data, double rate, int kind,
                 const py::object& out, bool partial, int threads, int reduce,
                 uint64_t max_pixels) {
  Check_Rate(rate);
  Check_Count(threads, "threads", 0, PYRA_MAX_THREADS);
  Check_Count(reduce, "reduce", 0, kMaxReduce);
  if (!out.is_none() && !py::isinstance<py::array>(out))
    throw py::type_error(
        "out must be a numpy array, not " +
        std::string(py::str(py::type::of(out).attr("__name__"))));
  const Byte_View bytes(data);
  const pyra_header header = Read_Header(bytes, kind);
  if (reduce > header.levels)
    Raise_Failure("reduce must be 0 to " + std::to_string(header.levels) +
                  " (the stream's levels), not " + std::to_string(reduce));
  Check_Limit(header, max_pixels);
  py::array image;
  if (out.is_none()) {
    image = Empty_Image(header, reduce);
  } else {
    image = out.cast<py::array>();
    Check_Out(image, Empty_Image(header, reduce), bytes);
  }
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.kind = header.kind;
  options.rate = rate;
  options.threads = threads;
  options.partial = partial ? 1 : 0;
  options.reduce = reduce;
  options.max_pixels = max_pixels;
  const size_t decoded_size = pyra_decoded_size(&header, reduce);
  if (decoded_size != static_cast<size_t>(image.nbytes()))
    Raise_Failure("the stream's header gives " + std::to_string(decoded_size) +
                  " bytes of image, not the " + std::to_string(image.nbytes()) +
                  " of the array");
  pyra_error error{};
  pyra_status status;
  {
    py::gil_scoped_release unlocked;
    status = pyra_decode_into(bytes.data(), bytes.size(), &options,
                              image.mutable_data(),
                              static_cast<size_t>(image.nbytes()), nullptr,
                              &error);
  }
  if (status != PYRA_OK) Raise_Status(status, error);
  return image;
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
      PyErr_SetString(pyra_error_type, failure.message.c_str());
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
  module.def("version", [] { return std::string(pyra_version()); });
  module.def("encode", &Encode, py::arg("kind"), py::arg("image"),
             py::arg("rate"), py::arg("smoothing"), py::arg("threads"));
  module.def("decode", &Decode, py::arg("data"), py::arg("rate"),
             py::arg("kind"), py::arg("out"), py::arg("partial"),
             py::arg("threads"), py::arg("reduce"), py::arg("max_pixels"));
  module.def("header", &Header, py::arg("data"), py::arg("kind"));
  module.def("prefix_for_psnr", &Prefix_For_Psnr, py::arg("data"),
             py::arg("original"), py::arg("target_db"), py::arg("threads"));
  module.def("psnr", &Psnr, py::arg("original"), py::arg("decoded"));
}
