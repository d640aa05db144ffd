/*
 * Reports on coded files and images: it prints what a coded file's header tells, measures how far
 * two images differ, and tables quality against rate for an image. Both sweeps code the image only
 * once, through Code_For_Sweep, and take their points from prefixes of that one stream, either as
 * the coder found them for PSNR targets or by decoding at given rates. The rows go to stdout as
 * they are found, and Finish_Sweep then draws the optional curve by running gnuplot as a child
 * process on scratch files. Failures are returned as exit codes, with the message printed where
 * they arise or through Report.
 */
#include "reports.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/safe_output.h"
#include "file_coding.h"
#include "stream_coding.h"

namespace pyra_cli {

namespace {

using pyra_files::Image;

struct Difference {
  double mse = 0;
  double psnr = INFINITY;  // of identical images
  unsigned largest = 0;
};

// Both images must have the same shape, since `a` alone sets the sample count and the line layout
// for both; Run_Compare checks this before calling, and Run_Sweep compares an image with its own
// decoding.
Difference Difference_Of(const Image& a, const Image& b) {
  Difference difference;
  double sum = 0;
  const size_t count = a.Sample_Count();
  for (size_t i = 0; i < count; ++i) {
    // Samples are made signed before subtracting, so that 10 against 13 gives -3, hence size 3 and
    // 9 added to the sum, instead of wrapping round.
    int delta = static_cast<int>(a.Sample(i)) - static_cast<int>(b.Sample(i));
    unsigned size = static_cast<unsigned>(std::abs(delta));
    if (size > difference.largest) difference.largest = size;
    // The square is taken in double because a delta of 65535 squared is 4294836225, too large for
    // a 32-bit int.
    sum += static_cast<double>(delta) * delta;
  }
  // An image without samples counts as identical here and avoids dividing by zero. Four samples
  // whose squares sum to 9 give 2.25.
  difference.mse = count ? sum / count : 0;
  // The library's PSNR, whose peak is that of the first image's bits, so
  // that compare, sweep and encode --psnr measure alike.
  pyra_psnr(a.samples.data(), b.samples.data(), a.lines, a.pixels, a.channels,
            a.Bytes_Per_Sample(), &difference.psnr, nullptr);
  return difference;
}

// Describes what two images must share to be compared, ending for example in ", 3 channels,
// 8-bit"; Run_Compare puts two of these in one message to show where they differ.
std::string Shape_Of(const Image& image) {
  return Size_Text(image.lines, image.pixels) + ", " +
         std::to_string(image.channels) + " channel" +
         (image.channels > 1 ? "s" : "") + ", " + std::to_string(image.bits) +
         "-bit";
}

// What the header tells, and the file's size: a header cannot tell
// whether the file holds all it was coded with (a file cut short reads as
// one coded at a lower rate), so nothing is said of it.
int Info_Of(const std::string& path, const std::string& kind, bool json) {
  Coded_Input input;
  pyra_files::Result opened = input.Open(path);
  // The signature must be held before Form_Of can choose a reader from it. The same input then
  // goes on to whichever reader is chosen, so the file is opened only once here.
  if (opened) opened = input.Hold(PYRA_FILE_SIGNATURE_SIZE);
  if (!opened) {
    Print_Message("info", opened.message);
    return Exit_Of(opened.status);
  }
  // This form has its own report, and `kind` plays no part in it.
  if (Form_Of(input.Held()) == Coded_Form::pyra_file)
    return Pyra_File_Info(path, input, json);
  Coded_File coded;
  Outcome outcome = Read_Coded_File(path, input, kind, true, coded);
  if (outcome.status) {
    Print_Message("info", outcome.error);
    return outcome.status;
  }
  const pyra_header& header = coded.header;
  // Two bytes per sample and three channels make 6 bytes per pixel.
  const int bytes_per_pixel = header.bytes_per_sample * header.channels;
  const double rate = Rate_Of(coded.size, header.lines, header.pixels);
  // A level count that is not positive becomes an unquoted null in the JSON; the text form leaves
  // the whole "levels, " phrase out instead.
  const std::string levels = header.levels > 0
                                 ? std::to_string(header.levels) : "null";
  if (json) {
    std::printf(
        "{\"file\": %s, \"kind\": \"%s\", \"width\": %d, \"height\": %d, "
        "\"lines\": %d, \"pixels\": %d, "
        "\"bytes_per_pixel\": %d, \"coded_bytes\": %zu, \"rate\": %.4f, "
        "\"levels\": %s, \"smoothing\": %d}\n",
        Json_String(path).c_str(), Kind_Word(header.kind), header.pixels,
        header.lines, header.lines, header.pixels, bytes_per_pixel, coded.size,
        rate, levels.c_str(), header.smoothing);
  } else {
    std::printf(
        "%s: %s, %s, %d byte%s/pixel, %zu bytes, %.3f bits/pixel, "
        "%s%ssmoothing %d\n",
        Printable(path).c_str(), Kind_Word(header.kind),
        Size_Text(header.lines, header.pixels).c_str(), bytes_per_pixel,
        bytes_per_pixel > 1 ? "s" : "", coded.size, rate,
        header.levels > 0 ? levels.c_str() : "",
        header.levels > 0 ? " levels, " : "", header.smoothing);
  }
  return EXIT_OK;
}

// Characters a title keeps: nothing gnuplot reads as more than text in a
// single-quoted string (no quote, no line break, no other control), nor
// as markup; UTF-8 letters are kept as they are.
bool Safe_In_Title(unsigned char c) {
  // The argument is unsigned so that bytes of UTF-8 letters compare as 0x80 and above; as a signed
  // char they would be negative and fail the last test.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || std::strchr(" .,_+-=:()", c) != nullptr ||
         c >= 0x80;
}

// Runs gnuplot on `script`, quietly; true when it succeeded. No shell
// comes between: the script's path is one argument.
bool Run_Gnuplot(const std::string& script) {
  // Pending output is written before the fork, so that the child does not start with a copy of
  // unwritten stdio buffers.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // If /dev/null cannot be opened, the child still runs, with the streams it inherited.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execlp("gnuplot", "gnuplot", script.c_str(), static_cast<char*>(nullptr));
    // Reached only when gnuplot could not be started. _exit leaves without the parent's exit
    // handlers or stdio cleanup, and the non-zero status makes the parent return false.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait without the child having ended, so that case waits again; any
  // other error gives up.
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A scratch folder of the plot's files, removed with them when done or
// when a signal ends the program.
class Scratch_Folder {
 public:
  Scratch_Folder() {
    char pattern[] = "/tmp/pyra_sweep_XXXXXX";
    // mkdtemp writes the real name over the X characters, which is why the pattern is a writable
    // array. On failure the path stays empty, and Made() reports that.
    if (mkdtemp(pattern)) path_ = pattern;
    folder_slot_ = path_.empty() ? -1 : pyra_apps::Track_Scratch(path_, true);
  }
  ~Scratch_Folder() {
    // Files go before the folder, as rmdir removes only an empty one. Each path is forgotten only
    // after its removal is tried, so a signal arriving in between still finds it tracked.
    for (size_t i = 0; i < files_.size(); ++i) {
      unlink(files_[i].c_str());
      pyra_apps::Forget_Scratch(slots_[i]);
    }
    if (!path_.empty()) rmdir(path_.c_str());
    pyra_apps::Forget_Scratch(folder_slot_);
  }
  bool Made() const { return !path_.empty(); }
  // A file of the folder, tracked; its name holds letters and dots only.
  std::string File(const char* name) {
    // Only the path is made up here, not the file. It is tracked before anything is written, so a
    // signal while gnuplot is drawing also covers the picture.
    files_.push_back(path_ + "/" + name);
    slots_.push_back(pyra_apps::Track_Scratch(files_.back(), false));
    return files_.back();
  }

 private:
  std::string path_;
  int folder_slot_ = -1;
  // Runs parallel to `slots_`: entry i of one belongs to entry i of the other.
  std::vector<std::string> files_;
  std::vector<int> slots_;
};

bool Write_Text(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Closing comes first in the test so that it happens even after a short write, and because
  // buffered data may fail to reach the disk only then.
  return std::fclose(file) == 0 && written;
}

// Draws the curve with gnuplot into a scratch file, then writes it to
// `plot` whole, never over `input`. The script holds no user text but the
// title, and that only of Safe_In_Title's characters.
Outcome Plot(const std::vector<double>& rates, const std::vector<double>& psnrs,
             const std::string& title, const std::string& plot,
             const std::string& input) {
  // Lives until Plot returns, so the scratch files outlast both gnuplot and the reading of its
  // picture, and are removed on the error returns too.
  Scratch_Folder scratch;
  if (!scratch.Made())
    return Fail(EXIT_IO, "cannot make a scratch folder in /tmp");
  const std::string data = scratch.File("curve.dat"),
                    script = scratch.File("curve.gp"),
                    image = scratch.File("curve.png");
  std::string points;
  char line[64];
  for (size_t i = 0; i < rates.size(); ++i)
    if (std::isfinite(psnrs[i])) {
      // Points with an infinite PSNR, as from a lossless decoding, are left out because they have
      // no place on the axis; the printed table still shows them.
      std::snprintf(line, sizeof line, "%.6f %.6f\n", rates[i], psnrs[i]);
      points += line;
    }
  // The noenhanced terminal makes gnuplot draw characters such as the underscore as they are,
  // where it would otherwise lower the letter after it.
  const std::string commands =
      "set terminal pngcairo noenhanced size 800,560\n"
      "set output '" +
      image +
      "'\n"
      "set xlabel 'bits per pixel'\nset ylabel 'PSNR (dB)'\n"
      "set grid\nset key bottom right\n"
      "plot '" +
      data + "' using 1:2 with linespoints title '" + title + "'\n";
  if (!Write_Text(data, points) || !Write_Text(script, commands))
    return Fail(EXIT_IO, "cannot write the plot's scratch files in /tmp");
  // The picture is read into memory first, so `plot` is touched only once gnuplot has succeeded.
  std::vector<uint8_t> bytes;
  if (!Run_Gnuplot(script) || !pyra_files::Read_File(image, bytes))
    return Fail(EXIT_IO, Printable(plot) +
                             ": gnuplot could not draw the curve "
                             "(install gnuplot, Debian's gnuplot-nox)");
  pyra_files::Result written = pyra_files::Write_Output(plot, bytes, {input});
  if (!written) return Fail(Exit_Of(written.status), written.message);
  return {};
}

// Title of the plot: the file's name, each character gnuplot could read
// as more than text replaced by '_'.
std::string Plot_Title(const std::string& input, pyra_kind kind) {
  // The whole title is filtered, not just the stem: a stem of "it's [1]" comes out as "it_s _1_".
  std::string title = Stem_Of(input) + " (" + Kind_Word(kind) + ")";
  for (char& c : title)
    if (!Safe_In_Title(static_cast<unsigned char>(c))) c = '_';
  return title;
}

}  // namespace

int Run_Info(const std::vector<std::string>& files, const std::string& kind,
             bool json) {
  int worst = EXIT_OK;
  // A file that fails does not stop the ones after it. The largest exit code wins, and an empty
  // list gives EXIT_OK.
  for (const std::string& file : files) worst = std::max(worst, Info_Of(file, kind, json));
  return worst;
}

int Run_Compare(const std::string& first, const std::string& second) {
  Image a, b;
  // Pointers let one loop fill both images in turn; the first that cannot be read ends the
  // comparison. Further pages only bring a note.
  for (auto [path, image] : {std::pair{&first, &a}, std::pair{&second, &b}}) {
    int pages = 1;
    pyra_files::Result read =
        pyra_files::Read_Image_File(*path, *image, nullptr, &pages);
    if (!read) {
      Print_Message("compare", read.message);
      return Exit_Of(read.status);
    }
    if (pages > 1) Print_Message("compare", Pages_Note(*path, pages));
  }
  if (a.lines != b.lines || a.pixels != b.pixels || a.channels != b.channels ||
      a.bits != b.bits) {
    Print_Message("compare", "the images differ in shape: " + first + " is " +
                                 Shape_Of(a) + ", " + second + " is " +
                                 Shape_Of(b));
    return EXIT_BAD_INPUT;
  }
  Difference difference = Difference_Of(a, b);
  // An exact test works because the squares are whole numbers and sum to 0 only if no sample
  // differs. One sample in a million off by 1 prints MSE 0.0000 but still takes the other branch,
  // with largest difference 1.
  if (difference.mse == 0)
    std::printf("identical: MSE 0, PSNR inf dB, largest difference 0\n");
  else
    std::printf("MSE %.4f, PSNR %.2f dB, largest difference %u\n",
                difference.mse, difference.psnr, difference.largest);
  return EXIT_OK;
}

namespace {

// Reads the sweep's image and codes it once with `settings`; with
// `psnrs`, only as far as the prefixes that reach them, found meanwhile.
int Code_For_Sweep(const std::string& input, Encode_Settings settings,
                   const std::string& plot, const Verbosity& verbosity,
                   Prepared& prepared, std::vector<uint8_t>& coded,
                   pyra_header& header,
                   const std::vector<double>* psnrs = nullptr,
                   std::vector<Psnr_Prefix>* prefixes = nullptr) {
  // Tested before the image is read, so a bad plot name costs no coding time.
  if (!plot.empty() && pyra_files::Same_File(input, plot)) {
    std::fprintf(stderr,
                 "pyra sweep: %s: is the input file; choose another "
                 "name for the plot\n",
                 Printable(plot).c_str());
    return EXIT_USAGE;
  }
  int pages = 1;
  pyra_files::Result read =
      pyra_files::Read_Image_File(input, prepared.image, nullptr, &pages);
  if (!read) {
    Print_Message("sweep", read.message);
    return Exit_Of(read.status);
  }
  Outcome outcome = Prepare_For_Codec(input, "", settings, prepared);
  if (pages > 1) outcome.notes.push_back(Pages_Note(input, pages));
  // Each stage runs only if the one before left status 0, and a single Report at the end serves
  // them all. When `psnrs` is given, `prefixes` must be too, as it is dereferenced.
  if (!outcome.status)
    outcome = psnrs != nullptr
                  ? Encode_For_Psnrs(prepared, settings.smoothing,
                                     settings.threads, *psnrs, coded, *prefixes)
                  : Encode_Prepared(prepared, settings.smoothing,
                                    settings.threads, coded);
  if (!outcome.status)
    outcome = Read_Coded_Header(input, coded, Kind_Word(prepared.kind), header);
  Report("sweep", outcome, verbosity);
  return outcome.status;
}

int Finish_Sweep(const std::vector<double>& rates,
                 const std::vector<double>& psnrs, const std::string& input,
                 pyra_kind kind, const std::string& plot,
                 const Verbosity& verbosity) {
  // The table is flushed before gnuplot runs, so it is out in full even if the plot then fails.
  std::fflush(stdout);
  if (plot.empty()) return EXIT_OK;
  Outcome outcome = Plot(rates, psnrs, Plot_Title(input, kind), plot, input);
  Report("sweep", outcome, verbosity);
  return outcome.status;
}

}  // namespace

int Run_Psnr_Sweep(const std::string& input, const std::vector<double>& targets,
                   Encode_Settings settings, const std::string& plot,
                   const Verbosity& verbosity) {
  // The list must not be empty. The last target decides how far the image is coded, so it should
  // be the highest.
  settings.psnr = targets.back();  // the rate of quality targets
  Prepared prepared;
  std::vector<uint8_t> coded;
  pyra_header header{};
  std::vector<Psnr_Prefix> prefixes;
  int status = Code_For_Sweep(input, settings, plot, verbosity, prepared, coded,
                              header, &targets, &prefixes);
  if (status) return status;
  std::printf("# %s, %s codec, %s\n# %10s %8s %10s %9s\n",
              Printable(input).c_str(), Kind_Word(prepared.kind),
              Size_Text(prepared.image.lines, prepared.image.pixels).c_str(),
              "PSNR asked", "bytes", "bpp", "PSNR dB");
  std::vector<double> rates, psnrs;
  for (size_t i = 0; i < targets.size(); ++i) {
    const double target = targets[i];
    // Entry i of `prefixes` answers target i, so nothing is decoded here: size and PSNR were both
    // found while coding.
    const size_t prefix = prefixes[i].bytes;
    const double reached = prefixes[i].psnr;
    // The curve uses the rate the prefix really takes: 8192 bytes for 256 by 256 pixels is 65536
    // bits over 65536 pixels, or 1 bit per pixel.
    rates.push_back(Rate_Of(prefix, header.lines, header.pixels));
    psnrs.push_back(reached);
    std::printf("  %10.3f %8zu %10.4f %9.3f%s\n", target, prefix, rates.back(),
                reached,
                reached < target ? "  (out of reach: the whole stream)" : "");
  }
  return Finish_Sweep(rates, psnrs, input, prepared.kind, plot, verbosity);
}

int Run_Sweep(const std::string& input, const std::vector<double>& rates,
              Encode_Settings settings, const std::string& plot,
              const Verbosity& verbosity) {
  // The list must not be empty, and its last rate should be the highest, since the decodings below
  // can draw on no more than was coded for it.
  settings.rate = rates.back();
  Prepared prepared;
  std::vector<uint8_t> coded;
  pyra_header header{};
  int status =
      Code_For_Sweep(input, settings, plot, verbosity, prepared, coded, header);
  if (status) return status;

  std::printf("# %s, %s codec, %s\n# %8s %10s %10s %9s\n",
              Printable(input).c_str(), Kind_Word(prepared.kind),
              Size_Text(prepared.image.lines, prepared.image.pixels).c_str(),
              "rate", "bytes", "bpp", "PSNR dB");
  std::vector<double> psnrs;
  Decode_Settings decode;
  decode.threads = settings.threads;
  decode.max_pixels_given = true;  // its own image: no limit
  for (double rate : rates) {
    decode.rate = rate;
    Image decoded;
    size_t used = 0;
    // Decodes the same stream afresh at each rate, and `used` receives the bytes that took. A
    // failure ends the sweep without a plot, though rows already printed stay.
    Outcome step = Decode_Bytes(input, coded, header, decode, decoded, used);
    if (step.status) {
      Report("sweep", step, verbosity);
      return step.status;
    }
    psnrs.push_back(Difference_Of(prepared.image, decoded).psnr);
    std::printf("  %8.4f %10zu %10.4f %9.3f\n", rate, used,
                Rate_Of(used, header.lines, header.pixels), psnrs.back());
  }
  // The curve is drawn over the rates asked for, while the bpp column above comes from the bytes
  // used.
  return Finish_Sweep(rates, psnrs, input, prepared.kind, plot, verbosity);
}

}  // namespace pyra_cli
