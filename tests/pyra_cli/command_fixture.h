// The pyra command run as a process from a test: a scratch folder per
// test, the command's status and streams, the names left in the folder,
// and images to code.
#ifndef PYRA_TESTS_PYRA_CLI_COMMAND_FIXTURE_H
#define PYRA_TESTS_PYRA_CLI_COMMAND_FIXTURE_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "image_files.h"
#include "test_support.h"

namespace pyra_cli_test {

using pyra_files::Format;
using pyra_files::Image;

struct Run_Result {
  int status = -1;
  std::string out, err;
};

inline std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Times `part` occurs in `text`.
inline size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++count;
  return count;
}

class Pyra_Command : public pyra_cli_test::Scratch_Test {
 protected:
  // Runs a shell command line in the scratch folder.
  Run_Result Shell(const std::string& line) const {
    const std::string out = Path(".out"), err = Path(".err");
    const std::string command = "cd " + Quoted(dir_) + " && { " + line +
                                "; } >" + Quoted(out) + " 2>" + Quoted(err) +
                                " </dev/null";
    int raw = std::system(command.c_str());
    Run_Result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
    result.out = Read_File(out);
    result.err = Read_File(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
  }
  Run_Result Pyra(const std::string& arguments) const {
    return Shell(std::string(PYRA_EXE) + " " + arguments);
  }

  void Save(const std::string& name, const Image& image, Format format) const {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(pyra_files::Write_Image(image, format, bytes));
    Write_File(Path(name), std::string(bytes.begin(), bytes.end()));
  }
  Image Load(const std::string& name) const {
    Image image;
    pyra_files::Result result = pyra_files::Read_Image_File(Path(name), image);
    EXPECT_TRUE(result) << result.message;
    return image;
  }
  // Every name in the scratch folder, temporary files included.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    if (DIR* dir = opendir(dir_.c_str())) {
      while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.' || std::string(entry->d_name).size() > 2)
          names.insert(entry->d_name);
      closedir(dir);
    }
    names.erase(".");
    names.erase("..");
    return names;
  }
};

// A smooth image with texture, as codecs meet it; `largest` bounds every
// sample (an odd PNM maxval).
inline Image Smooth(int lines, int pixels, int channels, int bits,
                    unsigned largest = 0) {
  Image image = pyra_files::Blank_Image(lines, pixels, channels, bits);
  if (largest == 0) largest = bits == 16 ? 65535 : 255;
  size_t i = 0;
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < pixels; ++x)
      for (int c = 0; c < channels; ++c) {
        double wave = 0.5 + 0.35 * std::sin(x * 0.11 + c) * std::cos(y * 0.07) +
                      0.1 * ((x * 7 + y * 13 + c * 5) % 11) / 11.0;
        image.Set_Sample(i++,
                         static_cast<unsigned>(wave * largest) % (largest + 1));
      }
  image.max_value = static_cast<int>(largest);
  return image;
}

}  // namespace pyra_cli_test

#endif
