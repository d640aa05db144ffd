/*
 * Codes image files to pyra streams and decodes streams to image files through the library.
 * Encoding reads the image, lets Prepare_For_Codec settle its channels, kind, size and rate in a
 * Prepared, encodes that, cuts the result to a target and writes it. Decoding checks the header
 * from the first bytes, uses it to bound how much more is read, then decodes and writes. Each step
 * hands back an Outcome, and the first non-zero status ends the run, so an output file is begun
 * only after coding has succeeded. Buffers from the library are copied into vectors and released
 * through Freed.
 */
#include "stream_coding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/thread_setting.h"
#include "image_rows.h"

namespace pyra_cli {

using pyra_files::Format;
using pyra_files::Image;
using pyra_files::Result;

namespace {

// Inside the unnamed namespace this overload hides the two-argument Fail of pyra_cli. Calls that
// pass an EXIT_ enumerator still find that one through the enumerator's namespace; calls that pass
// a plain int, as here and in Library_Failure, must name pyra_cli.
Outcome Fail(const Result& result) {
  return pyra_cli::Fail(Exit_Of(result.status), result.message);
}

int Min_Side(pyra_kind kind) {
  switch (kind) {
    case PYRA_COLOUR:
      return PYRA_MIN_SIDE_COLOUR;
    case PYRA_PLAIN:
      return PYRA_MIN_SIDE_PLAIN;
    // PYRA_ANY also lands here, but Fit_Stream_Size does not apply the least side to it.
    default:
      return PYRA_MIN_SIDE_GREY;
  }
}

// The codec the settings and the output's name ask for; PYRA_ANY when
// neither does. A name and a --codec that disagree are refused.
Outcome Asked_Kind(const std::string& output, const Encode_Settings& settings,
                   pyra_kind& asked) {
  pyra_kind by_codec = Kind_Of_Word(settings.codec);
  pyra_kind by_name = Kind_Of_Name(output);
  // Refused only when both say something: --codec colour with "out.pyr" fails, while with "-" or
  // an unknown extension the option decides alone.
  if (by_codec != PYRA_ANY && by_name != PYRA_ANY && by_codec != by_name)
    return Fail(EXIT_USAGE, output + ": ." + Lower_Extension(output) +
                                " names a " + Kind_Word(by_name) +
                                " file, but --codec " + settings.codec +
                                " writes " + Kind_Extension(by_codec));
  asked = by_codec != PYRA_ANY ? by_codec : by_name;
  return {};
}

// Alpha dropped or refused; grey kept out of RGB; the codec chosen.
Outcome Fit_Channels(const std::string& input, pyra_kind asked,
                     const Encode_Settings& settings, Prepared& prepared) {
  // A reference into the caller's Prepared: flattening and dropping channels change the image that
  // is encoded later.
  Image& image = prepared.image;
  const std::string name = Shown(input);
  if (image.Has_Alpha()) {
    // Alpha has to be settled first, since Choose_Kind knows only 1 or 3 channels.
    if (!settings.drop_alpha) return Fail(EXIT_BAD_INPUT, Alpha_Refusal(name));
    pyra_files::Flatten_Alpha(image, settings.background);
  }
  bool keep_first = false;
  // The grey test looks at the samples after flattening, so the background's colour can decide
  // whether the image still counts as grey.
  Outcome outcome = Choose_Kind(
      name, image.channels, image.bits, asked,
      [&image] { return pyra_files::Is_Grey_In_Rgb(image); }, prepared.kind,
      keep_first);
  // Choose_Kind only reports that one channel is enough. The image must be reduced here, because
  // the greyscale encoder is passed no channel count and would take the RGB samples for grey ones.
  if (keep_first) pyra_files::Keep_First_Channel(image);
  return outcome;
}

// Classic streams hold sides from the kind's least to 8192; a pyra file
// holds any, which the refusal suggests (not to sweep, which codes streams).
Outcome Fit_Size(const std::string& input, const Prepared& prepared,
                 bool suggest_file) {
  const Image& image = prepared.image;
  return Fit_Stream_Size(Shown(input), image.lines, image.pixels, prepared.kind,
                         suggest_file);
}

}  // namespace

Outcome Fit_Stream_Size(const std::string& name, int lines, int pixels,
                        pyra_kind kind, bool suggest_file) {
  // The upper bound is the same for every kind and is tested even for PYRA_ANY. The lower bound
  // depends on the codec, so a caller that does not know the kind yet gets only the first test and
  // must call again once it does.
  const int smallest = Min_Side(kind);
  const std::string file_hint =
      suggest_file ? ", or write a .pyra file, which takes any size" : "";
  if (lines > PYRA_MAX_SIDE || pixels > PYRA_MAX_SIDE)
    return Fail(EXIT_BAD_INPUT,
                name + ": is " + Size_Text(lines, pixels) +
                    " (width x height); the codecs take at most " +
                    std::to_string(PYRA_MAX_SIDE) +
                    " on each side: crop or "
                    "scale it down" +
                    file_hint);
  if (kind != PYRA_ANY && (lines < smallest || pixels < smallest))
    return Fail(EXIT_BAD_INPUT,
                name + ": is " + Size_Text(lines, pixels) +
                    " (width x height); " + Codec_Name(kind) +
                    " needs at least " + std::to_string(smallest) +
                    " on each side: pad or enlarge it" + file_hint);
  return {};
}

namespace {

// Takes over the notes alone; the status, error and details of `from` are left behind, so a caller
// must have checked its status before.
void Append(Outcome& to, const Outcome& from) {
  to.notes.insert(to.notes.end(), from.notes.begin(), from.notes.end());
}

// A file that holds less than a decode asked for. A greyscale stream coded
// at a rate is a prefix of its lossless stream, so a whole decode of a
// lossy file and of a cut one look alike: only a rate asked and not
// reached is a warning for it.
std::string Short_File_Note(const std::string& path, size_t size,
                            const pyra_header& header, double rate) {
  // The rate is that of the whole file over the full image of the header, even if the decode was
  // reduced: 4096 bytes of a 256 x 256 image show as 0.500 bits/pixel.
  const std::string held =
      std::to_string(size) + " bytes (" +
      Fixed(Rate_Of(size, header.lines, header.pixels), 3) + " bits/pixel)";
  // Tested before the kind, so that a greyscale file gets the warning too when a rate was asked.
  if (rate > 0)
    return "warning: " + Shown(path) + ": the file ends before the " +
           Fixed(rate, 3) + " bits/pixel asked, at " + held +
           "; decoded as far as it goes";
  if (header.kind == PYRA_GREY)
    return Shown(path) + ": holds " + held +
           ", short of the lossless stream "
           "(coded at a rate or cut); decoded as far as it goes";
  return "warning: " + Shown(path) + ": the file ends early, at " + held +
         "; decoded as far as it goes";
}

}  // namespace

// Works in a fixed order: the codec asked for, then the channels, which settle the kind, then the
// size and the rate, which both depend on that kind. `prepared.image` must be filled beforehand
// and may be changed even if a later step refuses. On a refusal the failing step's Outcome is
// returned, without the notes gathered so far.
Outcome Prepare_For_Codec(const std::string& input, const std::string& output,
                          const Encode_Settings& settings, Prepared& prepared,
                          bool suggest_file) {
  pyra_kind asked = PYRA_ANY;
  Outcome outcome = Asked_Kind(output, settings, asked);
  if (outcome.status) return outcome;
  const Image& image = prepared.image;
  // Taken before Fit_Channels, so the note tells of the image as it was read.
  const std::string maxval = Maxval_Note(input, image.max_value, image.bits);
  if (!maxval.empty()) outcome.notes.push_back(maxval);
  Outcome step = Fit_Channels(input, asked, settings, prepared);
  if (step.status) return step;
  Append(outcome, step);
  if ((step = Fit_Size(input, prepared, suggest_file)).status) return step;
  // Uses the channel count left by Fit_Channels: grey stored as RGB counts one channel here, not
  // three.
  if ((step = Fit_Rate(settings, prepared.kind, prepared.image.channels,
                       prepared.image.Bytes_Per_Sample(), prepared.rate))
          .status) {
    // Fit_Rate is not told the file, so its name is added here.
    step.error = Shown(input) + ": " + step.error;
    return step;
  }
  return outcome;
}

namespace {

pyra_encode_options Options_For(const Prepared& prepared, int smoothing,
                                int threads) {
  pyra_encode_options options;
  pyra_encode_options_init(&options);
  options.rate = prepared.rate;
  // The colour codec is given no smoothing, whatever was asked, so one setting can serve a batch
  // of mixed kinds.
  options.smoothing = prepared.kind == PYRA_COLOUR ? 0 : smoothing;
  // One side is widened before the multiplication, so that the pixel count is not worked out in
  // int.
  options.threads = pyra_apps::Threads_For_Image(
      threads, static_cast<long>(prepared.image.lines) * prepared.image.pixels);
  return options;
}

// Passes `decoding` as false, so an argument the library rejects counts as bad input. The
// library's own message is preferred, with the status's general text when it is empty. The file's
// name is left to the caller.
Outcome Library_Failure(pyra_status status, const pyra_error& error) {
  return pyra_cli::Fail(Exit_Of(status, false), error.message[0]
                                                    ? error.message
                                                    : pyra_strerror(status));
}

}  // namespace

// Expects a Prepared that has been through Prepare_For_Codec: kind settled, channels matching it,
// rate fitted. `coded` is replaced on success and left alone on failure.
Outcome Encode_Prepared(const Prepared& prepared, int smoothing, int threads,
                        std::vector<uint8_t>& coded) {
  const Image& image = prepared.image;
  const pyra_encode_options options = Options_For(prepared, smoothing, threads);
  uint8_t* out = nullptr;
  size_t size = 0;
  pyra_error error{};
  pyra_status status = PYRA_OK;
  switch (prepared.kind) {
    case PYRA_GREY:
      status = pyra_encode_grey(image.samples.data(), image.lines, image.pixels,
                                image.Bytes_Per_Sample(), &options, &out, &size,
                                &error);
      break;
    // No sample width is passed, since Choose_Kind has refused 16-bit samples for this kind.
    case PYRA_COLOUR:
      status = pyra_encode_colour(image.samples.data(), image.lines,
                                  image.pixels, &options, &out, &size, &error);
      break;
    // Stands for PYRA_PLAIN, as Choose_Kind does not leave PYRA_ANY behind.
    default:
      status = pyra_encode_plain(image.samples.data(), image.lines,
                                 image.pixels, image.Bytes_Per_Sample(),
                                 &options, &out, &size, &error);
      break;
  }
  if (status != PYRA_OK) return Library_Failure(status, error);
  // Takes ownership before the copy, so the library's buffer is released even if the vector cannot
  // be allocated.
  std::unique_ptr<uint8_t, Freed> owned(out);
  coded.assign(out, out + size);
  return {};
}

// One encode serves all targets: `coded` receives a single stream, and prefixes[i] gives the
// length of its beginning that answers targets_db[i] and the PSNR reached there. The caller cuts
// the stream itself.
Outcome Encode_For_Psnrs(const Prepared& prepared, int smoothing, int threads,
                         const std::vector<double>& targets_db,
                         std::vector<uint8_t>& coded,
                         std::vector<Psnr_Prefix>& prefixes) {
  const Image& image = prepared.image;
  const pyra_encode_options options = Options_For(prepared, smoothing, threads);
  // Sized up front because the library fills both arrays in place, one entry for each target.
  std::vector<size_t> sizes(targets_db.size());
  std::vector<double> reached(targets_db.size());
  uint8_t* out = nullptr;
  size_t size = 0;
  pyra_error error{};
  const pyra_status status = pyra_encode_for_psnr(
      prepared.kind, image.samples.data(), image.lines, image.pixels,
      image.Bytes_Per_Sample(), targets_db.data(), targets_db.size(), &options,
      &out, &size, sizes.data(), reached.data(), &error);
  if (status != PYRA_OK) return Library_Failure(status, error);
  std::unique_ptr<uint8_t, Freed> owned(out);
  coded.assign(out, out + size);
  prefixes.clear();
  for (size_t i = 0; i < sizes.size(); ++i)
    prefixes.push_back({sizes[i], reached[i]});
  return {};
}

namespace {

// A rate whose encode codes past the first `bytes` bytes, never beyond the
// prepared rate (0, lossless, is beyond any). An encoder puts out only bytes
// that later steps cannot change, and stops within two bytes of its budget,
// so the first `bytes` bytes are those of the stream coded whole: there is
// no need to code it whole. The margin covers the budget's rounding to a
// single float.
double Rate_Past(size_t bytes, const Prepared& prepared) {
  // `bytes` must not be 0, as it is a divisor below. For 65536 bytes of a 512 x 512 image the
  // margin is 16.0625 bytes, and the rate rises from 2 to about 2.0005. The part that grows with
  // `bytes` is one in 2^20, well above a single float's rounding of about one in 2^24.
  const double margin = 16 + static_cast<double>(bytes) / (1 << 20);
  const double rate =
      Rate_Of(bytes, prepared.image.lines, prepared.image.pixels) *
      (1 + margin / static_cast<double>(bytes));
  // A prepared rate of 0 must stay out of the minimum: it would win, and the whole lossless stream
  // would be coded.
  return prepared.rate > 0 ? std::min(rate, prepared.rate) : rate;
}

// Codes the shortest prefix that reaches the settings' PSNR; notes a
// target out of reach.
Outcome Encode_To_Psnr(const std::string& input, const Prepared& prepared,
                       const Encode_Settings& settings,
                       std::vector<uint8_t>& coded, std::string& reached_text) {
  // One target is passed, so its answer is the first and only entry.
  std::vector<Psnr_Prefix> prefixes;
  Outcome outcome =
      Encode_For_Psnrs(prepared, settings.smoothing, settings.threads,
                       {settings.psnr}, coded, prefixes);
  if (outcome.status) return outcome;
  const double reached = prefixes[0].psnr;
  // The stream may run past the prefix that reaches the target; the rest is cut off here.
  coded.resize(prefixes[0].bytes);
  // The PSNR is infinite when no sample differs.
  reached_text =
      std::isinf(reached) ? "exact" : "PSNR " + Fixed(reached, 2) + " dB";
  // Not a failure: the status stays EXIT_OK and the file is still written, with the warning.
  if (reached < settings.psnr)
    outcome.notes.push_back(
        "warning: " + Shown(input) + ": " + Fixed(settings.psnr, 2) +
        " dB is out of reach of " + Codec_Name(prepared.kind) +
        " on this image; written its best, " + reached_text);
  return outcome;
}

// Cuts the stream to the settings' size; notes a stream that is shorter.
Outcome Cut_To_Bytes(const std::string& input, const Encode_Settings& settings,
                     std::vector<uint8_t>& coded) {
  Outcome outcome;
  if (settings.byte_target == 0) return outcome;
  if (coded.size() < settings.byte_target)
    outcome.notes.push_back(Shown(input) + ": the whole stream takes " +
                            std::to_string(coded.size()) +
                            " bytes, fewer than "
                            "the --bytes asked: written whole");
  // The minimum matters: resizing a shorter stream to the target would pad it with zero bytes.
  coded.resize(std::min(coded.size(), settings.byte_target));
  return outcome;
}

}  // namespace

// Runs the whole path for one file. With `output_dir` set, `output` is not used: the output's name
// is built from the input's stem and the kind chosen. Otherwise `output` is the path, and its
// extension can also choose the codec.
Outcome Encode_Stream_File(const std::string& input, const std::string& output,
                           const std::string& output_dir,
                           const Encode_Settings& settings) {
  Stopwatch watch;
  std::string times;
  // A side beyond the streams' is told before the image is read whole.
  pyra_files::Shape shape;
  // If the shape cannot be told in advance, the run simply goes on, and the full read reports what
  // is wrong.
  if (pyra_files::Peek_Shape(input, shape)) {
    // The kind is not known yet, so PYRA_ANY leaves out the least side; Prepare_For_Codec tests it
    // later.
    Outcome sides = Fit_Stream_Size(Shown(input), shape.lines, shape.pixels,
                                    PYRA_ANY, true);
    if (sides.status) return sides;
  }
  Prepared prepared;
  int pages = 1;
  std::vector<uint8_t> bytes;
  Result read = pyra_files::Read_Image_File(
      input, prepared.image, settings.raw ? &settings.raw_layout : nullptr,
      &pages, &bytes);
  if (!read) return Fail(read);
  // Looks for metadata in the file's own bytes, so it has to run before they are emptied below.
  const std::string lost =
      settings.strip
          ? ""
          : pyra_files::All_Dropped(
                pyra_files::Metadata_Of_File(bytes.data(), bytes.size()),
                "a stream holds none; a pyra file (.pyra) keeps it");
  bytes = {};
  times = watch.Lap("read");

  // In a batch no output name is passed, so the codec comes from --codec or from the image.
  Outcome outcome = Prepare_For_Codec(input, output_dir.empty() ? output : "",
                                      settings, prepared, true);
  if (outcome.status) return outcome;
  if (pages > 1) outcome.notes.push_back(Pages_Note(input, pages));
  const std::string rate_note =
      Rate_Note(Shown(input), settings, prepared.kind, prepared.image.channels,
                prepared.image.Bytes_Per_Sample());
  if (!rate_note.empty()) outcome.notes.push_back(rate_note);
  if (!lost.empty()) outcome.notes.push_back(Shown(input) + ": " + lost);
  // Has to wait for the prepared image and rate. The test for a target above 0 also keeps a zero
  // divisor out of Rate_Past.
  if (settings.byte_target > 0)
    prepared.rate = Rate_Past(settings.byte_target, prepared);
  std::vector<uint8_t> coded;
  std::string reached;
  Outcome encoded =
      settings.psnr > 0
          ? Encode_To_Psnr(input, prepared, settings, coded, reached)
          : Encode_Prepared(prepared, settings.smoothing, settings.threads,
                            coded);
  if (encoded.status) {
    encoded.error = Shown(input) + ": " + encoded.error;
    return encoded;
  }
  Append(outcome, encoded);
  // The encode for a byte target runs slightly past it, so the exact size is made here. Without
  // such a target this changes nothing.
  Append(outcome, Cut_To_Bytes(input, settings, coded));
  times += watch.Lap("encode");

  // "photos/a.png" coded as grey into "out" becomes "out/a.pyr".
  const std::string path =
      output_dir.empty()
          ? output
          : output_dir + "/" + Stem_Of(input) + Kind_Extension(prepared.kind);
  // The input is passed along so that an output naming the same file is refused instead of
  // replacing it.
  Result written = pyra_files::Write_Output(path, coded, {input});
  if (!written) return Fail(written);
  outcome.times = times + watch.Lap("write");

  const Image& image = prepared.image;
  // A rate of 0 is not proof enough: a greyscale PSNR target keeps it at 0 too, though its stream
  // may be cut.
  const bool lossless = prepared.kind == PYRA_GREY && prepared.rate == 0 &&
                        settings.psnr == 0 && settings.byte_target == 0;
  outcome.codec = Kind_Word(prepared.kind);
  outcome.summary =
      Shown(input) + " -> " + (path == "-" ? "standard output" : path) + ": " +
      Kind_Word(prepared.kind) + ", " + Size_Text(image.lines, image.pixels) +
      ", " + std::to_string(image.bits) + "-bit, " +
      std::to_string(coded.size()) + " bytes, " +
      Fixed(Rate_Of(coded.size(), image.lines, image.pixels), 3) +
      " bits/pixel" + (lossless ? " (lossless)" : "") +
      (reached.empty() ? "" : ", " + reached);
  return outcome;
}

// Settles the kind in order of preference: the --kind word, then the extension of the name, then
// PYRA_ANY, which leaves it to the header. `bytes` may be just the head of the file. `via` matters
// only in the error, where it tells the user why that kind was tried.
Outcome Read_Coded_Header(const std::string& path,
                          const std::vector<uint8_t>& bytes,
                          const std::string& kind_word, pyra_header& header) {
  pyra_kind kind = Kind_Of_Word(kind_word);
  std::string via =
      kind != PYRA_ANY ? " (read as --kind " + kind_word + ")" : "";
  if (kind == PYRA_ANY) {
    kind = Kind_Of_Name(path);
    if (kind != PYRA_ANY)
      via = std::string(" (read as ") + Kind_Word(kind) +
            " for its extension; "
            "--kind names another kind)";
  }
  pyra_error error{};
  // An empty input is not handed to the library; it goes straight to the reasons below.
  if (!bytes.empty() && pyra_read_header(bytes.data(), bytes.size(), kind,
                                         &header, &error) == PYRA_OK)
    return {};
  // An image, an empty file or one cut inside a pyra file's signature is
  // named as what it is; anything else by why no header fits it.
  const std::string reason = Not_Coded_Reason(Shown(path), bytes);
  if (!reason.empty()) return Fail(EXIT_BAD_INPUT, reason);
  return Fail(EXIT_BAD_INPUT,
              Shown(path) + ": not a coded file: " + error.message + via);
}

size_t Most_Coded_Bytes(const pyra_header& header) {
  // The fullest streams measured (noise, every bit plane) take under 32
  // bits a sample; twice that, and room for the header.
  constexpr size_t MOST_BYTES_PER_SAMPLE = 8;
  // The cast comes first so that the product is worked out in size_t. A 512 x 512 image of one
  // channel gives 2097152 + 65536 bytes plus the header.
  return header.header_bytes + (size_t{64} << 10) +
         static_cast<size_t>(header.lines) * header.pixels * header.channels *
             MOST_BYTES_PER_SAMPLE;
}

// Reads in two steps, so that the header sets the bound before the bulk is read. With
// `header_only` the rest is counted and not kept: `coded.bytes` stays as it was and just
// `coded.size` is set.
Outcome Read_Coded_File(const std::string& path, Coded_Input& input,
                        const std::string& kind_word, bool header_only,
                        Coded_File& coded) {
  Result result = input.Hold(CODED_HEAD_BYTES);
  if (!result) return Fail(result);
  Outcome outcome =
      Read_Coded_Header(path, input.Held(), kind_word, coded.header);
  if (outcome.status) return outcome;
  const size_t most = Most_Coded_Bytes(coded.header);
  const std::string too_long =
      Shown(path) + ": holds more than the " + std::to_string(most) +
      " bytes a full decode of its header (" +
      Size_Text(coded.header.lines, coded.header.pixels) + ", " +
      Kind_Word(coded.header.kind) +
      ") can use: not a coded file, or "
      "something follows it";
  if (header_only) {
    uint64_t rest = 0;
    bool beyond = false;
    if (!(result = input.Count_Rest(most - input.Held().size(), rest, beyond)))
      return Fail(result);
    // The size is what is already held plus what was counted after it.
    coded.size = input.Held().size() + static_cast<size_t>(rest);
    if (beyond) return Fail(EXIT_BAD_INPUT, too_long);
  } else {
    // One byte beyond the bound is enough to show that the input is too long, while an endless
    // pipe cannot fill the memory.
    if (!(result = input.Hold(most + 1))) return Fail(result);
    coded.bytes = input.Take_Held();
    coded.size = coded.bytes.size();
  }
  if (coded.size > most) return Fail(EXIT_BAD_INPUT, too_long);
  return {};
}

// `header` must come from these same bytes. `image` and `bytes_used` are set only when the decode
// succeeds, as the result is built aside and moved in at the end.
Outcome Decode_Bytes(const std::string& path, const std::vector<uint8_t>& bytes,
                     const pyra_header& header, const Decode_Settings& settings,
                     Image& image, size_t& bytes_used) {
  pyra_decode_options options;
  pyra_decode_options_init(&options);
  // Passes on the kind already settled from --kind, the extension or the header, so that the
  // library does not choose anew.
  options.kind = header.kind;
  options.rate = settings.rate;
  options.reduce = settings.reduce;
  options.threads = pyra_apps::Threads_For_Image(
      settings.threads, static_cast<long>(header.lines) * header.pixels);
  options.max_pixels = Pixel_Limit(settings, bytes.size());
  pyra_image decoded{};
  pyra_error error{};
  pyra_status status =
      pyra_decode(bytes.data(), bytes.size(), &options, &decoded, &error);
  const std::string reason =
      error.message[0] ? error.message : pyra_strerror(status);
  // Tested ahead of the general failure, since its message also has to say where the limit came
  // from and how to change it.
  if (status == PYRA_ERROR_LIMIT)
    return Fail(EXIT_BAD_INPUT,
                Limit_Refusal(path, reason, settings, bytes.size()));
  if (status != PYRA_OK)
    return Fail(Exit_Of(status, true), Shown(path) + ": " + reason);
  // Owns the samples from here, so they are released even if copying them fails.
  std::unique_ptr<void, Freed> owned(decoded.samples);
  Image result;
  result.lines = decoded.lines;
  result.pixels = decoded.pixels;
  result.channels = decoded.channels;
  // The depth follows the sample width alone, and the full range follows the depth; a narrower
  // maxval of the original image is not restored.
  result.bits = 8 * decoded.bytes_per_sample;
  result.max_value = result.bits == 16 ? 65535 : 255;
  const uint8_t* samples = static_cast<const uint8_t*>(decoded.samples);
  result.samples.assign(samples, samples + decoded.size);
  image = std::move(result);
  bytes_used = decoded.bytes_used;

  Outcome outcome;
  // A greyscale file decoded whole is short of its lossless stream whenever
  // it was coded at a rate: worth saying only when asked for detail.
  if (!decoded.complete)
    (settings.rate > 0 || header.kind != PYRA_GREY ? outcome.notes
                                                   : outcome.details)
        .push_back(Short_File_Note(path, bytes.size(), header, settings.rate));
  return outcome;
}

Outcome Decode_Stream_File(const std::string& input, Coded_Input& source,
                           const std::string& path, Format format,
                           const Decode_Settings& settings) {
  Stopwatch watch;
  // Only the head is read for this refusal. An input that is no coded file gets that error first,
  // as the --region message would mislead there.
  if (settings.region_width > 0) {
    // Said once the header tells what the file is.
    pyra_header header{};
    Result held = source.Hold(CODED_HEAD_BYTES);
    if (!held) return Fail(held);
    Outcome read =
        Read_Coded_Header(input, source.Held(), settings.kind, header);
    if (read.status) return read;
    return Fail(EXIT_USAGE, Shown(input) +
                                ": --region needs a pyra file; "
                                "this is a coded stream");
  }
  Coded_File coded;
  Outcome outcome = Read_Coded_File(input, source, settings.kind, false, coded);
  if (outcome.status) return outcome;
  std::string times = watch.Lap("read");
  const std::vector<uint8_t>& bytes = coded.bytes;
  const pyra_header& header = coded.header;
  Image image;
  size_t bytes_used = 0;
  // Replaces the Outcome of the read, which carries no notes, and brings any note on a short file.
  outcome = Decode_Bytes(input, bytes, header, settings, image, bytes_used);
  if (outcome.status) return outcome;
  times += watch.Lap("decode");

  std::vector<uint8_t> file;
  Result encoded = pyra_files::Write_Image(image, format, file);
  if (!encoded) {
    // The writer is not given the path, so it is added to the message here.
    encoded.message = path + ": " + encoded.message;
    return Fail(encoded);
  }
  // As in encoding, passing the input refuses an output that would overwrite it.
  Result written = pyra_files::Write_Output(path, file, {input});
  if (!written) return Fail(written);
  outcome.times = times + watch.Lap("write");
  // The size shown is that of the decoded image, which --reduce can make smaller. The rate divides
  // the bytes used by the full size in the header, so it stays comparable with the rate of the
  // encode.
  outcome.summary =
      Shown(input) + " -> " + (path == "-" ? "standard output" : path) + ": " +
      Kind_Word(header.kind) + ", " + Size_Text(image.lines, image.pixels) +
      ", " + std::to_string(bytes_used) + " bytes read, " +
      Fixed(Rate_Of(bytes_used, header.lines, header.pixels), 3) +
      " bits/pixel";
  return outcome;
}

}  // namespace pyra_cli
