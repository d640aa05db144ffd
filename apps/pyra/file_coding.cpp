/*
 * Turns image lines into a pyra file and back, and reports on a pyra file without decoding it.
 * Encoding opens a line reader, plans kind, channels and rate, pushes bands of lines into the
 * library's writer, and opens the output once every line is coded. Decoding opens the library's
 * reader over the coded input, checks region and pixel limit, then lets the library hand decoded
 * bands to a callback that writes them. Failures travel as an Outcome with an exit status and
 * message; notes and the summary travel in the same Outcome on success.
 */
#include "file_coding.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/safe_output.h"
#include "image_rows.h"

namespace pyra_cli {

using pyra_files::Format;
using pyra_files::Line_Reader;
using pyra_files::Line_Writer;
using pyra_files::Metadata;
using pyra_files::Result;
using pyra_files::Shape;

namespace {

// Images of more samples than this keep their coded tiles in a scratch
// file until the pyra file is written; smaller ones in memory.
constexpr size_t TILES_IN_MEMORY = size_t{64} << 20;
// Lines read and pushed at once: a band of at most this many bytes, at
// least one line.
constexpr size_t BAND_BYTES = size_t{16} << 20;
// The cap that applies to narrow images, where BAND_BYTES alone would allow thousands of lines in
// one band.
constexpr int BAND_LINES = 256;

// The library may leave the message empty; the general text for the status then stands in, so a
// failure is not reported without a reason.
std::string Message_Of(const pyra_error& error, pyra_status status) {
  return error.message[0] ? error.message : pyra_strerror(status);
}

// `decoding` is handed to Exit_Of, so the same library status can lead to a different exit code
// when a file is decoded than when one is encoded.
Outcome Library_Failure(const std::string& name, pyra_status status,
                        const pyra_error& error, bool decoding) {
  return Fail(Exit_Of(status, decoding),
              name + ": " + Message_Of(error, status));
}

// The least of three limits. An 8-bit RGB line of 4000 pixels takes 12000 bytes, so 1398 lines
// would fit and the cap gives 256; a line of 600000 bytes gives 27. A line longer than BAND_BYTES
// still gives 1. `line_bytes` is a divisor and must not be 0, and `lines` must be at least 1 or
// the callers' loops would not advance.
int Band_Lines(size_t line_bytes, int lines) {
  const size_t by_bytes = std::max<size_t>(1, BAND_BYTES / line_bytes);
  return static_cast<int>(std::min<size_t>(
      {by_bytes, static_cast<size_t>(BAND_LINES), static_cast<size_t>(lines)}));
}

// ------------------------------------------------------- the coded tiles

// The writer's coded tiles in a scratch file beside the output, removed
// from its folder as soon as it is open: nothing is left behind however
// the program ends. Tracked for the signal handlers meanwhile.
class Tile_Scratch {
 public:
  // The name is already gone from the folder, so closing the descriptor is what lets the system
  // release the space.
  ~Tile_Scratch() {
    if (fd_ >= 0) close(fd_);
  }
  // Returns false with errno as mkostemp left it, which the caller puts in its message; nothing
  // may be called in between that could change it.
  bool Open(const std::string& output) {
    std::string folder = ".";
    const size_t slash = output.find_last_of('/');
    // Standard output and devices have no folder of their own to write beside, so the scratch file
    // goes to TMPDIR, or to /tmp when that is unset or empty.
    if (output == "-" || output.compare(0, 5, "/dev/") == 0) {
      const char* tmp = std::getenv("TMPDIR");
      folder = tmp && *tmp ? tmp : "/tmp";
    } else if (slash != std::string::npos) {
      // For "/photo.pyra" the slash is at 0 and the text before it is empty, so the root is named
      // outright; "out/photo.pyra" gives "out". A name without a slash keeps ".".
      folder = slash == 0 ? "/" : output.substr(0, slash);
    }
    std::string name = folder + "/.pyra-tiles-XXXXXX";
    // The call replaces the six X in place, so `name` afterwards holds the real path that the
    // tracking and the unlink below need. O_CLOEXEC keeps the descriptor from programs this one
    // may start.
    fd_ = mkostemp(&name[0], O_CLOEXEC);
    if (fd_ < 0) return false;
    // The order matters: the name is tracked while it exists in the folder and forgotten only
    // after the unlink, so a signal in between still finds it on record.
    const int slot = pyra_apps::Track_Scratch(name, false);
    unlink(name.c_str());
    pyra_apps::Forget_Scratch(slot);
    return true;
  }
  // The store carries a bare pointer to this object, so the object must neither move nor die while
  // a writer still uses the store.
  pyra_store Store() {
    pyra_store store;
    store.append = Append;
    store.read_at = Read_Back;
    store.user = this;
    return store;
  }
  // The system's reason for the first write or read that failed; 0 when
  // none did.
  int Error() const { return error_; }

 private:
  // Writes all of `data` or fails: a short write moves on to the rest, and a write interrupted by
  // a signal is tried again. Returns 0 on success and -1 on failure, as Read_Back does.
  static int Append(void* user, const uint8_t* data, size_t size) {
    Tile_Scratch& scratch = *static_cast<Tile_Scratch*>(user);
    while (size > 0) {
      const ssize_t written = write(scratch.fd_, data, size);
      if (written < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno, so it is recorded as a full disk; otherwise Error()
      // could stay 0 and hide the failure.
      if (written <= 0) return scratch.Failed(written < 0 ? errno : ENOSPC);
      data += written;
      size -= static_cast<size_t>(written);
    }
    return 0;
  }
  // Uses pread, which leaves the file position alone, so reading tiles back does not disturb where
  // Append writes next.
  static int Read_Back(void* user, uint64_t offset, uint8_t* buffer,
                       size_t size) {
    Tile_Scratch& scratch = *static_cast<Tile_Scratch*>(user);
    while (size > 0) {
      const ssize_t read =
          pread(scratch.fd_, buffer, size, static_cast<off_t>(offset));
      if (read < 0 && errno == EINTR) continue;
      // Reading 0 bytes means the request reaches past what was appended. That sets no errno
      // either, so EIO is recorded.
      if (read <= 0) return scratch.Failed(read < 0 ? errno : EIO);
      buffer += read;
      offset += static_cast<uint64_t>(read);
      size -= static_cast<size_t>(read);
    }
    return 0;
  }
  // Keeps the first reason only, since later failures are often just consequences of it. Returns
  // -1 so that the callbacks can fail in one statement.
  int Failed(int reason) {
    if (error_ == 0) error_ = reason;
    return -1;
  }

  // -1 means not open, which is also the state after a failed Open; the destructor then closes
  // nothing.
  int fd_ = -1;
  int error_ = 0;
};

// ------------------------------------------------------------- encoding

struct Writer_Freed {
  void operator()(pyra_writer* writer) const { pyra_writer_free(writer); }
};

// Two channels are grey with alpha, four are RGB with alpha; in both the alpha is the last one.
bool Has_Alpha(const Shape& shape) {
  return shape.channels == 2 || shape.channels == 4;
}

// A band as the writer takes it, in place: alpha flattened onto the
// background, then of grey held as RGB the first channel `kept`.
void Coded_Channels(uint8_t* lines, size_t pixels, const Shape& shape, int kept,
                    const pyra_files::Background& background) {
  int channels = shape.channels;
  // Source and destination are the same buffer. From here on the pixels are packed without alpha,
  // so the channel count drops by one: RGBA goes on as 3, grey with alpha as 1.
  if (Has_Alpha(shape)) {
    pyra_files::Flatten_Alpha(lines, lines, pixels, channels, shape.bits,
                              shape.max_value, background);
    channels -= 1;
  }
  // Runs when RGB is to be stored as grey. With 8-bit samples and `kept` 1, pixel 2 moves from
  // byte 6 to byte 2. The destination is never ahead of the source, so going forward overwrites
  // only pixels already moved; memmove is needed because the two ranges can coincide, as they do
  // at pixel 0.
  if (kept < channels) {
    const size_t bytes = shape.bits / 8;
    for (size_t p = 0; p < pixels; ++p)
      std::memmove(lines + p * kept * bytes, lines + p * channels * bytes,
                   kept * bytes);
  }
}

// True when every pixel of the RGB (or RGBA, flattened onto the
// background) lines has three equal channels; reads the reader to its
// end, or to the first pixel that differs.
bool Grey_In_Rgb(Line_Reader& reader, const pyra_files::Background& background,
                 Result& failure) {
  // The shape must have three or four channels, because the comparison below steps through packed
  // RGB pixels.
  const Shape& shape = reader.shape();
  const int band = Band_Lines(shape.Line_Bytes(), shape.lines);
  std::vector<uint8_t> lines(band * shape.Line_Bytes());
  const size_t bytes = shape.bits / 8;
  for (int top = 0; top < shape.lines; top += band) {
    const int count = std::min(band, shape.lines - top);
    // False here means a failed read, not a coloured image; the caller has to look at `failure`
    // before it trusts the answer.
    if (!(failure = reader.Read(count, lines.data()))) return false;
    const size_t pixels = static_cast<size_t>(count) * shape.pixels;
    // Keeping 3 channels only flattens the alpha, so the comparison sees the colours that would
    // really be coded.
    Coded_Channels(lines.data(), pixels, shape, 3, background);
    for (size_t p = 0; p < pixels; ++p) {
      const uint8_t* pixel = &lines[p * 3 * bytes];
      // Comparing the raw bytes of a sample works for 8 and 16 bits alike and does not depend on
      // byte order. One differing pixel settles the matter, so the rest is not read.
      if (std::memcmp(pixel, pixel + bytes, bytes) != 0 ||
          std::memcmp(pixel, pixel + 2 * bytes, bytes) != 0)
        return false;
    }
  }
  return true;
}

// Passed to the library as the callback's user pointer: it carries the stream in, and the size and
// the reason for a failure out.
struct Counted_Output {
  FILE* file = nullptr;
  uint64_t bytes = 0;
  int error = 0;  // the system's reason for a write that failed
};

// The count grows before the write is known to have worked, so it is the file's size only once
// pyra_writer_finish has succeeded, which is when the encoder reads it.
int Write_To_File(void* user, const uint8_t* data, size_t size) {
  Counted_Output& output = *static_cast<Counted_Output*>(user);
  output.bytes += size;
  if (std::fwrite(data, 1, size, output.file) == size) return 0;
  // Falls back to EIO so that `error` is nonzero after any failed write; Writer_Failure takes 0 to
  // mean that the output was not at fault.
  output.error = errno != 0 ? errno : EIO;
  return -1;
}

// A writer's failure: a write to the output or to the scratch file of its
// tiles names that file and the system's reason (a full disk), not the
// input; anything else is the library's reason about the image.
Outcome Writer_Failure(const std::string& input, const std::string& output,
                       int output_error, int scratch_error, pyra_status status,
                       const pyra_error& error) {
  // The output is looked at before the scratch file, and the library's status last, because that
  // status alone does not say which file failed.
  if (output_error != 0)
    return Fail(EXIT_IO, Printable(output) +
                             ": cannot write: " + std::strerror(output_error));
  if (scratch_error != 0)
    return Fail(EXIT_IO, Printable(output) +
                             ": cannot keep the coded tiles in a scratch file "
                             "beside it: " +
                             std::strerror(scratch_error));
  return Library_Failure(Shown(input), status, error, false);
}

// Filled in by Plan_File and then used to create the writer, to cut the pushed lines down to the
// right channels and to word the summary.
struct File_Plan {
  pyra_kind kind = PYRA_ANY;
  int channels = 0;  // after alpha and grey in RGB
  int bytes_per_sample = 1;
  double rate = 0;
  bool lossless = false;
};

// Kind, channels and rate of the file, the reader opened anew when a look
// at its lines was needed.
Outcome Plan_File(const std::string& input, const Encode_Settings& settings,
                  std::unique_ptr<Line_Reader>& reader, File_Plan& plan) {
  const std::string name = Shown(input);
  // A copy, not a reference: the reader it comes from may be replaced below, while the shape is
  // needed to the end.
  const Shape shape = reader->shape();
  const bool alpha = Has_Alpha(shape);
  // Alpha is not dropped silently: without the setting that allows it the image is refused before
  // any line is read.
  if (alpha && !settings.drop_alpha)
    return Fail(EXIT_BAD_INPUT, Alpha_Refusal(name));
  Result scanned;
  bool keep_first = false;
  // The scan for grey is handed over as a function, so the lines are read only if Choose_Kind
  // calls it. It can also set `keep_first`, which means that the first of three channels is
  // enough.
  Outcome outcome = Choose_Kind(
      name, alpha ? shape.channels - 1 : shape.channels, shape.bits,
      Kind_Of_Word(settings.codec),
      [&] {
        const bool grey = Grey_In_Rgb(*reader, settings.background, scanned);
        // The scan has used up lines that must still be pushed, so the reader goes back to the
        // first one, or the input is opened again when it cannot rewind. After a failed read
        // neither is tried, and `scanned` keeps that failure.
        if (scanned && !reader->Rewind())
          scanned = pyra_files::Open_Line_Reader(
              input, settings.raw ? &settings.raw_layout : nullptr,
              PYRA_FILE_MAX_SIDE, reader);
        return grey;
      },
      plan.kind, keep_first);
  // Checked before Choose_Kind's own outcome: after a failed read the scan answered false, so a
  // choice made from it means nothing.
  if (!scanned) return Fail(Exit_Of(scanned.status), scanned.message);
  if (outcome.status) return outcome;
  // RGB found to be grey gives 1, RGBA gives 3, grey with alpha gives 1, and an image without
  // alpha keeps its count.
  plan.channels = keep_first ? 1 : alpha ? shape.channels - 1 : shape.channels;
  plan.bytes_per_sample = shape.bits / 8;
  Outcome rated = Fit_Rate(settings, plan.kind, plan.channels,
                           plan.bytes_per_sample, plan.rate);
  // Fit_Rate is not given the input's name, so it is put in front of the message here.
  if (rated.status) {
    rated.error = name + ": " + rated.error;
    return rated;
  }
  const std::string rate_note = Rate_Note(name, settings, plan.kind,
                                          plan.channels, plan.bytes_per_sample);
  if (!rate_note.empty()) outcome.notes.push_back(rate_note);
  // A byte target replaces the fitted rate with bits per pixel: 100000 bytes for 1000 x 800 pixels
  // is 800000 bits over 800000 pixels, a rate of 1.0.
  if (settings.byte_target > 0)
    plan.rate = 8.0 * static_cast<double>(settings.byte_target) /
                (static_cast<double>(shape.lines) * shape.pixels);
  // Set last, because a byte target has just changed the rate. Only the grey kind at rate 0 is
  // reported as lossless.
  plan.lossless = plan.kind == PYRA_GREY && plan.rate == 0;
  return outcome;
}

// Pushes every line of the reader into the writer, then its metadata
// unless stripped.
Outcome Push_Lines(const std::string& name, Line_Reader& reader,
                   const File_Plan& plan,
                   const pyra_files::Background& background, bool strip,
                   pyra_writer* writer) {
  // Reads from wherever the reader stands, so it must be at its first line, as Plan_File leaves it
  // after a scan.
  const Shape& shape = reader.shape();
  const int band = Band_Lines(shape.Line_Bytes(), shape.lines);
  std::vector<uint8_t> lines(band * shape.Line_Bytes());
  pyra_error error{};
  for (int top = 0; top < shape.lines; top += band) {
    // The last band takes what is left: 600 lines in bands of 256 are pushed as 256, 256 and 88.
    const int count = std::min(band, shape.lines - top);
    Result read = reader.Read(count, lines.data());
    // A failed read carries the image reader's own message, while a refused push is reported with
    // the library's error.
    if (!read) return Fail(Exit_Of(read.status), read.message);
    // After this the buffer holds exactly `plan.channels` packed samples per pixel, the layout the
    // writer was created for. Skipping it would push alpha or repeated grey as image data.
    Coded_Channels(lines.data(), static_cast<size_t>(count) * shape.pixels,
                   shape, plan.channels, background);
    const pyra_status status =
        pyra_writer_push(writer, lines.data(), count, &error);
    if (status != PYRA_OK) return Library_Failure(name, status, error, false);
  }
  if (strip) return {};
  for (const Metadata& block : reader.metadata()) {
    const pyra_status status =
        pyra_writer_add_metadata(writer, block.type.c_str(), block.bytes.data(),
                                 block.bytes.size(), &error);
    if (status != PYRA_OK) return Library_Failure(name, status, error, false);
  }
  return {};
}

// Counts partly filled tiles at the right and bottom as whole ones: 1000 x 600 pixels with tiles
// of 256 gives (1000 + 255) / 256 = 4 across and (600 + 255) / 256 = 3 down. `tile` must not be 0.
std::string Tiles_Text(int lines, int pixels, int tile) {
  const int across = (pixels + tile - 1) / tile,
            down = (lines + tile - 1) / tile;
  return "tiles of " + std::to_string(tile) + " (" + std::to_string(across) +
         " x " + std::to_string(down) + ")";
}

// ------------------------------------------------------------- decoding

struct Reader_Freed {
  void operator()(pyra_reader* reader) const { pyra_reader_free(reader); }
};
using Reader = std::unique_ptr<pyra_reader, Reader_Freed>;

// The head of a pyra file on an input read in order: held until the
// library can read the header and table from it, or the input ends.
pyra_status Hold_Head(Coded_Input& input, pyra_file_info& info,
                      pyra_error& error, pyra_files::Result& read) {
  // The size of the header and table is not known beforehand, so the amount held doubles for as
  // long as the library finds the head truncated.
  uint64_t wanted = CODED_HEAD_BYTES;
  for (;;) {
    // The status returned here only marks the failure; the caller looks at `read` first and
    // reports its message.
    if (!(read = input.Hold(wanted))) return PYRA_ERROR_IO;
    const std::vector<uint8_t>& held = input.Held();
    const pyra_status status =
        pyra_file_info_read(held.data(), held.size(), &info, &error);
    // Truncated is final only when the input has ended. Success or any other error returns at
    // once, since more bytes would not change it.
    if (status != PYRA_ERROR_TRUNCATED || input.Ended()) return status;
    wanted = 2 * held.size();
  }
}

// Opens the reader over `input`, whose first bytes are a pyra file's
// signature, and reads the file's info. A regular file is read where the
// reader asks; any other input is held in memory: its head, and with
// `body` the rest up to the file's own length and a byte more, to tell
// whether something follows it.
Outcome Open_Reader(const std::string& path, Coded_Input& input, bool body,
                    Reader& reader, pyra_file_info& info) {
  pyra_error error{};
  pyra_status status = PYRA_OK;
  if (!input.Seekable()) {
    pyra_files::Result read;
    status = Hold_Head(input, info, error, read);
    if (!read) return Fail(Exit_Of(read.status), read.message);
    // The extra byte lets Size() exceed `file_bytes` when something follows, which is what
    // Trailing_Note tests. An input that ends early is not an error here: less is held, and the
    // decode works with that.
    if (status == PYRA_OK && body && !(read = input.Hold(info.file_bytes + 1)))
      return Fail(Exit_Of(read.status), read.message);
  }
  // The library reads through a pointer to `input`, so `input` has to outlive the reader.
  pyra_reader* made = nullptr;
  if (status == PYRA_OK)
    status = pyra_reader_open(Coded_Input::Read_At, &input, input.Size(), &made,
                              &error);
  if (status == PYRA_OK) {
    // Ownership passes to `reader` before the next call, so the reader is freed even if reading
    // its info fails.
    reader.reset(made);
    status = pyra_reader_info(made, &info, &error);
  }
  // Running out of memory and failed reads are the system's trouble and exit as such; any other
  // status blames the file.
  if (status != PYRA_OK)
    return Fail(status == PYRA_ERROR_MEMORY || status == PYRA_ERROR_IO
                    ? EXIT_IO
                    : EXIT_BAD_INPUT,
                Shown(path) + ": " + Message_Of(error, status));
  return {};
}

// The bytes of the file at hand: what the input holds, up to the file's
// own length.
uint64_t Bytes_Present(const Coded_Input& input, const pyra_file_info& info) {
  // With a file length of 1000, an input of 1001 bytes gives 1000 and one of 600 gives 600, so the
  // result never counts trailing bytes.
  return std::min<uint64_t>(input.Size(), info.file_bytes);
}

// The warning on bytes past the file's own length, which no reader takes;
// "" when none follow. An input read in order is read no further than a
// byte past the end.
std::string Trailing_Note(const std::string& path, const Coded_Input& input,
                          const pyra_file_info& info) {
  if (input.Size() <= info.file_bytes) return "";
  const std::string end = " the end of the pyra file (at byte " +
                          std::to_string(info.file_bytes) + ")";
  // For such an input Size() is just what was held, so the message gives no count of the bytes
  // that follow.
  if (!input.Seekable())
    return "warning: " + Shown(path) + ": more bytes follow" + end +
           ": not read";
  return "warning: " + Shown(path) + ": " +
         std::to_string(input.Size() - info.file_bytes) + " bytes follow" +
         end + ", which are not part of it: ignored";
}

// The metadata blocks of the file, each read from where the head says.
Outcome Read_Metadata(const std::string& path, pyra_reader* reader,
                      const pyra_file_info& info,
                      std::vector<Metadata>& metadata) {
  for (int index = 0; index < info.metadata_blocks; ++index) {
    char type[5] = {};
    uint8_t* bytes = nullptr;
    size_t length = 0;
    pyra_error error{};
    const pyra_status status =
        pyra_reader_metadata(reader, index, type, &bytes, &length, &error);
    if (status != PYRA_OK)
      return Library_Failure(Shown(path), status, error, false);
    // Takes over the library's buffer before the copy is made, so it is released even if the
    // vector cannot be allocated.
    std::unique_ptr<uint8_t, Freed> owned(bytes);
    metadata.push_back({type, std::vector<uint8_t>(bytes, bytes + length)});
  }
  return {};
}

// The decoded image's sides: with --reduce, the reduced samples the
// region touches, from the first to the last; checked against what the
// library will give.
Outcome Decoded_Shape(const std::string& path, const pyra_file_info& info,
                      const pyra_decode_options& options, Shape& shape) {
  const int reduce = options.reduce;
  // Rounds up, where the left and top edges below round down, so a sample that is only partly
  // covered still counts. With a reduction of 1, a region at x 3 of width 4 ends at 7: (7 + 1) >>
  // 1 = 4, less 3 >> 1 = 1, gives 3 samples.
  const auto reduced = [reduce](long long side) {
    return static_cast<int>((side + (1LL << reduce) - 1) >> reduce);
  };
  const bool region = options.region_width > 0;
  // Held in 64 bits so that adding a width or height to an offset cannot overflow.
  const long long left = region ? options.region_x : 0;
  const long long top = region ? options.region_y : 0;
  const long long right = region ? left + options.region_width : info.pixels;
  const long long bottom = region ? top + options.region_height : info.lines;
  shape.pixels = reduced(right) - static_cast<int>(left >> reduce);
  shape.lines = reduced(bottom) - static_cast<int>(top >> reduce);
  shape.channels = info.channels;
  shape.bits = 8 * info.bytes_per_sample;
  shape.max_value = shape.bits == 16 ? 65535 : 255;
  // The output's header is written from this shape, so it has to agree exactly with the amount of
  // samples the library will deliver. A size of 0 is the library's refusal of the options.
  const size_t size = pyra_file_decoded_size(&info, &options);
  if (size == 0 || size != shape.Sample_Bytes())
    return Fail(EXIT_USAGE, Shown(path) +
                                ": the decode options do not fit "
                                "this file (--region, --reduce)");
  return {};
}

// A decode goes through the region's pixels at full size whatever the
// reduction (each tile is rebuilt whole), and they are what a forged head
// inflates: checked against the limit before anything is read or written.
// What the decode holds meanwhile the library checks (max_pixels).
Outcome Check_Pixels(const std::string& path, const pyra_file_info& info,
                     const Decode_Settings& settings, uint64_t present) {
  // A region of 100 x 50 counts as 5000 pixels however large the whole image is; without a region
  // the full sides count.
  const bool region = settings.region_width > 0;
  const int pixels = region ? settings.region_width : info.pixels;
  const int lines = region ? settings.region_height : info.lines;
  // The cast comes before the product, which could overflow an int for a large image.
  const uint64_t count = static_cast<uint64_t>(pixels) * lines;
  const uint64_t limit = Pixel_Limit(settings, present);
  // A limit of 0 means that there is none.
  if (limit == 0 || count <= limit) return {};
  return Fail(EXIT_BAD_INPUT,
              Limit_Refusal(path,
                            "decoding " + Size_Text(lines, pixels) +
                                " pixels (" + std::to_string(count) +
                                ") is beyond the pixel limit of " +
                                std::to_string(limit),
                            settings, present));
}

Outcome Check_Region(const std::string& path, const pyra_file_info& info,
                     const Decode_Settings& settings) {
  // A width of 0 means that no region was asked for, as in the other checks here.
  if (settings.region_width == 0) return {};
  const long long right =
      static_cast<long long>(settings.region_x) + settings.region_width;
  const long long bottom =
      static_cast<long long>(settings.region_y) + settings.region_height;
  // The edges may touch: in an image 1000 wide, x 900 with width 100 ends at 1000 and passes,
  // while width 101 is refused.
  if (right <= info.pixels && bottom <= info.lines) return {};
  return Fail(EXIT_USAGE,
              Shown(path) + ": --region " + std::to_string(settings.region_x) +
                  "," + std::to_string(settings.region_y) + "," +
                  std::to_string(settings.region_width) + "," +
                  std::to_string(settings.region_height) +
                  " reaches outside the image, " +
                  Size_Text(info.lines, info.pixels) +
                  " (width x height): its left plus width and top plus height "
                  "must be at most those");
}

// The output image, opened with the first band: a decode the library
// refuses before it starts (a pixel limit) writes nothing, not even a
// header to standard output.
struct Band_Target {
  std::string path;
  Format format = Format::unknown;
  Shape shape;
  std::vector<Metadata> metadata;
  std::unique_ptr<Line_Writer> writer;
  Result failure;
};

// Called by the library once for each band. It ignores the band's position and appends, so the
// file is right only if bands come in order from the top. Returns 1 to go on and 0 after a
// failure.
int Take_Band(void* user, int, int lines, const void* samples) {
  Band_Target& target = *static_cast<Band_Target*>(user);
  if (!target.writer)
    target.failure =
        pyra_files::Open_Line_Writer(target.path, target.format, target.shape,
                                     target.metadata, target.writer);
  // A Result is true when things went well, so despite the name this writes only if no failure has
  // happened, including in the opening just above.
  if (target.failure)
    target.failure =
        target.writer->Write(lines, static_cast<const uint8_t*>(samples));
  return target.failure ? 0 : 1;
}

// A whole of 0 counts as complete, which avoids dividing by it; 250 of 1000 gives 25.0%.
std::string Percent(uint64_t part, uint64_t whole) {
  return Fixed(whole ? 100.0 * static_cast<double>(part) / whole : 100, 1) +
         "%";
}

// The note on a file cut short: how much of it is there.
std::string Cut_Note(const std::string& path, uint64_t present,
                     const pyra_file_info& info) {
  return Shown(path) + ": " + std::to_string(present) + " of " +
         std::to_string(info.file_bytes) + " bytes present (" +
         Percent(present, info.file_bytes) +
         "), decoded at the quality they hold";
}

// A rate of 0 stands for lossless, the same convention as in the planning of an encode.
std::string Rate_Asked(double rate) {
  return rate > 0 ? Fixed(rate, 3) + " bits/pixel asked" : "lossless";
}

}  // namespace

// Standard output and devices do not count as pyra outputs. A name without any dot does:
// "out/photo" and "a.b/photo" are accepted, since only the part after the last slash is searched,
// while "photo.pyr" and "out/" are not.
bool Is_Pyra_Output(const std::string& path) {
  if (path == "-" || path.compare(0, 5, "/dev/") == 0) return false;
  const std::string extension = Lower_Extension(path);
  const size_t slash = path.find_last_of('/');
  const std::string base =
      slash == std::string::npos ? path : path.substr(slash + 1);
  return extension == "pyra" ||
         (base.find('.') == std::string::npos && !base.empty());
}

Outcome Encode_Pyra_File(const std::string& input, const std::string& output,
                         const Encode_Settings& settings) {
  Stopwatch watch;
  const std::string name = Shown(input);
  // Refused before the input is opened, so a standard input is not consumed for nothing.
  if (settings.psnr > 0)
    return Fail(EXIT_USAGE,
                Printable(output) +
                    ": --psnr searches the prefixes of a stream; a pyra file "
                    "takes --rate or --bytes (or write a .pyr, .pyrc or .pyrb "
                    "stream)");
  std::unique_ptr<Line_Reader> reader;
  int pages = 1;
  Result opened = pyra_files::Open_Line_Reader(
      input, settings.raw ? &settings.raw_layout : nullptr, PYRA_FILE_MAX_SIDE,
      reader, &pages);
  if (!opened) return Fail(Exit_Of(opened.status), opened.message);
  // Copied because Plan_File may put a new reader in place of this one.
  const Shape shape = reader->shape();
  Outcome outcome;
  const std::string maxval = Maxval_Note(input, shape.max_value, shape.bits);
  if (!maxval.empty()) outcome.notes.push_back(maxval);
  if (pages > 1) outcome.notes.push_back(Pages_Note(input, pages));
  File_Plan plan;
  Outcome planned = Plan_File(input, settings, reader, plan);
  if (planned.status) return planned;
  // Plan_File returns an Outcome of its own, so its notes are added to those gathered above
  // instead of replacing them.
  outcome.notes.insert(outcome.notes.end(), planned.notes.begin(),
                       planned.notes.end());
  std::string times = watch.Lap("open");

  pyra_encode_options options;
  pyra_encode_options_init(&options);
  options.rate = plan.rate;
  // Smoothing is turned off for the colour kind, whatever the settings say.
  options.smoothing = plan.kind == PYRA_COLOUR ? 0 : settings.smoothing;
  options.threads = settings.threads;
  options.tile = settings.tile;
  options.kind = plan.kind;
  // Declared before the writer, and so destroyed after it: the writer may use the store, and
  // through it this object, until it is freed.
  Tile_Scratch scratch;
  pyra_store store{};
  // Measured in bytes of the samples to be coded, after alpha and repeated grey are gone. 5000 x
  // 5000 pixels of 8-bit RGB make 75000000 bytes, above the 67108864 allowed in memory, but the
  // same image as grey makes 25000000 and needs no scratch file.
  const size_t samples = static_cast<size_t>(shape.lines) * shape.pixels *
                         plan.channels * plan.bytes_per_sample;
  const bool scratch_file = samples > TILES_IN_MEMORY;
  if (scratch_file) {
    if (!scratch.Open(output))
      return Fail(EXIT_IO, Printable(output) +
                               ": cannot make a scratch file for the coded "
                               "tiles beside it: " +
                               std::strerror(errno));
    store = scratch.Store();
  }
  pyra_writer* made = nullptr;
  pyra_error error{};
  pyra_status status = pyra_writer_create(
      shape.lines, shape.pixels, plan.channels, plan.bytes_per_sample, &options,
      scratch_file ? &store : nullptr, &made, &error);
  if (status != PYRA_OK) return Library_Failure(name, status, error, false);
  std::unique_ptr<pyra_writer, Writer_Freed> writer(made);
  Outcome pushed = Push_Lines(name, *reader, plan, settings.background,
                              settings.strip, made);
  // A full disk under the scratch file shows up as a failed push. The recorded reason is used so
  // that the message does not blame the input image.
  if (pushed.status && scratch.Error() != 0)
    return Writer_Failure(input, output, 0, scratch.Error(), PYRA_ERROR_IO,
                          error);
  if (pushed.status) return pushed;
  if (!settings.strip && !reader->metadata_dropped().empty())
    outcome.notes.push_back(name + ": " + reader->metadata_dropped());
  times += watch.Lap("read and code");

  // Opened only after all lines are coded, so an unreadable or refused image ends the command
  // before the output is touched.
  pyra_apps::Output_File file;
  FILE* stream = file.open(output.c_str());
  if (!stream)
    return Fail(EXIT_IO,
                Printable(output) + ": cannot write: " + std::strerror(errno));
  Counted_Output counted{stream, 0, 0};
  status = pyra_writer_finish(made, Write_To_File, &counted, &error);
  if (status != PYRA_OK)
    return Writer_Failure(input, output, counted.error, scratch.Error(), status,
                          error);
  // Comes after the finish has succeeded, and is still checked: data held back by buffering may
  // fail to be written only at this point.
  if (!file.commit())
    return Fail(EXIT_IO,
                Printable(output) + ": write failed: " + std::strerror(errno));
  outcome.times = times + watch.Lap("write");

  outcome.codec = Kind_Word(plan.kind);
  // A tile setting of 0 leaves the choice to the library; the summary then counts with its
  // default.
  const int tile = settings.tile > 0 ? settings.tile : PYRA_DEFAULT_TILE;
  const size_t bytes = static_cast<size_t>(counted.bytes);
  outcome.summary =
      name + " -> " + (output == "-" ? "standard output" : output) + ": " +
      Kind_Word(plan.kind) + ", " + Size_Text(shape.lines, shape.pixels) +
      ", " + std::to_string(shape.bits) + "-bit, " + std::to_string(bytes) +
      " bytes, " + Fixed(Rate_Of(bytes, shape.lines, shape.pixels), 3) +
      " bits/pixel" + (plan.lossless ? " (lossless)" : "") + ", pyra file, " +
      Tiles_Text(shape.lines, shape.pixels, tile);
  return outcome;
}

Outcome Decode_Pyra_File(const std::string& input, Coded_Input& coded,
                         const std::string& output, Format format,
                         const Decode_Settings& settings) {
  Stopwatch watch;
  Reader reader;
  pyra_file_info info{};
  // Asks for the body too, so an input that cannot seek is held in memory up to the file's end
  // before decoding begins.
  Outcome outcome = Open_Reader(input, coded, true, reader, info);
  if (outcome.status) return outcome;
  const uint64_t present = Bytes_Present(coded, info);
  const pyra_kind asked = Kind_Of_Word(settings.kind);
  // `--kind` can only confirm what the file's head says; it does not reinterpret the tiles.
  if (asked != PYRA_ANY && asked != info.kind)
    return Fail(EXIT_USAGE, Shown(input) + ": is a pyra file of " +
                                Kind_Word(info.kind) + " tiles, not " +
                                settings.kind + " (--kind)");
  // The region is checked first, so the pixel count is taken from a region known to end within the
  // image. Each call replaces `outcome`, as does Decoded_Shape below, so notes must not be added
  // before these checks are done.
  if ((outcome = Check_Region(input, info, settings)).status ||
      (outcome = Check_Pixels(input, info, settings, present)).status)
    return outcome;
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  options.rate = settings.rate;
  options.reduce = settings.reduce;
  options.threads = settings.threads;
  options.region_x = settings.region_x;
  options.region_y = settings.region_y;
  options.region_width = settings.region_width;
  options.region_height = settings.region_height;
  // The same limit that Check_Pixels used, given to the library for its own check of what the
  // decode holds.
  options.max_pixels = Pixel_Limit(settings, present);
  options.smooth_edges = settings.exact_tiles ? 0 : 1;
  Band_Target target;
  target.path = output;
  target.format = format;
  if ((outcome = Decoded_Shape(input, info, options, target.shape)).status)
    return outcome;
  const Shape& shape = target.shape;
  // Read before the decode because the image writer is given the metadata when it is opened, at
  // the first band.
  Outcome read = Read_Metadata(input, reader.get(), info, target.metadata);
  if (read.status) return read;
  std::string times = watch.Lap("head");
  pyra_error error{};
  const pyra_status status = pyra_reader_decode_bands(
      reader.get(), &options, Take_Band, &target, &error);
  // Tested before the library's status: when Take_Band stops the decode, the useful reason is the
  // one it stored in the target.
  if (!target.failure)
    return Fail(Exit_Of(target.failure.status), target.failure.message);
  // Reaching the limit has its own message, built with the settings and the bytes present, instead
  // of the plain library error.
  if (status == PYRA_ERROR_LIMIT)
    return Fail(EXIT_BAD_INPUT, Limit_Refusal(input, Message_Of(error, status),
                                              settings, present));
  if (status != PYRA_OK)
    return Library_Failure(Shown(input), status, error, true);
  times += watch.Lap("decode and write");
  // Without a single band no writer was ever opened, and that is reported as a failure. Past the
  // check below, `target.writer` is therefore set.
  Result finished = target.writer ? target.writer->Finish()
                                  : pyra_files::Failed(pyra_files::Status::io,
                                                       output + ": no lines");
  if (!finished) return Fail(Exit_Of(finished.status), finished.message);
  outcome.times = times + watch.Lap("finish");
  if (!target.writer->metadata_dropped().empty())
    outcome.notes.push_back(Printable(output) + ": " +
                            target.writer->metadata_dropped());

  // A file cut short is still a success if the library could decode it; the user learns of it
  // through this note.
  if (present < info.file_bytes)
    outcome.notes.push_back(Cut_Note(input, present, info));
  const std::string trailing = Trailing_Note(input, coded, info);
  if (!trailing.empty()) outcome.notes.push_back(trailing);
  // Either a region or a reduction makes the output smaller than the image, so the summary then
  // gives both sizes.
  const bool part = settings.region_width > 0 || settings.reduce > 0;
  outcome.summary =
      Shown(input) + " -> " + (output == "-" ? "standard output" : output) +
      ": " + Kind_Word(info.kind) + ", " +
      Size_Text(shape.lines, shape.pixels) +
      (part ? " of " + Size_Text(info.lines, info.pixels) : "") +
      (settings.rate > 0 ? ", at " + Fixed(settings.rate, 3) + " bits/pixel"
                         : "") +
      ", pyra file";
  return outcome;
}

// Prints its own messages and returns the exit status directly, unlike the encoder and decoder,
// which hand back an Outcome.
int Pyra_File_Info(const std::string& path, Coded_Input& coded, bool json) {
  Reader reader;
  pyra_file_info info{};
  // Without the body: an input that cannot seek is read just far enough for the head, so a long
  // stream is not held in memory to describe it.
  Outcome outcome = Open_Reader(path, coded, false, reader, info);
  std::vector<Metadata> metadata;
  if (!outcome.status)
    outcome = Read_Metadata(path, reader.get(), info, metadata);
  if (outcome.status) {
    Print_Message("info", outcome.error);
    return outcome.status;
  }
  const int bits = 8 * info.bytes_per_sample;
  std::string blocks;
  for (const Metadata& block : metadata) {
    // The text form drops the spaces that pad a type, so "XMP " prints as "XMP"; the JSON form
    // keeps the type exactly as stored.
    std::string type = block.type;
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (json)
      blocks += std::string(blocks.empty() ? "" : ", ") +
                "{\"type\": " + Json_String(block.type) +
                ", \"bytes\": " + std::to_string(block.bytes.size()) + "}";
    else
      blocks += std::string(blocks.empty() ? "" : ", ") + Printable(type) +
                " " + std::to_string(block.bytes.size()) + " bytes";
  }
  // Of an input read in order only the head was read: how much of the
  // rest is there is not known.
  const bool measured = coded.Ended();
  // For an input that has not ended this counts only what was held so far, so both outputs below
  // use it under `measured` alone.
  const uint64_t present = Bytes_Present(coded, info);
  const std::string trailing = Trailing_Note(path, coded, info);
  if (!trailing.empty()) Print_Message("info", trailing);
  if (json) {
    // One object on one line. `bytes_present` is null when the amount is not known, and `lossless`
    // is derived from a rate of 0. The temporary strings behind the c_str() calls live until
    // printf returns, so they must stay inside this call.
    std::printf(
        "{\"file\": %s, \"format\": \"pyra\", \"kind\": \"%s\", "
        "\"width\": %d, \"height\": %d, \"channels\": %d, \"bits\": %d, "
        "\"significant_bits\": %d, \"tile\": %d, \"tiles_across\": %d, "
        "\"tiles_down\": %d, \"layers\": %d, \"rate\": %.4f, "
        "\"lossless\": %s, \"metadata\": [%s], \"header_bytes\": %llu, "
        "\"file_bytes\": %llu, \"bytes_present\": %s}\n",
        Json_String(path).c_str(), Kind_Word(info.kind), info.pixels,
        info.lines, info.channels, bits, info.significant_bits, info.tile,
        info.tiles_across, info.tiles_down, info.layers, info.rate,
        info.rate > 0 ? "false" : "true", blocks.c_str(),
        static_cast<unsigned long long>(info.header_bytes),
        static_cast<unsigned long long>(info.file_bytes),
        measured ? std::to_string(present).c_str() : "null");
  } else {
    // The part about present bytes appears only when the input was read to its end and falls short
    // of the file's length; a complete file and an unmeasured one print the same.
    std::printf(
        "%s: pyra file, %s, %s, %d channel%s, %d-bit, tiles of %d (%d x %d), "
        "%d layers, %s, metadata: %s; header %llu bytes, file %llu bytes%s\n",
        Printable(path).c_str(), Kind_Word(info.kind),
        Size_Text(info.lines, info.pixels).c_str(), info.channels,
        info.channels > 1 ? "s" : "", bits, info.tile, info.tiles_across,
        info.tiles_down, info.layers, Rate_Asked(info.rate).c_str(),
        blocks.empty() ? "none" : blocks.c_str(),
        static_cast<unsigned long long>(info.header_bytes),
        static_cast<unsigned long long>(info.file_bytes),
        measured && present < info.file_bytes
            ? (" (" + std::to_string(present) + " present, " +
               Percent(present, info.file_bytes) + ")")
                  .c_str()
            : "");
  }
  return EXIT_OK;
}

}  // namespace pyra_cli
