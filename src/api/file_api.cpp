// The C API of the pyra file: encoding in memory or band by band, reading
// in memory or through a callback, whole, cut short, at a rate, reduced or
// a region alone.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "api/call_rules.h"
#include "api/file_calls.h"
#include "base/byte_stream.h"
#include "container/file_reader.h"
#include "container/file_writer.h"
#include "stream/kind_common.h"

using namespace pyra::api;
using pyra::Failure;
using pyra::Fault;
namespace container = pyra::container;

namespace {

// A caller's store for a writer's coded tiles.
class Callback_Store final : public container::Tile_Store {
 public:
  // Copies the caller's struct, which may go away after the call; what its user pointer refers to
  // must last as long as the writer.
  explicit Callback_Store(const pyra_store& store) : store_(store) {}
  // Returns the offset at which the bytes begin, counted here and not asked of the caller. Appends
  // of 100 and then 40 bytes return 0 and 100 and leave size_ at 140. An empty append returns the
  // current end without calling back, and a refused one leaves size_ as it was.
  uint64_t append(const uint8_t* bytes, size_t size) override {
    if (size > 0 && store_.append(store_.user, bytes, size) != 0)
      throw Failure(Fault::io, "the store refused a coded tile");
    const uint64_t offset = size_;
    size_ += size;
    return offset;
  }
  // Offsets are those that append returned, so the caller's store must keep the bytes in the order
  // they came, without gaps.
  void read(uint64_t offset, uint8_t* buffer, size_t size) override {
    if (size > 0 && store_.read_at(store_.user, offset, buffer, size) != 0)
      throw Failure(Fault::io, "the store could not give back a coded tile");
  }

 private:
  pyra_store store_;
  uint64_t size_ = 0;
};

// A caller's file, read at any offset.
class Callback_Source final : public container::Random_Source {
 public:
  Callback_Source(pyra_read_at_fn read_at, void* user, uint64_t size)
      : read_at_(read_at), user_(user), size_(size) {}
  // A count below the request is passed on as a short read. A negative count is the callback's
  // failure, and one above `size` is refused too, since no more than `size` bytes fit in the
  // buffer.
  size_t read(uint64_t offset, uint8_t* buffer, size_t size) override {
    const long long got = read_at_(user_, offset, buffer, size);
    if (got < 0 || static_cast<unsigned long long>(got) > size)
      throw Failure(Fault::io, "the pyra file could not be read");
    return static_cast<size_t>(got);
  }
  // The size given on opening, taken at the caller's word and not measured.
  uint64_t available() const override { return size_; }

 private:
  pyra_read_at_fn read_at_;
  void* user_;
  uint64_t size_;
};

}  // namespace

// Members are destroyed in reverse order, so the File_Writer goes before the store it points to.
// Keep the store declared first; it is null when the caller gave none.
struct pyra_writer {
  std::unique_ptr<Callback_Store> store;
  std::unique_ptr<container::File_Writer> writer;
  bool broken = false;  // a call failed midway: the writer takes no more
};

// The File_Reader is built on `source` in this same object, so the source must be declared first,
// to be destroyed last, and the object must not move once the reader exists.
struct pyra_reader {
  Callback_Source source;
  std::unique_ptr<container::File_Reader> reader;
};

namespace {

// The tiles' kind: PYRA_ANY is greyscale for one channel, colour for three.
pyra_kind Tile_Kind(const pyra_encode_options& options, int channels,
                    int bytes_per_sample) {
  if (channels != 1 && channels != 3)
    Refuse_Value("channels must be 1 or 3", channels);
  Check_Sample_Size(bytes_per_sample);
  // Kinds outside the range stop here, so the tests below deal only with the four known values.
  if (options.kind < PYRA_ANY || options.kind > PYRA_PLAIN)
    Refuse_Value("unknown kind of stream: kinds are 0 to 3", options.kind);
  pyra_kind kind = options.kind;
  if (kind == PYRA_ANY) kind = channels == 3 ? PYRA_COLOUR : PYRA_GREY;
  // Compares two truths: colour must come with three channels and the other kinds with one. Three
  // channels asked as PYRA_GREY give false against true and are refused; PYRA_ANY has been settled
  // above and passes.
  if ((kind == PYRA_COLOUR) != (channels == 3))
    Refuse("the colour kind takes three channels, the others one");
  if (kind == PYRA_COLOUR && bytes_per_sample != 1)
    Refuse("the colour kind takes 1 byte per sample");
  // Written as a negation so that a NaN rate is refused as well, which a test for `rate <= 0`
  // would let through. Greyscale has no such test, so a rate of 0 goes on to its writer.
  if (kind == PYRA_COLOUR && !(options.rate > 0))
    Refuse("the colour codec needs a rate above 0");
  if (kind == PYRA_PLAIN && !(options.rate > 0))
    Refuse("rate must be above 0 bits/pixel: there is no lossless mode");
  return kind;
}

// Takes the kind that Tile_Kind settled on, because options.kind may still be PYRA_ANY.
container::Writer_Options Writer_Options_Of(const pyra_encode_options& options,
                                            pyra_kind kind) {
  container::Writer_Options writer;
  writer.kind = kind;
  writer.tile = options.tile;
  writer.rate = pyra::stream::Float_Rate(options.rate);
  writer.smoothing = options.smoothing;
  // Zero or negative thread counts become one thread.
  writer.threads = std::max(1, options.threads);
  return writer;
}

container::Read_Request Request_Of(const pyra_decode_options& options) {
  container::Read_Request request;
  // The order is line first: top line, left pixel, height, width.
  request.region = {options.region_y, options.region_x, options.region_height,
                    options.region_width};
  request.reduce = options.reduce;
  request.rate = options.rate;
  request.threads = std::max(1, options.threads);
  request.max_pixels = options.max_pixels;
  request.partial = options.partial != 0;
  request.smooth_edges = options.smooth_edges != 0;
  return request;
}

void Check_File_Kind(const container::File_Reader& reader,
                     const pyra_decode_options& options) {
  // The qualified name is needed: inside this namespace the plain name finds only this
  // two-argument wrapper, which hides the function it has to call.
  pyra::api::Check_File_Kind(options.kind, reader.head().kind);
}

// Decodes through `reader` into memory that `samples_for` gives.
void Decode_Whole(container::File_Reader& reader,
                  const pyra_decode_options& options, pyra_image* image,
                  const std::function<void*(size_t)>& samples_for) {
  // The kind and the limit are both checked before samples_for runs, so a refused request
  // allocates nothing.
  Check_File_Kind(reader, options);
  const container::Read_Request request = Request_Of(options);
  const container::Rect out = reader.output(request);
  reader.check_limit(request);
  // The row length comes first and then the whole, each product through Checked_Bytes. For 300
  // lines of 200 pixels at 3 bytes a pixel, a row is 600 bytes and the image 180000.
  const size_t row =
      container::Checked_Bytes(out.pixels, reader.sample_bytes());
  const size_t bytes = container::Checked_Bytes(out.lines, row);
  uint8_t* samples = static_cast<uint8_t*>(samples_for(bytes));
  const container::Read_Report report =
      reader.decode(request, [&](int first, int lines, const uint8_t* band) {
        std::memcpy(samples + first * row, band, lines * row);
      });
  // The description is written only after the decoding has succeeded, so a failure leaves the
  // caller's image untouched. With a null image the samples alone are delivered.
  if (image == nullptr) return;
  image->lines = out.lines;
  image->pixels = out.pixels;
  image->channels = reader.head().channels;
  image->bytes_per_sample = reader.head().bytes_per_sample;
  image->samples = samples;
  image->size = bytes;
  image->bytes_used = report.bytes_read;
  image->complete = report.complete ? 1 : 0;
}

void Fill_Info(const container::File_Reader& reader, pyra_file_info* info) {
  const container::File_Head& head = reader.head();
  // Filled apart and copied out in one go at the end, so a failure on the way never leaves the
  // caller's struct half written.
  pyra_file_info out{};
  out.kind = static_cast<pyra_kind>(head.kind);
  out.lines = head.grid.size.x;
  out.pixels = head.grid.size.y;
  out.channels = head.channels;
  out.bytes_per_sample = head.bytes_per_sample;
  out.significant_bits = head.significant_bits;
  out.tile = head.grid.tile;
  out.tiles_down = head.grid.down();
  out.tiles_across = head.grid.across();
  out.layers = head.layers;
  out.metadata_blocks = static_cast<int>(head.metadata.size());
  out.rate = head.rate;
  out.header_bytes = head.head_bytes();
  out.file_bytes = reader.file_bytes();
  *info = out;
}

// Runs a writer's step; a failed step leaves the writer refusing the rest.
template <class Body>
pyra_status Writer_Step(pyra_writer* writer, pyra_error* error, Body body) {
  // Wraps each step that changes a writer. The flag is raised before the body and lowered only
  // after it returns, so an exception skips the lowering and the writer stays refused. That
  // includes arguments refused inside the body: a null samples pointer in a push ends the writer's
  // use, and only pyra_writer_free is left.
  return Guard(error, [&] {
    Check_Pointer(writer, "writer is null");
    if (writer->broken) Refuse("the writer failed before: free it");
    writer->broken = true;
    body();
    writer->broken = false;
  });
}

// Turns the C callback's 0 for success into the sink's true. The context is the pair on the stack
// of pyra_writer_finish, so it is valid only during that call.
bool Write_Through(void* context, const uint8_t* bytes, size_t count) {
  const auto* call = static_cast<std::pair<pyra_write_fn, void*>*>(context);
  return call->first(call->second, bytes, count) == 0;
}

}  // namespace

namespace pyra::api {

// Both kinds index the table of names, so they must lie in 0 to 3 and the table must follow the
// order of pyra_kind. A new kind needs a new entry here.
void Check_File_Kind(pyra_kind asked, int tiles) {
  if (asked == PYRA_ANY || asked == tiles) return;
  static const char* const names[] = {"any", "grey", "colour", "plain-bit"};
  char message[96];
  snprintf(message, sizeof message, "the pyra file's tiles are %s, not %s",
           names[tiles], names[asked]);
  throw Failure(Fault::stream, message);
}

void Decode_File(const uint8_t* data, size_t size,
                 const pyra_decode_options& options, pyra_image* image,
                 const std::function<void*(size_t)>& samples_for) {
  // The source must outlive the reader built on it, hence this order of declaration.
  container::Memory_Source_At source(data, size);
  container::File_Reader reader(source);
  Decode_Whole(reader, options, image, samples_for);
}

pyra_header File_Header(const uint8_t* data, size_t size) {
  container::Memory_Source_At source(data, size);
  const container::File_Head head = container::Read_Head(source);
  // Fields that only a single stream has, such as threshold_bits and levels, stay zero.
  pyra_header header{};
  header.kind = static_cast<pyra_kind>(head.kind);
  header.lines = head.grid.size.x;
  header.pixels = head.grid.size.y;
  header.channels = head.channels;
  header.bytes_per_sample = head.bytes_per_sample;
  header.header_bytes = head.head_bytes();
  return header;
}

}  // namespace pyra::api

extern "C" {

int pyra_is_file(const uint8_t* data, size_t size) {
  // The null test comes first and cuts the expression short, so a null pointer is simply no file.
  return data != nullptr && container::Has_Signature(data, size) ? 1 : 0;
}

pyra_status pyra_file_info_read(const uint8_t* data, size_t size,
                                pyra_file_info* info, pyra_error* error) {
  return Guard(error, [&] {
    Check_Stream(data, size);
    Check_Pointer(info, "info is null");
    container::Memory_Source_At source(data, size);
    container::File_Reader reader(source);
    Fill_Info(reader, info);
  });
}

int pyra_metadata_type_known(const char* type) {
  // The type must be a terminated string of exactly four characters; the terminator is not copied
  // into the array.
  if (type == nullptr || std::strlen(type) != 4) return 0;
  std::array<char, 4> four;
  std::memcpy(four.data(), type, 4);
  return pyra::container::Known_Metadata_Type(four) ? 1 : 0;
}

pyra_status pyra_file_metadata(const uint8_t* data, size_t size, int index,
                               char type[5], const uint8_t** bytes,
                               size_t* length, pyra_error* error) {
  // Nothing is copied: the pointer given back leads into the caller's own `data`, so it lasts only
  // as long as that buffer and must not be freed. The type needs room for five characters, four
  // and the terminator.
  return Guard(error, [&] {
    Check_Stream(data, size);
    Check_Pointer(type, "type is null");
    Check_Pointer(bytes, "bytes is null");
    Check_Pointer(length, "length is null");
    container::Memory_Source_At source(data, size);
    const container::File_Head head = container::Read_Head(source);
    // The index is tested before it is used, as the vector's own indexing checks nothing.
    if (index < 0 || index >= static_cast<int>(head.metadata.size()))
      Refuse("no metadata block of that index");
    const container::Metadata_Block& block = head.metadata[index];
    std::memcpy(type, block.type.data(), 4);
    type[4] = '\0';
    *bytes = data + block.offset;
    *length = block.length;
  });
}

size_t pyra_file_decoded_size(const pyra_file_info* info,
                              const pyra_decode_options* options) {
  // There is no error to report through, so 0 stands for every failure: a null or impossible info,
  // options that are refused, or a size that cannot be worked out.
  if (info == nullptr) return 0;
  // Refusals are thrown as exceptions, which must not leave a C function.
  try {
    const pyra_decode_options chosen = Decode_Options(options);
    // The struct comes from the caller, who may have filled it by hand, so its fields are tested
    // before any arithmetic uses them.
    const bool valid =
        info->lines >= 1 && info->pixels >= 1 &&
        info->lines <= PYRA_FILE_MAX_SIDE &&
        info->pixels <= PYRA_FILE_MAX_SIDE &&
        (info->channels == 1 || info->channels == 3) &&
        (info->bytes_per_sample == 1 || info->bytes_per_sample == 2);
    if (!valid) return 0;
    const container::Rect out = container::Decoded_Region(
        {info->lines, info->pixels}, Request_Of(chosen));
    // Widened before multiplying, since 50000 lines of 50000 pixels make 2.5 billion, more than a
    // 32-bit int holds. The region and reduction are already applied in `out`.
    return container::Checked_Bytes(
        static_cast<uint64_t>(out.lines) * out.pixels,
        static_cast<uint64_t>(info->channels) * info->bytes_per_sample);
  } catch (...) {
    return 0;
  }
}

pyra_status pyra_file_encode(const void* samples, int lines, int pixels,
                             int channels, int bytes_per_sample,
                             const pyra_encode_options* options, uint8_t** out,
                             size_t* out_size, pyra_error* error) {
  return Guard(error, [&] {
    Check_Encode_Pointers(samples, out, out_size);
    const pyra_encode_options chosen = Encode_Options(options);
    const pyra_kind kind = Tile_Kind(chosen, channels, bytes_per_sample);
    container::File_Writer writer({lines, pixels}, channels, bytes_per_sample,
                                  Writer_Options_Of(chosen, kind), nullptr);
    // The whole image goes in as one band, through the same writer that takes bands one by one.
    writer.push(samples, lines);
    pyra::Memory_Sink sink;
    writer.finish(sink);
    // Reached only once finish has returned, so the caller never receives a partly written file.
    Give(sink.take(), out, out_size);
  });
}

pyra_status pyra_writer_create(int lines, int pixels, int channels,
                               int bytes_per_sample,
                               const pyra_encode_options* options,
                               const pyra_store* store, pyra_writer** writer,
                               pyra_error* error) {
  return Guard(error, [&] {
    Check_Pointer(writer, "writer is null");
    // The store is optional, but a given one needs both callbacks: coded tiles are appended to it
    // and read back later.
    if (store != nullptr &&
        (store->append == nullptr || store->read_at == nullptr))
      Refuse("a store needs both append and read_at");
    const pyra_encode_options chosen = Encode_Options(options);
    const pyra_kind kind = Tile_Kind(chosen, channels, bytes_per_sample);
    // Held by a unique_ptr until the last line, so a File_Writer that refuses its arguments leaves
    // no memory behind and `*writer` unset.
    auto made = std::make_unique<pyra_writer>();
    if (store != nullptr)
      made->store = std::make_unique<Callback_Store>(*store);
    // Borrows the store owned by the same pyra_writer, or gets null when there is none.
    made->writer = std::make_unique<container::File_Writer>(
        pyra::Image_Coord{lines, pixels}, channels, bytes_per_sample,
        Writer_Options_Of(chosen, kind), made->store.get());
    *writer = made.release();
  });
}

pyra_status pyra_writer_add_metadata(pyra_writer* writer, const char* type,
                                     const uint8_t* data, size_t size,
                                     pyra_error* error) {
  return Writer_Step(writer, error, [&] {
    // An empty block may come with a null pointer.
    if (size > 0) Check_Pointer(data, "data is null");
    writer->writer->add_metadata(container::Metadata_Type(type), data, size);
  });
}

pyra_status pyra_writer_push(pyra_writer* writer, const void* samples,
                             int lines, pyra_error* error) {
  return Writer_Step(writer, error, [&] {
    // With no lines to read the pointer is not tested; the line count itself is left to the
    // File_Writer.
    if (lines > 0) Check_Pointer(samples, "samples is null");
    writer->writer->push(samples, lines);
  });
}

pyra_status pyra_writer_finish(pyra_writer* writer, pyra_write_fn write,
                               void* user, pyra_error* error) {
  return Writer_Step(writer, error, [&] {
    // The cast lets the check for object pointers serve a function pointer.
    Check_Pointer(reinterpret_cast<void*>(write), "write is null");
    std::pair<pyra_write_fn, void*> call(write, user);
    pyra::Callback_Sink sink(Write_Through, &call);
    writer->writer->finish(sink);
  });
}

// Null is allowed, as deleting a null pointer does nothing.
void pyra_writer_free(pyra_writer* writer) { delete writer; }

pyra_status pyra_reader_open(pyra_read_at_fn read_at, void* user, uint64_t size,
                             pyra_reader** reader, pyra_error* error) {
  return Guard(error, [&] {
    Check_Pointer(reinterpret_cast<void*>(read_at), "read_at is null");
    Check_Pointer(reader, "reader is null");
    // The source is first put in its final place on the heap and only then is the reader built on
    // it. Building the reader on a temporary source would leave it referring to an object that is
    // gone.
    auto made = std::unique_ptr<pyra_reader>(
        new pyra_reader{Callback_Source(read_at, user, size), nullptr});
    made->reader = std::make_unique<container::File_Reader>(made->source);
    *reader = made.release();
  });
}

pyra_status pyra_reader_info(const pyra_reader* reader, pyra_file_info* info,
                             pyra_error* error) {
  return Guard(error, [&] {
    Check_Pointer(reader, "reader is null");
    Check_Pointer(info, "info is null");
    Fill_Info(*reader->reader, info);
  });
}

pyra_status pyra_reader_metadata(pyra_reader* reader, int index, char type[5],
                                 uint8_t** bytes, size_t* length,
                                 pyra_error* error) {
  return Guard(error, [&] {
    Check_Pointer(reader, "reader is null");
    Check_Pointer(type, "type is null");
    Check_Pointer(bytes, "bytes is null");
    Check_Pointer(length, "length is null");
    // Must come before the type is looked up below, where head().metadata[index] is not checked.
    // The caller gets a buffer of its own here, unlike in pyra_file_metadata, because there is no
    // file in memory to point into.
    const std::vector<uint8_t> block = reader->reader->metadata(index);
    Give(block, bytes, length);
    std::memcpy(type, reader->reader->head().metadata[index].type.data(), 4);
    type[4] = '\0';
  });
}

pyra_status pyra_reader_decode(pyra_reader* reader,
                               const pyra_decode_options* options,
                               pyra_image* image, pyra_error* error) {
  return Guard(error, [&] {
    Check_Pointer(reader, "reader is null");
    Check_Pointer(image, "image is null");
    const pyra_decode_options chosen = Decode_Options(options);
    // Owns the samples while decoding runs, so an exception midway frees them.
    std::unique_ptr<void, decltype(&free)> owned(nullptr, free);
    Decode_Whole(*reader->reader, chosen, image, [&](size_t bytes) {
      // malloc(0) may return null, which would pass for a lack of memory; one byte avoids that.
      owned.reset(malloc(bytes == 0 ? 1 : bytes));
      if (owned == nullptr) throw Failure(Fault::memory, "samples");
      return owned.get();
    });
    // Decode_Whole has put the pointer into image->samples by now, so ownership passes without a
    // step that can fail.
    owned.release();  // the caller's now
  });
}

pyra_status pyra_reader_decode_bands(pyra_reader* reader,
                                     const pyra_decode_options* options,
                                     pyra_band_fn band, void* user,
                                     pyra_error* error) {
  return Guard(error, [&] {
    Check_Pointer(reader, "reader is null");
    Check_Pointer(reinterpret_cast<void*>(band), "band is null");
    const pyra_decode_options chosen = Decode_Options(options);
    Check_File_Kind(*reader->reader, chosen);
    // No buffer for the whole image is allocated here: bands go straight to the caller. A nonzero
    // answer throws through the reader's decode, which ends it, and Guard turns that into a
    // status.
    reader->reader->decode(
        Request_Of(chosen), [&](int first, int lines, const uint8_t* samples) {
          if (band(user, first, lines, samples) != 0)
            throw Failure(Fault::io, "the band callback stopped the decoding");
        });
  });
}

uint64_t pyra_reader_bytes_past_end(const pyra_reader* reader) {
  // A null reader counts as 0. Otherwise the inner reader is there, since pyra_reader_open hands
  // out only finished objects.
  return reader == nullptr ? 0 : reader->reader->bytes_past_end();
}

// Frees the File_Reader first and its source after it; null does nothing.
void pyra_reader_free(pyra_reader* reader) { delete reader; }

}  // extern "C"
