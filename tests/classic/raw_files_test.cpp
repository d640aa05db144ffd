// The classic programs' files (apps/classic/raw_files.h): raw images read
// into memory for an image's load, written from its store and compared
// with it, and coded files through stdio streams, with the messages and
// the order of failures that the programs have always had.
#include "classic/raw_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "entropy/arithmetic_coder.h"
#include "entropy/plain_bits.h"
#include "support/failure.h"
#include "support/scratch_fixture.h"

using namespace pyra;
using namespace pyra::classic;

using pyra_test::Catch_Failure;
using pyra_test::Caught_Failure;
using pyra_test::Read_File;
using pyra_test::Write_File;

namespace {

const char kGreyRead[] = "< Image_BW > cannot read from file";
const char kGreyWrite[] = "< Image_BW > cannot write to file";
const char kGreyLonger[] = "< Image_BW > larger than specified dimension";
const char kColourRead[] = "< Image_3C > cannot read from file";
const char kColourWrite[] = "< Image_3C > cannot write to file";
const char kColourLonger[] = "< Image_3C > larger than specified dimension";
const char kCodedWrite[] = "< Encoder > cannot write to file";
const char kCodedRead[] = "< Decoder > cannot read from file";

// The body fails with exactly this message, of this kind.
void Expect_Fatal(const std::function<void()>& body, const std::string& text,
                  Fault kind) {
  const Caught_Failure failure = Catch_Failure(body);
  EXPECT_EQ(failure.message, text);
  EXPECT_EQ(failure.kind, kind) << text;
}

// Raw file bytes of samples, most significant byte first.
std::string Raw_Bytes(const std::vector<int>& samples, int bytes) {
  std::string raw;
  for (int v : samples) {
    if (bytes == 2) raw += static_cast<char>(v >> 8);
    raw += static_cast<char>(v & 255);
  }
  return raw;
}

std::string Random_Bytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

using RawFiles = pyra_test::Scratch_Test;

// ------------------------------------------------------------- greyscale

TEST_F(RawFiles, ReadsTwoByteSamplesMostSignificantFirst) {
  std::vector<int> samples(64 * 64, 7);
  samples[0] = 258;
  samples[1] = 65535;
  const std::string path = Raw("in.raw", Raw_Bytes(samples, 2));
  Image_BW image;
  Read_Raw_Image(image, {64, 64}, path.c_str(), 2);
  EXPECT_EQ(image.levels, 0);
  EXPECT_EQ(image.bytes_per_sample, 2);
  EXPECT_EQ(image.row[0][0], 258);
  EXPECT_EQ(image.row[0][1], 65535);
  EXPECT_EQ(image.row[63][63], 7);
  // In memory, as load takes them: host order.
  const std::vector<uint8_t> read = Read_Grey_Raw(path.c_str(), {64, 64}, 2);
  ASSERT_EQ(read.size(), 2u * 64 * 64);
  uint16_t first;
  memcpy(&first, read.data(), 2);
  EXPECT_EQ(first, 258);
}

TEST_F(RawFiles, RejectsGreyFilesOfTheWrongLength) {
  const std::string path = Path("wrong.raw");
  const std::string exact(64 * 64 * 2, '\x01');
  struct Case {
    std::string bytes;
    const char* message;
    Fault kind;
  };
  const Case cases[] = {
      {exact.substr(1), kGreyRead, Fault::io},
      {exact + '\x02', kGreyLonger, Fault::argument},
  };
  for (const Case& c : cases) {
    Write_File(path, c.bytes);
    Image_BW read;
    Expect_Fatal(
        [&] {
          Read_Raw_Image(read, {64, 64}, path.c_str(), 2);
        },
        c.message, c.kind);
    Image_BW compared;
    compared.reset({64, 64}, 2, 0, 0, 0);
    compared.levels = 0;
    Expect_Fatal([&] { Compare_Raw_Image(compared, path.c_str()); }, c.message,
                 c.kind);
  }
  Image_BW missing;
  Expect_Fatal(
      [&] {
        Read_Raw_Image(missing, {64, 64}, Path("none.raw").c_str(), 1);
      },
      kGreyRead, Fault::io);
  Image_BW unwritable;
  unwritable.reset({64, 64});
  unwritable.levels = 0;
  Expect_Fatal(
      [&] { Write_Raw_Image(unwritable, Path("no/such/dir.raw").c_str()); },
      kGreyWrite, Fault::io);
}

// The image's refusals come first, as they always have: a file that cannot
// be read is not reported for a size that no image takes.
TEST_F(RawFiles, SizeRefusalsComeBeforeTheFile) {
  const std::string missing = Path("none.raw");
  struct Case {
    Image_Coord d;
    int bytes;
    const char* message;
  };
  const Case cases[] = {
      {{64, 64}, 3, "Invalid number of < Image_BW > bytes"},
      {{63, 512}, 3, "Invalid number of < Image_BW > bytes"},
      {{63, 512}, 1, "< Image_BW > dimension is too small or negative"},
      {{16369, 64}, 1, "< Image_BW > dimension is too large"},
  };
  for (const Case& c : cases) {
    Image_BW image;
    Expect_Fatal([&] { Read_Raw_Image(image, c.d, missing.c_str(), c.bytes); },
                 c.message, Fault::argument);
    Expect_Fatal([&] { Read_Grey_Raw(missing.c_str(), c.d, c.bytes); },
                 c.message, Fault::argument);
  }
  Image_3C colour;
  Expect_Fatal(
      [&] {
        Read_Raw_Image(colour, {7, 64}, missing.c_str());
      },
      "< Image_3C > dimension is too small or negative", Fault::argument);
  Expect_Fatal(
      [&] {
        Colour_Raw_Lines(missing.c_str(), {64, -8});
      },
      "< Image_3C > dimension is too small or negative", Fault::argument);
}

TEST_F(RawFiles, WritesAndComparesWithTheSameClipping) {
  struct Case {
    int bytes, stored, in_file;
    std::string written;
  };
  const Case cases[] = {
      {1, 300, 255, "\xFF"},
      {1, -4, 0, std::string(1, '\0')},
      {2, 300, 300, "\x01\x2C"},
      {2, -4, 0, std::string(2, '\0')},
      // Above the 16-bit range: clipped, never wrapped to the low 16 bits.
      {2, 70000, 65535, "\xFF\xFF"},
      {2, 65536, 65535, "\xFF\xFF"},
  };
  for (const Case& c : cases) {
    const std::string original =
        Raw("in.raw", Raw_Bytes(std::vector<int>(64 * 64, c.in_file), c.bytes));
    Image_BW image;
    Read_Raw_Image(image, {64, 64}, original.c_str(), c.bytes);
    EXPECT_EQ(Compare_Raw_Image(image, original.c_str()), 0.0f);
    image.row[5][9] = c.stored;
    EXPECT_EQ(Compare_Raw_Image(image, original.c_str()), 0.0f) << c.stored;
    const std::string written = Path("out.raw");
    Write_Raw_Image(image, written.c_str());
    const std::string bytes = Read_File(written);
    ASSERT_EQ(bytes.size(), 64u * 64u * c.bytes);
    EXPECT_EQ(bytes, Read_File(original)) << c.stored;
    EXPECT_EQ(bytes.substr((5 * 64 + 9) * c.bytes, c.bytes), c.written);
  }
}

TEST_F(RawFiles, ComparesWideDifferencesExactly) {
  // A full-range difference squared does not fit an int.
  const std::string original =
      Raw("in.raw", Raw_Bytes(std::vector<int>(64 * 64, 65535), 2));
  Image_BW image;
  Read_Raw_Image(image, {64, 64}, original.c_str(), 2);
  for (int i = 0; i < 64; ++i)
    for (int j = 0; j < 64; ++j) image.row[i][j] = (i + j) % 2 ? 0 : 65535;
  EXPECT_EQ(Compare_Raw_Image(image, original.c_str()),
            static_cast<float>(65535.0 * 65535.0 / 2));
}

// Only an image of pixels is compared or written; nothing is made for one
// that is not.
TEST_F(RawFiles, GreyStateChecks) {
  Image_BW image;
  image.reset({64, 64});
  ASSERT_EQ(image.levels, 4);
  const std::string path = Path("x");
  Expect_Fatal([&] { Compare_Raw_Image(image, path.c_str()); },
               "cannot compare < Image_BW >", Fault::argument);
  Expect_Fatal([&] { Write_Raw_Image(image, path.c_str()); },
               "cannot write < Image_BW >", Fault::argument);
  Float_Image_BW floats;
  floats.reset({64, 64});
  Expect_Fatal([&] { Compare_Raw_Image(floats, path.c_str()); },
               "cannot compare < Image_BW >", Fault::argument);
  Expect_Fatal([&] { Write_Raw_Image(floats, path.c_str()); },
               "cannot write < Image_BW >", Fault::argument);
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
}

TEST_F(RawFiles, FloatOutputRoundsWithPoint499AndClips) {
  struct Case {
    int bytes;
    float value;
    std::string written;
  };
  const Case cases[] = {{1, 254.5f, "\xFE"},     {1, 254.75f, "\xFF"},
                        {1, 255.6f, "\xFF"},     {1, -3.2f, {'\0'}},
                        {1, 0.51f, {'\1'}},      {2, 300.4f, "\x01\x2C"},
                        {2, 70000.f, "\xFF\xFF"}};
  for (const Case& c : cases) {
    Float_Image_BW image;
    image.reset({64, 64}, c.bytes, 0, 0, 0);
    image.levels = 0;
    image.row[0][0] = c.value;
    const std::string path = Path("out.raw");
    Write_Raw_Image(image, path.c_str());
    EXPECT_EQ(Read_File(path).substr(0, c.bytes), c.written) << c.value;
    // The comparison sees the same value: no error against the file just
    // written.
    EXPECT_EQ(Compare_Raw_Image(image, path.c_str()), 0.0f) << c.value;
  }
}

TEST_F(RawFiles, FloatCompareClipsOneByteSamplesBeforeSubtracting) {
  Float_Image_BW image;
  image.reset({64, 64});
  image.levels = 0;
  image.row[0][0] = 300.f;  // against 255: clipped, no error
  image.row[0][1] = 10.6f;  // rounds to 11, against 0
  std::string file(64 * 64, '\0');
  file[0] = '\xFF';
  EXPECT_FLOAT_EQ(Compare_Raw_Image(image, Raw("f.raw", file).c_str()),
                  121.f / 4096);
}

// ---------------------------------------------------------------- colour

TEST_F(RawFiles, ColourFatalMisuse) {
  Image_3C pyramid;
  pyramid.reset({64, 64});
  Expect_Fatal([&] { Compare_Raw_Image(pyramid, Path("x").c_str()); },
               "cannot compare < Image_3C >", Fault::argument);
  Expect_Fatal([&] { Write_Raw_Image(pyramid, Path("x").c_str()); },
               "cannot write < Image_3C >", Fault::argument);
  EXPECT_EQ(access(Path("x").c_str(), F_OK), -1);
  Image_3C image;
  Expect_Fatal(
      [&] {
        Read_Raw_Image(image, {8, 8}, "/nonexistent/file");
      },
      kColourRead, Fault::io);
}

TEST_F(RawFiles, ReadsAndRejectsColourFilesOfTheWrongLength) {
  const std::string bytes = Random_Bytes(37 * 45 * 3, 1);
  ASSERT_EQ(bytes.size(), 4995u);
  const std::string exact = Raw("exact.raw", bytes);
  const std::string shorter = Raw("short.raw", bytes.substr(1));
  const std::string longer = Raw("long.raw", bytes + "x");
  Image_3C image;
  Read_Raw_Image(image, {37, 45}, exact.c_str());
  EXPECT_EQ(image.levels, 0);
  EXPECT_EQ(image.plane[2][36][44], static_cast<unsigned char>(bytes.back()));
  EXPECT_EQ(image.plane[1][0][1], static_cast<unsigned char>(bytes[4]));
  Expect_Fatal(
      [&] {
        Image_3C other;
        Read_Raw_Image(other, {37, 45}, shorter.c_str());
      },
      kColourRead, Fault::io);
  Expect_Fatal(
      [&] {
        Image_3C other;
        Read_Raw_Image(other, {37, 45}, longer.c_str());
      },
      kColourLonger, Fault::argument);
  Expect_Fatal([&] { Compare_Raw_Image(image, shorter.c_str()); }, kColourRead,
               Fault::io);
  Expect_Fatal([&] { Compare_Raw_Image(image, longer.c_str()); }, kColourLonger,
               Fault::argument);
}

TEST_F(RawFiles, ColourCompareAndWriteRoundTrip) {
  const std::string bytes = Random_Bytes(40 * 33 * 3, 3);
  const std::string file = Raw("image.raw", bytes);
  std::string off_by_one = bytes;
  for (char& c : off_by_one) {
    unsigned char v = static_cast<unsigned char>(c);
    c = static_cast<char>(v == 255 ? 254 : v + 1);
  }
  Image_3C image;
  Read_Raw_Image(image, {40, 33}, file.c_str());
  EXPECT_EQ(Compare_Raw_Image(image, file.c_str()), 0.0f);
  // Three thirds of 0.333333, not 1.
  EXPECT_EQ(Compare_Raw_Image(image, Raw("off.raw", off_by_one).c_str()),
            0.999999f);
  Write_Raw_Image(image, Path("copy.raw").c_str());
  EXPECT_EQ(Read_File(Path("copy.raw")), bytes);
  Expect_Fatal([&] { Write_Raw_Image(image, "/nonexistent/dir/x.raw"); },
               kColourWrite, Fault::io);
}

// A raw file and memory are one image: the file read gives the statistics
// and the padding of a load of its bytes, and the file written the bytes of
// store.
TEST_F(RawFiles, ColourFilesMatchLoadAndStore) {
  const std::string bytes = Random_Bytes(37 * 45 * 3, 4);
  Image_3C from_file, from_memory;
  Read_Raw_Image(from_file, {37, 45}, Raw("image.raw", bytes).c_str());
  from_memory.load({37, 45}, Bytes(bytes));
  ASSERT_EQ(from_memory.pyr_dim, from_file.pyr_dim);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(from_memory.average[k], from_file.average[k]);
    for (int l = 0; l < 3; ++l)
      EXPECT_EQ(from_memory.colour_matrix[k][l], from_file.colour_matrix[k][l]);
    for (int i = 0; i < 40; ++i)
      for (int j = 0; j < 48; ++j)
        ASSERT_EQ(from_memory.plane[k][i][j], from_file.plane[k][i][j])
            << k << " " << i << " " << j;
  }
  std::vector<uint8_t> stored(bytes.size());
  from_memory.store(stored.data());
  Write_Raw_Image(from_file, Path("written.raw").c_str());
  EXPECT_EQ(Read_File(Path("written.raw")),
            std::string(stored.begin(), stored.end()));
  EXPECT_EQ(Read_File(Path("written.raw")), bytes);
}

// Files of lines of 8192 pixels go in several bands: the image read is the
// one loaded from memory, a file that ends or goes on is refused wherever
// that falls, and the comparison and the file written run over every band.
TEST_F(RawFiles, ColourFilesOfSeveralBands) {
  const Image_Coord size = {100, 8192};
  const std::string bytes = Random_Bytes(3 * 100 * 8192, 5);
  Image_3C from_file, from_memory;
  Read_Raw_Image(from_file, size, Raw("image.raw", bytes).c_str());
  from_memory.load(size, Bytes(bytes));
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < from_memory.pyr_dim.x; ++i)
      ASSERT_EQ(memcmp(from_file.plane[k][i], from_memory.plane[k][i],
                       sizeof(float) * from_memory.pyr_dim.y),
                0);
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
    Fault kind;
  } wrong[] = {
      {"short by a byte", bytes.substr(1), kColourRead, Fault::io},
      {"short by all bands but one", bytes.substr(0, 3 * 8192 * 30),
       kColourRead, Fault::io},
      {"longer by a byte", bytes + "x", kColourLonger, Fault::argument},
  };
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.name);
    const std::string path = Raw("wrong.raw", c.bytes);
    Image_3C image;
    Expect_Fatal([&] { Read_Raw_Image(image, size, path.c_str()); }, c.message,
                 c.kind);
    Expect_Fatal([&] { Compare_Raw_Image(from_file, path.c_str()); }, c.message,
                 c.kind);
  }
  EXPECT_EQ(Compare_Raw_Image(from_file, Raw("same.raw", bytes).c_str()), 0);
  std::string last_changed = bytes;
  last_changed.back() = static_cast<char>(bytes.back() ^ 4);
  EXPECT_EQ(Compare_Raw_Image(from_file, Raw("last.raw", last_changed).c_str()),
            static_cast<float>(16.0 / 100 * 0.333333 / 8192));
  Write_Raw_Image(from_file, Path("written.raw").c_str());
  EXPECT_EQ(Read_File(Path("written.raw")), bytes);
}

// Stored samples are rounded up from .501 and cut to their low byte, and
// the file written holds what store gives.
TEST_F(RawFiles, ColourFileHoldsWhatStoreGives) {
  const float values[] = {0.0f,   -0.4f,  0.5f,   0.502f,
                          254.6f, 255.4f, 255.6f, 300.0f};
  Image_3C image;
  image.reset({8, 8});
  image.levels = 0;
  int n = 0;
  for (float value : values) {
    image.plane[n % 3][n / 3][n % 8] = value;
    ++n;
  }
  std::vector<uint8_t> stored(3 * 8 * 8);
  image.store(stored.data());
  Write_Raw_Image(image, Path("written.raw").c_str());
  EXPECT_EQ(Read_File(Path("written.raw")),
            std::string(stored.begin(), stored.end()));
}

// ----------------------------------------------------------- coded files

// A coder's bytes through a File_Sink to a device that takes none: the
// block that fills first fails to go.
TEST_F(RawFiles, FileSinkFailsOnAFullDevice) {
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  File_Sink sink(full);
  const std::vector<uint8_t> block(1 << 17, 0x5A);
  Expect_Fatal([&] { sink.write(block.data(), block.size()); }, kCodedWrite,
               Fault::io);
  fclose(full);
}

// A stream longer than a block reads back whole, then ends.
TEST_F(RawFiles, FileSourceReadsEveryBlock) {
  const std::string bytes = Random_Bytes(200000, 5);
  Coded_File_Input input(Raw("long.pyr", bytes).c_str());
  std::string read;
  for (int byte; (byte = input.source().get()) != EOF;)
    read += static_cast<char>(byte);
  EXPECT_EQ(read, bytes);
}

// Both coders write their streams to a coded file put in place on close,
// and read them back from it.
TEST_F(RawFiles, CodedFilesRoundTrip) {
  const std::string direct = Path("direct.pyr"), counted = Path("counted.pyr"),
                    plain = Path("plain.pyb");
  {
    Coded_File_Output output(direct.c_str());
    arith::Encoder encoder;
    encoder.open(output.sink());
    encoder.code_bits(4, 5);
    encoder.close();
    output.close();
  }
  EXPECT_EQ(Read_File(direct), "\x6F\x2A");
  {
    Coded_File_Output output(counted.c_str());
    arith::Encoder encoder;
    encoder.open_counted(output.sink());
    encoder.code_bits(4, 5);
    encoder.close();
    output.close();
  }
  EXPECT_EQ(Read_File(counted), std::string("S\0\0\0\x01\x2A", 6));
  {
    Coded_File_Output output(plain.c_str());
    bits::Encoder encoder;
    encoder.open(output.sink());
    encoder.code_bits(8, 150);
    encoder.close();
    output.close();
  }
  EXPECT_EQ(Read_File(plain), std::string("\x6E\x69\x00", 3));

  for (const std::string& name : {direct, counted}) {
    Coded_File_Input input(name.c_str());
    arith::Decoder decoder;
    decoder.open(input.source());
    EXPECT_EQ(decoder.decode_bits(4), 5) << name;
  }
  Coded_File_Input input(plain.c_str());
  bits::Decoder decoder;
  decoder.open(input.source());
  EXPECT_EQ(decoder.decode_bits(8), 150);
}

// A coded file that is never closed is never put in place.
TEST_F(RawFiles, CodedFileLeftOpenIsDiscarded) {
  const std::string name = Path("left.pyr");
  {
    Coded_File_Output output(name.c_str());
    arith::Encoder encoder;
    encoder.open(output.sink());
    encoder.code_bits(4, 5);
    encoder.close();
  }
  EXPECT_EQ(access(name.c_str(), F_OK), -1);
}

// What the coders' files could not be: a coded file in a missing folder or
// on a full device, and one to read that is missing.
TEST_F(RawFiles, CodedFileFailures) {
  const std::string missing_folder = Path("missing/a");
  Expect_Fatal([&] { Coded_File_Output output(missing_folder.c_str()); },
               kCodedWrite, Fault::io);
  // The last bytes of a direct stream, and a counted stream put whole at
  // its close, fail on a device that takes none.
  for (bool counted : {false, true})
    Expect_Fatal(
        [&] {
          Coded_File_Output output("/dev/full");
          arith::Encoder encoder;
          if (counted)
            encoder.open_counted(output.sink());
          else
            encoder.open(output.sink());
          encoder.code_bits(14, 77);
          encoder.close();
          output.close();
        },
        kCodedWrite, Fault::io);
  Expect_Fatal(
      [&] {
        Coded_File_Output output("/dev/full");
        bits::Encoder encoder;
        encoder.open(output.sink());
        encoder.code_bits(14, 77);
        encoder.close();
        output.close();
      },
      kCodedWrite, Fault::io);
  Expect_Fatal([&] { Coded_File_Input input(Path("missing").c_str()); },
               kCodedRead, Fault::io);
}

}  // namespace
