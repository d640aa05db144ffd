#include "commands.h"

#include "file_coding.h"
#include "stream_coding.h"

namespace pyra_cli {

using pyra_files::Format;

namespace {

const char* Extension_Of(Format format) {
  switch (format) {
    case Format::pnm:
      return ".pnm";
    case Format::tiff:
      return ".tif";
    case Format::raw:
      return ".raw";
    default:
      return ".png";
  }
}

// An output named as an image, or with an extension that names no coded
// kind (x.jpg), is most likely a slip: refused unless --codec or --kind
// says what to write. Names without an extension are taken.
Outcome Check_Output_Name(const std::string& output,
                          const Encode_Settings& settings) {
  if (pyra_files::Format_Of_Name(output) != Format::unknown)
    return Fail(EXIT_USAGE, Printable(output) +
                                ": is named as an image; coded "
                                "files are .pyr, .pyrc or .pyrb");
  const std::string extension = Lower_Extension(output);
  if (!extension.empty() && extension != "pyra" &&
      Kind_Of_Name(output) == PYRA_ANY && settings.codec.empty() &&
      output.compare(0, 5, "/dev/") != 0)
    return Fail(EXIT_USAGE, Printable(output) + ": ." + Printable(extension) +
                                " names no coded kind; name it .pyr, .pyrc or "
                                ".pyrb, or .pyra for a pyra file, or say "
                                "which with --kind");
  if (settings.tile > 0 && !Is_Pyra_Output(output))
    return Fail(EXIT_USAGE, Printable(output) +
                                ": --tile sets the tiles of a pyra file; name "
                                "the output .pyra");
  return {};
}

}  // namespace

Outcome Encode_File(const std::string& input, const std::string& output,
                    const std::string& output_dir,
                    const Encode_Settings& settings) {
  if (output_dir.empty()) {
    if (pyra_files::Same_File(input, output))
      return Fail(EXIT_USAGE,
                  output + ": is the input file; choose another output");
    Outcome named = Check_Output_Name(output, settings);
    if (named.status) return named;
  }
  if (output_dir.empty() ? Is_Pyra_Output(output) : settings.pyra)
    return Encode_Pyra_File(input,
                            output_dir.empty()
                                ? output
                                : output_dir + "/" + Stem_Of(input) + ".pyra",
                            settings);
  return Encode_Stream_File(input, output, output_dir, settings);
}

Outcome Decode_File(const std::string& input, const std::string& output,
                    const std::string& output_dir,
                    const Decode_Settings& settings) {
  const std::string path = output_dir.empty()
                               ? output
                               : output_dir + "/" + Stem_Of(input) +
                                     Extension_Of(settings.batch_format);
  // Standard output and devices, which have no extension, take PNM.
  const bool stream = path == "-" || path.compare(0, 5, "/dev/") == 0;
  Format format = pyra_files::Format_Of_Name(path);
  if (format == Format::unknown && stream) format = Format::pnm;
  if (format == Format::unknown)
    return Fail(EXIT_USAGE, path +
                                ": unknown image extension; name it .png, "
                                ".pnm, .pgm, .ppm, .tif, .tiff or .raw");
  if (pyra_files::Same_File(input, path))
    return Fail(EXIT_USAGE,
                path + ": is the input file; choose another output");
  // Opened once and told apart by the bytes read, which go on to the
  // decode: a pipe or a FIFO cannot be read twice.
  Coded_Input coded;
  pyra_files::Result opened = coded.Open(input);
  if (opened) opened = coded.Hold(PYRA_FILE_SIGNATURE_SIZE);
  if (!opened) return Fail(Exit_Of(opened.status), opened.message);
  if (Form_Of(coded.Held()) == Coded_Form::pyra_file)
    return Decode_Pyra_File(input, coded, path, format, settings);
  return Decode_Stream_File(input, coded, path, format, settings);
}

}  // namespace pyra_cli
